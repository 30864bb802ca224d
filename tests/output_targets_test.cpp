// Where the programs' outputs may land, and what each kind of place gets: every writer (seg
// build, the contact sheet, the render's video, WAV, dump and pictures, F12's picture) against
// a device, a FIFO, links planted at the name and beside it, an existing file, a directory, a
// read-only place and a full disk. Nothing outside the target changes, no temporary file is
// left, and the status is the documented one.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/demo.h"
#include "gtest/gtest.h"
#include "output/png_file.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::RunProgram;
using testing::TempDir;

// Runs the same set of target checks over a table of writers, one table index per test instance.
// The fixture builds a tiny demo, an empty place directory and a victim file outside it, then a
// test prepares the target path, calls Run and checks the status, the error text and what is left
// on disk. Most writers start the command-line tool as a program of its own, while the F12 entry
// calls the picture writer inside the test process; both report through ProgramRun, so the tests
// need not tell them apart. Conditions that need root, such as mounts and device nodes, are
// skipped without it.
void WriteTinyDemo(const fs::path& dir) {
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
  WriteBytes(dir / "KUVA.PCX", MarkedPicture(3));
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes(
                                 "MUSA.S3M", {writers::Picture("KUVA.PCX", 2), writers::End()}));
  const std::string script = "music MUSA.S3M\npicture KUVA.PCX still\nend\n";
  WriteBytes(dir / "show.txt",
             std::span(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
}

// One writer: the file it writes in `place` (the final name), and how to make it write there.
struct Writer {
  const char* name;
  const char* file;  // the name inside the place
  // Takes the directory, not the target path, because some writers are given only a directory and
  // choose the file name themselves; `file` must then match the name they choose.
  std::function<ProgramRun(const fs::path& demo, const fs::path& place)> run;
};

ProgramRun Tool(std::vector<std::string> args) {
  // The program path goes in front as the first argument, so callers list only what follows it.
  args.insert(args.begin(), SAVILOMA_TOOL_PATH);
  return RunProgram(args);
}

// The position in this list is the test parameter, so the range at the end of the file must cover
// exactly these entries: eight writers, indices 0 to 7. A new entry needs a larger range or it is
// never run.
std::vector<Writer> Writers() {
  return {
      {"seg build", "SL.SEG",
       [](const fs::path& demo, const fs::path& place) {
         return Tool(
             {"seg", "build", (demo / "show.txt").string(), "-o", (place / "SL.SEG").string()});
       }},
      {"check --sheet", "sheet.png",
       [](const fs::path& demo, const fs::path& place) {
         return Tool({"check", demo.string(), "--sheet", (place / "sheet.png").string()});
       }},
      {"render --video", "show.mkv",
       [](const fs::path& demo, const fs::path& place) {
         return Tool({"render", demo.string(), "--quiet", "--max-seconds", "0.5", "--video",
                      (place / "show.mkv").string()});
       }},
      {"render --audio", "show.wav",
       [](const fs::path& demo, const fs::path& place) {
         return Tool({"render", demo.string(), "--quiet", "--max-seconds", "0.5", "--audio",
                      (place / "show.wav").string()});
       }},
      {"render --vga-dump", "show.vga",
       [](const fs::path& demo, const fs::path& place) {
         return Tool({"render", demo.string(), "--quiet", "--max-seconds", "0.5", "--vga-dump",
                      (place / "show.vga").string()});
       }},
      {"render --png-at", "at-0.2.png",
       [](const fs::path& demo, const fs::path& place) {
         // The requested time, 0.2, lies inside the 0.5 seconds rendered and also appears in the
         // expected file name, at-0.2.png, so the three values have to be changed together.
         return Tool({"render", demo.string(), "--quiet", "--max-seconds", "0.5", "--png-at", "0.2",
                      "--png-dir", place.string()});
       }},
      {"render --frames", "frame-000000.png",
       [](const fs::path& demo, const fs::path& place) {
         return Tool({"render", demo.string(), "--quiet", "--max-seconds", "0.1", "--frames",
                      place.string()});
       }},
      {"F12", "saviloma-f12.png",
       [](const fs::path&, const fs::path& place) {
         // The desktop's F12 writes through this very function, on a thread of its own.
         Scanout frame;
         frame.dac.fill(63);
         std::string error;
         ProgramRun run;
         // The result is turned into the status and error text a program would give, so the shared
         // checks on `status` and `err` hold for this entry too.
         run.status = WriteScanoutPng(place / "saviloma-f12.png", frame, &error) ? 0 : 1;
         run.err = error.empty() ? "" : error + "\n";
         return run;
       }},
  };
}

bool IsRoot() {
  return ::geteuid() == 0;
}

// A small file system of our own, for the places a test cannot make otherwise (a full disk, a
// read-only one). Needs root; `ok` says whether it could be mounted.
class SmallMount {
 public:
  SmallMount(const fs::path& where, const char* options) : where_(where) {
    fs::create_directories(where);
    // The root check comes first, so mount is not even tried without it. Once mounted, the file
    // system hides whatever the directory held before, so a test must create its files after this
    // point.
    ok_ = IsRoot() && ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
    // errno describes the mount only if the mount was tried, hence the separate text for a user
    // who is not root.
    if (!ok_) why_ = IsRoot() ? std::strerror(errno) : "mounting needs root";
  }
  ~SmallMount() {
    // Detaching works even if something still holds the mount busy. It has to happen before the
    // fixture's temporary directory is removed, and it does, because the mount is a local of the
    // test body.
    if (ok_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool MakeReadOnly() {
    // Changes the flags of the existing mount instead of mounting again. It returns false if the
    // first mount failed.
    return ok_ && ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  fs::path where_;
  bool ok_ = false;
  std::string why_;
};

std::string Contents(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Every name in `place` that a writer may have left behind while writing.
std::vector<std::string> Leftovers(const fs::path& place) {
  std::vector<std::string> left;
  std::error_code ec;
  // With the error code overload, a place that cannot be opened gives an empty listing instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(place, ec)) {
    const std::string name = entry.path().filename().string();
    // Matches ".part" anywhere in the name, so a temporary name with something after the suffix is
    // found as well.
    if (name.find(".part") != std::string::npos) left.push_back(name);
  }
  return left;
}

class OutputTargets : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    writer_ = Writers()[static_cast<std::size_t>(GetParam())];
    demo_ = dir_ / "demo";
    fs::create_directory(demo_);
    WriteTinyDemo(demo_);
    place_ = dir_ / "place";
    fs::create_directory(place_);
    target_ = place_ / writer_.file;
    victim_ = dir_ / "victim";
    WriteText(victim_, "victim");
  }
  ProgramRun Run() { return writer_.run(demo_, place_); }
  void ExpectVictimUntouched() {
    EXPECT_EQ(Contents(victim_), "victim");
    // symlink_status looks at the name itself, so a victim that had been replaced by a link would
    // fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(victim_)));
  }

  TempDir dir_;
  Writer writer_;
  fs::path demo_, place_, target_, victim_;
};

TEST_P(OutputTargets, ANewFileIsWrittenWhole) {
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(target_));
  EXPECT_GT(fs::file_size(target_), 0u);
  EXPECT_EQ(Leftovers(place_), std::vector<std::string>{});
  // The mode a new file gets under the umask, not the private one it is made with.
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The umask can be read only by setting it, so it is set to a dummy value and put back at once.
  // With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_P(OutputTargets, AnExistingFileIsReplacedWhole) {
  WriteText(target_, "old");
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(Contents(target_), "old");
  EXPECT_GT(fs::file_size(target_), 3u);
  EXPECT_EQ(Leftovers(place_), std::vector<std::string>{});
}

TEST_P(OutputTargets, ALinkPlantedBesideTheNameIsNeverFollowed) {
  fs::path part = target_;
  // Appends to the whole name, giving for example show.wav.part, where replace_extension would
  // drop the .wav.
  part += ".part";
  fs::create_symlink(victim_, part);
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectVictimUntouched();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
  // The planted link has ".part" in its own name, so an empty list also means that the link is
  // gone.
  EXPECT_EQ(Leftovers(place_), std::vector<std::string>{});
}

TEST_P(OutputTargets, ALinkAtTheNameIsReplacedNotFollowed) {
  fs::create_symlink(victim_, target_);
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectVictimUntouched();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
}

TEST_P(OutputTargets, ADirectoryAtTheNameIsRefusedAtOnce) {
  fs::create_directory(target_);
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory(target_));
  // Nothing may be written inside the directory in place of the file.
  EXPECT_TRUE(fs::is_empty(target_));
  EXPECT_EQ(Leftovers(place_), std::vector<std::string>{});
}

TEST_P(OutputTargets, AFifoNobodyReadsIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(target_.c_str(), 0600), 0);
  // A blocking open for writing would wait here for a reader that never comes, so a writer that
  // did that would hang the test instead of failing it.
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nothing reads the FIFO"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_fifo(target_));
  EXPECT_EQ(Leftovers(place_), std::vector<std::string>{});
}

TEST_P(OutputTargets, AFifoThatIsReadGetsTheOutputDirectly) {
  ASSERT_EQ(::mkfifo(target_.c_str(), 0600), 0);
  // The reading end is open before the writer starts, so the writer finds a reader.
  const int fd = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::atomic<bool> written{false};
  std::string got;
  // The FIFO has to be drained while the writer runs, because a pipe holds a limited amount and a
  // blocking writer would stall once it was full.
  std::thread reader([&] {
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A result of 0 means that no writer has the FIFO open, and -1 can mean that it is open but
      // empty. Neither ends the loop alone, since the writer may not have started yet.
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (written.load()) {
        break;  // the writer has finished and what it wrote has been read
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  const ProgramRun run = Run();
  written.store(true);
  // After the join no other thread touches `got` or the descriptor, so one can be closed and the
  // other checked.
  reader.join();
  ::close(fd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(got.empty());
  EXPECT_TRUE(fs::is_fifo(target_));
}

TEST_P(OutputTargets, ADeviceIsWrittenDirectly) {
  if (!IsRoot()) GTEST_SKIP() << "making a device node needs root";
  // Character device 1:3 is the null device on Linux, which accepts and discards whatever is
  // written to it.
  ASSERT_EQ(::mknod(target_.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat st {};
  ASSERT_EQ(::lstat(target_.c_str(), &st), 0);
  // Still a character device, so the writer did not rename a regular file over the node.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Leftovers(place_), std::vector<std::string>{});
}

TEST_P(OutputTargets, AReadOnlyPlaceFailsWithItsReason) {
  // A read-only mount is used because permission bits would not stop root, and root is needed for
  // these mounts anyway.
  SmallMount mount(place_, "size=1m");
  if (!mount.ok()) GTEST_SKIP() << "a read-only file system of our own: " << mount.why();
  ASSERT_TRUE(mount.MakeReadOnly());
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(writer_.file), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(target_));
}

TEST_P(OutputTargets, AFullDiskLeavesTheOldFileAsItWas) {
  SmallMount mount(place_, "size=64k");
  if (!mount.ok()) GTEST_SKIP() << "a small file system of our own: " << mount.why();
  // Written after the mount, which would otherwise hide it, and before the filler, which leaves no
  // room for it.
  WriteText(target_, "old");
  // Fill what is left.
  {
    const int fd = ::open((place_ / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    // Writes until the file system refuses, when write returns -1 and the loop ends.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  // A writer that truncated the target before it had room for the new content would lose these
  // bytes.
  EXPECT_EQ(Contents(target_), "old");
  EXPECT_EQ(Leftovers(place_), std::vector<std::string>{});
}

// Range excludes its end, so this yields 0 to 7.
INSTANTIATE_TEST_SUITE_P(EveryWriter, OutputTargets, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           // Test names may hold only letters, digits and underscores, so "render
                           // --png-at" becomes "render___png_at". The results must stay distinct
                           // after this replacement.
                           std::string name =
                               Writers()[static_cast<std::size_t>(param_info.param)].name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace sav
