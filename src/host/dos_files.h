// The demo's files, as DOS let the player see them.
//
// The demo is a directory on disk or a zip held in memory (zip_demo.h); both answer every
// function here alike, by the same rules and with the same error numbers.
//
// Every name the demo gives is resolved inside the demo directory: backslash separates
// components, and a name that is absolute, carries a drive or climbs out with ".." names no
// file. Symbolic links are followed only while they stay beneath the demo directory; one that
// leads out names no file. Only regular files open: a FIFO, device, socket or directory is
// refused as DOS refused a directory (access denied), without waiting on it.
//
// The demo's names are CP437 bytes, and archives unpacked today store them either as those
// bytes or as their UTF-8 form. Each component is looked up by these rules, the first that
// finds an entry winning:
//   1. the bytes exactly;
//   2. the bytes without regard to letter case, folded as DOS folded CP437 (ASCII and every
//      pair CP437 holds in both cases: ä/Ä, ö/Ö, å/Å, é/É, ü/Ü, ç/Ç, æ/Æ, ñ/Ñ, σ/Σ, φ/Φ);
//   3. the CP437 name decoded to UTF-8, exactly, and then an entry whose UTF-8 name, read as
//      CP437, matches without regard to case;
//   4. the same three with DOS's 8.3 cut of the component (name cut at 8 characters,
//      extension at 3), which is the file DOS opened for a longer name.
// Where one rule finds several entries, the first in byte order of the names on disk wins,
// so the choice does not depend on the order the file system lists them in. Failures are the
// DOS error numbers the player reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sav {

struct ZipDemo;

enum DosErrorCode : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kReadError = 100,
  kOutOfMemory = 203,  // the run-time library's own: a heap request that cannot be met
};

// A file operation that failed; `code` is the DOS error number.
struct DosError {
  int code;
  std::string name;       // the name as the demo gave it
  std::string operation;  // "open", "read", "size", "close"
};

// Where the demo's files are: a directory, or a zip's entries in memory.
struct DemoFiles {
  std::filesystem::path path;          // the directory, or the zip file
  std::shared_ptr<const ZipDemo> zip;  // the zip's entries; null for a directory
};

// The demo every name is resolved in. Set once per show.
void SetDemoFiles(DemoFiles demo);
const DemoFiles& CurrentDemoFiles();
// The same for a directory, and the directory (or zip file) set.
void SetDemoDirectory(const std::filesystem::path& dir);
const std::filesystem::path& DemoDirectory();

// How a name found its file: the rules above, in order; `match` is the last one any
// component needed (check reports it, since such a demo plays here but may not elsewhere).
enum class NameMatch {
  kExact,         // byte for byte
  kIgnoringCase,  // only without regard to letter case
  kCp437AsUtf8,   // only as the CP437 name decoded to UTF-8 (how unpackers store it)
  kDosShortName,  // only through DOS's 8.3 cut of a longer name
};
struct Resolved {
  std::filesystem::path path;      // the demo directory (or zip file) joined with `relative`
  std::filesystem::path relative;  // beneath the demo directory, as the names are stored
  int error = 0;
  NameMatch match = NameMatch::kExact;
};
// Resolves a demo name (it ends at its first zero byte). On failure, the DOS error number
// that opening it would give: 2 for a missing file or a name that leaves the directory,
// 3 for a missing directory on the way.
Resolved ResolveDemoName(std::string_view name);

// Opens `relative` beneath the directory `dir_fd` with open(2) `flags`, refusing (EXDEV) any
// way out of it, symbolic links and ".." included. Uses openat2's RESOLVE_BENEATH where the
// kernel has it, else walks the components itself; tests pass `use_openat2` false to check
// the walk. A descriptor, or -1 with errno set.
int OpenBeneath(int dir_fd, std::string_view relative, int flags, bool use_openat2 = true);

// DOS's 8.3 cut of one name component: at most 8 characters before the first dot and 3 after.
std::string DosShortName(std::string_view component);

// True when the name is not empty and the file opens for reading.
bool FileExists(std::string_view name);
// The size in bytes; throws DosError.
uint32_t FileSizeOf(std::string_view name);
// The whole file, when it opens, reads and holds at most `limit` bytes; nullopt otherwise.
std::optional<std::vector<uint8_t>> ReadDemoFile(std::string_view name, uint64_t limit);

// A file opened read-only and read one byte at a time through a buffer (a zip's entry straight
// from memory). A read at the end yields 26 and no error, again and again.
class DosFile {
 public:
  // Throws DosError.
  explicit DosFile(std::string_view name);
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Throws DosError (code 100 and the like) when the operating system fails the read.
  uint8_t ReadByte() {
    if (pos_ < end_) return data_[pos_++];
    return Refill();
  }
  // Reads up to `count` bytes into `out`, fewer only at the end; how many. Throws DosError.
  std::size_t Read(uint8_t* out, std::size_t count);
  // The file's size in bytes. Throws DosError.
  uint64_t Size();
  // Throws DosError on failure. The destructor closes quietly if this was not called.
  void Close();

 private:
  uint8_t Refill();
  std::string name_;
  int fd_ = -1;
  std::shared_ptr<const ZipDemo> zip_;  // holds the entry's bytes while they are read
  bool at_end_ = false;
  const uint8_t* data_ = buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  uint8_t buffer_[4096];
};

// The DOS error number for an errno value of open() or read().
int DosErrorFromErrno(int err, bool reading);

}  // namespace sav
