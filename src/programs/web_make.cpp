// The page's entry points for making a demo (web/make.js). The demo being made lives in the
// module's file system under a folder the page names; these read and write files there and
// answer in JSON, through the tool's own code: the scene script builder, check's findings
// (over the timeline of web_timeline.h), the PCX writer and the player's PCX loader.
#include <emscripten.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "formats/pcx_file.h"
#include "formats/s3m_file.h"
#include "host/dos_files.h"
#include "host/host.h"
#include "keyboard/keyboard.h"
#include "music/s3m_file.h"
#include "programs/web_timeline.h"
#include "screen/pcx.h"
#include "screen/vga.h"
#include "tool/check/findings.h"
#include "tool/check/reports.h"
#include "tool/scene_script.h"
#include "tool/shown_text.h"
#include "writers/pcx_writer.h"

namespace {

using namespace sav;

std::string answer;  // the last answer, which the page reads before its next call

const char* Answer(std::string text) {
  answer = std::move(text);
  return answer.c_str();
}

std::optional<std::vector<uint8_t>> ReadWhole(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  std::array<char, 65536> chunk;
  while (in && bytes.size() <= limit) {
    in.read(chunk.data(), chunk.size());
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
  }
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Seconds(int64_t frames) {
  if (frames < 0) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(frames) / kAudioRate);
  return text;
}

}  // namespace

extern "C" {

// Starts measuring the module `music` of the demo in `dir` (a finished measurement of the
// same file is kept); then saviloma_make_song_continue until it answers 1.
EMSCRIPTEN_KEEPALIVE void saviloma_make_song_begin(const char* dir, const char* music) {
  SetDemoDirectory(dir);
  BeginSongMeasure(music);
}

EMSCRIPTEN_KEEPALIVE int saviloma_make_song_continue(double budget_ms) {
  return ContinueSongMeasure(budget_ms) ? 1 : 0;
}

// The measured song for the page's strip: the sound system's failure, or the order list, each
// position at the time the song first reaches it (in the order it plays them, until the song
// comes round) and the time it comes round.
EMSCRIPTEN_KEEPALIVE const char* saviloma_make_song_json() {
  const MeasuredSong* song = MeasuredSongNow();
  if (song == nullptr) return Answer("null");
  std::string out = "{\"music\": " + JsonString(ShownCp437(song->music));
  if (song->failure) {
    return Answer(out + ", \"failure\": " + JsonString("MIDAS Error: " + song->failure->message) +
                  "}");
  }
  out += ", \"failure\": null";
  // The order list and the title, from the file as the sound system read it.
  std::string title;
  std::vector<int> orders;
  if (const auto bytes = ReadDemoFile(song->music, kS3mHeadReach)) {
    if (bytes->size() >= kS3mHeaderSize) {
      const S3mHeader header = ReadS3mHeader(*bytes);
      for (std::size_t i = 0; i < header.orders && header.order_list_at + i < bytes->size(); ++i) {
        orders.push_back((*bytes)[header.order_list_at + i]);
      }
      for (std::size_t i = kS3mTitleAt; i < kS3mTitleAt + kS3mTitleSize && (*bytes)[i] != 0; ++i) {
        title += static_cast<char>((*bytes)[i]);
      }
    }
  }
  out += ", \"title\": " + JsonString(ShownCp437(title)) + ", \"orders\": [";
  for (std::size_t i = 0; i < orders.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(orders[i]);
  }
  out += "], \"positions\": [";
  const int64_t end = song->round_frame >= 0 ? song->round_frame : song->known_frames;
  std::vector<bool> listed(65536);
  bool first = true;
  for (const SongChange& c : song->changes) {
    if (c.frame >= end && c.frame > 0) break;
    if (listed[c.point.position]) continue;
    listed[c.point.position] = true;
    out += std::string(first ? "" : ", ") + "{\"position\": " + std::to_string(c.point.position) +
           ", \"start\": " + Seconds(c.frame) + "}";
    first = false;
  }
  out += "], \"rows\": " + std::to_string(song->changes.size()) +
         ", \"length\": " + Seconds(song->round_frame) +
         ", \"known\": " + Seconds(song->known_frames) + "}";
  return Answer(out);
}

// Builds SL.SEG into `dir` from a scene script with the tool's builder: {"errors": []} when
// written, else every error as the builder gives it (and nothing is written).
EMSCRIPTEN_KEEPALIVE const char* saviloma_make_build(const char* dir, const char* script) {
  std::vector<ScriptError> errors;
  const std::optional<SceneFileData> data = BuildSceneScript(script, &errors);
  std::string out = "{\"errors\": [";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    out += std::string(i ? ", " : "") + "{\"line\": " + std::to_string(errors[i].line) +
           ", \"column\": " + std::to_string(errors[i].column) +
           ", \"message\": " + JsonString(errors[i].message) + "}";
  }
  out += "]";
  if (data && !WriteWhole(std::string(dir) + "/SL.SEG", {data->begin(), data->end()})) {
    out += ", \"write_failed\": true";
  }
  return Answer(out + "}");
}

// check's report of the demo in `dir`, as `saviloma-tool check --json` writes it.
EMSCRIPTEN_KEEPALIVE const char* saviloma_make_check(const char* dir) {
  return Answer(FormatCheckJson(CheckDemo(std::filesystem::path(dir))));
}

// The scenes of the demo in `dir` as the sequencer reads them, each picture with the file its
// name finds, for opening a demo to edit: {"error"} when SL.SEG is missing or not 630 bytes.
EMSCRIPTEN_KEEPALIVE const char* saviloma_make_scenes(const char* dir) {
  SetDemoDirectory(dir);
  const Resolved scene_file = ResolveDemoName("SL.SEG");
  const auto bytes = ReadWhole(scene_file.path.string(), kSceneFileSize);
  if (scene_file.error != 0 || !bytes || bytes->size() != kSceneFileSize) {
    return Answer("{\"error\": \"no scene file SL.SEG of 630 bytes\"}");
  }
  SceneFileData data;
  std::copy(bytes->begin(), bytes->end(), data.begin());
  const SceneReading reading = ReadScenes(data);
  auto file = [](const std::string& name) {
    const Resolved r = ResolveDemoName(name);
    return r.error == 0 && !name.empty() ? JsonString(r.relative.string()) : std::string("null");
  };
  std::string out = "{\"music\": " + JsonString(reading.music) +
                    ", \"music_file\": " + file(reading.music) + ", \"scenes\": [";
  bool first = true;
  for (const SceneStep& step : reading.steps) {
    if (!step.IsScene()) break;
    out += std::string(first ? "" : ", ") + "{\"kind\": \"" + SceneStepKindName(step.kind) +
           "\", \"effect\": " + std::to_string(step.effect);
    if (step.kind == SceneStepKind::kPicture) {
      out += ", \"picture\": " + JsonString(step.picture) + ", \"file\": " + file(step.picture);
    }
    out += "}";
    first = false;
  }
  return Answer(out + "]}");
}

// A 320x200 256-colour PCX from `in` (64,000 pixels, then 768 palette bytes of 8 bits each)
// into `out`, with the project's PCX writer. 0 when written.
EMSCRIPTEN_KEEPALIVE int saviloma_make_pcx(const char* in, const char* out) {
  const auto raw = ReadWhole(in, kScreenBytes + kPcxPaletteSize);
  if (!raw || raw->size() != kScreenBytes + kPcxPaletteSize) return 1;
  writers::PcxPalette palette;
  std::copy(raw->begin() + kScreenBytes, raw->end(), palette.begin());
  const std::span<const uint8_t> pixels(raw->data(), kScreenBytes);
  return WriteWhole(out, writers::EncodePcx(pixels, palette)) ? 0 : 1;
}

// The picture `in` as the player's loader decodes it, 320x200 RGBA into `out` (the DAC's
// colours as a VGA shows them), and its header's word on it.
EMSCRIPTEN_KEEPALIVE const char* saviloma_make_decode_pcx(const char* in, const char* out) {
  const auto bytes = ReadWhole(in, std::size_t{64} << 20);
  if (!bytes) return Answer("{\"error\": \"cannot be read\"}");
  const std::optional<PcxFileHeader> header = ReadPcxHeader(*bytes);
  if (!header) return Answer("{\"error\": \"shorter than a PCX header\"}");
  static BufferPtr buffer = NewBuffer();
  // The loader polls ESC, which the last show may have left pressed.
  ResetKeyboard();
  const PaletteBytes kept = Palette();
  DecodePcx(*bytes, *buffer, kScreenWidth, kScreenHeight);
  const PaletteBytes palette = Palette();
  Palette() = kept;
  std::vector<uint8_t> rgba(kScreenBytes * 4);
  for (std::size_t i = 0; i < kScreenBytes; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const uint8_t v = palette[(*buffer)[i] * 3 + c];
      rgba[i * 4 + c] = static_cast<uint8_t>((v << 2) | (v >> 4));
    }
    rgba[i * 4 + 3] = 255;
  }
  if (!WriteWhole(out, rgba)) return Answer("{\"error\": \"cannot be written\"}");
  return Answer("{\"pcx\": " + std::string(header->manufacturer == kPcxZSoft ? "true" : "false") +
                ", \"width\": " + std::to_string(PcxWidth(*header)) +
                ", \"height\": " + std::to_string(PcxHeight(*header)) +
                ", \"bits\": " + std::to_string(header->bits_per_pixel) +
                ", \"planes\": " + std::to_string(header->planes) + "}");
}

}  // extern "C"
