/*
 * Builds an output under a temporary name and renames it into place, or writes straight to a
 * device. Open picks the route and leaves a descriptor; callers write to that or to the stdio
 * stream made from it, and report failures through NoteWriteError. Commit or Discard then ends the
 * output. The noted error decides whether Commit may rename, and the direct flag keeps both from
 * renaming or unlinking a device's own name.
 */
#include "output/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sav {

namespace {

bool Fail(const std::filesystem::path& path, int err, std::string* error) {
  if (error != nullptr) *error = "cannot write '" + path.string() + "': " + std::strerror(err);
  return false;
}

// The mode a file made now gets: 0666 under the process's umask. Read from /proc rather than
// with umask(2), which would change it for every thread for a moment.
mode_t NewFileMode() {
  // Read once and kept, so a later umask change is not seen. With no Umask line the mask stays
  // 022, giving 0644; a mask of 077 gives 0600.
  static const mode_t mode = [] {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        break;
      }
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

bool IsDeviceLike(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Opens a device or FIFO for writing without waiting for a reader; -1 and errno on failure
// (ENXIO: a FIFO nobody reads).
int OpenDirect(const std::filesystem::path& path) {
  // O_NONBLOCK makes a FIFO without a reader fail at once instead of blocking.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !IsDeviceLike(st.st_mode)) {
    // It changed under us into something that must be staged: refuse rather than write it.
    ::close(fd);
    // Set after close, which may itself change errno.
    errno = EEXIST;
    return -1;
  }
  // Blocking mode is restored so that later writes wait for a slow reader instead of failing with
  // EAGAIN.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int CreateNew(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

StagedFile::~StagedFile() {
  Discard();
}

bool StagedFile::Open(const std::filesystem::path& path, std::string* error) {
  // Must run before the fields are reset: it needs the previous output's direct_ and writing_path_
  // to know what to remove.
  Discard();
  final_path_ = path;
  direct_ = false;
  write_error_ = 0;
  if (path.empty()) return Fail(path, ENOENT, error);
  struct stat st {};
  // stat follows links, so a link is judged by its target. If it fails, as for a name that does
  // not exist yet, the output is staged.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(path, EISDIR, error);
    if (IsDeviceLike(st.st_mode)) {
      fd_ = OpenDirect(path);
      if (fd_ < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
        if (error != nullptr)
          *error = "cannot write '" + path.string() + "': nothing reads the FIFO";
        return false;
      }
      if (fd_ < 0) return Fail(path, errno, error);
      direct_ = true;
      writing_path_ = path;
      return true;
    }
  }
  writing_path_ = path;
  writing_path_ += ".part";
  fd_ = CreateNew(writing_path_);
  if (fd_ < 0 && errno == EEXIST) {
    struct stat in_the_way {};
    // lstat looks at the name itself, so a link is removed and its target is left alone.
    if (::lstat(writing_path_.c_str(), &in_the_way) == 0 &&
        (S_ISREG(in_the_way.st_mode) || S_ISLNK(in_the_way.st_mode)) &&
        ::unlink(writing_path_.c_str()) == 0) {
      fd_ = CreateNew(writing_path_);
    }
    if (fd_ < 0 && errno == EEXIST) {
      std::string unique = path.string() + ".XXXXXX.part";
      // The 5 is the length of ".part", which tells mkostemps where the X's end.
      fd_ = ::mkostemps(unique.data(), 5, O_CLOEXEC);
      if (fd_ >= 0) writing_path_ = unique;
    }
  }
  if (fd_ < 0) {
    const int err = errno;
    // Cleared so that a later Discard cannot unlink a file this object did not create.
    writing_path_.clear();
    return Fail(path, err, error);
  }
  return true;
}

std::FILE* StagedFile::Stream() {
  if (stream_ == nullptr && fd_ >= 0) {
    stream_ = ::fdopen(fd_, "wb");
    if (stream_ == nullptr) NoteWriteError(errno);
  }
  return stream_;
}

void StagedFile::NoteWriteError(int err) {
  // Zero means no error here, so a failure that left errno at 0 is kept as EIO.
  if (write_error_ == 0) write_error_ = err != 0 ? err : EIO;
}

bool StagedFile::CloseOutput(int* err) {
  *err = 0;
  if (stream_ != nullptr) {
    if (std::fflush(stream_) != 0) *err = errno;
    if (std::fclose(stream_) != 0 && *err == 0) *err = errno;
    stream_ = nullptr;
    // fclose has already closed the descriptor; closing it again could hit an unrelated file that
    // reused the number.
    fd_ = -1;
  } else if (fd_ >= 0) {
    if (::close(fd_) != 0) *err = errno;
    fd_ = -1;
  }
  return *err == 0;
}

bool StagedFile::Commit(std::string* error) {
  if (fd_ < 0 && stream_ == nullptr)
    return Fail(final_path_, write_error_ ? write_error_ : EBADF, error);
  // The staged file was created with mode 0600; its mode is widened while the descriptor is still
  // open.
  if (!direct_ && ::fchmod(fd_, NewFileMode()) != 0) NoteWriteError(errno);
  int err = 0;
  // Closing comes before the error check because buffered bytes may only fail to be written here.
  if (!CloseOutput(&err)) NoteWriteError(err);
  if (write_error_ != 0) {
    const int failed = write_error_;
    Discard();
    return Fail(final_path_, failed, error);
  }
  if (!direct_ && std::rename(writing_path_.c_str(), final_path_.c_str()) != 0) {
    // Saved first, since the calls inside Discard can overwrite errno.
    const int failed = errno;
    Discard();
    return Fail(final_path_, failed, error);
  }
  writing_path_.clear();
  return true;
}

void StagedFile::Discard() {
  int ignored = 0;
  CloseOutput(&ignored);
  // A direct output's writing path is the device's own name, which must stay.
  if (!direct_ && !writing_path_.empty()) ::unlink(writing_path_.c_str());
  writing_path_.clear();
}

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         std::string* error) {
  StagedFile file;
  if (!file.Open(path, error)) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried from the same offset; a short one advances `done` and the
    // loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.NoteWriteError(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Also runs after a failed write: Commit then reports the noted error and removes the partial
  // file.
  return file.Commit(error);
}

}  // namespace sav
