// The files a demo is made from, read whole: only a regular file (a FIFO is refused rather than
// waited on) of at most a given size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sav {

// The file's bytes, or nullopt with why in `error` ("cannot read 'x': No such file or
// directory", "'x' is not a file", "'x' is 300 MiB, more than ...").
std::optional<std::vector<uint8_t>> ReadSourceFile(const std::filesystem::path& path,
                                                   uint64_t limit, std::string* error);

// A file name as the tool's messages show it: quoted, without control characters.
std::string Quoted(const std::filesystem::path& path);

}  // namespace sav
