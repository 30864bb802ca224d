// saviloma: plays a demo (a directory or a zip of one; the current directory by default) in a
// window, with sound.
//
// The player's procedures (RunShow, src/driver/main.cpp) run on a guest thread of their own,
// as the main flow of the DOS program; this thread runs the window, as the machine around the
// program. The window shows the DOS text screen too, so that the player's words are read
// where the show is, also when no terminal is there to read them.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/main.h"
#include "host/console.h"
#include "host/desktop/desktop.h"
#include "host/retrace.h"
#include "host/zip_demo.h"
#include "saviloma_version.h"
#include "tool/flash_scan.h"
#include "tool/options.h"
#include "tool/show_time.h"

namespace {

constexpr const char* kUsage =
    "Usage: saviloma [OPTIONS] [DEMO]\n"
    "\n"
    "Plays DEMO, a demo directory or a .zip of one (default: the current directory), in a\n"
    "window with sound. The window shows the DOS screen as well: the start-up line before the\n"
    "show, and after it the credits or what went wrong, until a key, a click or closing the\n"
    "window (ESC ends the player at once). Drop another demo on the window to play it.\n"
    "\n"
    "Options:\n"
    "  --fullscreen            Start full screen (F11 or Alt+Enter toggles it).\n"
    "  --render MODE           How the window is drawn: auto (the default), software or\n"
    "                          accelerated.\n"
    "  --no-wait               End as soon as the show ends, without holding the window.\n"
    "  --gentle                Play it gently: no second shows more than three flashes (the\n"
    "                          strobe is calmed); everything else, and the music, as made.\n"
    "                          Without it, a show that flashes more is named on standard\n"
    "                          error before it plays.\n"
    "  --from-scene N          Start at scene N (from 1, as saviloma-tool check numbers them),\n"
    "                          in the state the show has there.\n"
    "  --start SECONDS         Start at that show time, in the state the show has then.\n"
    "  --help                  Show this text.\n"
    "  --version               Show the version.\n"
    "\n"
    "Keys: ESC ends the show, F11 or Alt+Enter toggles full screen, F12 saves the picture.\n"
    "Exit status: 0 after the credits or ESC; 1 when the demo cannot be opened, SL.SEG is\n"
    "missing or bad, the sound system fails or no window can be opened; the DOS error number\n"
    "when a file the demo names cannot be read; 2 for a usage error.\n";

// Where a show starts: at its beginning, a scene or a show time.
struct ShowStart {
  std::optional<int> from_scene;
  std::optional<double> seconds;
};

struct PlayerOptions {
  bool help = false;
  bool version = false;
  sav::DesktopOptions desktop;
  ShowStart start;
  std::filesystem::path demo = ".";
};

// Reads the command line; false, with one line in `error`, on a usage error.
bool ParseArguments(int argc, char** argv, PlayerOptions& options, std::string& error) {
  auto flag = [](bool& target) {
    return [&target](const std::string&, std::string&) { return target = true; };
  };
  const sav::CommandOption options_table[] = {
      {"--help", nullptr, flag(options.help)},
      {"--version", nullptr, flag(options.version)},
      {"--fullscreen", nullptr, flag(options.desktop.fullscreen)},
      {"--gentle", nullptr, flag(options.desktop.gentle)},
      {"--no-wait", nullptr,
       [&](const std::string&, std::string&) {
         options.desktop.wait_at_end = false;
         return true;
       }},
      {"--render", "auto, software or accelerated",
       [&](const std::string& value, std::string& why) {
         const sav::RenderChoice choice = sav::RenderChoiceFrom(value.c_str());
         if (choice == sav::RenderChoice::kAuto && value != "auto") {
           why = "--render takes auto, software or accelerated, not '" + value + "'";
           return false;
         }
         options.desktop.render = choice;
         return true;
       }},
      {"--from-scene", "a scene number",
       [&](const std::string& value, std::string& why) {
         const bool digits =
             value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos;
         const int scene = digits ? std::stoi(value) : 0;
         if (scene < 1) {
           why = "--from-scene takes a scene number from 1, not '" + value + "'";
           return false;
         }
         options.start.from_scene = scene;
         return true;
       }},
      {"--start", "a number of seconds",
       [&](const std::string& value, std::string& why) {
         double seconds = 0;
         if (!sav::ParseSeconds(value, seconds)) {
           why = "--start takes a number of seconds, 0 or more, not '" + value + "'";
           return false;
         }
         options.start.seconds = seconds;
         return true;
       }},
  };
  std::vector<std::string> plain;
  if (!sav::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options_table, plain, 1,
                         "demo", error)) {
    return false;
  }
  if (options.start.from_scene && options.start.seconds) {
    error = "--from-scene and --start name two starts; give one";
    return false;
  }
  if (!plain.empty()) options.demo = plain.front();
  return true;
}

void WarnOfFlashes(const sav::DemoFiles& demo) {
  const sav::FlashScan scan = sav::ScanShowForFlashes(demo, 4.0);
  if (scan.stretches.empty()) return;
  const sav::FlashStretch& first = scan.stretches.front();
  std::fprintf(stderr,
               "saviloma: warning: this demo flashes more than three times a second (from %.1f "
               "s to %.1f s%s), which can trigger seizures in people with photosensitive "
               "epilepsy; saviloma --gentle plays it without those flashes\n",
               sav::TicksToSeconds(first.start_tick), sav::TicksToSeconds(first.end_tick),
               scan.stretches.size() > 1 ? ", and later" : "");
}

}  // namespace

int main(int argc, char** argv) {
  sav::HoldStandardDescriptors();
  PlayerOptions options;
  std::string error;
  if (!ParseArguments(argc, argv, options, error)) {
    std::fprintf(stderr, "saviloma: %s (saviloma --help lists the options)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("saviloma %s\n", SAVILOMA_VERSION_TEXT);
    return 0;
  }
  const std::optional<sav::DemoFiles> demo = sav::OpenDemo(options.demo, error);
  if (!demo) {
    std::fprintf(stderr, "saviloma: %s\n", error.c_str());
    return 1;
  }
  // Before a show that flashes more than three times a second: one line, naming the way to
  // play it gently. The show is played first in virtual time to find out (a second or so for
  // a long one; past a few seconds the look is given up).
  if (!options.desktop.gentle) WarnOfFlashes(*demo);
  const ShowStart start = options.start;
  return sav::RunOnDesktop(
      *demo, options.desktop, [start](sav::Host& host, const sav::DemoFiles& files) {
        if (!start.from_scene && !start.seconds) {
          sav::ShowEnd end;
          const int status = sav::RunShow(host, files, &end);
          return sav::DesktopShowEnd{status, end.aborted};
        }
        // From a scene or a time: the show runs in virtual time up to its
        // first wait at or after that point, and this host plays on from
        // that very state.
        sav::ShowJoin from;
        if (start.from_scene) from.scene = *start.from_scene;
        if (start.seconds) from.tick = sav::LimitToTicks(*start.seconds);
        sav::ShowEnd end;
        bool joined = false;
        int status = sav::RunShowFrom(host, files, from, &end, &joined);
        if (!joined && status == 0) {
          std::fprintf(stderr, "saviloma: the show ends before %s\n",
                       start.from_scene ? ("scene " + std::to_string(*start.from_scene)).c_str()
                                        : "that time");
          status = 1;
        }
        return sav::DesktopShowEnd{status, end.aborted};
      });
}
