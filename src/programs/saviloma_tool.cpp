// saviloma-tool: the player's companion for people who keep and make demos.
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "host/console.h"
#include "saviloma_version.h"
#include "tool/check.h"
#include "tool/make/new_command.h"
#include "tool/make/pcx_command.h"
#include "tool/render.h"
#include "tool/seg.h"

namespace {

// The help text, kept as one literal that PrintUsage copies before printing. The upper-case word
// SCHEMA under check's --json is a placeholder, which PrintUsage replaces with the place of the
// installed schema. Only the first match is replaced and the search is case-sensitive, so the
// lower-case "schema" just before it is passed over, but the upper-case word written anywhere
// earlier in this text would be replaced instead. The exit statuses listed at the end have to
// agree with what RunCommand and main return.
constexpr const char* kUsage =
    "Usage: saviloma-tool COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  render [DIR] [OPTIONS]   Play the demo in DIR (a directory or a .zip; default: the\n"
    "                           current directory) in virtual time, with no window and no\n"
    "                           sound device, exactly as saviloma would: the same console\n"
    "                           output and exit status, the same frames and the same music,\n"
    "                           bit for bit on every run.\n"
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
    "    --from-scene N         Play the whole show, but start every output at scene N's\n"
    "                           start (scenes counted from 1, as check numbers them): the\n"
    "                           scan-outs after it and the music from the frame it had reached.\n"
    "                           Videos, --frames and --png-at times count from there.\n"
    "    --start S              The same from the player's first wait at or after virtual\n"
    "                           time S (above 0). A scene or time the show does not reach is\n"
    "                           an error (status 1, no output written).\n"
    "    --gentle               Show what a gentle player shows: no second holds more than\n"
    "                           three flashes (the strobe is calmed); outside flashing\n"
    "                           stretches every frame, and the music always, as made.\n"
    "    --quiet                No progress line on standard error.\n"
    "                           Outputs are written under NAME.part and renamed when complete;\n"
    "                           SIGINT and SIGTERM end the show as ESC does, with whole files.\n"
    "  check [DIR] [OPTIONS]    Tell what the demo in DIR (a directory or a .zip) will do\n"
    "                           without watching it: every scene in the order the player runs\n"
    "                           it, when it starts and ends (from a play of the whole show in\n"
    "                           virtual time), and one finding a line: scene file, pictures,\n"
    "                           module, effects that do nothing, scenes that never end. Exit\n"
    "                           status 0 when the show plays to its end, 1 when a finding\n"
    "                           stops or hangs it or a zip cannot be read, 2 when there is no\n"
    "                           DIR or the scene file cannot be read. Stretches where the\n"
    "                           screen flashes more than three times in a second are warnings.\n"
    "    --json                 The same as one JSON object; its schema is\n"
    "                           SCHEMA.\n"
    "    --strict-flashes       Such a stretch of flashes makes the status 1 (for those who\n"
    "                           publish a demo).\n"
    "    --sheet FILE.png       Also draw a contact sheet: each scene's first frame and, for\n"
    "                           the moving effects, one from its middle, labelled.\n"
    "  seg dump [SL.SEG]        Print a scene file as a script: music NAME, picture NAME\n"
    "                           EFFECT, empty, end, raw BYTE... (what the player reads, one\n"
    "                           line a record, the byte offset in a comment).\n"
    "  seg build SCRIPT [-o SL.SEG]\n"
    "                           Write the scene file a script describes ('-' reads standard\n"
    "                           input); effects by number or name; every error as\n"
    "                           SCRIPT:LINE:COLUMN and nothing written. Exit status 1 then.\n"
    "  pcx IMAGE [-o NAME.PCX] [--fit crop|scale|pad]\n"
    "                           Convert a picture (PNG, GIF, BMP, JPEG, anything FFmpeg reads\n"
    "                           as a picture; the first of an animation) to the 320x200\n"
    "                           256-colour PCX the player loads. A palette picture of exactly\n"
    "                           320x200 keeps its pixels and palette; any other is fitted to\n"
    "                           the screen as a VGA monitor shows it (320x200 at 4:3, so a 4:3\n"
    "                           picture fills it; another 320x200 keeps its pixels) and\n"
    "                           reduced to 256 colours. Transparency is laid over black.\n"
    "                           Without -o the PCX goes into the current directory, named\n"
    "                           after the picture in upper case cut to DOS's 8.3\n"
    "                           (holiday-photo.jpg: HOLIDAY-.PCX).\n"
    "    --fit crop             Fill the screen and cut what reaches past it, centred (the\n"
    "                           default); scale: stretch the whole picture to the screen; pad:\n"
    "                           the whole picture inside the screen, with black bars.\n"
    "  new DIR --music M.S3M PIC... [--fit F] [--effects LIST]\n"
    "                           Write a starting demo into DIR (made when missing, refused\n"
    "                           when it holds files): the module and every picture (converted\n"
    "                           as pcx does, copied when already a 320x200 PCX) under 8.3\n"
    "                           names, one scene a picture (at most 41), show.txt and the\n"
    "                           SL.SEG it builds to; then what check says of it. The song\n"
    "                           needs more orders than the demo has scenes.\n"
    "    --effects LIST         The scenes' effects in turn, by name or number (default\n"
    "                           fade,wave,still,rotozoom,smear).\n"
    "  help, --help             Show this text.\n"
    "  --version                Show the version.\n"
    "\n"
    "Exit status of render: that of the player (0 after the credits or ESC, 1 for a missing or\n"
    "bad scene file or a sound-system failure, a DOS error number after a run-time error), 1\n"
    "when an output file cannot be written, the demo cannot be opened or the show does not\n"
    "reach --from-scene or --start. pcx and new: 0 when written, 1 for an input that is\n"
    "refused (not a picture, too large a picture, not an S3M) or a file that cannot be\n"
    "written. Every command: 2 for a usage error.\n";

// Where the installed documentation keeps `name`: beside the programs' own prefix
// (PREFIX/bin/saviloma-tool, PREFIX/share/doc/saviloma/NAME).
std::string InstalledDocument(const std::string& name) {
  // Both file system calls below take this error code, so a failed lookup is reported here instead
  // of thrown, and the help can still be printed.
  std::error_code ec;
  // On Linux this link names the running program's real file. The prefix is therefore found
  // whatever the current directory is, and also when the program was started by a bare name
  // through PATH or through a symbolic link elsewhere. On failure the result is an empty path and
  // `ec` is set.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The first parent_path drops the program's name and the second drops its directory:
  // /usr/bin/saviloma-tool gives /usr/bin, then /usr, and so /usr/share/doc/saviloma/NAME. `name`
  // may hold a subdirectory, as docs/check.schema.json does, but it has to be relative, since
  // joining an absolute path would throw away the part before it.
  const std::filesystem::path path =
      exe.parent_path().parent_path() / "share" / "doc" / "saviloma" / name;
  // `ec` is tested first because `exists` overwrites it, and because after a failed link lookup
  // `path` is only the relative share/doc/saviloma/NAME. Without the test, a file of that name
  // under the current directory could be taken for the installed one.
  if (!ec && std::filesystem::exists(path, ec)) return path.string();
  // The fallback is a phrase and not a path that can be opened. It is worded to fit the help's
  // sentence "its schema is ...", so callers should only show the result to a reader.
  return "share/doc/saviloma/" + name + " under the installation prefix";
}

// Help that was asked for goes to standard output, and RunCommand returns 0 after it. Usage errors
// go through UsageError to standard error instead, and print one line rather than this whole text.
void PrintUsage() {
  // A copy, because the literal is constant and the replacement below changes the text's length.
  std::string usage = kUsage;
  const std::string schema = InstalledDocument("docs/check.schema.json");
  const std::size_t at = usage.find("SCHEMA");
  // 6 is the length of the word SCHEMA and has to change along with it. The full stop after the
  // word stays, so the line ends in "check.schema.json." when the file is found. If the
  // placeholder is ever taken out of the text, the help is printed unchanged.
  if (at != std::string::npos) usage.replace(at, 6, schema);
  // fputs and not printf, so a percent sign in the text or in the installation path is printed as
  // it stands.
  std::fputs(usage.c_str(), stdout);
}

// A usage error: one line, and where the usage is.
int UsageError(const std::string& what) {
  // `what` brings its own "saviloma-tool" prefix, with the command's name where there is one. It
  // can hold words the user typed, so it is passed as an argument and never as the format.
  std::fprintf(stderr, "%s; 'saviloma-tool --help' lists the commands and options\n", what.c_str());
  // Returned so that a caller can report the error and leave in one statement, `return
  // UsageError(...)`. 2 is the status the help gives for a usage error in every command.
  return 2;
}

// Picks the command by its first word and returns the exit status of the process. The list is
// taken by value because the command's name is removed from it, which leaves each command just its
// own arguments. Names are compared exactly, so "Render" is an unknown command.
int RunCommand(std::vector<std::string> args) {
  if (args.empty()) return UsageError("saviloma-tool: no command given");
  // Copied before the erase below, which would leave a reference to the first element naming the
  // next argument, or nothing at all.
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "help" || command == "--help" || command == "-h") {
    PrintUsage();
    return 0;
  }
  if (command == "--version") {
    std::printf("saviloma-tool %s\n", SAVILOMA_VERSION_TEXT);
    return 0;
  }
  // Help is looked for before the command reads its arguments, so it wins over errors elsewhere on
  // the line and nothing is run or written. The position does not matter: in "render --keys
  // --help" the word counts as a request for help and not as the value of --keys. An unknown
  // command followed by --help also prints the text and returns 0. The bare word "help" is not
  // matched here, so a file or directory may have that name.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      PrintUsage();
      return 0;
    }
  }
  if (command == "render") {
    std::string error;
    // Parsing is kept apart from running: an empty result means the arguments were refused, and
    // RunRender is then not called. The text in `error` gets the command's name in front, so the
    // user sees "saviloma-tool render: ...".
    auto options = sav::ParseRenderArguments(args, error);
    if (!options) return UsageError("saviloma-tool render: " + error);
    return sav::RunRender(*options);
  }
  // seg, pcx and new are handed their arguments unparsed, and what they return becomes the exit
  // status as it is. Unlike render and check, their usage errors do not pass through UsageError
  // here.
  if (command == "seg") return sav::RunSeg(args);
  if (command == "pcx") return sav::RunPcx(args);
  if (command == "new") return sav::RunNew(args);
  if (command == "check") {
    std::string error;
    auto options = sav::ParseCheckArguments(args, error);
    if (!options) return UsageError("saviloma-tool check: " + error);
    return sav::RunCheck(*options);
  }
  // Reached only when no name above matched. The word is quoted so that an empty one, as from an
  // unset shell variable in quotes, still shows up in the message as ''.
  return UsageError("saviloma-tool: unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  sav::HoldStandardDescriptors();
  // Memory that runs out where nothing else catches it ends the command in one line; the
  // outputs it had begun are discarded on the way out.
  try {
    // The argument list is built inside the try, so running out of memory while copying it is
    // caught as well. The program's own name is skipped; with nothing after it the list is empty,
    // and RunCommand answers with the "no command given" error and status 2.
    return RunCommand(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // A fixed text, so that reporting the lack of memory does not need a string to be built.
    std::fputs("saviloma-tool: out of memory\n", stderr);
    // 1 and not 2: the command line was accepted and the work failed, and 2 is kept for usage
    // errors.
    return 1;
  } catch (const std::system_error& e) {
    // std::filesystem::filesystem_error derives from this type, so a file system call that throws
    // instead of filling an error code ends here too, with its own message. Exceptions of other
    // types are not caught here and would terminate the program.
    std::fprintf(stderr, "saviloma-tool: %s\n", e.what());  // a thread that cannot be had
    return 1;
  }
}
