#include "host/zip_demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace sav {

namespace {

// The signatures a zip starts with: a local file header, or the end record of an empty zip.
constexpr char kLocalHeader[] = "PK\x03\x04";
constexpr char kEmptyZip[] = "PK\x05\x06";

// One entry as the zip lists it, before it is placed in the tree.
struct Listed {
  zip_uint64_t index;
  std::vector<std::string> parts;  // its name's components, as stored
  ZipEntryKind kind;
  zip_uint64_t size;  // as its header declares
  std::string shown;  // its name for messages: UTF-8, without control characters
};

// The components of a stored name, or nothing when it names no file of the demo's: absolute,
// with a drive, or climbing out.
std::optional<std::vector<std::string>> SplitEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// What the entry's external attributes say it is, when a Unix system wrote them.
ZipEntryKind KindOf(zip_t* zip, zip_uint64_t index, std::string_view name) {
  if (name.back() == '/' || name.back() == '\\') return ZipEntryKind::kDirectory;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX) {
    const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    if (type == S_IFDIR) return ZipEntryKind::kDirectory;
    if (type != 0 && type != S_IFREG) return ZipEntryKind::kOther;
  }
  return ZipEntryKind::kFile;
}

std::string ShownName(zip_t* zip, zip_uint64_t index) {
  const char* utf8 = zip_get_name(zip, index, ZIP_FL_ENC_STRICT);
  std::string out;
  for (const char* p = utf8 != nullptr ? utf8 : ""; *p != '\0'; ++p) {
    out += static_cast<uint8_t>(*p) < 0x20 || *p == 0x7F ? '?' : *p;
  }
  return out;
}

// The reason for a libzip error, in the words a user reads; `entry` names the entry it
// concerns, if any.
std::string Reason(zip_error_t* error, const std::string& entry = {}) {
  const std::string in = entry.empty() ? "" : " in " + entry;
  const std::string subject = entry.empty() ? "an entry" : entry;
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP: return "not a zip file";
    case ZIP_ER_EOF: return "cut short";
    case ZIP_ER_CRC: return "bad CRC" + in;
    case ZIP_ER_INCONS: return "damaged: its directory and its entries disagree";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "damaged: bad compressed data" + in;
    case ZIP_ER_COMPNOTSUPP: return subject + " is compressed by a method this player cannot read";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return subject + " is encrypted";
    case ZIP_ER_MULTIDISK: return "split across several files";
    case ZIP_ER_MEMORY: return "not enough memory";
    default: {
      std::string text = zip_error_strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<uint8_t>(text[0])));
      return text + in;
    }
  }
}
std::string Reason(int code, const std::string& entry = {}) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string reason = Reason(&error, entry);
  zip_error_fini(&error);
  return reason;
}

// Decompresses the entry, never past its declared size: a byte more is refused at once. An
// empty reason when it reads whole and its CRC holds.
std::string ReadEntry(zip_t* zip, const Listed& listed, std::vector<uint8_t>& bytes) {
  zip_file_t* file = zip_fopen_index(zip, listed.index, 0);
  if (file == nullptr) return Reason(zip_get_error(zip), listed.shown);
  constexpr std::size_t kChunk = 64 << 10;
  const auto size = static_cast<std::size_t>(listed.size);
  bytes.reserve(size);  // reserved, not touched: the pages fill only as the data comes
  std::string reason;
  for (;;) {
    const std::size_t have = bytes.size();
    if (have == size) {
      // Its end has to come now, and with it the CRC check.
      uint8_t extra = 0;
      const zip_int64_t n = zip_fread(file, &extra, 1);
      if (n < 0) reason = Reason(zip_file_get_error(file), listed.shown);
      if (n > 0) reason = listed.shown + " expands past the size its header declares";
      break;
    }
    const std::size_t want = std::min(kChunk, size - have);
    bytes.resize(have + want);
    const zip_int64_t n = zip_fread(file, bytes.data() + have, want);
    bytes.resize(have + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
    if (n < 0) {
      reason = Reason(zip_file_get_error(file), listed.shown);
      break;
    }
    if (n == 0) {
      reason = "damaged: " + listed.shown + " is shorter than its header declares";
      break;
    }
  }
  zip_fclose(file);
  return reason;
}

std::vector<ZipEntry>::iterator FindPlace(ZipEntry& dir, const std::string& name) {
  return std::lower_bound(dir.entries.begin(), dir.entries.end(), name,
                          [](const ZipEntry& e, const std::string& n) { return e.name < n; });
}

// A directory, whatever a file of its name held.
void MakeDirectory(ZipEntry& entry) {
  entry.kind = ZipEntryKind::kDirectory;
  entry.bytes = {};
}

// Places `entry` in the tree at `parts`, making the directories on the way. Of two entries
// of one name the first counts, except that a directory stays one.
void Place(ZipEntry& root, const std::vector<std::string>& parts, ZipEntry entry) {
  ZipEntry* at = &root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = FindPlace(*at, parts[i]);
    if (it == at->entries.end() || it->name != parts[i]) {
      it = at->entries.insert(it, ZipEntry{parts[i], ZipEntryKind::kDirectory, {}, {}});
    }
    MakeDirectory(*it);
    at = &*it;
  }
  const auto it = FindPlace(*at, parts.back());
  if (it == at->entries.end() || it->name != parts.back()) {
    entry.name = parts.back();
    at->entries.insert(it, std::move(entry));
  } else if (entry.kind == ZipEntryKind::kDirectory) {
    MakeDirectory(*it);
  }
}

// True when every entry lies in one top-level folder, which is then the demo.
bool InOneFolder(const std::vector<Listed>& listed) {
  if (listed.empty()) return false;
  const std::string& folder = listed.front().parts.front();
  bool beneath = false;
  for (const Listed& l : listed) {
    if (l.parts.front() != folder) return false;
    if (l.parts.size() == 1 && l.kind != ZipEntryKind::kDirectory) return false;
    beneath |= l.parts.size() > 1;
  }
  return beneath;
}

struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};

}  // namespace

std::shared_ptr<const ZipDemo> OpenZipDemo(const std::filesystem::path& path, std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = path.string() + ": " + reason;
    return nullptr;
  };
  // As a demo's own file: never waiting on a FIFO or device, and only a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  char head[4] = {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool signed_zip =
      regular && ::pread(fd, head, sizeof head, 0) == sizeof head &&
      (std::memcmp(head, kLocalHeader, 4) == 0 || std::memcmp(head, kEmptyZip, 4) == 0);
  std::string refused;
  if (!regular) {
    refused = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kZipFileLimit) {
    refused = "larger than " + std::to_string(kZipFileLimit >> 20) + " MiB";
  } else if (!signed_zip) {
    refused = "not a zip file";
  }
  if (!refused.empty()) {
    ::close(fd);
    return fail(refused);
  }
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_fdopen(fd, ZIP_CHECKCONS, &code));
  if (zip == nullptr) {
    ::close(fd);  // left open when libzip fails
    // A zip without its end, where its directory is: a file cut short.
    if (code == ZIP_ER_NOZIP && std::memcmp(head, kLocalHeader, 4) == 0) code = ZIP_ER_EOF;
    return fail(Reason(code));
  }

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return fail(Reason(zip_get_error(zip.get())));
  if (static_cast<uint64_t>(count) > kZipEntryLimit) {
    return fail("more than " + std::to_string(kZipEntryLimit) + " entries");
  }
  std::vector<Listed> listed;
  uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
    zip_stat_t entry_stat;
    zip_stat_init(&entry_stat);
    if (raw == nullptr || zip_stat_index(zip.get(), i, ZIP_FL_ENC_RAW, &entry_stat) != 0) {
      return fail(Reason(zip_get_error(zip.get())));
    }
    std::optional<std::vector<std::string>> parts = SplitEntryName(raw);
    if (!parts) continue;  // names no file
    Listed l{i, std::move(*parts), KindOf(zip.get(), i, raw), 0, ShownName(zip.get(), i)};
    if (l.kind == ZipEntryKind::kFile) {
      if ((entry_stat.valid & ZIP_STAT_SIZE) == 0) return fail("damaged: no size for " + l.shown);
      if ((entry_stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
          entry_stat.encryption_method != ZIP_EM_NONE) {
        return fail(Reason(ZIP_ER_ENCRNOTSUPP, l.shown));
      }
      l.size = entry_stat.size;
      // Added one at a time, each no larger than the limit: the sum cannot wrap.
      if (l.size > kZipExpandedLimit || (declared += l.size) > kZipExpandedLimit) {
        return fail("expands past " + std::to_string(kZipExpandedLimit >> 20) + " MiB");
      }
    }
    listed.push_back(std::move(l));
  }

  const bool one_folder = InOneFolder(listed);
  auto demo = std::make_shared<ZipDemo>();
  for (Listed& l : listed) {
    if (one_folder) l.parts.erase(l.parts.begin());
    if (l.parts.empty()) continue;  // the folder itself
    ZipEntry entry;
    entry.kind = l.kind;
    if (l.kind == ZipEntryKind::kFile) {
      const std::string reason = ReadEntry(zip.get(), l, entry.bytes);
      if (!reason.empty()) return fail(reason);
    }
    Place(demo->root, l.parts, std::move(entry));
  }
  return demo;
}

std::optional<DemoFiles> OpenDemo(const std::filesystem::path& path, std::string& error) {
  std::error_code status_error;
  if (std::filesystem::is_directory(path, status_error)) return DemoFiles{path, nullptr};
  std::shared_ptr<const ZipDemo> zip = OpenZipDemo(path, error);
  if (zip == nullptr) return std::nullopt;
  return DemoFiles{path, std::move(zip)};
}

}  // namespace sav
