// saviloma-tool: the player's companion for people who keep and make demos.
#include <cstdio>
#include <string>
#include <vector>

#include "host/console.h"
#include "saviloma_version.h"
#include "tool/check.h"
#include "tool/render.h"
#include "tool/seg.h"

namespace {

// One text serves every case: main sends it to standard output when help was asked for, and to
// standard error with status 2 when the command is absent or unknown. Its figures can be checked
// against each other: a scan-out in the dump is 64,000 + 768 = 64,768 bytes, and --scale 5 gives
// 1600x1200, which is 5x6 for each of the 320x200 pixels. The status 2 for usage errors is
// returned both below and in RunSeg, so change them together.
constexpr const char* kUsage =
    "Usage: saviloma-tool COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  render [DIR] [OPTIONS]   Play the demo in DIR (default: the current directory) in\n"
    "                           virtual time, with no window and no sound device, exactly as\n"
    "                           saviloma would: the same console output and exit status, the\n"
    "                           same frames and the same music, bit for bit on every run.\n"
    "    --vga-dump FILE        Write every scan-out (70.086 a second while the show is in\n"
    "                           graphics mode) to FILE: per scan-out 64,000 bytes of the frame\n"
    "                           buffer, then the 768 bytes of the 256 DAC entries (red, green,\n"
    "                           blue, 0..63 each). Nothing else is in the file.\n"
    "    --audio FILE.wav       Write the music as it played (44,100 Hz, 16-bit stereo WAV).\n"
    "    --max-seconds S        End a show still running at virtual time S as ESC would (at\n"
    "                           its first wait at or after S; S must be above 0).\n"
    "    --keys LIST            Press keys at virtual times: LIST is comma-separated\n"
    "                           BYTE@SECONDS entries, BYTE a scan code set 1 byte in decimal\n"
    "                           or 0x hex; 0x01@2.5,0x81@2.6 presses and releases ESC.\n"
    "    --video FILE           Write the show with its sound as a video; the name's ending\n"
    "                           chooses the kind: .mkv lossless (FFV1 and FLAC, at 320x200),\n"
    "                           .mp4 for sharing (H.264 and AAC, 1440x1080), .webm (VP9 and\n"
    "                           Opus, 1440x1080). Every scan-out is a frame, at the display's\n"
    "                           own 70.086 Hz, stamped with its exact show time. May be given\n"
    "                           more than once.\n"
    "    --codec x264rgb        In .mkv: lossless H.264 in RGB, smaller and faster than FFV1.\n"
    "    --quality Q            How .mp4 and .webm trade size for fidelity (.mkv is always\n"
    "                           lossless); against the exact scaling, on the 69 s example:\n"
    "                           archive  no difference to find frame by frame: .mp4 57 MB,\n"
    "                                    PSNR 48.8 dB, SSIM 0.994;\n"
    "                           share    (the default) none a viewer can tell at the show's\n"
    "                                    speed: .mp4 38 MB, 46.2 dB, SSIM 0.991;\n"
    "                           small    flaws to look for in fast motion: .mp4 27 MB, 43.4 dB,\n"
    "                                    SSIM 0.987. A .webm is a quarter to a third\n"
    "                                    smaller at the same quality (44, 27, 18 MB) but\n"
    "                                    encodes at under half the show's speed.\n"
    "    --scale N              Enlarge to N x (320x240) with sharp pixels, corrected to 4:3\n"
    "                           as a VGA monitor showed it (5 gives each pixel 5x6).\n"
    "    --size WxH             Any even size: enlarged by whole numbers, then averaged down;\n"
    "                           a size other than 4:3 gets black bars; 320x200 keeps the raw\n"
    "                           frame buffer.\n"
    "    --fps F                Frames at F a second (60, 30000/1001), each showing the\n"
    "                           scan-out a display of that rate would have shown then.\n"
    "    --frames DIR           Write every scan-out as DIR/frame-NNNNNN.png (320x200, palette).\n"
    "    --png-at T1,T2,...     Write the scan-outs current at those show times (seconds) as\n"
    "                           at-T.png, into the current directory or --png-dir DIR.\n"
    "    --quiet                No progress line on standard error.\n"
    "                           Outputs are written under NAME.part and renamed when complete;\n"
    "                           SIGINT and SIGTERM end the show as ESC does, with whole files.\n"
    "  check [DIR] [OPTIONS]    Tell what the demo in DIR will do without watching it: every\n"
    "                           scene in the order the player runs it, when it starts and\n"
    "                           ends (from a play of the whole show in virtual time), and one\n"
    "                           finding a line: scene file, pictures, module, effects that do\n"
    "                           nothing, scenes that never end. Exit status 0 when the show\n"
    "                           plays to its end, 1 when a finding stops or hangs it, 2 when\n"
    "                           the scene file cannot be read.\n"
    "    --json                 The same as one JSON object (docs/check.schema.json).\n"
    "    --sheet FILE.png       Also draw a contact sheet: each scene's first frame and, for\n"
    "                           the moving effects, one from its middle, labelled.\n"
    "  seg dump [SL.SEG]        Print a scene file as a script: music NAME, picture NAME\n"
    "                           EFFECT, empty, end, raw BYTE... (what the player reads, one\n"
    "                           line a record, the byte offset in a comment).\n"
    "  seg build SCRIPT [-o SL.SEG]\n"
    "                           Write the scene file a script describes ('-' reads standard\n"
    "                           input); effects by number or name; every error as\n"
    "                           SCRIPT:LINE:COLUMN and nothing written. Exit status 1 then.\n"
    "  help, --help             Show this text.\n"
    "  --version                Show the version.\n"
    "\n"
    "Exit status of render: that of the player (0 after the credits or ESC, 1 for a missing or\n"
    "bad scene file or a sound-system failure, a DOS error number after a run-time error), 1\n"
    "when an output file cannot be written. Every command: 2 for a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  sav::HoldStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  // No command is a usage error, not a request for help: the text goes to standard error, so a
  // pipe or file on standard output receives nothing.
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A copy, because the erase below moves the remaining words down, and a reference to the front
  // would then name the next word, or nothing when the command stood alone. Afterwards args holds
  // only the command's own words: "seg dump X" leaves "dump" and "X".
  const std::string command = args.front();
  args.erase(args.begin());
  // Help that was asked for is a success, so it can be piped to a pager and returns 0. The bare
  // word "help" counts only here, in the command's place; further on it may be a file or directory
  // name.
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Recognised only as the first word, unlike --help: after a command, --version is left to that
  // command's own parser.
  if (command == "--version") {
    std::printf("saviloma-tool %s\n", SAVILOMA_VERSION_TEXT);
    return 0;
  }
  // Looked for in every position before a command parses its words, so help wins over other
  // mistakes in the line, even an unknown command. An option's value is not exempt: "render
  // --audio -h" shows the help, and a file of that name has to be given as "./-h".
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (command == "render") {
    std::string error;
    auto options = sav::ParseRenderArguments(args, error);
    // Refused arguments return before RunRender is entered, with the reason the parser left in
    // error.
    if (!options) {
      std::fprintf(stderr, "saviloma-tool render: %s\n", error.c_str());
      return 2;
    }
    // The result becomes the exit status unchanged. By the usage text it can be a DOS error
    // number, so a 2 from render need not be a usage error.
    return sav::RunRender(*options);
  }
  // There is no separate parsing step here: RunSeg reads its words as it goes and returns 2 itself
  // for a usage error.
  if (command == "seg") return sav::RunSeg(args);
  if (command == "check") {
    std::string error;
    auto options = sav::ParseCheckArguments(args, error);
    // The same two steps as render. Status 2 has two meanings for check: refused arguments here
    // and, by the usage text, a scene file that cannot be read.
    if (!options) {
      std::fprintf(stderr, "saviloma-tool check: %s\n", error.c_str());
      return 2;
    }
    return sav::RunCheck(*options);
  }
  // kUsage is an argument and not part of the format, so a percent sign added to it later would
  // print as it is.
  std::fprintf(stderr, "saviloma-tool: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return 2;
}
