// saviloma-tool render: the player on the virtual-time host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/virtual_host.h"
#include "tool/capture/sinks.h"
#include "tool/show_time.h"  // ParseKeyList and the rest of the show-time options

namespace sav {

struct RenderOptions {
  std::string demo_dir = ".";
  std::string vga_dump;   // empty: none
  std::string audio_wav;  // empty: none
  std::vector<ScriptedKey> keys;
  double max_seconds = 0;           // 0: no limit
  std::vector<std::string> videos;  // each .mkv, .mp4 or .webm
  VideoCodec codec = VideoCodec::kAuto;
  VideoQuality quality = VideoQuality::kShare;
  bool quality_given = false;
  int width = 0;  // 0 x 0: each container's default size
  int height = 0;
  Rational fps;            // 0/1: every scan-out
  std::string frames_dir;  // empty: none
  std::vector<PictureTime> pictures_at;
  std::string pictures_dir = ".";
  bool quiet = false;  // no progress line on a terminal
};

// Parses the arguments after "render". On error returns nullopt and sets `error`.
std::optional<RenderOptions> ParseRenderArguments(const std::vector<std::string>& args,
                                                  std::string& error);
// An argument that is not one of a command's options: the demo directory, given once, or an
// unknown option. On error returns false and sets `error`.
bool TakeDemoDirArgument(const std::string& arg, std::string& demo_dir, bool& have_dir,
                         std::string& error);


// Runs the show and returns the player's exit status (or 1 when an output file failed).
int RunRender(const RenderOptions& options);

}  // namespace sav
