/*
 * Works out from the raw bytes of an S3M how far its tables reach, whether the file is whole and
 * in what order its rows play. S3mReach and CheckS3m apply the same bounds, one giving a size and
 * the other a verdict. EmptySamples, FixPatternBreakRows and ReadS3mFlow follow the header without
 * checking it against the file's size, so they need a file that CheckS3m has passed. NextSongRow
 * then steps through the S3mFlow alone, without the file.
 */
#include "music/s3m_file.h"

#include <algorithm>

namespace sav {

namespace {

// The packed data of pattern `index`: [begin, end) inside the file, empty for a pattern
// without data. The length word counts itself in some writers and not in others; reading to
// the end it claims and stopping after 64 rows serves both.
struct PackedRange {
  std::size_t begin = 0, end = 0;
  bool beyond_file = false;
};

PackedRange PatternRange(std::span<const uint8_t> f, const S3mHeader& h, std::size_t index) {
  PackedRange r;
  const std::size_t at = S3mPatternAt(f, h, index);
  if (at == 0) return r;
  if (at + kS3mPatternLengthSize > f.size()) {
    r.beyond_file = true;
    return r;
  }
  const std::size_t claimed = S3mPatternLength(f, at);
  r.begin = at + kS3mPatternLengthSize;
  // A claimed length of 0 would put the end before the beginning; the larger of the two makes the
  // range empty instead.
  r.end = at + std::max(claimed, kS3mPatternLengthSize);
  if (r.end > f.size()) r.beyond_file = true;
  return r;
}

// Calls visit(row, offset of the command byte) for every event that carries a command.
template <typename Visit>
void ForEachCommand(std::span<const uint8_t> f, const PackedRange& r, Visit visit) {
  std::size_t pos = r.begin;
  // Clipped to the file, so a pattern that claims too much is walked only as far as its bytes go.
  const std::size_t end = std::min(r.end, f.size());
  int row = 0;
  while (row < kS3mPatternRows && pos < end) {
    const uint8_t what = f[pos++];
    if (what == 0) {
      ++row;
      continue;
    }
    // These skips may carry pos past the end, but nothing is read there: the loop's condition or
    // the check before visit stops first.
    if (what & kS3mEventNote) pos += 2;  // note, instrument
    if (what & kS3mEventVolume) pos += 1;
    if (what & kS3mEventCommand) {
      if (pos + 2 > end) return;
      visit(row, pos);
      pos += 2;
    }
  }
}

// The info byte holds two decimal digits: 0x12 is row 12, not 18. A low digit above 9 is not
// refused, so 0x1F gives 25.
int DecimalRow(uint8_t info) {
  return (info >> 4) * 10 + (info & 0x0F);
}

// First playable position at or after p; the end of the list or a 255 returns to 0 once.
uint16_t SettlePosition(const std::vector<uint8_t>& orders, std::size_t p, bool* wrapped) {
  bool returned = false;
  // Enough for two walks of n entries, each with one more step to meet the end. A list of markers
  // alone thus stops and gives 0.
  for (std::size_t steps = 0; steps <= 2 * orders.size() + 1; ++steps) {
    if (p >= orders.size() || orders[p] == kS3mOrderEnd) {
      *wrapped = true;
      if (returned) break;  // nothing playable at all
      returned = true;
      p = 0;
      continue;
    }
    if (orders[p] != kS3mOrderMarker) return static_cast<uint16_t>(p);
    ++p;
  }
  return 0;
}

}  // namespace

// A result above f.size() is a lower bound: an instrument header that lies past the bytes at hand
// cannot yet say where its sample ends, so a longer piece of the same file may give more.
uint64_t S3mReach(std::span<const uint8_t> f) {
  // Not an S3M, or too short to tell: CheckS3m says which.
  if (f.size() < kS3mHeaderSize || !HasS3mSignature(f)) return f.size();
  const S3mHeader h = ReadS3mHeader(f);
  uint64_t reach = h.tables_end;
  if (h.tables_end > f.size()) return reach;
  auto extend = [&reach](uint64_t end) { reach = std::max(reach, end); };
  for (std::size_t i = 0; i < h.instruments; ++i) {
    const std::size_t at = S3mInstrumentAt(f, h, i);
    if (at == 0) continue;
    extend(at + kS3mInstrumentSize);
    if (at + kS3mInstrumentSize > f.size()) continue;
    const S3mSampleData data = S3mSampleDataRange(f, at);
    if (data.size > 0) extend(data.begin + data.size);
  }
  for (std::size_t i = 0; i < h.patterns; ++i) {
    const std::size_t at = S3mPatternAt(f, h, i);
    if (at == 0) continue;
    if (at + kS3mPatternLengthSize > f.size()) {
      extend(at + kS3mPatternLengthSize);
      continue;
    }
    extend(at + std::max(S3mPatternLength(f, at), kS3mPatternLengthSize));
  }
  return reach;
}

uint64_t S3mSampleTotal(std::span<const uint8_t> f) {
  if (f.size() < kS3mHeaderSize || !HasS3mSignature(f)) return 0;
  const S3mHeader h = ReadS3mHeader(f);
  if (h.tables_end > f.size()) return 0;
  uint64_t total = 0;
  for (std::size_t i = 0; i < h.instruments; ++i) {
    const std::size_t at = S3mInstrumentAt(f, h, i);
    if (at == 0 || at + kS3mInstrumentSize > f.size()) continue;
    // Counted per instrument, so two that share the same data add it twice; data lying past the
    // end of the file counts too.
    total += S3mSampleDataRange(f, at).size;
  }
  return total;
}

S3mCheck CheckS3m(std::span<const uint8_t> f) {
  // The signature comes first, so that a short file of another kind is reported as not an S3M
  // rather than as cut short.
  if (!HasS3mSignature(f)) return S3mCheck::kNotS3m;
  if (f.size() < kS3mHeaderSize) return S3mCheck::kTruncated;
  const S3mHeader h = ReadS3mHeader(f);
  if (h.tables_end > f.size()) return S3mCheck::kTruncated;

  for (std::size_t i = 0; i < h.instruments; ++i) {
    const std::size_t at = S3mInstrumentAt(f, h, i);
    if (at == 0) continue;
    if (at + kS3mInstrumentSize > f.size()) return S3mCheck::kTruncated;
    const S3mSampleData data = S3mSampleDataRange(f, at);
    if (data.size > 0 && data.begin + data.size > f.size()) return S3mCheck::kTruncated;
  }
  for (std::size_t i = 0; i < h.patterns; ++i) {
    if (PatternRange(f, h, i).beyond_file) return S3mCheck::kTruncated;
  }
  return S3mCheck::kOk;
}

void EmptySamples(std::span<uint8_t> file) {
  const std::span<const uint8_t> f = file;
  const S3mHeader h = ReadS3mHeader(f);
  for (std::size_t i = 0; i < h.instruments; ++i) {
    const std::size_t at = S3mInstrumentAt(f, h, i);
    // Only a sampled instrument has its length cleared; the header of another type is left as it
    // is.
    if (at == 0 || f[at + kS3mInstrumentTypeAt] != kS3mSampled) continue;
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + kS3mSampleLengthAt), 4, 0);
  }
}

int FixPatternBreakRows(std::span<uint8_t> file) {
  const std::span<const uint8_t> f = file;
  const S3mHeader h = ReadS3mHeader(f);
  int changed = 0;
  for (std::size_t i = 0; i < h.patterns; ++i) {
    ForEachCommand(f, PatternRange(f, h, i), [&](int, std::size_t at) {
      // Info 0x63 is row 63 and stays; 0x64 is row 64, past the last, and becomes 0. The walk
      // steps over the info byte without reading it, so changing it here cannot upset the parse.
      if (file[at] == kS3mPatternBreak && DecimalRow(file[at + 1]) >= kS3mPatternRows) {
        file[at + 1] = 0;
        ++changed;
      }
    });
  }
  return changed;
}

S3mFlow ReadS3mFlow(std::span<const uint8_t> f) {
  const S3mHeader h = ReadS3mHeader(f);
  S3mFlow flow;
  // The orders run up to the instrument pointers, with markers and end entries kept, so that an
  // index here is the song's own position.
  flow.orders.assign(f.begin() + static_cast<std::ptrdiff_t>(h.order_list_at),
                     f.begin() + static_cast<std::ptrdiff_t>(h.instrument_pointers_at));
  flow.patterns.resize(h.patterns);
  for (std::size_t i = 0; i < h.patterns; ++i) {
    auto& rows = flow.patterns[i];
    ForEachCommand(f, PatternRange(f, h, i), [&](int row, std::size_t at) {
      // Events come in file order, so of several jumps on one row the last one counts; the same
      // holds for breaks.
      if (f[at] == kS3mPositionJump) rows[row].jump = f[at + 1];
      if (f[at] == kS3mPatternBreak) {
        rows[row].break_row = static_cast<int16_t>(DecimalRow(f[at + 1]));
      }
      if (f[at] == kS3mChannelVolume || f[at] == kS3mChannelVolumeSlide) {
        flow.channel_volumes = true;
      }
    });
  }
  return flow;
}

PlayerStatus NextSongRow(const S3mFlow& flow, PlayerStatus at, bool* wrapped) {
  *wrapped = false;
  S3mRowFlow row_flow;
  // A position past the list, or an order that names no pattern of the file, keeps the default
  // flow.
  if (at.position < flow.orders.size() && at.row < kS3mPatternRows) {
    const uint8_t pattern = flow.orders[at.position];
    if (pattern < flow.patterns.size()) row_flow = flow.patterns[pattern][at.row];
  }
  std::size_t target = std::size_t{at.position} + 1;
  uint16_t row = 0;
  // A jump decides the position and a break the row: jump 5 with break info 0x10 leads to position
  // 5, row 10. A jump back to a playable position does not set wrapped.
  if (row_flow.jump >= 0) {
    target = static_cast<std::size_t>(row_flow.jump);
  } else if (row_flow.break_row < 0 && at.row + 1 < kS3mPatternRows) {
    return PlayerStatus{at.position, static_cast<uint16_t>(at.row + 1)};
  }
  // A break row of 64 or more starts at row 0, the same result as after FixPatternBreakRows.
  if (row_flow.break_row >= 0 && row_flow.break_row < kS3mPatternRows) {
    row = static_cast<uint16_t>(row_flow.break_row);
  }
  return PlayerStatus{SettlePosition(flow.orders, target, wrapped), row};
}

}  // namespace sav
