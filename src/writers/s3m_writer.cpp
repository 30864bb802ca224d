/*
 * Builds Scream Tracker 3 modules in memory. The cell makers, SquareSample and BeatPattern supply
 * parts for an S3mSong, which SimpleSong or the caller puts together; WriteS3m then lays out
 * header, order list, pointer tables, instruments, patterns and sample data in that order. The
 * tables come before the parts they point to, so their space is reserved first and filled once
 * each offset is known. WriteS3mFile opens its file only after the bytes are complete, so a song
 * that makes WriteS3m throw leaves an existing file as it was.
 */
#include "writers/s3m_writer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace sav::writers {

namespace {

// An event byte keeps the channel in its low five bits, 0 to 31, with the flags above them.
constexpr int kMaxChannels = 32;
// What the header says of the writer: Scream Tracker 3.20, and the master volume it plays at.
constexpr uint16_t kTrackerVersion = 0x1320;
// Shares a byte with kS3mStereo in WriteS3m, so it must stay clear of that bit.
constexpr uint8_t kMasterVolume = 48;

// Low byte first: 0x1320 is stored as 20 13. Both bytes must already exist, since nothing here
// grows the vector, and bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

// Cuts the text at n and writes no terminator; the unused rest of a field keeps the zeros it was
// created with.
void PutText(std::vector<uint8_t>& out, std::size_t at, const std::string& text, std::size_t n) {
  for (std::size_t i = 0; i < n && i < text.size(); ++i)
    out[at + i] = static_cast<uint8_t>(text[i]);
}

// Parapointers count 16-byte paragraphs, so every part starts on one.
void PadToParagraph(std::vector<uint8_t>& out) {
  while (out.size() % kS3mParagraph != 0) out.push_back(0);
}

// The offset must already be a multiple of 16, as a remainder is lost: 0x120 gives 0x12. The last
// position a parapointer can express is 0xFFFF * 16 = 1,048,560.
uint16_t Paragraph(std::size_t offset) {
  if (offset / kS3mParagraph > 0xFFFF) {
    throw std::length_error("S3M part beyond the parapointer range");
  }
  return static_cast<uint16_t>(offset / kS3mParagraph);
}

// Merges the cells into a grid first and writes that out row by row, because cells may come in any
// order while the packed form needs its rows in sequence.
std::vector<uint8_t> PackPattern(const S3mPattern& pattern) {
  // One merged event per row and channel: later cells fill in what earlier ones left out.
  std::array<std::array<S3mCell, kMaxChannels>, kS3mPatternRows> grid{};
  std::array<std::array<bool, kMaxChannels>, kS3mPatternRows> used{};
  for (const S3mCell& c : pattern.cells) {
    if (c.row < 0 || c.row >= kS3mPatternRows || c.channel < 0 || c.channel >= kMaxChannels) {
      throw std::out_of_range("S3M cell outside the pattern");
    }
    S3mCell& g = grid[c.row][c.channel];
    if (!used[c.row][c.channel]) g = S3mCell{};
    used[c.row][c.channel] = true;
    // Note and instrument share one flag in the event, so they are replaced as a pair: a later
    // cell that gives only an instrument also puts its kS3mNoNote over an earlier note.
    if (c.note != kS3mNoNote || c.instrument != 0) {
      g.note = c.note;
      g.instrument = c.instrument;
    }
    if (c.volume != kS3mNoVolume) g.volume = c.volume;
    if (c.command != 0) {
      g.command = c.command;
      g.info = c.info;
    }
  }
  std::vector<uint8_t> packed(kS3mPatternLengthSize, 0);  // the length word, filled in below
  for (int row = 0; row < kS3mPatternRows; ++row) {
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      if (!used[row][ch]) continue;
      const S3mCell& g = grid[row][ch];
      uint8_t what = static_cast<uint8_t>(ch);
      const bool has_note = g.note != kS3mNoNote || g.instrument != 0;
      if (has_note) what |= kS3mEventNote;
      if (g.volume != kS3mNoVolume) what |= kS3mEventVolume;
      if (g.command != 0) what |= kS3mEventCommand;
      // No flag was added, so the merged cell is empty. Skipping it matters most for channel 0,
      // whose bare event byte would be 0 and end the row early.
      if (what == ch) continue;  // nothing to write
      packed.push_back(what);
      if (has_note) {
        packed.push_back(g.note);
        packed.push_back(g.instrument);
      }
      if (g.volume != kS3mNoVolume) packed.push_back(g.volume);
      if (g.command != 0) {
        packed.push_back(g.command);
        packed.push_back(g.info);
      }
    }
    // Written for empty rows as well, since a reader counts rows by these zeros; a pattern without
    // cells is the length word and 64 zeros.
    packed.push_back(0);
  }
  // The length counts its own two bytes, so that empty pattern says 66.
  Put16(packed, 0, static_cast<uint32_t>(packed.size()));
  return packed;
}

}  // namespace

S3mCell NoteCell(int row, int channel, uint8_t note, uint8_t instrument) {
  S3mCell c;
  c.row = row;
  c.channel = channel;
  c.note = note;
  c.instrument = instrument;
  return c;
}

S3mCell PositionJumpCell(int row, int channel, uint8_t position) {
  S3mCell c;
  c.row = row;
  c.channel = channel;
  c.command = kS3mPositionJump;
  c.info = position;
  return c;
}

S3mCell PatternBreakCell(int row, int channel, int target_row) {
  S3mCell c;
  c.row = row;
  c.channel = channel;
  c.command = kS3mPatternBreak;
  // The target row is stored as two decimal digits, one in each half of the byte: row 32 becomes
  // 0x32, not 0x20.
  c.info = static_cast<uint8_t>(((target_row / 10) % 10) << 4 | (target_row % 10));
  return c;
}

S3mSample SquareSample(int period, int length, int8_t amplitude) {
  S3mSample s;
  s.name = "square";
  s.data.resize(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    s.data[static_cast<std::size_t>(i)] =
        (i % period) < period / 2 ? amplitude : static_cast<int8_t>(-amplitude);
  }
  s.loop = true;
  s.loop_begin = 0;
  // Looping only whole periods keeps the wave unbroken at the seam: length 100 with period 32
  // loops at 96.
  s.loop_end = static_cast<uint32_t>(length - length % period);
  return s;
}

S3mPattern BeatPattern(int step) {
  S3mPattern p;
  // step must be above 0 for the loop to end; 16 gives rows 0, 16, 32 and 48.
  for (int row = 0; row < kS3mPatternRows; row += step) {
    // C-4 on the beat, G-4 in between, so neighbouring blocks differ.
    const uint8_t note = (row / step) % 2 == 0 ? 0x40 : 0x47;
    p.cells.push_back(NoteCell(row, 0, note, 1));
  }
  return p;
}

S3mSong SimpleSong(std::vector<uint8_t> orders, uint8_t speed, uint8_t tempo) {
  S3mSong song;
  song.initial_speed = speed;
  song.initial_tempo = tempo;
  int patterns = 0;
  for (uint8_t o : orders) {
    // Markers name no pattern and are passed over. Orders 0, 2 and an end marker need three
    // patterns, 0 to 2, though 1 is not played.
    if (o < kS3mOrderMarker) patterns = std::max(patterns, o + 1);
  }
  song.orders = std::move(orders);
  song.patterns.assign(static_cast<std::size_t>(std::max(patterns, 1)), BeatPattern());
  song.samples.push_back(SquareSample(32, 2048));
  return song;
}

std::vector<uint8_t> WriteS3m(const S3mSong& song, S3mLayout* layout) {
  if (song.channels < 1 || song.channels > kMaxChannels) {
    throw std::out_of_range("S3M channel count");
  }
  S3mLayout where;
  std::vector<uint8_t> out(kS3mHeaderSize, 0);
  PutText(out, kS3mTitleAt, song.title, kS3mTitleSize - 1);  // and a zero
  out[kS3mEofMarkAt] = kS3mEofMark;
  out[kS3mTypeAt] = kS3mModuleType;
  Put16(out, kS3mOrderCountAt, static_cast<uint32_t>(song.orders.size()));
  Put16(out, kS3mInstrumentCountAt, static_cast<uint32_t>(song.samples.size()));
  Put16(out, kS3mPatternCountAt, static_cast<uint32_t>(song.patterns.size()));
  Put16(out, kS3mTrackerAt, kTrackerVersion);
  Put16(out, kS3mSampleFormatAt, kS3mUnsignedSamples);
  PutText(out, kS3mSignatureAt, kS3mSignature, kS3mSignatureSize);
  out[kS3mGlobalVolumeAt] = song.global_volume;
  out[kS3mInitialSpeedAt] = song.initial_speed;
  out[kS3mInitialTempoAt] = song.initial_tempo;
  out[kS3mMasterVolumeAt] = kS3mStereo | kMasterVolume;
  for (int ch = 0; ch < static_cast<int>(kS3mChannels); ++ch) {
    uint8_t setting = kS3mChannelUnused;
    if (ch < song.channels) {
      // Past the sixteenth, channels take the same left and right settings again.
      const int slot = ch % 16;
      // Even channels go left and odd ones right: 0, 1, 2, 3 become left 0, right 0, left 1, right
      // 1, and 16 is left 0 again.
      setting = static_cast<uint8_t>(slot % 2 == 0 ? slot / 2 : kS3mChannelRight + slot / 2);
    }
    out[kS3mChannelSettingsAt + static_cast<std::size_t>(ch)] = setting;
  }

  where.order_list = out.size();
  out.insert(out.end(), song.orders.begin(), song.orders.end());
  where.parapointers = out.size();
  const std::size_t instrument_pointers = out.size();
  const std::size_t pattern_pointers = instrument_pointers + kS3mPointerSize * song.samples.size();
  // Zeroed room for both tables, its size known from the counts; the loops below fill in the
  // entries.
  out.resize(pattern_pointers + kS3mPointerSize * song.patterns.size(), 0);
  PadToParagraph(out);

  for (std::size_t i = 0; i < song.samples.size(); ++i) {
    where.instruments.push_back(out.size());
    Put16(out, instrument_pointers + kS3mPointerSize * i, Paragraph(out.size()));
    out.resize(out.size() + kS3mInstrumentSize, 0);
  }
  for (std::size_t i = 0; i < song.patterns.size(); ++i) {
    PadToParagraph(out);
    where.patterns.push_back(out.size());
    Put16(out, pattern_pointers + kS3mPointerSize * i, Paragraph(out.size()));
    const std::vector<uint8_t> packed = PackPattern(song.patterns[i]);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  for (std::size_t i = 0; i < song.samples.size(); ++i) {
    const S3mSample& s = song.samples[i];
    PadToParagraph(out);
    where.sample_data.push_back(out.size());
    const std::size_t ins = where.instruments[i];
    // Paragraph keeps this within 16 bits, so the high byte written below comes out as 0 and the
    // low word holds the whole position.
    const uint32_t seg = Paragraph(out.size());
    out[ins + kS3mInstrumentTypeAt] = kS3mSampled;
    PutText(out, ins + kS3mFileNameAt, s.name, kS3mFileNameSize);
    out[ins + kS3mSampleDataHighAt] = static_cast<uint8_t>(seg >> 16);
    Put16(out, ins + kS3mSampleDataLowAt, seg & 0xFFFF);
    Put32(out, ins + kS3mSampleLengthAt, static_cast<uint32_t>(s.data.size()));
    Put32(out, ins + kS3mLoopBeginAt, s.loop_begin);
    Put32(out, ins + kS3mLoopEndAt, s.loop_end);
    out[ins + kS3mSampleVolumeAt] = s.volume;
    out[ins + kS3mSampleFlagsAt] = s.loop ? kS3mSampleLoops : 0;
    Put32(out, ins + kS3mC2SpeedAt, s.c2_speed);
    PutText(out, ins + kS3mSampleNameAt, s.name, kS3mSampleNameSize - 1);  // and a zero
    PutText(out, ins + kS3mSampleSignatureAt, kS3mSampleSignature, kS3mSignatureSize);
    // Signed to unsigned: -128, 0 and 127 become 0, 128 and 255, as the sample format in the
    // header declares.
    for (int8_t v : s.data) out.push_back(static_cast<uint8_t>(v + 128));
  }
  where.size = out.size();
  if (layout != nullptr) *layout = where;
  return out;
}

void WriteS3mFile(const std::filesystem::path& path, const S3mSong& song) {
  const std::vector<uint8_t> bytes = WriteS3m(song);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace sav::writers
