// saviloma-tool render's options: what to play and what to keep of it. Reading them needs none
// of the capture's libraries, so the web build's node render reads its options with the very
// same code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/virtual_host.h"
#include "output/capture/sinks.h"
#include "tool/show_time.h"

namespace sav {

struct RenderOptions {
  std::string demo_dir = ".";
  std::string vga_dump;   // empty: none
  std::string audio_wav;  // empty: none
  std::vector<ScriptedKey> keys;
  double max_seconds = 0;           // 0: no limit
  std::vector<std::string> videos;  // each .mkv, .mp4 or .webm
  VideoCodec codec = VideoCodec::kAuto;
  VideoQuality quality = VideoQuality::kShare;  // .mp4 and .webm
  bool quality_given = false;
  int width = 0;  // 0 x 0: each container's default size
  int height = 0;
  Rational fps;            // 0/1: every scan-out
  std::string frames_dir;  // empty: none
  std::vector<PictureTime> pictures_at;
  std::string pictures_dir = ".";
  bool quiet = false;   // no progress line on a terminal
  bool gentle = false;  // the outputs show what a gentle player presents (host/flashes.h)
  // Where the outputs start (see RunRender): scene N's start, or a show time; 0: the start.
  int from_scene = 0;
  double start_seconds = 0;
};

// Parses the arguments after "render". On error returns nullopt and sets `error`.
std::optional<RenderOptions> ParseRenderArguments(const std::vector<std::string>& args,
                                                  std::string& error);
}  // namespace sav
