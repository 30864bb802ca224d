/*
 * Reads a whole source file into memory under a size limit, and quotes paths for the messages. The
 * path is opened once and the checks are made on that descriptor, so the type and size belong to
 * the file that is then read.
 */
#include "tool/make/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool/shown_text.h"

namespace sav {

std::string Quoted(const std::filesystem::path& path) {
  return "'" + ShownBytes(path.string()) + "'";
}

std::optional<std::vector<uint8_t>> ReadSourceFile(const std::filesystem::path& path,
                                                   uint64_t limit, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
    *error = why;
    return std::nullopt;
  };
  auto cannot = [&](int err) {
    // The error number comes in as an argument, taken before building the message can change
    // errno.
    return fail("cannot read " + Quoted(path) + ": " + std::strerror(err));
  };
  // O_NONBLOCK: opening a FIFO does not wait for a writer; the type is checked next.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return cannot(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return cannot(errno);
  if (!S_ISREG(st.st_mode)) return fail(Quoted(path) + " is not a file");
  if (static_cast<uint64_t>(st.st_size) > limit) {
    return fail(Quoted(path) + " is " + std::to_string(st.st_size >> 20) + " MiB, more than the " +
                std::to_string(limit >> 20) + " MiB it may be");
  }
  // The size from fstat is only a first guess. For a 10-byte file the loop reads 10, grows the
  // buffer to 11, reads 0 and trims back to 10.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) bytes.resize(have + 1);  // one more to see the end
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot(errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // Checked again because the file may have grown since fstat.
    if (have > limit) {
      return fail(Quoted(path) + " is more than the " + std::to_string(limit >> 20) +
                  " MiB it may be");
    }
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace sav
