#include "host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "host/console.h"
#include "host/zip_demo.h"

namespace sav {

namespace {

DemoFiles demo_files{".", nullptr};

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
};

// DOS's upper-case table for code page 437: ASCII, and the letters CP437 has in both cases.
constexpr std::array<uint8_t, 256> kUpperCase = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  constexpr std::pair<uint8_t, uint8_t> kPairs[] = {
      {0x87, 0x80},  // ç Ç
      {0x81, 0x9A},  // ü Ü
      {0x82, 0x90},  // é É
      {0x84, 0x8E},  // ä Ä
      {0x86, 0x8F},  // å Å
      {0x91, 0x92},  // æ Æ
      {0x94, 0x99},  // ö Ö
      {0xA4, 0xA5},  // ñ Ñ
      {0xE5, 0xE4},  // σ Σ
      {0xED, 0xE8},  // φ Φ
  };
  for (auto [lower, upper] : kPairs) t[lower] = upper;
  return t;
}();

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return kUpperCase[static_cast<uint8_t>(x)] == kUpperCase[static_cast<uint8_t>(y)];
         });
}

// The UTF-8 form of each byte 0x80..0xFF.
const std::array<std::string, 128>& HighHalfUtf8() {
  static const std::array<std::string, 128> table = [] {
    std::array<std::string, 128> t;
    for (int b = 0x80; b < 0x100; ++b)
      t[b - 0x80] = Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    return t;
  }();
  return table;
}

// A name as an unpacker stores it: the bytes above 0x7F decoded from CP437 to UTF-8. Bytes
// below stay as they are, being the same in both.
std::string NameAsUtf8(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += HighHalfUtf8()[b - 0x80];
    }
  }
  return out;
}

// The other way: an entry's UTF-8 name back in CP437, when every character of it has a place
// in CP437.
std::optional<std::string> NameFromUtf8(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<uint8_t>(utf8[i]) < 0x80) {
      out += utf8[i++];
      continue;
    }
    const auto& table = HighHalfUtf8();
    const auto it = std::find_if(table.begin(), table.end(), [&](const std::string& s) {
      return utf8.substr(i, s.size()) == s;
    });
    if (it == table.end()) return std::nullopt;
    out += static_cast<char>(0x80 + (it - table.begin()));
    i += it->size();
  }
  return out;
}

// A directory as the name rules look into it: whether it holds an entry of exactly a name,
// and all its names in byte order (asked for only when the exact name is not there).
struct Listing {
  std::function<bool(const std::string&)> has;
  std::function<std::vector<std::string>()> names;
};

std::vector<std::string> ListDirectory(int dir_fd) {
  std::vector<std::string> names;
  const int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  // The duplicate shares its position with `dir_fd`, which an earlier listing left at the end.
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry != "." && entry != "..") names.emplace_back(entry);
  }
  closedir(d);
  // std::string orders by unsigned bytes: the same choice on every file system.
  std::sort(names.begin(), names.end());
  return names;
}

bool EntryExists(int dir_fd, const std::string& name) {
  struct stat st {};
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

struct Entry {
  std::string name;
  NameMatch match;
};

Listing DiskListing(int dir_fd) {
  return {[dir_fd](const std::string& name) { return EntryExists(dir_fd, name); },
          [dir_fd] { return ListDirectory(dir_fd); }};
}

// The entry of `dir` that `component` names by rules 1 to 3 of the header.
std::optional<Entry> FindEntry(const Listing& dir, std::string_view component, NameMatch least) {
  const std::string exact(component);
  if (dir.has(exact)) return Entry{exact, least};
  const std::vector<std::string> names = dir.names();
  for (const std::string& n : names) {
    if (SameIgnoringCase(n, component)) {
      return Entry{n, std::max(least, NameMatch::kIgnoringCase)};
    }
  }
  const NameMatch as_utf8 = std::max(least, NameMatch::kCp437AsUtf8);
  const std::string utf8 = NameAsUtf8(component);
  if (utf8 != exact && dir.has(utf8)) return Entry{utf8, as_utf8};
  for (const std::string& n : names) {
    if (std::all_of(n.begin(), n.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
      continue;  // plain ASCII was tried above
    }
    const std::optional<std::string> cp437 = NameFromUtf8(n);
    if (cp437 && SameIgnoringCase(*cp437, component)) return Entry{n, as_utf8};
  }
  return std::nullopt;
}

// The same, and then rule 4: all three again for DOS's 8.3 cut of a longer component.
std::optional<Entry> FindComponent(const Listing& dir, std::string_view component,
                                   NameMatch least) {
  std::optional<Entry> entry = FindEntry(dir, component, least);
  if (!entry) {
    const std::string cut = DosShortName(component);
    if (cut != component) entry = FindEntry(dir, cut, NameMatch::kDosShortName);
  }
  return entry;
}

// Gives the listing of the directory at `relative` beneath the demo's, or the DOS error of
// looking into it (`missing`: the error when the name's own directory is not there).
using EnterDirectory =
    std::function<int(const std::filesystem::path& relative, int missing, Listing& listing)>;

// The rules of the header, component by component: the demo's directories looked into
// through `enter`; `relative` and `match` of the entry found, or the DOS error.
Resolved WalkName(std::string_view name, const EnterDirectory& enter) {
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name.front() == '\\' || name.front() == '/') return {{}, {}, kFileNotFound};
  if (name.size() >= 2 && name[1] == ':') return {{}, {}, kFileNotFound};

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }

  std::filesystem::path relative;
  NameMatch match = NameMatch::kExact;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int missing = last ? kFileNotFound : kPathNotFound;
    std::string_view part = parts[i];
    if (part == "..") return {{}, {}, kFileNotFound};
    if (part.empty() || part == ".") {
      if (last) return {{}, {}, kFileNotFound};
      continue;
    }
    Listing listing;
    if (const int error = enter(relative, missing, listing); error != 0) return {{}, {}, error};
    const std::optional<Entry> entry = FindComponent(listing, part, match);
    if (!entry) return {{}, {}, missing};
    match = entry->match;
    relative /= entry->name;
  }
  return {{}, relative, 0, match};
}

// The entry of the zip's directory `dir` named exactly `name`; null when there is none.
const ZipEntry* FindZipChild(const ZipEntry& dir, const std::string& name) {
  const auto it =
      std::lower_bound(dir.entries.begin(), dir.entries.end(), name,
                       [](const ZipEntry& e, const std::string& n) { return e.name < n; });
  return it != dir.entries.end() && it->name == name ? &*it : nullptr;
}

// The zip's entry at `relative` (components as stored); null when there is none.
const ZipEntry* FindZipEntry(const ZipEntry& root, const std::filesystem::path& relative) {
  const ZipEntry* at = &root;
  for (const std::filesystem::path& part : relative) {
    at = FindZipChild(*at, part.native());
    if (at == nullptr) return nullptr;
  }
  return at;
}

Listing ZipListing(const ZipEntry& dir) {
  return {[&dir](const std::string& name) { return FindZipChild(dir, name) != nullptr; },
          [&dir] {
            std::vector<std::string> names;
            for (const ZipEntry& e : dir.entries) names.push_back(e.name);
            return names;
          }};
}

Resolved ResolveInZip(const ZipEntry& root, std::string_view name) {
  return WalkName(name, [&root](const std::filesystem::path& relative, int, Listing& listing) {
    const ZipEntry* dir = FindZipEntry(root, relative);
    if (dir == nullptr || dir->kind != ZipEntryKind::kDirectory) return int{kPathNotFound};
    listing = ZipListing(*dir);
    return 0;
  });
}

int WalkFailure(std::vector<Fd>& dirs, int err) {
  dirs.clear();
  errno = err;
  return -1;
}

// RESOLVE_BENEATH done by hand: each component is looked at before it is followed, ".."
// goes back along the walk's own way down, and a link's target is walked the same way.
int WalkBeneath(int dir_fd, std::string_view relative, int flags) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  std::vector<Fd> dirs;
  dirs.emplace_back(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (dirs.back().fd < 0) return WalkFailure(dirs, errno);
  std::deque<std::string> pending;
  auto push_front = [&pending](std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      if (end > start) parts.emplace_back(path.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  if (!relative.empty() && relative.front() == '/') return WalkFailure(dirs, EXDEV);
  push_front(relative);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (dirs.size() == 1) return WalkFailure(dirs, EXDEV);
      dirs.pop_back();
      continue;
    }
    struct stat st {};
    if (fstatat(dirs.back().fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return WalkFailure(dirs, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return WalkFailure(dirs, ELOOP);
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = readlinkat(dirs.back().fd, part.c_str(), target.data(), target.size());
      if (n < 0) return WalkFailure(dirs, errno);
      // Grown since the stat: ask again rather than walk a cut-off target.
      if (static_cast<std::size_t>(n) >= target.size()) return WalkFailure(dirs, EAGAIN);
      target.resize(static_cast<std::size_t>(n));
      if (target.empty() || target.front() == '/') return WalkFailure(dirs, EXDEV);
      push_front(target);
      continue;
    }
    if (pending.empty()) {
      // O_NOFOLLOW: had it become a link since the stat, this fails rather than follow it.
      const int fd = openat(dirs.back().fd, part.c_str(), flags | O_NOFOLLOW);
      const int err = errno;
      dirs.clear();
      errno = err;
      return fd;
    }
    Fd next(openat(dirs.back().fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return WalkFailure(dirs, errno);
    dirs.push_back(std::move(next));
  }
  const int fd = openat(dirs.back().fd, ".", flags);
  const int err = errno;
  dirs.clear();
  errno = err;
  return fd;
}

// The DOS error for a directory on the way that would not open: `missing` when it is not
// there, the error's own number when it is a matter of handles or leaving the directory.
int OpenFailure(int err, int missing) {
  switch (err) {
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EXDEV:
    case ELOOP: return kFileNotFound;
    default: return missing;
  }
}

// Opens the final name for reading: without waiting on a FIFO or a device, and only when it
// turns out to be a regular file.
int OpenBeneathForReading(const std::filesystem::path& relative, int& error) {
  Fd root(::open(demo_files.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) {
    error = OpenFailure(errno, kFileNotFound);
    return -1;
  }
  Fd fd(OpenBeneath(root.fd, relative.native(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) {
    error = DosErrorFromErrno(errno, false);
    return -1;
  }
  struct stat st {};
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // DOS refuses a directory as a file; a FIFO, device or socket is no demo's file either.
    error = kAccessDenied;
    return -1;
  }
  return fd.Release();
}

// A demo file opened for reading: a descriptor on disk, or the zip's entry.
struct OpenedFile {
  int fd = -1;
  std::shared_ptr<const ZipDemo> zip;
  const ZipEntry* entry = nullptr;
};

// Opens the file `name` names; on failure, `fd` -1 and no entry, the DOS error in `error`.
OpenedFile OpenDemoFile(std::string_view name, int& error) {
  const Resolved resolved = ResolveDemoName(name);
  error = resolved.error;
  if (error != 0) return {};
  if (demo_files.zip == nullptr) return {OpenBeneathForReading(resolved.relative, error), {}, {}};
  const ZipEntry* entry = FindZipEntry(demo_files.zip->root, resolved.relative);
  if (entry == nullptr || entry->kind != ZipEntryKind::kFile) {
    // As on disk: a directory, link or device is there but is no file to read.
    error = entry == nullptr ? kFileNotFound : kAccessDenied;
    return {};
  }
  return {-1, demo_files.zip, entry};
}

}  // namespace

void SetDemoFiles(DemoFiles demo) {
  demo_files = std::move(demo);
}
const DemoFiles& CurrentDemoFiles() {
  return demo_files;
}
void SetDemoDirectory(const std::filesystem::path& dir) {
  SetDemoFiles({dir, nullptr});
}
const std::filesystem::path& DemoDirectory() {
  return demo_files.path;
}

int DosErrorFromErrno(int err, bool reading) {
  switch (err) {
    case ENOENT:
    case EXDEV:  // leaves the demo directory: no file of the demo's
    case ELOOP: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:  // a socket, or a device without its hardware
      return kAccessDenied;
    default: return reading ? kReadError : kFileNotFound;
  }
}

int OpenBeneath(int dir_fd, std::string_view relative, int flags, bool use_openat2) {
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
#ifdef __linux__
  static std::atomic<bool> kernel_lacks_openat2{false};
  if (use_openat2 && !kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EAGAIN);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    kernel_lacks_openat2.store(true, std::memory_order_relaxed);
  }
#else
  (void)use_openat2;  // elsewhere (the web build's file system) the walk does it all
#endif
  return WalkBeneath(dir_fd, path, flags);
}

std::string DosShortName(std::string_view component) {
  const std::size_t dot = component.find('.');
  std::string cut(component.substr(0, std::min<std::size_t>(dot, 8)));
  if (dot != std::string_view::npos) {
    std::string_view ext = component.substr(dot + 1);
    ext = ext.substr(0, std::min<std::size_t>(ext.find('.'), 3));
    cut += '.';
    cut += ext;
  }
  return cut;
}

Resolved ResolveDemoName(std::string_view name) {
  if (demo_files.zip != nullptr) {
    Resolved r = ResolveInZip(demo_files.zip->root, name);
    if (r.error == 0) r.path = demo_files.path / r.relative;
    return r;
  }
  Fd root(::open(demo_files.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const int root_error = errno;
  Fd dir;
  Resolved r =
      WalkName(name, [&](const std::filesystem::path& relative, int missing, Listing& listing) {
        if (root.fd < 0) return OpenFailure(root_error, missing);
        // Each directory on the way is opened beneath the demo directory, so that a link out
        // is neither listed nor followed.
        dir = Fd(OpenBeneath(root.fd, relative.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0) return OpenFailure(errno, kPathNotFound);
        listing = DiskListing(dir.fd);
        return 0;
      });
  if (r.error != 0) return r;
  // The last component may itself be a link: it too has to stay inside.
  Fd target(OpenBeneath(root.fd, r.relative.native(), O_PATH | O_CLOEXEC));
  if (target.fd < 0) return {{}, {}, DosErrorFromErrno(errno, false)};
  r.path = demo_files.path / r.relative;
  return r;
}

bool FileExists(std::string_view name) {
  int error = 0;
  const OpenedFile file = OpenDemoFile(name, error);
  if (file.fd >= 0) ::close(file.fd);
  return error == 0;
}

uint32_t FileSizeOf(std::string_view name) {
  DosFile file(name);
  const uint64_t size = file.Size();
  file.Close();
  // DOS sizes are 32 bits; a larger file cannot be the 630 bytes anybody wants.
  return size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

std::optional<std::vector<uint8_t>> ReadDemoFile(std::string_view name, uint64_t limit) {
  try {
    DosFile file(name);
    const uint64_t size = file.Size();
    if (size > limit) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
  } catch (const DosError&) {
    return std::nullopt;
  }
}

DosFile::DosFile(std::string_view name) : name_(name) {
  int error = 0;
  OpenedFile file = OpenDemoFile(name, error);
  if (error != 0) throw DosError{error, name_, "open"};
  fd_ = file.fd;
  if (file.entry != nullptr) {
    // The whole entry is the buffer, read once.
    zip_ = std::move(file.zip);
    data_ = file.entry->bytes.data();
    end_ = file.entry->bytes.size();
    at_end_ = true;
  }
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

std::size_t DosFile::Read(uint8_t* out, std::size_t count) {
  const std::size_t buffered = std::min(count, end_ - pos_);
  std::copy_n(data_ + pos_, buffered, out);
  pos_ += buffered;
  std::size_t done = buffered;
  while (done < count && !at_end_ && fd_ >= 0) {
    const ssize_t n = ::read(fd_, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw DosError{DosErrorFromErrno(errno, true), name_, "read"};
    if (n == 0) at_end_ = true;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

uint64_t DosFile::Size() {
  if (zip_ != nullptr) return end_;
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    throw DosError{DosErrorFromErrno(fd_ < 0 ? EBADF : errno, true), name_, "size"};
  }
  return static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
}

void DosFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw DosError{kReadError, name_, "close"};
}

}  // namespace sav
