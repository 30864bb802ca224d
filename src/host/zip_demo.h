// A demo played straight from a zip file, its entries held in memory.
//
// The zip is opened read-only as the demo's own files are: only a regular file opens (a FIFO
// or device is refused at once, without waiting on it), and only one of at most kZipFileLimit
// bytes. Every entry is decompressed when the zip opens and checked against its CRC, so that a
// damaged zip is refused before the show rather than during it; nothing is written anywhere.
//
// Against zips made to exhaust memory: at most kZipEntryLimit entries, and at most
// kZipExpandedLimit bytes in all as the entries' headers declare them, which refuses such a
// zip before anything is decompressed. The declared sizes are not trusted beyond that: an
// entry that decompresses to more than its header declares is refused at its first byte too
// many, so the memory taken never passes the declared sizes that were allowed.
//
// Names: libzip's ZIP_FL_ENC_RAW gives each entry's name as stored, which is CP437 bytes when
// its UTF-8 flag (general purpose bit 11) is clear and UTF-8 when it is set: the two forms
// the name rules of dos_files.h look for on disk, so that a zip's names match exactly as a
// directory's would. Both `/` and `\` separate components. An entry that is absolute (a
// leading `/` or `\`), carries a drive (`C:`) or climbs out with `..` is left out: it names no
// file. A name that ends in a separator, or is marked a directory, is a directory; one marked
// a link, FIFO or device opens as none of the demo's files (access denied, as on disk for a
// FIFO). Where two entries give one name, the first in the zip counts, but a directory wins
// over a file. When every entry sits in one top-level folder, that folder is the demo (its
// SL.SEG is the scene file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dos_files.h"

namespace sav {

constexpr uint64_t kZipExpandedLimit = uint64_t{256} << 20;  // every entry, decompressed
constexpr uint64_t kZipFileLimit = uint64_t{320} << 20;      // the content stored, and its headers
constexpr uint64_t kZipEntryLimit = 4096;  // a demo is a scene file, a module and pictures

enum class ZipEntryKind { kFile, kDirectory, kOther };

// One file or directory of the zip, by one component of its name.
struct ZipEntry {
  std::string name;  // the bytes as stored (CP437 or UTF-8)
  ZipEntryKind kind = ZipEntryKind::kDirectory;
  std::vector<uint8_t> bytes;     // a file's contents
  std::vector<ZipEntry> entries;  // a directory's, in byte order of their names
};

struct ZipDemo {
  ZipEntry root;  // the demo directory: the zip's top, or its one top-level folder
};

// Opens the zip file at `path` and decompresses it into memory. On failure, null and one line
// in `error` naming the file and the reason, like "demo.zip: not a zip file".
std::shared_ptr<const ZipDemo> OpenZipDemo(const std::filesystem::path& path, std::string& error);

// The demo at `path`, for the programs: a directory as it is, else a zip file (one that
// starts with a zip signature). On failure, nullopt and one line in `error` to print.
std::optional<DemoFiles> OpenDemo(const std::filesystem::path& path, std::string& error);

}  // namespace sav
