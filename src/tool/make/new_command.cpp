/*
 * Makes a new demo directory from one S3M module and a list of pictures. RunNew reads the command
 * line and gathers all the files in memory, each with its name, bytes and a note for the summary.
 * The module is tried in the player's sound system, the pictures are copied or converted, and the
 * scene file is built from a script made here. Only then does it write them, and at the end it
 * runs the check on the result. ModuleRefusal sets the player's global demo files for a moment and
 * clears them again.
 */
#include "tool/make/new_command.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "host/zip_demo.h"
#include "music/music.h"
#include "music/s3m_file.h"
#include "music/sound_system.h"
#include "output/staged_file.h"
#include "tool/check.h"
#include "tool/make/names.h"
#include "tool/make/new_demo.h"
#include "tool/make/picture.h"
#include "tool/make/source_file.h"
#include "tool/options.h"
#include "tool/scene_script.h"

namespace sav {

namespace {

constexpr const char* kCommand = "saviloma-tool new";

int Usage(const std::string& why) {
  return CommandUsageError(kCommand, "new DIR --music M.S3M PIC...", why);
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kCommand, why.c_str());
  return 1;
}

// One file of the new demo, in memory until everything is ready.
struct DemoFile {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string note;  // what it is, for the summary
};

// The module loaded by the player's own sound system, from memory, under its demo name: the
// line the player would print when it refuses it, or nothing. The bytes are lent to the
// in-memory demo and given back.
std::optional<std::string> ModuleRefusal(const std::string& name, std::vector<uint8_t>& bytes) {
  auto demo = std::make_shared<ZipDemo>();
  ZipEntry entry;
  entry.name = name;
  entry.kind = ZipEntryKind::kFile;
  // Moved, not copied, so the caller's vector holds nothing to rely on until the bytes are moved
  // back below.
  entry.bytes = std::move(bytes);
  demo->root.entries.push_back(std::move(entry));
  SetDemoFiles(DemoFiles{"(module)", demo});
  std::optional<std::string> refusal;
  try {
    // Freed as soon as it is loaded: the only question is whether the load throws.
    SoundSystemFreeModule(SoundSystemLoadModule(name.c_str()));
  } catch (const MidasError& e) {
    refusal = "MIDAS Error: " + e.message;
  }
  // Reached after a load and after a refusal alike, so neither leaves the sound system set up for
  // this module.
  ResetSoundSystem();
  // The player's demo files are replaced before the entry's bytes are moved out of the demo.
  SetDemoFiles(DemoFiles{});
  bytes = std::move(demo->root.entries.front().bytes);
  return refusal;
}

// The pictures' files: a screen PCX as it is, anything else converted.
std::optional<DemoFile> PictureFile(const std::filesystem::path& path, Fit fit,
                                    const std::string& name, std::string* error) {
  const auto bytes = ReadSourceFile(path, kMaxPictureFileSize, error);
  if (!bytes) return std::nullopt;
  // Copied byte for byte, so the fit has no effect on such a picture.
  if (IsScreenPcx(*bytes)) return DemoFile{name, *bytes, "a 320x200 PCX, copied"};
  const auto source = DecodePicture(*bytes, path.filename().string(), error);
  if (!source) {
    *error = Quoted(path) + " " + *error;
    return std::nullopt;
  }
  const auto screen = MakeScreenPicture(*source, fit, error);
  if (!screen) {
    *error = Quoted(path) + ": " + *error;
    return std::nullopt;
  }
  const std::string note = DescribeConversion(*source, fit, *screen);
  return DemoFile{name, ScreenPcx(*screen), note};
}

// The directory test has to come first, as is_empty is also true of a regular file of size zero. A
// directory that cannot be read counts as not empty, and so is refused.
bool IsEmptyDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  return std::filesystem::is_directory(dir, ec) && std::filesystem::is_empty(dir, ec) && !ec;
}

}  // namespace

int RunNew(const std::vector<std::string>& args) {
  std::string music;
  Fit fit = Fit::kCrop;
  // A list given with --effects replaces the defaults as a whole.
  std::vector<uint8_t> effects(kDefaultEffects.begin(), kDefaultEffects.end());
  const CommandOption options_table[] = {
      {"--music", "an S3M module",
       [&](const std::string& v, std::string&) {
         music = v;
         return true;
       }},
      {"--fit", "crop, scale or pad",
       [&](const std::string& v, std::string& error) {
         const auto chosen = FitFromName(v);
         if (!chosen) {
           error = "--fit takes crop, scale or pad, not '" + v + "'";
           return false;
         }
         fit = *chosen;
         return true;
       }},
      {"--effects", "a list of effects",
       [&](const std::string& v, std::string& error) {
         auto list = ParseEffectList(v, &error);
         if (!list) return false;
         effects = std::move(*list);
         return true;
       }},
  };
  std::vector<std::string> plain;
  std::string error;
  // The limit is the directory, kMaxScenes pictures and one more, so that a single picture too
  // many gets as far as the clearer message below.
  if (!ParseOptions(args, options_table, plain, 1 + kMaxScenes + 1, "argument", error)) {
    return Usage(error);
  }
  if (plain.empty()) return Usage("which directory?");
  if (music.empty()) return Usage("--music names the module");
  if (plain.size() < 2) return Usage("no pictures");
  // The subtraction cannot wrap, since an empty list has returned above.
  if (plain.size() - 1 > kMaxScenes) {
    return Usage("at most " + std::to_string(kMaxScenes) + " pictures: the scene file has " +
                 std::to_string(kMaxScenes) + " scenes");
  }
  const std::filesystem::path dir = plain.front();
  const std::vector<std::string> pictures(plain.begin() + 1, plain.end());

  std::error_code ec;
  // symlink_status does not follow a link, so a link that leads nowhere counts as existing and is
  // refused below, while a link to an empty directory is accepted.
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(dir, ec));
  if (exists && !IsEmptyDirectory(dir, ec)) {
    return Fail(Quoted(dir) + (std::filesystem::is_directory(dir, ec)
                                   ? " holds files already: give a new or an empty directory"
                                   : " is there and is not a directory"));
  }

  // Everything is read, checked and converted before anything is written.
  std::vector<DemoFile> files;
  // Every name given out is added here, so photo.jpg and photo.png become PHOTO.PCX and
  // PHOTO~1.PCX.
  std::vector<std::string> taken = {"SL.SEG"};
  // On failure the full sentence is left in the shared error, with DemoFileName's reason in the
  // middle of it.
  auto name_for = [&](const std::filesystem::path& path,
                      const char* extension) -> std::optional<std::string> {
    const auto name = DemoFileName(path.filename().string(), extension, &error);
    if (!name) {
      error = "cannot name a demo file after " + Quoted(path.filename()) + ": the name " + error +
              "; rename it";
      return std::nullopt;
    }
    const std::string unique = UniqueDemoName(*name, taken);
    taken.push_back(unique);
    return unique;
  };

  const auto module_name = name_for(music, ".S3M");
  if (!module_name) return Fail(error);
  auto module = ReadSourceFile(music, kS3mAddressable, &error);
  if (!module) return Fail(error);
  if (const auto refusal = ModuleRefusal(*module_name, *module)) {
    return Fail(Quoted(music) + " will not play: " + *refusal);
  }
  // FixPatternBreakRows changes the bytes it is given, so it gets a copy, which serves only to
  // read the flow. The copy must be made before the module is moved into files. The flow is used
  // for the song's length here and for the warning at the end.
  std::vector<uint8_t> fixed = *module;
  FixPatternBreakRows(fixed);
  const S3mFlow flow = ReadS3mFlow(fixed);
  files.push_back({*module_name, std::move(*module),
                   Quoted(music) + ", S3M, the song " +
                       std::to_string(PositionsPlayed(flow).size()) + " orders long"});

  std::vector<std::string> picture_names;
  // The names are collected in the order of the command line, the order in which the script
  // receives them.
  for (const std::string& picture : pictures) {
    const auto name = name_for(picture, ".PCX");
    if (!name) return Fail(error);
    auto file = PictureFile(picture, fit, *name, &error);
    if (!file) return Fail(error);
    file->note = Quoted(picture) + ", " + file->note;
    picture_names.push_back(*name);
    files.push_back(std::move(*file));
  }
  const std::string script = NewDemoScript(*module_name, picture_names, effects);
  std::vector<ScriptError> script_errors;
  // The scene file is built from the very text saved as show.txt, so the two agree. Of several
  // script errors only the first is shown.
  const auto scene_file = BuildSceneScript(script, &script_errors);
  if (!scene_file) {
    return Fail("the scene script does not build: " +
                (script_errors.empty() ? std::string("?") : script_errors.front().message));
  }
  files.push_back({"show.txt", std::vector<uint8_t>(script.begin(), script.end()),
                   "the scene file as a script"});
  files.push_back({"SL.SEG", std::vector<uint8_t>(scene_file->begin(), scene_file->end()),
                   std::to_string(pictures.size()) + " scenes"});

  // Then written; a failure takes back what was written, and the directory when it was made.
  const bool made = !exists;
  // create_directories also returns false, with no error, when the directory is already there;
  // only false together with an error is a failure.
  if (made && !std::filesystem::create_directories(dir, ec) && ec) {
    return Fail("cannot make " + Quoted(dir) + ": " + ec.message());
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!WriteFileAtomically(dir / files[i].name, files[i].bytes, &error)) {
      // If the third file fails (i is 2), files 0 and 1 are removed. The directory goes last,
      // since remove takes only an empty one, and one that was there before is kept.
      for (std::size_t j = 0; j < i; ++j) std::filesystem::remove(dir / files[j].name, ec);
      if (made) std::filesystem::remove(dir, ec);
      return Fail(error);
    }
  }
  for (const DemoFile& f : files) {
    std::printf("%s: %s\n", Quoted(dir / f.name).c_str(), f.note.c_str());
  }
  const auto scenes = static_cast<int>(pictures.size());
  // A result of 0 means that every scene ends. Positions count from 0 and scene N ends at position
  // N, so 12 pictures need 13 orders. This is only a warning: the files stay and the exit status
  // does not change.
  if (const int scene = FirstSceneNeverEnding(flow, scenes)) {
    std::fprintf(stderr,
                 "%s: warning: the song never reaches order position %d, so scene %d never "
                 "ends (scene N ends at position N): %d scenes need a module of at least %d "
                 "orders\n",
                 kCommand, scene, scene, scenes, scenes + 1);
  }
  std::printf("\nsaviloma-tool check %s:\n", Quoted(dir).c_str());
  // Sends the summary and the heading out before the check begins.
  std::fflush(stdout);
  // Checks the files as they now stand in the directory, not the copies in memory.
  const CheckReport report = CheckDemo(dir);
  const std::string text = FormatCheckText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Findings do not make the command fail; at this point only output that cannot be flushed does.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace sav
