#include "host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sav {

namespace {

std::filesystem::path demo_directory = ".";

char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCase(x) == FoldCase(y);
         });
}

// The entry of `dir` called `component`: the exact name if it exists, else the first (in byte
// order, so the choice does not depend on the file system) that matches without regard to case.
std::optional<std::string> FindEntry(const std::filesystem::path& dir, std::string_view component) {
  std::string exact(component);
  struct stat st {};
  if (lstat((dir / exact).c_str(), &st) == 0) return exact;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry != "." && entry != ".." && SameIgnoringCase(entry, component)) {
      matches.emplace_back(entry);
    }
  }
  closedir(d);
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end());
}

int OpenReadOnly(const std::filesystem::path& path, int& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = DosErrorFromErrno(errno, false);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // DOS refuses to open a directory as a file.
    ::close(fd);
    error = kAccessDenied;
    return -1;
  }
  return fd;
}

}  // namespace

void SetDemoDirectory(const std::filesystem::path& dir) {
  demo_directory = dir;
}
const std::filesystem::path& DemoDirectory() {
  return demo_directory;
}

int DosErrorFromErrno(int err, bool reading) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kAccessDenied;
    default:
      return reading ? kReadError : kFileNotFound;
  }
}

Resolved ResolveDemoName(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name.front() == '\\' || name.front() == '/') return {{}, kFileNotFound};
  if (name.size() >= 2 && name[1] == ':') return {{}, kFileNotFound};

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }

  std::filesystem::path path = demo_directory;
  NameMatch match = NameMatch::kExact;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string_view part = parts[i];
    if (part == "..") return {{}, kFileNotFound};
    if (part.empty() || part == ".") {
      if (last) return {{}, kFileNotFound};
      continue;
    }
    std::optional<std::string> entry = FindEntry(path, part);
    if (!entry) return {{}, last ? kFileNotFound : kPathNotFound};
    if (*entry != part) match = NameMatch::kIgnoringCase;
    path /= *entry;
  }
  return {path, 0, match};
}

bool FileExists(std::string_view name) {
  Resolved r = ResolveDemoName(name);
  if (r.error != 0) return false;
  int error = 0;
  int fd = OpenReadOnly(r.path, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

uint32_t FileSizeOf(std::string_view name) {
  Resolved r = ResolveDemoName(name);
  if (r.error != 0) throw DosError{r.error, std::string(name), "open"};
  int error = 0;
  int fd = OpenReadOnly(r.path, error);
  if (fd < 0) throw DosError{error, std::string(name), "open"};
  struct stat st {};
  int rc = fstat(fd, &st);
  int saved = errno;
  if (::close(fd) != 0 && rc == 0) throw DosError{kReadError, std::string(name), "close"};
  if (rc != 0) throw DosError{DosErrorFromErrno(saved, true), std::string(name), "size"};
  // DOS sizes are 32 bits; a larger file cannot be the 630 bytes anybody wants.
  return st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

DosFile::DosFile(std::string_view name) : name_(name) {
  Resolved r = ResolveDemoName(name);
  if (r.error != 0) throw DosError{r.error, name_, "open"};
  int error = 0;
  fd_ = OpenReadOnly(r.path, error);
  if (fd_ < 0) throw DosError{error, name_, "open"};
}

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

uint8_t DosFile::Refill() {
  if (at_end_ || fd_ < 0) return 26;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_, sizeof buffer_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw DosError{DosErrorFromErrno(errno, true), name_, "read"};
  if (n == 0) {
    at_end_ = true;
    return 26;
  }
  pos_ = 1;
  end_ = static_cast<std::size_t>(n);
  return buffer_[0];
}

void DosFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw DosError{kReadError, name_, "close"};
}

}  // namespace sav
