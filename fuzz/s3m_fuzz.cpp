// The S3M checks and the order flow on any bytes: a file that passes the checks gives a flow
// whose every position and row stays in range, step after step, and fixing its pattern
// breaks a second time changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "fixtures/demo.h"
#include "music/s3m_file.h"
#include "writers/s3m_writer.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "s3m_fuzz: %s\n", what);
  std::abort();
}

// Where the song starts: the first pattern of the order list, markers (254) skipped. None
// when an end (255) or the list's end comes first: such a song plays nothing.
std::optional<uint16_t> FirstPosition(const std::vector<uint8_t>& orders) {
  for (std::size_t p = 0; p < orders.size(); ++p) {
    if (orders[p] == sav::kS3mOrderEnd) return std::nullopt;
    if (orders[p] != sav::kS3mOrderMarker) return static_cast<uint16_t>(p);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (sav::CheckS3m(std::span<const uint8_t>(data, size)) != sav::S3mCheck::kOk) return 0;

  std::vector<uint8_t> file(data, data + size);
  sav::FixPatternBreakRows(file);
  const std::vector<uint8_t> fixed = file;
  Require(sav::FixPatternBreakRows(file) == 0, "a second fix-up changed a break");
  Require(file == fixed, "a second fix-up changed the file");
  Require(sav::CheckS3m(file) == sav::S3mCheck::kOk, "the fix-up broke the file");

  const sav::S3mFlow flow = sav::ReadS3mFlow(file);
  for (const auto& rows : flow.patterns) {
    for (const sav::S3mRowFlow& row : rows) {
      Require(row.break_row < sav::kS3mPatternRows, "a break beyond the pattern survived");
    }
  }
  // From the start, every return to it lands on a pattern again, so every row of the song
  // is on a pattern; a song that plays nothing stays in range.
  const std::optional<uint16_t> start = FirstPosition(flow.orders);
  sav::PlayerStatus at{start.value_or(0), 0};
  for (int step = 0; step < 5000; ++step) {
    bool wrapped = false;
    at = sav::NextSongRow(flow, at, &wrapped);
    Require(at.row < sav::kS3mPatternRows, "row out of range");
    Require(at.position < std::max<std::size_t>(flow.orders.size(), 1),
            "position beyond the order list");
    if (start) {
      Require(flow.orders[at.position] < sav::kS3mOrderMarker, "position on a marker or an end");
    }
  }
  return 0;
}
