#include "music/s3m_file.h"

#include <algorithm>
#include <cstring>

namespace sav {

namespace {

constexpr std::size_t kHeaderSize = 96;
constexpr std::size_t kSignatureAt = 44;
constexpr std::size_t kInstrumentSize = 80;
constexpr uint8_t kDefaultPanFollows = 252;
constexpr uint8_t kSampledInstrument = 1;
constexpr uint8_t kCommandPositionJump = 2;  // B
constexpr uint8_t kCommandPatternBreak = 3;  // C
constexpr uint8_t kOrderMarker = 254;
constexpr uint8_t kOrderEnd = 255;

uint32_t Read16(std::span<const uint8_t> f, std::size_t at) {
  return static_cast<uint32_t>(f[at] | f[at + 1] << 8);
}

uint32_t Read32(std::span<const uint8_t> f, std::size_t at) {
  return Read16(f, at) | Read16(f, at + 2) << 16;
}

struct Tables {
  std::size_t orders, instruments, patterns;  // counts
  std::size_t order_at, instrument_at, pattern_at, end;
};

Tables ReadTables(std::span<const uint8_t> f) {
  Tables t{};
  t.orders = Read16(f, 32);
  t.instruments = Read16(f, 34);
  t.patterns = Read16(f, 36);
  t.order_at = kHeaderSize;
  t.instrument_at = t.order_at + t.orders;
  t.pattern_at = t.instrument_at + 2 * t.instruments;
  t.end = t.pattern_at + 2 * t.patterns + (f[53] == kDefaultPanFollows ? 32 : 0);
  return t;
}

// The packed data of pattern `index`: [begin, end) inside the file, empty for a pattern
// without data. The length word counts itself in some writers and not in others; reading to
// the end it claims and stopping after 64 rows serves both.
struct PackedRange {
  std::size_t begin = 0, end = 0;
  bool beyond_file = false;
};

PackedRange PatternRange(std::span<const uint8_t> f, const Tables& t, std::size_t index) {
  PackedRange r;
  const std::size_t para = Read16(f, t.pattern_at + 2 * index);
  if (para == 0) return r;
  const std::size_t at = para * 16;
  if (at + 2 > f.size()) {
    r.beyond_file = true;
    return r;
  }
  const std::size_t claimed = Read16(f, at);
  r.begin = at + 2;
  r.end = at + std::max<std::size_t>(claimed, 2);
  if (r.end > f.size()) r.beyond_file = true;
  return r;
}

// Calls visit(row, offset of the command byte) for every event that carries a command.
template <typename Visit>
void ForEachCommand(std::span<const uint8_t> f, const PackedRange& r, Visit visit) {
  std::size_t pos = r.begin;
  const std::size_t end = std::min(r.end, f.size());
  int row = 0;
  while (row < kS3mPatternRows && pos < end) {
    const uint8_t what = f[pos++];
    if (what == 0) {
      ++row;
      continue;
    }
    if (what & 0x20) pos += 2;  // note, instrument
    if (what & 0x40) pos += 1;  // volume
    if (what & 0x80) {
      if (pos + 2 > end) return;
      visit(row, pos);
      pos += 2;
    }
  }
}

int DecimalRow(uint8_t info) {
  return (info >> 4) * 10 + (info & 0x0F);
}

// First playable position at or after p; the end of the list or a 255 returns to 0 once.
uint16_t SettlePosition(const std::vector<uint8_t>& orders, std::size_t p, bool* wrapped) {
  bool returned = false;
  for (std::size_t steps = 0; steps <= 2 * orders.size() + 1; ++steps) {
    if (p >= orders.size() || orders[p] == kOrderEnd) {
      *wrapped = true;
      if (returned) break;  // nothing playable at all
      returned = true;
      p = 0;
      continue;
    }
    if (orders[p] != kOrderMarker) return static_cast<uint16_t>(p);
    ++p;
  }
  return 0;
}

}  // namespace

uint64_t S3mReach(std::span<const uint8_t> f) {
  // Not an S3M, or too short to tell: CheckS3m says which.
  if (f.size() < kHeaderSize || std::memcmp(f.data() + kSignatureAt, "SCRM", 4) != 0) {
    return f.size();
  }
  const Tables t = ReadTables(f);
  uint64_t reach = t.end;
  if (t.end > f.size()) return reach;
  auto extend = [&reach](uint64_t end) { reach = std::max(reach, end); };
  for (std::size_t i = 0; i < t.instruments; ++i) {
    const std::size_t para = Read16(f, t.instrument_at + 2 * i);
    if (para == 0) continue;
    const std::size_t at = para * 16;
    extend(at + kInstrumentSize);
    if (at + kInstrumentSize > f.size() || f[at] != kSampledInstrument) continue;
    const uint64_t data_at = (uint64_t{f[at + 13]} << 16 | Read16(f, at + 14)) * 16;
    const uint8_t flags = f[at + 31];
    const uint64_t bytes =
        uint64_t{Read32(f, at + 16)} * ((flags & 4) ? 2 : 1) * ((flags & 2) ? 2 : 1);
    if (bytes > 0) extend(data_at + bytes);
  }
  for (std::size_t i = 0; i < t.patterns; ++i) {
    const std::size_t para = Read16(f, t.pattern_at + 2 * i);
    if (para == 0) continue;
    const std::size_t at = para * 16;
    if (at + 2 > f.size()) {
      extend(at + 2);
      continue;
    }
    extend(at + std::max<std::size_t>(Read16(f, at), 2));
  }
  return reach;
}

S3mCheck CheckS3m(std::span<const uint8_t> f) {
  if (f.size() < kSignatureAt + 4 || std::memcmp(f.data() + kSignatureAt, "SCRM", 4) != 0) {
    return S3mCheck::kNotS3m;
  }
  if (f.size() < kHeaderSize) return S3mCheck::kTruncated;
  const Tables t = ReadTables(f);
  if (t.end > f.size()) return S3mCheck::kTruncated;

  for (std::size_t i = 0; i < t.instruments; ++i) {
    const std::size_t para = Read16(f, t.instrument_at + 2 * i);
    if (para == 0) continue;
    const std::size_t at = para * 16;
    if (at + kInstrumentSize > f.size()) return S3mCheck::kTruncated;
    if (f[at] != kSampledInstrument) continue;
    const uint64_t data_at = (uint64_t{f[at + 13]} << 16 | Read16(f, at + 14)) * 16;
    const uint8_t flags = f[at + 31];
    const uint64_t bytes =
        uint64_t{Read32(f, at + 16)} * ((flags & 4) ? 2 : 1) * ((flags & 2) ? 2 : 1);
    if (bytes > 0 && data_at + bytes > f.size()) return S3mCheck::kTruncated;
  }
  for (std::size_t i = 0; i < t.patterns; ++i) {
    if (PatternRange(f, t, i).beyond_file) return S3mCheck::kTruncated;
  }
  return S3mCheck::kOk;
}

int FixPatternBreakRows(std::span<uint8_t> file) {
  const std::span<const uint8_t> f = file;
  const Tables t = ReadTables(f);
  int changed = 0;
  for (std::size_t i = 0; i < t.patterns; ++i) {
    ForEachCommand(f, PatternRange(f, t, i), [&](int, std::size_t at) {
      if (file[at] == kCommandPatternBreak && DecimalRow(file[at + 1]) >= kS3mPatternRows) {
        file[at + 1] = 0;
        ++changed;
      }
    });
  }
  return changed;
}

S3mFlow ReadS3mFlow(std::span<const uint8_t> f) {
  const Tables t = ReadTables(f);
  S3mFlow flow;
  flow.orders.assign(f.begin() + static_cast<std::ptrdiff_t>(t.order_at),
                     f.begin() + static_cast<std::ptrdiff_t>(t.instrument_at));
  flow.patterns.resize(t.patterns);
  for (std::size_t i = 0; i < t.patterns; ++i) {
    auto& rows = flow.patterns[i];
    ForEachCommand(f, PatternRange(f, t, i), [&](int row, std::size_t at) {
      if (f[at] == kCommandPositionJump) rows[row].jump = f[at + 1];
      if (f[at] == kCommandPatternBreak) {
        rows[row].break_row = static_cast<int16_t>(DecimalRow(f[at + 1]));
      }
    });
  }
  return flow;
}

SongPoint NextSongRow(const S3mFlow& flow, SongPoint at, bool* wrapped) {
  *wrapped = false;
  S3mRowFlow row_flow;
  if (at.position < flow.orders.size() && at.row < kS3mPatternRows) {
    const uint8_t pattern = flow.orders[at.position];
    if (pattern < flow.patterns.size()) row_flow = flow.patterns[pattern][at.row];
  }
  std::size_t target = std::size_t{at.position} + 1;
  uint16_t row = 0;
  if (row_flow.jump >= 0) {
    target = static_cast<std::size_t>(row_flow.jump);
  } else if (row_flow.break_row < 0 && at.row + 1 < kS3mPatternRows) {
    return SongPoint{at.position, static_cast<uint16_t>(at.row + 1)};
  }
  if (row_flow.break_row >= 0 && row_flow.break_row < kS3mPatternRows) {
    row = static_cast<uint16_t>(row_flow.break_row);
  }
  return SongPoint{SettlePosition(flow.orders, target, wrapped), row};
}

}  // namespace sav
