// Every file a program writes (a render's outputs, F12's pictures, a contact sheet, a built
// scene file) is written through a StagedFile, so that nobody finds it half written and no name
// planted beside it can send the bytes elsewhere:
//
// - Normally the bytes go to a new file beside the final name, NAME.part, made with O_EXCL and
//   O_NOFOLLOW and readable by the owner alone, and Commit renames it over the final name once
//   it is whole (with the mode a new file gets under the umask). A stale NAME.part (a file or a
//   symbolic link, left by a crash or planted) is removed first, never followed; when
//   something else stands there, a unique NAME.XXXXXX.part is used instead. A symbolic link at
//   the final name is replaced, not followed.
// - A character or block device, a FIFO or a socket at the final name (directly or behind a
//   symbolic link, such as /dev/stdout) is written directly: nothing could be renamed over it.
//   A FIFO that nobody reads is refused at once rather than waited on.
// - A directory at the final name is refused at once.
// A failure says what and why in one line ("cannot write 'NAME': reason"); what was written of
// a failed or discarded output is removed, and nothing is left at the final name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace sav {

class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();  // discards an output neither committed nor discarded
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Opens the output for `path`. False, with the reason in `error`, when it cannot be made.
  bool Open(const std::filesystem::path& path, std::string* error);
  // The descriptor to write to, or -1 when not open.
  int fd() const { return fd_; }
  // A stdio stream on the descriptor, made at the first call (the stream then owns it).
  std::FILE* Stream();
  // The final name, and whether the output goes to it directly (a device or a FIFO).
  const std::filesystem::path& path() const { return final_path_; }
  bool direct() const { return direct_; }
  // Where the bytes go while the output grows (the final name when direct).
  const std::filesystem::path& writing_path() const { return writing_path_; }

  // Remembers the first write failure (an errno value): Commit then fails with it.
  void NoteWriteError(int err);
  // Closes the output and moves it to its final name. False, with the reason, when a write or
  // the close failed or the rename did not go through; the output is discarded then.
  bool Commit(std::string* error);
  // Closes and removes what was written; nothing is left at either name.
  void Discard();

 private:
  bool CloseOutput(int* err);
  std::filesystem::path final_path_;
  std::filesystem::path writing_path_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  bool direct_ = false;
  int write_error_ = 0;
};

// Writes `bytes` as a whole file through a StagedFile. On failure nothing is left at `path`,
// and `error` says why in one line.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         std::string* error);

}  // namespace sav
