// The demo's files, as DOS let the player see them.
//
// Every name the demo gives is resolved inside the demo directory: backslash separates
// components, each component matches exactly or else without regard to letter case, and a
// name that is absolute, carries a drive or climbs out with ".." names no file. Failures are
// the DOS error numbers the player reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sav {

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

// The directory every demo name is resolved in. Set once per show.
void SetDemoDirectory(const std::filesystem::path& dir);
const std::filesystem::path& DemoDirectory();

// Resolves a demo name (it ends at its first zero byte). On failure, the DOS error number
// that opening it would give: 2 for a missing file or a name that leaves the directory,
// 3 for a missing directory on the way.
// How a name found its file: the rules are tried in this order, and `match` is the last one
// any component needed (check reports it, since such a demo plays here but may not elsewhere).
enum class NameMatch {
  kExact,           // byte for byte
  kIgnoringCase,    // only without regard to letter case
  kCp437AsUtf8,     // only as the CP437 name decoded to UTF-8 (how unpackers store it)
  kDosShortName,    // only through DOS's 8.3 cut of a longer name
};
struct Resolved {
  std::filesystem::path path;
  int error = 0;
  NameMatch match = NameMatch::kExact;
};
Resolved ResolveDemoName(std::string_view name);

// True when the name is not empty and the file opens for reading.
bool FileExists(std::string_view name);
// The size in bytes; throws DosError.
uint32_t FileSizeOf(std::string_view name);

// A file opened read-only and read one byte at a time through a buffer. A read at the end
// yields 26 and no error, again and again.
class DosFile {
 public:
  // Throws DosError.
  explicit DosFile(std::string_view name);
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Throws DosError (code 100 and the like) when the operating system fails the read.
  uint8_t ReadByte() {
    if (pos_ < end_) return buffer_[pos_++];
    return Refill();
  }
  // Throws DosError on failure. The destructor closes quietly if this was not called.
  void Close();

 private:
  uint8_t Refill();
  std::string name_;
  int fd_ = -1;
  bool at_end_ = false;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  uint8_t buffer_[4096];
};

// The DOS error number for an errno value of open() or read().
int DosErrorFromErrno(int err, bool reading);

}  // namespace sav
