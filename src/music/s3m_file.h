// What the sound system reads of an S3M file itself, before and beside the module library:
// the signature and completeness checks, and the song's order flow (order list, position
// jumps, pattern breaks), so that song position and row can be held to S3M's playing order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/s3m_file.h"
#include "music/player_status.h"

namespace sav {

enum class S3mCheck {
  kOk,
  kNotS3m,     // no "SCRM" at byte 44
  kTruncated,  // a part the header points to lies (partly) beyond the end of the file
};

// Every part of an S3M but its sample data lies within the file's first bytes this far: the
// instrument and pattern parapointers are 16 bits of paragraphs, a pattern at most 64 KiB.
constexpr std::size_t kS3mHeadReach = 0x110000;
// The sample parapointer is 24 bits of paragraphs: no part of a file reaches beyond this.
constexpr uint64_t kS3mAddressable = uint64_t{1} << 28;

// How far into the file its parts reach, as the first bytes of the file (up to kS3mHeadReach
// of them) tell: the tables, instrument headers, sample data and packed patterns. Parts whose
// pointers lie beyond `head` count up to their start. Reading the file this far gives
// CheckS3m everything it checks; a result beyond kS3mAddressable is a header that claims
// more than the format can hold.
uint64_t S3mReach(std::span<const uint8_t> head);

// What the sound system lets the module library hold of sample data, added over every
// instrument: far beyond the sample memory of any sound card of the demos' time, and some ten
// times what Scream Tracker itself lets 99 instruments of 64,000 bytes hold.
constexpr uint64_t kS3mSampleMemory = uint64_t{64} << 20;

// The bytes of sample data that the instrument headers found in `head` claim, added up: what
// the module library holds in memory for them. Instruments may claim the same bytes, so this
// can exceed the file's size many times over.
uint64_t S3mSampleTotal(std::span<const uint8_t> head);

// The module library loads other formats and reads cut-off files silently, so this decides
// first: signature, header, order list, parapointers, instrument headers, sample data and
// packed patterns must all lie inside the file.
S3mCheck CheckS3m(std::span<const uint8_t> file);

// Empties every instrument's sample (its length made 0): the song keeps all its commands and
// so its timing, and nothing in it is heard or held. The file must have passed CheckS3m.
void EmptySamples(std::span<uint8_t> file);

// A pattern break names its row in two decimal digits; one naming a row the pattern does not
// have is made a break to row 0 (the pattern still ends there). Returns how many were changed.
// The file must have passed CheckS3m.
int FixPatternBreakRows(std::span<uint8_t> file);

// The row's effect on the playing order: the position a position jump names, the row a pattern
// break names (decimal-decoded); -1 for none. With several, the last in the row counts.
struct S3mRowFlow {
  int16_t jump = -1;
  int16_t break_row = -1;
};

struct S3mFlow {
  std::vector<uint8_t> orders;
  std::vector<std::array<S3mRowFlow, kS3mPatternRows>> patterns;
  // Some row sets or slides a channel's own volume (M, N): Scream Tracker ignores both, the
  // module library plays them.
  bool channel_volumes = false;
};

// The file must have passed CheckS3m.
S3mFlow ReadS3mFlow(std::span<const uint8_t> file);

// The row that follows `at` in S3M's playing order: jumps and breaks take effect when the row
// ends, markers (254) are skipped, and the end of the order list or an entry 255 returns to
// position 0. `wrapped` tells whether that return happened on the way.
PlayerStatus NextSongRow(const S3mFlow& flow, PlayerStatus at, bool* wrapped);

}  // namespace sav
