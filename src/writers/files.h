// Whole files for tests: written and read back as bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <vector>

namespace sav::writers {

// Writes `bytes` to `path`, replacing what was there. Throws std::runtime_error on failure.
void WriteBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
inline void WriteBytes(const std::filesystem::path& path, std::initializer_list<uint8_t> bytes) {
  WriteBytes(path, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

}  // namespace sav::writers
