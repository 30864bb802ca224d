// Demo directories as a stranger's archive may unpack them: files that are no files, links
// that lead out, names in CP437, a module far larger than its parts, too little memory. Each
// is played whole, on the virtual-time host or by saviloma-tool, and judged by what a user
// sees: the console's bytes, the frames and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::ChildProgram;
using testing::TempDir;
using writers::End;
using writers::Picture;

const std::string kWait = "Odota... laskee...\n";

// One still of KUVA.PCX (or of `picture`) over a two-pattern song.
void WriteDemo(const fs::path& dir, const std::string& picture = "KUVA.PCX",
               const std::string& music = "MUSA.S3M") {
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
  std::vector<uint8_t> pixels(64000);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(1 + i % 200);
  PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
  WriteBytes(dir / "KUVA.PCX", EncodePcx(pixels, palette));
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes(music, {Picture(picture, 0), End()}));
}

// The tool's run of `dir`; a run that has not ended within a minute is a hang.
std::optional<testing::ProgramRun> RenderDemo(const fs::path& dir,
                                              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {SAVILOMA_TOOL_PATH, "render", dir.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ChildProgram tool(argv);
  return tool.Wait(60);
}

TEST(HostileDemo, FilesThatAreNoFilesAndLinksOutAreRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::string picture;
    std::string music;
    int status;
    std::string out;
  } cases[] = {
      {"FIFO as the picture",
       [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "PUTKI.PCX").c_str(), 0600), 0); },
       "PUTKI.PCX", "MUSA.S3M", 5,
       kWait + "Runtime error 5: file access denied (open 'PUTKI.PCX')\n"},
      {"FIFO as the module",
       [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "PUTKI.S3M").c_str(), 0600), 0); }, "KUVA.PCX",
       "PUTKI.S3M", 1, kWait + "MIDAS Error: Unable to open file\n"},
      {"FIFO as the scene file",
       [](const fs::path& d) {
         fs::remove(d / "SL.SEG");
         ASSERT_EQ(mkfifo((d / "SL.SEG").c_str(), 0600), 0);
       },
       "KUVA.PCX", "MUSA.S3M", 1, testing::kSceneFileMissingUtf8},
      {"link out of the directory as a picture's directory",
       [](const fs::path& d) { fs::create_symlink("/", d / "R"); }, "R\\etc\\passwd", "MUSA.S3M", 2,
       kWait + "Runtime error 2: file not found (open 'R\\etc\\passwd')\n"},
      {"link out of the directory as the module",
       [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "NOLLA.S3M"); }, "KUVA.PCX",
       "NOLLA.S3M", 1, kWait + "MIDAS Error: File does not exist\n"},
      {"a name in CP437 that matches nothing: the report shows it in UTF-8", [](const fs::path&) {},
       "EI\x84L\x84.PCX", "MUSA.S3M", 2,
       kWait + "Runtime error 2: file not found (open 'EI\xc3\xa4L\xc3\xa4.PCX')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteDemo(dir.path(), c.picture, c.music);
    c.spoil(dir.path());
    const std::optional<testing::ProgramRun> run = RenderDemo(dir.path());
    ASSERT_TRUE(run.has_value()) << "still running after a minute";
    EXPECT_EQ(run->status, c.status);
    EXPECT_EQ(run->out, c.out);
  }
}

// Links that stay inside the demo directory, and CP437 names as unpackers store them, play.
TEST(HostileDemo, LinksInsideAndCp437NamesPlay) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    std::string picture;
  } cases[] = {
      {"link to a file",
       [](const fs::path& d) { fs::create_symlink("KUVA.PCX", d / "LINKKI.PCX"); }, "LINKKI.PCX"},
      {"link to a directory",
       [](const fs::path& d) {
         fs::create_directory(d / "kuvat");
         fs::rename(d / "KUVA.PCX", d / "kuvat" / "KUVA.PCX");
         fs::create_symlink("kuvat", d / "K");
       },
       "K\\KUVA.PCX"},
      {"link up and back down inside",
       [](const fs::path& d) {
         fs::create_directory(d / "ALA");
         fs::create_symlink("../KUVA.PCX", d / "ALA" / "YLOS.PCX");
       },
       "ALA\\YLOS.PCX"},
      {"UTF-8 name on disk, another case in the scene file",
       [](const fs::path& d) { fs::rename(d / "KUVA.PCX", d / "p\xc3\xb6ll\xc3\xb6.pcx"); },
       "P\x99LL\x99.PCX"},
      {"raw CP437 name on disk",
       [](const fs::path& d) { fs::rename(d / "KUVA.PCX", d / "K\x8eVA.PCX"); }, "K\x8eVA.PCX"},
      {"8.3 cut", [](const fs::path& d) { fs::rename(d / "KUVA.PCX", d / "KUVAKUVA.PC"); },
       "KUVAKUVA1.PC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteDemo(dir.path(), c.picture);
    c.arrange(dir.path());
    testing::ShowOptions options;
    options.keep_frames = true;
    options.max_seconds = 10;
    const testing::ShowRun run = testing::PlayDemo(dir.path(), options);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.time_limit_reached);
    ASSERT_FALSE(run.frames.empty());
    // The picture's pixels start at 1: a frame that shows it is not black.
    EXPECT_TRUE(std::any_of(run.frames.begin(), run.frames.end(),
                            [](const testing::Frame& f) { return f.video[0] == 1; }));
  }
}

// A module with a valid header at the start of a 6 GiB file of holes: only its parts are read.
TEST(HostileDemo, AHugeSparseModuleLoadsInLittleMemory) {
  TempDir dir;
  WriteDemo(dir.path());
  // What the tool takes for this show with the module as written: its libraries, buffers and,
  // in a sanitized build, the sanitizer's own memory.
  const std::optional<testing::ProgramRun> plain = RenderDemo(dir.path());
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->status, 0);
  ASSERT_GT(plain->max_rss_kib, 0);
  {
    const uintmax_t module_size = fs::file_size(dir / "MUSA.S3M");
    fs::resize_file(dir / "MUSA.S3M", uintmax_t{6} << 30);
    ASSERT_GT(fs::file_size(dir / "MUSA.S3M"), module_size);
  }
  const std::optional<testing::ProgramRun> run = RenderDemo(dir.path());
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 0);
  EXPECT_NE(run->out.find("jotta sin"), std::string::npos);  // the credits
  // The same show, and at most a few megabytes more for the header's parts: nothing near the
  // file's size.
  EXPECT_LT(run->max_rss_kib, plain->max_rss_kib + 16 * 1024);
}

// Instruments whose sample data the module library would hold apart, each claiming 200 MB of
// a sparse file: refused before a sample byte is read, by the player, render and check alike,
// in the memory the plain show takes.
TEST(HostileDemo, SampleClaimsBeyondTheFileOrTheSampleMemoryAreRefused) {
  constexpr uint32_t kClaim = 200'000'000;
  struct Case {
    const char* what;
    int instruments;
    bool overlapping;  // every instrument at the same bytes, or each at its own
    const char* line;
  } cases[] = {
      {"99 instruments on one region: more than the file holds", 99, true,
       "MIDAS Error: Invalid module file"},
      {"20 instruments on one region: more than the file holds", 20, true,
       "MIDAS Error: Invalid module file"},
      {"one instrument of 200 MB: held by the file, beyond the sample memory", 1, false,
       "MIDAS Error: Out of conventional memory"},
  };
  TempDir plain_dir;
  WriteDemo(plain_dir.path());
  const testing::ProgramRun plain_render =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "render", plain_dir.path().string()});
  const testing::ProgramRun plain_check =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "check", plain_dir.path().string()});
  ASSERT_EQ(plain_render.status, 0);
  ASSERT_EQ(plain_check.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteDemo(dir.path());
    S3mSong song = SimpleSong({0, 1}, 2, 250);
    song.samples.resize(static_cast<std::size_t>(c.instruments), song.samples[0]);
    S3mLayout layout;
    std::vector<uint8_t> bytes = WriteS3m(song, &layout);
    const std::size_t region = (bytes.size() + 15) / 16 * 16;
    for (std::size_t i = 0; i < layout.instruments.size(); ++i) {
      const std::size_t at = layout.instruments[i];
      const std::size_t data = c.overlapping ? region : region + i * kClaim;
      bytes[at + kS3mSampleDataHighAt] = static_cast<uint8_t>(data / 16 >> 16);
      bytes[at + kS3mSampleDataLowAt] = static_cast<uint8_t>(data / 16);
      bytes[at + kS3mSampleDataLowAt + 1] = static_cast<uint8_t>(data / 16 >> 8);
      for (int b = 0; b < 4; ++b) {
        bytes[at + kS3mSampleLengthAt + static_cast<std::size_t>(b)] =
            static_cast<uint8_t>(kClaim >> (8 * b));
      }
    }
    WriteBytes(dir / "MUSA.S3M", bytes);
    fs::resize_file(dir / "MUSA.S3M",
                    region + kClaim * (c.overlapping ? 1 : layout.instruments.size()));

    const testing::ShowRun show = testing::PlayDemo(dir.path());
    EXPECT_EQ(show.status, 1);
    EXPECT_EQ(show.console, kWait + c.line + "\n");
    const std::optional<testing::ProgramRun> render = RenderDemo(dir.path());
    ASSERT_TRUE(render.has_value());
    EXPECT_EQ(render->status, 1);
    EXPECT_EQ(render->out, kWait + c.line + "\n");
    const testing::ProgramRun check =
        testing::RunProgram({SAVILOMA_TOOL_PATH, "check", dir.path().string()});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(std::string("\"") + c.line + "\""), std::string::npos) << check.out;
    // Nothing near one claim, let alone their sum: the header's parts at most.
    EXPECT_LT(render->max_rss_kib, plain_render.max_rss_kib + 16 * 1024);
    EXPECT_LT(check.max_rss_kib, plain_check.max_rss_kib + 16 * 1024);
  }
}

// An output that is one of the show's own files, however it is named, is a usage error before
// anything is written: the demo stays as it was.
TEST(HostileDemo, RenderRefusesOutputsOntoTheShowsOwnFiles) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const fs::path&)> arrange;  // the render's options
    std::string err;  // after "saviloma-tool render: "
  } cases[] = {
      {"the VGA dump onto SL.SEG",
       [](const fs::path& d) {
         return std::vector<std::string>{"--vga-dump", (d / "SL.SEG").string()};
       },
       "--vga-dump 'DIR/SL.SEG' is the show's own 'SL.SEG': it would be overwritten"},
      {"the audio onto a picture found in another letter case",
       [](const fs::path& d) {
         fs::rename(d / "KUVA.PCX", d / "kuva.pcx");
         return std::vector<std::string>{"--audio", (d / "kuva.pcx").string()};
       },
       "--audio 'DIR/kuva.pcx' is the show's own 'kuva.pcx': it would be overwritten"},
      {"a video onto the module",
       [](const fs::path& d) {
         WriteBytes(d / "SL.SEG",
                    writers::SceneFileBytes("MUSA.MKV", {Picture("KUVA.PCX", 0), End()}));
         fs::rename(d / "MUSA.S3M", d / "MUSA.MKV");
         return std::vector<std::string>{"--video", (d / "MUSA.MKV").string()};
       },
       "--video 'DIR/MUSA.MKV' is the show's own 'MUSA.MKV': it would be overwritten"},
      {"a hard link to a picture",
       [](const fs::path& d) {
         fs::create_hard_link(d / "KUVA.PCX", d / "copy.wav");
         return std::vector<std::string>{"--audio", (d / "copy.wav").string()};
       },
       "--audio 'DIR/copy.wav' is the show's own 'KUVA.PCX': it would be overwritten"},
      {"a way round through another directory",
       [](const fs::path& d) {
         fs::create_directory(d / "ALA");
         return std::vector<std::string>{"--vga-dump", (d / "ALA" / ".." / "SL.SEG").string()};
       },
       "--vga-dump 'DIR/ALA/../SL.SEG' is the show's own 'SL.SEG': it would be overwritten"},
      {"a frame that a picture's link leads to",
       [](const fs::path& d) {
         fs::rename(d / "KUVA.PCX", d / "frame-000000.png");
         fs::create_symlink("frame-000000.png", d / "KUVA.PCX");
         return std::vector<std::string>{"--frames", d.string()};
       },
       "--frames 'DIR/frame-000000.png' is the show's own 'KUVA.PCX': it would be overwritten"},
      {"a picture at a time, found in another letter case",
       [](const fs::path& d) {
         WriteBytes(d / "SL.SEG",
                    writers::SceneFileBytes("MUSA.S3M", {Picture("AT-1.PNG", 0), End()}));
         fs::rename(d / "KUVA.PCX", d / "at-1.png");
         return std::vector<std::string>{"--png-at", "1", "--png-dir", d.string()};
       },
       "--png-at 'DIR/at-1.png' is the show's own 'at-1.png': it would be overwritten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteDemo(dir.path());
    const std::vector<std::string> options = c.arrange(dir.path());
    std::map<fs::path, std::vector<uint8_t>> before;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.is_regular_file()) before[entry.path()] = ReadBytes(entry.path());
    }
    const std::optional<testing::ProgramRun> run = RenderDemo(dir.path(), options);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 2);
    std::string err = c.err;
    err.replace(err.find("DIR"), 3, dir.path().string());
    EXPECT_EQ(run->err, "saviloma-tool render: " + err + "\n");
    EXPECT_EQ(run->out, "");
    std::map<fs::path, std::vector<uint8_t>> after;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.is_regular_file()) after[entry.path()] = ReadBytes(entry.path());
    }
    EXPECT_TRUE(after == before);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define SAVILOMA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SAVILOMA_ASAN 1
#endif
#endif

// Under ever larger address-space limits the tool fails only as short of memory until the
// show plays: the sound system's out-of-memory line, never a bad module.
TEST(HostileDemo, MemoryLimitsWhileLoadingTheModule) {
#ifdef SAVILOMA_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
  struct Case {
    const char* what;
    std::function<S3mSong()> song;
  } cases[] = {
      // Small in the file, a few megabytes in the module library: its own allocations fail.
      {"many patterns",
       [] {
         S3mSong song = SimpleSong({0, 1}, 2, 250);
         song.channels = 16;
         song.patterns.resize(4000, song.patterns[0]);
         return song;
       }},
      // Large in the file: the player's read of it fails first.
      {"a long sample",
       [] {
         S3mSong song = SimpleSong({0, 1}, 2, 250);
         song.samples[0].data.assign(16 << 20, 1);
         return song;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteDemo(dir.path());
    WriteS3mFile(dir / "MUSA.S3M", c.song());
    int out_of_memory = 0;
    bool played = false;
    for (int kib = 2048; kib <= 512 * 1024 && !played; kib += 512) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kib));
      ChildProgram tool({"/bin/sh", "-c",
                         "ulimit -v " + std::to_string(kib) + " && exec " +
                             std::string(SAVILOMA_TOOL_PATH) + " render '" + dir.path().string() +
                             "' --max-seconds 0.5"});
      const std::optional<testing::ProgramRun> run = tool.Wait(60);
      ASSERT_TRUE(run.has_value());
      if (run->out.empty()) continue;  // too little to start the program at all
      if (run->out == kWait + "Runtime error 203: not enough memory for the work buffers\n") {
        EXPECT_EQ(run->status, 203);
        continue;
      }
      if (run->out == kWait + "MIDAS Error: Out of conventional memory\n") {
        EXPECT_EQ(run->status, 1);
        ++out_of_memory;
        continue;
      }
      EXPECT_EQ(run->out, kWait + "Demo keskeytetty. \xc3\x84h.\n");
      EXPECT_EQ(run->status, 0);
      played = true;
    }
    EXPECT_TRUE(played);
    EXPECT_GT(out_of_memory, 0);
  }
}

// Every encoder, muxer and allocation that fails for want of memory, at each of a rising
// series of limits: status 1, one line, nothing at the output's name nor beside it; until the
// limit lets the video be written. A show that fails first says so on standard output, as it
// does with every limit, and keeps the outputs of what it played.
TEST(HostileDemo, EncoderFailuresUnderAMemoryLimitSayOneLineAndLeaveNothing) {
  // The least memory with which each video is written is found by halving; every run on the
  // way, and those just below it (where the output's own allocations are the ones to fail),
  // must fail as a program should.
#ifdef SAVILOMA_ASAN
  // The sanitizer reserves more address space than any limit allows, but fails each single
  // allocation beyond a size when told to: the encoders' own allocations are the largest.
  constexpr int kLeast = 1;
  constexpr int kMost = 1024;
  auto limited = [](int limit, const std::vector<std::string>& argv) {
    return std::pair{
        argv, std::vector<std::string>{"ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0:"
                                       "max_allocation_size_mb=" +
                                       std::to_string(limit)}};
  };
#else
  constexpr int kLeast = 150;  // MB of address space
  constexpr int kMost = 2200;
  auto limited = [](int limit, const std::vector<std::string>& argv) {
    std::string shell = "ulimit -v " + std::to_string(limit * 1000) + " && exec";
    for (const std::string& a : argv) shell += " '" + a + "'";
    return std::pair{std::vector<std::string>{"/bin/sh", "-c", shell}, std::vector<std::string>{}};
  };
#endif
  // Just below each video's least memory, the show's own allocations may be the ones to fail
  // (the lossless one needs little more than the show); the others' encoders fail there.
  int output_failures = 0;
  for (const char* ext : {"mkv", "mp4", "webm"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    WriteDemo(dir.path());
    const fs::path video = dir / (std::string("c.") + ext);
    const fs::path part = video.string() + ".part";
    // One render under `limit`: true when it wrote the video.
    auto render = [&](int limit) {
      SCOPED_TRACE(limit);
      fs::remove(video);  // a show that failed by itself kept what it played
      // A second of show: every encoder and the muxer open, encode and close.
      const auto [argv, env] = limited(limit, {SAVILOMA_TOOL_PATH, "render", dir.path().string(),
                                               "--max-seconds", "1", "--video", video.string()});
      ChildProgram tool(argv, {}, env);
      const std::optional<testing::ProgramRun> run = tool.Wait(120);
      EXPECT_TRUE(run.has_value()) << "still running after two minutes";
      if (!run || run->status == 127) return false;  // too little to load the libraries
      // 203 is DOS's own status for a heap that ran out, not a signal.
      EXPECT_TRUE(run->status < 128 || run->status == sav::kOutOfMemory)
          << "ended by a signal: " << run->err;
      EXPECT_FALSE(fs::exists(part));
      if (run->status == 0) {
        EXPECT_TRUE(fs::exists(video));
        return true;
      }
      // x264 writes its own failed allocations to standard error, and the sanitizer its
      // warnings; the rest is the tool's.
      std::vector<std::string> lines;
      std::istringstream err(run->err);
      for (std::string line; std::getline(err, line);) {
        if (!line.starts_with("x264 [error]: ") && !line.starts_with("==") &&
            line.find("reached the time limit") == std::string::npos) {
          lines.push_back(line);
        }
      }
      // The show itself may run out first: it says so in its own words, with its own status,
      // and an output it had begun may say why it failed too.
      const bool show_failed = run->out.find("MIDAS Error: ") != std::string::npos ||
                               run->out.find("Runtime error ") != std::string::npos;
      if (lines.empty() || show_failed) {
        EXPECT_TRUE(show_failed) << run->out;
        EXPECT_LE(lines.size(), 1u) << run->err;
        return false;
      }
      EXPECT_EQ(lines.size(), 1u) << run->err;
      EXPECT_EQ(run->status, 1);
      EXPECT_TRUE(lines[0].starts_with("saviloma-tool: ")) << lines[0];
      EXPECT_FALSE(fs::exists(video)) << run->err << run->out;
      if (lines[0].find("'" + video.string() + "'") != std::string::npos) ++output_failures;
      return false;
    };
    int low = kLeast;  // known to fail (or taken to)
    int high = kMost;  // known to write
    ASSERT_TRUE(render(high)) << "not written even with " << high;
    while (high - low > 1) {
      const int middle = low + (high - low) / 2;
      (render(middle) ? high : low) = middle;
    }
    for (int below = high - 1; below >= std::max(kLeast, high - 4); --below) render(below);
  }
  EXPECT_GT(output_failures, 0) << "no output failed for want of memory";
}

}  // namespace
}  // namespace sav
