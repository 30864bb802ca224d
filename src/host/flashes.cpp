#include "host/flashes.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "host/flash_codes.h"
#include "host/virtual_host.h"

namespace sav {
namespace {

using flash::kDarkLimit;
using flash::kDown;
using flash::kLumStep;
using flash::kRedStep;
using flash::kUp;
using flash::Sample;
using flash::SampleOf;
using flash::StepCode;

// Transitions are followed per spot of 2 x 2 pixels, a cell per 4 x 4 spots.
constexpr int kSpotsX = kScreenWidth / 2;   // 160
constexpr int kSpotsY = kScreenHeight / 2;  // 100
constexpr std::size_t kSpots = static_cast<std::size_t>(kSpotsX) * kSpotsY;
constexpr int kCellSize = 8;
constexpr int kCellsX = kScreenWidth / kCellSize;   // 40
constexpr int kCellsY = kScreenHeight / kCellSize;  // 25
constexpr int kCells = kCellsX * kCellsY;
constexpr int kFieldCellsX = 10;     // 80 pixels
constexpr int kFieldCellsY = 9;      // 72 rows: 200/3 rounded up to whole cells
constexpr int kQuarterField = 1334;  // 80 x 200/3 / 4 = 1333.3 pixels

constexpr int kMaxFlashes = 3;  // in any one second
constexpr int64_t kSecond = kTicksPerSecond;

constexpr std::size_t kGeneral = 0;
constexpr std::size_t kChannels = 2;  // general, red

constexpr int Shift(std::size_t channel) {
  return 2 * static_cast<int>(channel);
}

// A value followed over time: the extremes reached since its last transition and that
// transition's direction (0 before the first, when both extremes count).
struct Extremes {
  uint16_t lo = 0;
  uint16_t hi = 0;
  bool lo_saturated = false;
  bool hi_saturated = false;
  int8_t dir = 0;
};

void Restart(Extremes& e, int v, bool saturated, int8_t dir) {
  e.lo = e.hi = static_cast<uint16_t>(v);
  e.lo_saturated = e.hi_saturated = saturated;
  e.dir = dir;
}

// Moves `e` on to luminance `v`; returns the transition (kUp, kDown) or 0.
uint8_t FollowGeneral(Extremes& e, int v) {
  if (e.dir >= 0 && v > e.hi) e.hi = static_cast<uint16_t>(v);
  if (e.dir <= 0 && v < e.lo) e.lo = static_cast<uint16_t>(v);
  if (e.dir >= 0 && e.hi - v >= kLumStep && v < kDarkLimit) {
    Restart(e, v, false, -1);
    return kDown;
  }
  if (e.dir <= 0 && v - e.lo >= kLumStep && e.lo < kDarkLimit) {
    Restart(e, v, false, 1);
    return kUp;
  }
  return 0;
}

// The same for redness `m`, where one of the two states must be a saturated red.
uint8_t FollowRed(Extremes& e, int m, bool saturated) {
  if (e.dir >= 0 && m > e.hi) {
    e.hi = static_cast<uint16_t>(m);
    e.hi_saturated = saturated;
  }
  if (e.dir <= 0 && m < e.lo) {
    e.lo = static_cast<uint16_t>(m);
    e.lo_saturated = saturated;
  }
  if (e.dir >= 0 && e.hi - m >= kRedStep && (e.hi_saturated || saturated)) {
    Restart(e, m, saturated, -1);
    return kDown;
  }
  if (e.dir <= 0 && m - e.lo >= kRedStep && (e.lo_saturated || saturated)) {
    Restart(e, m, saturated, 1);
    return kUp;
  }
  return 0;
}

// A palette entry: its colour's sample and its history in both channels.
struct Entry {
  Sample sample;
  Extremes general;
  Extremes red;
};

// The entries' samples, as the code tables take them.
std::array<Sample, 256> SamplesOf(const std::array<Entry, 256>& entries) {
  std::array<Sample, 256> samples{};
  for (std::size_t e = 0; e < 256; ++e) samples[e] = entries[e].sample;
  return samples;
}

uint8_t Follow(Entry& entry, const Sample& s) {
  entry.sample = s;
  return static_cast<uint8_t>(FollowGeneral(entry.general, s.lum) |
                              FollowRed(entry.red, s.red, s.saturated) << Shift(1));
}

Entry FirstEntry(const Sample& s) {
  Entry e;
  e.sample = s;
  Restart(e.general, s.lum, false, 0);
  Restart(e.red, s.red, s.saturated, 0);
  return e;
}

// What a spot remembers per channel, in 16 bits: the direction of its open transition (1 up,
// 2 down, 0 none) and, above, the scan-out of it (its serial, 14 bits). Scan-outs of the last
// 1,024 are told apart by the low 10 bits, and every 512 scan-outs the spots forget what is
// older, so those bits name one scan-out.
constexpr uint32_t kDirBits = 3;
constexpr uint32_t kSerialMask = 0x3FFF;
constexpr std::size_t kFrameRing = 1024;
constexpr uint64_t kSweepEvery = 512;
constexpr std::size_t kSlots = kFrameRing * 4;  // a field's low 12 bits: scan-out and direction

// A scan-out, for the spots whose first transition it holds.
struct FrameInfo {
  uint64_t serial = 0;  // 0: none
  int64_t tick = 0;
  std::array<std::array<bool, 2>, kChannels> general{};  // by channel and direction
  std::array<std::array<bool, 2>, kChannels> flashed{};  // a general flash has come of it
};

struct Flash {
  int64_t first_tick = 0;   // its first transition
  int64_t second_tick = 0;  // its second
  uint64_t serial = 0;      // the scan-out of the second
};

using CellCounts = std::array<uint16_t, kCells>;

// Whether some block of kFieldCellsX x kFieldCellsY cells holds kQuarterField or more of
// `cells`: the sums of kFieldCellsY cells one above another, moved down a row at a time, and of
// kFieldCellsX of those side by side, moved along. A block holds at most 90 x 64 pixels: 16
// bits hold each sum.
bool CoversQuarterField(const CellCounts& cells) {
  int total = 0;
  for (const uint16_t n : cells) total += n;
  if (total < kQuarterField) return false;
  std::array<uint16_t, kCellsX> column{};
  for (int y = 0; y < kFieldCellsY; ++y) {
    for (int x = 0; x < kCellsX; ++x) {
      column[x] = static_cast<uint16_t>(column[x] + cells[y * kCellsX + x]);
    }
  }
  for (int y = 0; y + kFieldCellsY <= kCellsY; ++y) {
    if (y > 0) {
      for (int x = 0; x < kCellsX; ++x) {
        column[x] = static_cast<uint16_t>(column[x] + cells[(y + kFieldCellsY - 1) * kCellsX + x] -
                                          cells[(y - 1) * kCellsX + x]);
      }
    }
    int band = 0;  // no block of these rows holds more than all of them
    for (int x = 0; x < kCellsX; ++x) band += column[x];
    if (band < kQuarterField) continue;
    int run = 0;
    for (int x = 0; x < kFieldCellsX; ++x) run += column[x];
    if (run >= kQuarterField) return true;
    for (int x = kFieldCellsX; x < kCellsX; ++x) {
      run += column[x] - column[x - kFieldCellsX];
      if (run >= kQuarterField) return true;
    }
  }
  return false;
}

// The flashes a second from `from` holds (both transitions within it) that share no
// transition: those of spots flashing out of step with each other are one flashing, not
// two. `flashes` is in the order of their second transitions; `last_end` becomes the latest
// second transition among those the second holds.
int FlashesInSecond(const std::vector<Flash>& flashes, int64_t from, int64_t* last_end) {
  auto f = std::lower_bound(flashes.begin(), flashes.end(), from,
                            [](const Flash& a, int64_t t) { return a.second_tick < t; });
  int n = 0;
  int64_t taken = from - 1;
  for (; f != flashes.end() && f->second_tick < from + kSecond; ++f) {
    if (f->first_tick < from) continue;
    *last_end = std::max(*last_end, f->second_tick);
    if (f->first_tick > taken) {
      ++n;
      taken = f->second_tick;
    }
  }
  return n;
}

// Lists the moving ones of four spots side by side, from the transition codes of their pixels
// (the top row's eight in `top`, the bottom row's in `bottom`, a byte each): a spot's code
// has a bit where at least two of its pixels have it and fewer than two the opposite one, and
// it carries how many of its pixels make its transition in each channel. An entry of
// `moving` is spot << 20 | code << 16 | those counts (3 bits a channel) << 10 | cell.
std::size_t MoveSpots(uint64_t top, uint64_t bottom, uint64_t first_spot, uint64_t cell,
                      uint64_t* moving, std::size_t count) {
  constexpr uint64_t kEven = 0x00FF00FF00FF00FFull;
  const uint64_t a = top & kEven;
  const uint64_t b = (top >> 8) & kEven;
  const uint64_t c = bottom & kEven;
  const uint64_t d = (bottom >> 8) & kEven;
  const uint64_t two = (a & b) | (a & c) | (a & d) | (b & c) | (b & d) | (c & d);
  const uint64_t opposite = (two & 0x0005000500050005ull) << 1 | (two >> 1 & 0x0005000500050005ull);
  const uint64_t spots = two & ~opposite;
  if (spots == 0) return count;
  constexpr uint64_t kOnes = 0x0001000100010001ull;
  std::array<uint64_t, 4> pixels{};  // per bit, how many of each spot's pixels have it
  for (std::size_t bit = 0; bit < 4; ++bit) {
    pixels[bit] = (a >> bit & kOnes) + (b >> bit & kOnes) + (c >> bit & kOnes) + (d >> bit & kOnes);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const auto code = static_cast<uint32_t>(spots >> (16 * i)) & 15u;
    // The pixels of the bit set in each channel (none is set in both directions).
    const uint64_t general = (code & 1u ? pixels[0] : pixels[1]) >> (16 * i) & 7u;
    const uint64_t red = (code & 4u ? pixels[2] : pixels[3]) >> (16 * i) & 7u;
    moving[count] = (first_spot + i) << 20 | static_cast<uint64_t>(code) << 16 |
                    (general | red << 3) << 10 | cell;
    count += code != 0;
  }
  return count;
}

// What a remembered opening is to a transition that opposes it: not open (too old, or none),
// open, or open and the first transition of a general flash still to come.
constexpr uint8_t kNotOpen = 0;
constexpr uint8_t kOpen = 1;
constexpr uint8_t kOpenGeneral = 2;

}  // namespace

// What one channel (general or red) keeps of the show.
struct FlashChannel {
  std::vector<Flash> flashes;
  std::vector<int64_t> openings;  // ticks of the general openings

  // The most flashes that share no transition among those starting after `since`, with one
  // more ending now from `first_tick` when asked.
  int RecentFlashes(int64_t since, const int64_t* first_tick = nullptr) const {
    int n = 0;
    int64_t taken = since;
    auto f = std::lower_bound(flashes.begin(), flashes.end(), since,
                              [](const Flash& a, int64_t t) { return a.second_tick <= t; });
    for (; f != flashes.end(); ++f) {
      if (f->first_tick > taken) {
        ++n;
        taken = f->second_tick;
      }
    }
    return n + (first_tick != nullptr && *first_tick > taken ? 1 : 0);
  }
};

// The outcome of one candidate scan-out. Evaluate already moves the spots' fields on (and
// keeps what they were, for Undo); Commit, given the same scan-out, takes the rest.
struct FlashStep {
  bool changed = false;
  bool dac_changed = false;
  bool video_changed = false;
  std::array<Entry, 256> entries{};
  std::array<uint8_t, 256> entry_codes{};
  // Pixels of spots opening, per cell, in four 16-bit lanes: a transition code's bits are its
  // lanes.
  std::array<uint64_t, kCells> opened_lanes{};
  std::array<std::array<bool, 2>, kChannels> general_opening{};
  // Per channel, the spots closing a general opening: its slot << 13 | the spot's moving
  // pixels << 10 | its cell.
  std::array<std::vector<uint32_t>, kChannels> closing;
  std::array<std::size_t, kChannels> closing_count{};
  std::array<std::vector<uint32_t>, kChannels> flashed;  // slots whose flash ends here
  std::array<int64_t, kChannels> first_tick{};
  std::vector<uint32_t> undo;  // the moving spots' fields before, the red one's above
  std::size_t undo_count = 0;
  flash::SpotStep spot_step;  // the fast scan's, its undo in `spot_undo`
  std::vector<uint16_t> spot_undo;

  FlashStep() : undo(kSpots), spot_undo(kSpots / 32 * kChannels * 33) {
    for (auto& c : closing) c.resize(kSpots + 16);
  }
  bool Opens(std::size_t channel) const {
    return general_opening[channel][0] || general_opening[channel][1];
  }
};

struct FlashState {
  bool keep_history = true;
  bool keep_undo = false;  // for a filter, which may take another scan-out instead
  bool started = false;
  uint64_t serial = 0;  // scan-outs taken
  int64_t tick = 0;
  std::array<uint8_t, kScreenBytes> video{};
  std::array<uint8_t, 768> dac{};
  std::array<Entry, 256> entries{};
  // Per channel, each spot's field.
  std::array<std::vector<uint16_t>, kChannels> fields = {std::vector<uint16_t>(kSpots, 0),
                                                         std::vector<uint16_t>(kSpots, 0)};
  std::array<FrameInfo, kFrameRing> frames{};
  // Per channel, what each slot (a field's low 12 bits) is to an opposing transition.
  std::array<std::array<uint8_t, kSlots>, kChannels> slots{};
  std::vector<uint8_t> pairs;  // StepCode for every (was, now) pair of indices, DAC unchanged
  bool pairs_valid = false;
  flash::CodeTables pair_tables;  // the same as tables, for the fast scan
  bool pair_tables_valid = false;
  flash::CodeTables step_tables;  // from the entries to those of a new DAC
  std::array<FlashChannel, kChannels> channels;
  FlashStep step;
  int64_t step_tick = 0;
  std::vector<uint32_t> slot_counts = std::vector<uint32_t>(kSlots);
  std::vector<uint16_t> candidate_of = std::vector<uint16_t>(kSlots);
  std::vector<uint64_t> moving_spots = std::vector<uint64_t>(kSpots);  // scratch
  // The spots showing each entry, entry by entry, while the frame buffer stays; and a stamp
  // per spot, so that a scan-out takes each once.
  std::array<int, 257> entry_spot_start{};
  std::vector<uint16_t> entry_spots;
  bool entry_spots_valid = false;
  std::vector<uint32_t> spot_stamps = std::vector<uint32_t>(kSpots, 0);
  uint32_t stamp = 0;

  void Evaluate(const uint8_t* new_video, const uint8_t* new_dac, int64_t new_tick);
  // Puts the spots' fields back as they were before Evaluate.
  void Undo() {
    for (std::size_t i = 0; i < step.undo_count; ++i) {
      const auto spot = static_cast<std::size_t>(moving_spots[i] >> 20);
      fields[0][spot] = static_cast<uint16_t>(step.undo[i]);
      fields[1][spot] = static_cast<uint16_t>(step.undo[i] >> 16);
    }
    step.undo_count = 0;
    const uint16_t* spot_undo = step.spot_undo.data();
    for (std::size_t i = 0; i < step.spot_step.undo_count; ++i, spot_undo += 33) {
      std::memcpy(fields[spot_undo[0] >> 15].data() + (spot_undo[0] & 0x7FFFu), spot_undo + 1,
                  32 * sizeof(uint16_t));
    }
    step.spot_step.undo_count = 0;
  }
  void Commit(const uint8_t* new_video, const uint8_t* new_dac);
  void Add(const uint8_t* new_video, const uint8_t* new_dac, int64_t new_tick) {
    Evaluate(new_video, new_dac, new_tick);
    Commit(new_video, new_dac);
  }
  // Whether the evaluated scan-out ends a flash of `channel` that is not one with the last.
  bool NewFlash(std::size_t channel) const {
    if (step.flashed[channel].empty()) return false;
    return channels[channel].flashes.empty() || channels[channel].flashes.back().serial != serial;
  }
  // Whether it makes a general transition of luminance that brightens, or one that darkens:
  // an opening that way, or the end of a flash that opened the other way.
  bool Turns(uint8_t dir) const {
    bool turns = step.general_opening[kGeneral][dir == kUp ? 0 : 1];
    const uint32_t opened = dir == kUp ? kDown : kUp;
    for (const uint32_t slot : step.flashed[kGeneral]) turns = turns || (slot & kDirBits) == opened;
    return turns;
  }
  std::vector<FlashStretch> Stretches() const;

 private:
  const std::vector<uint8_t>& Pairs();
  const flash::CodeTables& PairTables();
  void ListEntrySpots();
  void Prune();
};

const std::vector<uint8_t>& FlashState::Pairs() {
  if (!pairs_valid) {
    pairs.resize(std::size_t{256} * 256);
    for (std::size_t was = 0; was < 256; ++was) {
      for (std::size_t now = 0; now < 256; ++now) {
        pairs[was * 256 + now] = StepCode(entries[was].sample, entries[now].sample);
      }
    }
    pairs_valid = true;
  }
  return pairs;
}

const flash::CodeTables& FlashState::PairTables() {
  if (!pair_tables_valid) {
    const std::array<Sample, 256> samples = SamplesOf(entries);
    flash::BuildCodeTables(samples, samples, {}, &pair_tables);
    pair_tables_valid = true;
  }
  return pair_tables;
}

void FlashState::ListEntrySpots() {
  if (entry_spots_valid) return;
  // Each spot once for each entry among its four pixels.
  auto each = [this](auto take) {
    for (std::size_t spot = 0; spot < kSpots; ++spot) {
      const std::size_t sy = spot / kSpotsX;
      const std::size_t p = sy * 2 * kScreenWidth + (spot - sy * kSpotsX) * 2;
      const std::array<uint8_t, 4> e = {video[p], video[p + 1], video[p + kScreenWidth],
                                        video[p + kScreenWidth + 1]};
      for (std::size_t i = 0; i < 4; ++i) {
        if (std::find(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(i), e[i]) ==
            e.begin() + static_cast<std::ptrdiff_t>(i)) {
          take(e[i], spot);
        }
      }
    }
  };
  std::array<int, 257> next{};
  each([&next](uint8_t e, std::size_t) { ++next[e + 1u]; });
  for (std::size_t e = 1; e < next.size(); ++e) next[e] += next[e - 1];
  entry_spot_start = next;
  entry_spots.resize(static_cast<std::size_t>(next[256]));
  each([this, &next](uint8_t e, std::size_t spot) {
    entry_spots[static_cast<std::size_t>(next[e]++)] = static_cast<uint16_t>(spot);
  });
  entry_spots_valid = true;
}

void FlashState::Evaluate(const uint8_t* new_video, const uint8_t* new_dac, int64_t new_tick) {
  step.changed = false;
  step.dac_changed = false;
  step.video_changed = false;
  step.undo_count = 0;
  step.spot_step.undo_count = 0;
  step_tick = new_tick;
  for (std::size_t c = 0; c < kChannels; ++c) {
    step.general_opening[c] = {false, false};
    step.closing_count[c] = 0;
    step.flashed[c].clear();
  }
  if (!started) return;
  step.dac_changed = std::memcmp(new_dac, dac.data(), dac.size()) != 0;
  const bool video_changed = std::memcmp(new_video, video.data(), video.size()) != 0;
  step.video_changed = video_changed;
  if (!step.dac_changed && !video_changed) return;
  step.changed = true;

  bool entry_moves = false;
  step.entry_codes.fill(0);
  if (step.dac_changed) {
    step.entries = entries;
    for (std::size_t e = 0; e < 256; ++e) {
      step.entry_codes[e] = Follow(step.entries[e], SampleOf(new_dac + e * 3));
      entry_moves = entry_moves || step.entry_codes[e] != 0;
    }
  }
  if (!video_changed && !entry_moves) return;
  // With only the DAC changed, only the spots showing an entry that made a transition move:
  // those are visited entry by entry (each once), unless they are most of the screen.
  std::size_t listed_spots = 0;
  if (!video_changed) {
    ListEntrySpots();
    for (std::size_t e = 0; e < 256; ++e) {
      if (step.entry_codes[e] != 0) {
        listed_spots += static_cast<std::size_t>(entry_spot_start[e + 1] - entry_spot_start[e]);
      }
    }
  }

  // The openings of the last second, by slot, and for the fast scan by age.
  for (auto& s : slots) s.fill(kNotOpen);
  flash::SpotStep& spot_step = step.spot_step;
  spot_step.open_ages = 0;
  for (auto& g : spot_step.general) g.fill(0);
  for (uint64_t k = serial; k > 0 && k + kFrameRing > serial; --k) {
    const auto place = static_cast<std::size_t>(k % kFrameRing);
    const FrameInfo& f = frames[place];
    if (f.serial != k || new_tick - f.tick >= kSecond) break;
    const uint32_t age = spot_step.open_ages++;
    for (std::size_t c = 0; c < kChannels; ++c) {
      for (std::size_t d = 0; d < 2; ++d) {
        const std::size_t slot = place << 2 | (d + 1);
        const bool general = f.general[c][d] && !f.flashed[c][d];
        slots[c][slot] = general ? kOpenGeneral : kOpen;
        if (general && age < flash::SpotStep::kMaxOpenAges) {
          spot_step.general[c][age / 2] |=
              static_cast<uint16_t>(1u << (static_cast<std::size_t>(age % 2) * 2 + d));
        }
      }
    }
  }
  // The fast scan moves the spots itself, row by row, while the openings of the last second
  // are few enough for its table (at most 72 at 70 scan-outs a second). It tells an opening by
  // its age, which names the same scan-out as its slot: every kSweepEvery scan-outs the spots
  // forget what is older, so no field is kFrameRing scan-outs old.
  const bool fast = flash::HasFastCodes() && (video_changed || listed_spots >= kSpots / 2);
  const bool fast_spots = fast && spot_step.open_ages <= flash::SpotStep::kMaxOpenAges;
  std::array<std::array<CellCounts, 2>, kChannels> opened{};
  spot_step.undo_count = 0;
  if (fast_spots) {
    spot_step.serial = static_cast<uint32_t>(serial & kSerialMask);
    for (std::size_t c = 0; c < kChannels; ++c) {
      spot_step.fields[c] = fields[c].data();
      spot_step.closing[c] = step.closing[c].data();
      spot_step.closing_count[c] = 0;
      for (std::size_t d = 0; d < 2; ++d) spot_step.opened[c][d] = opened[c][d].data();
    }
    spot_step.undo = keep_undo ? step.spot_undo.data() : nullptr;
  }

  // Two rows of eight pixels at a time: four spots, which lie in one cell. A pixel that kept
  // its index moves with its entry; one that changed, by its step from the colour before.
  step.opened_lanes.fill(0);
  const uint8_t* const was_video = video.data();
  uint64_t* const moving = moving_spots.data();  // spot << 20 | code << 16 | credits << 10 | cell
  std::size_t moving_count = 0;
  // The codes of the group of spot row `sy` from pixel `x`, its top and bottom row.
  auto move_group = [&](int sy, int x, uint64_t top, uint64_t bottom) {
    if ((top | bottom) == 0) return;
    const auto cell = static_cast<uint64_t>(sy * 2 / kCellSize * kCellsX + x / kCellSize);
    const uint64_t spot = static_cast<uint64_t>(sy) * kSpotsX + static_cast<uint64_t>(x / 2);
    moving_count = MoveSpots(top, bottom, spot, cell, moving, moving_count);
  };
  auto scan = [&](auto code_of) {
    for (int sy = 0; sy < kSpotsY; ++sy) {
      const int row = sy * 2 * kScreenWidth;
      for (int x = 0; x < kScreenWidth; x += 8) {
        const int p = row + x;
        uint64_t now0 = 0;
        uint64_t was0 = 0;
        uint64_t now1 = 0;
        uint64_t was1 = 0;
        std::memcpy(&now0, new_video + p, 8);
        std::memcpy(&was0, was_video + p, 8);
        std::memcpy(&now1, new_video + p + kScreenWidth, 8);
        std::memcpy(&was1, was_video + p + kScreenWidth, 8);
        if (now0 == was0 && now1 == was1 && !entry_moves) continue;
        uint64_t top = 0;
        uint64_t bottom = 0;
        for (std::size_t i = 0; i < 8; ++i) {
          const auto at = static_cast<std::size_t>(p) + i;
          top |= static_cast<uint64_t>(code_of(was_video[at], new_video[at])) << (8 * i);
          bottom |= static_cast<uint64_t>(
                        code_of(was_video[at + kScreenWidth], new_video[at + kScreenWidth]))
                    << (8 * i);
        }
        move_group(sy, x, top, bottom);
      }
    }
  };
  if (!video_changed && listed_spots < kSpots / 2) {
    if (++stamp == 0) std::fill(spot_stamps.begin(), spot_stamps.end(), stamp++);
    for (std::size_t e = 0; e < 256; ++e) {
      if (step.entry_codes[e] == 0) continue;
      for (int i = entry_spot_start[e]; i < entry_spot_start[e + 1]; ++i) {
        const std::size_t spot = entry_spots[static_cast<std::size_t>(i)];
        if (spot_stamps[spot] == stamp) continue;
        spot_stamps[spot] = stamp;
        const std::size_t sy = spot / kSpotsX;
        const std::size_t p = sy * 2 * kScreenWidth + (spot - sy * kSpotsX) * 2;
        const uint8_t* codes = step.entry_codes.data();
        const uint64_t top = codes[video[p]] | static_cast<uint64_t>(codes[video[p + 1]]) << 8;
        const uint64_t bottom = codes[video[p + kScreenWidth]] |
                                static_cast<uint64_t>(codes[video[p + kScreenWidth + 1]]) << 8;
        const uint64_t cell = sy / 4 * kCellsX + (spot - sy * kSpotsX) / 4;
        moving_count = MoveSpots(top, bottom, spot, cell, moving, moving_count);
      }
    }
  } else if (fast) {
    // The same codes as below, 64 pixels at a time from the entries' tables.
    const flash::CodeTables* tables = &step_tables;
    if (!step.dac_changed) {
      tables = &PairTables();
    } else {
      if (video_changed) {
        flash::BuildCodeTables(SamplesOf(entries), SamplesOf(step.entries), step.entry_codes,
                               &step_tables);
      } else {
        // Every pixel keeps its index and takes its entry's code: the other tables go unread.
        step_tables.t[flash::CodeTables::kNowFlags] = step.entry_codes;
      }
    }
    std::array<uint8_t, std::size_t{2} * kScreenWidth> codes{};
    for (int sy = 0; sy < kSpotsY; ++sy) {
      const std::size_t row = static_cast<std::size_t>(sy) * 2 * kScreenWidth;
      if (!entry_moves && std::memcmp(new_video + row, was_video + row, codes.size()) == 0) {
        continue;
      }
      flash::PixelCodes(*tables, was_video + row, new_video + row, codes.size(), codes.data());
      if (fast_spots) {
        flash::MoveSpotRow(codes.data(), sy, &spot_step);
        continue;
      }
      for (int x = 0; x < kScreenWidth; x += 8) {
        uint64_t top = 0;
        uint64_t bottom = 0;
        std::memcpy(&top, codes.data() + x, 8);
        std::memcpy(&bottom, codes.data() + kScreenWidth + x, 8);
        move_group(sy, x, top, bottom);
      }
    }
  } else if (!step.dac_changed) {
    // The DAC is unchanged: a pixel that kept its index has no transition, and its pair
    // (index, index) says so.
    const uint8_t* const pairs_table = Pairs().data();
    scan([pairs_table](uint8_t was, uint8_t now) { return pairs_table[was * 256 + now]; });
  } else {
    scan([&](uint8_t was, uint8_t now) {
      return now == was ? step.entry_codes[now]
                        : StepCode(entries[was].sample, step.entries[now].sample);
    });
  }
  // The moving spots, a channel at a time and without a branch: a transition that opposes the
  // spot's open one closes it, and any other opens one here.
  uint64_t channels_moving = 0;
  for (std::size_t i = 0; i < moving_count; ++i) channels_moving |= moving[i];
  if (keep_undo) {
    uint32_t* const undo = step.undo.data();
    for (std::size_t i = 0; i < moving_count; ++i) {
      const auto spot = static_cast<std::size_t>(moving[i] >> 20);
      undo[i] = static_cast<uint32_t>(fields[0][spot]) | static_cast<uint32_t>(fields[1][spot])
                                                             << 16;
    }
    step.undo_count = moving_count;
  }
  const auto now_serial = static_cast<uint32_t>((serial + 1) & kSerialMask);
  for (std::size_t c = 0; c < kChannels; ++c) {
    step.closing_count[c] = fast_spots ? spot_step.closing_count[c] : 0;
    if ((channels_moving >> (16 + Shift(c)) & 3u) == 0) continue;  // none moves in it
    uint16_t* const spot_fields = fields[c].data();
    const uint8_t* const open_of = slots[c].data();
    uint32_t* const closing = step.closing[c].data();
    std::size_t closing_count = 0;
    uint64_t lanes = 0;
    uint32_t lanes_cell = 0;
    for (std::size_t i = 0; i < moving_count; ++i) {
      const uint64_t m = moving[i];
      const auto spot = static_cast<std::size_t>(m >> 20);
      const uint32_t bits = static_cast<uint32_t>(m >> (16 + Shift(c))) & 3u;
      const uint32_t credit = static_cast<uint32_t>(m >> (10 + 3 * c)) & 7u;
      const auto cell = static_cast<uint32_t>(m) & 1023u;
      const uint32_t field = spot_fields[spot];
      const uint32_t slot = field & (kSlots - 1);
      const uint32_t open = open_of[slot];
      const uint32_t closes = static_cast<uint32_t>(bits != 0) &
                              static_cast<uint32_t>((field & kDirBits) + bits == 3) &
                              static_cast<uint32_t>(open != kNotOpen);
      closing[closing_count] = slot << 13 | credit << 10 | cell;
      closing_count += closes & static_cast<uint32_t>(open == kOpenGeneral);
      const uint32_t cleared = 0u - closes;
      const uint32_t moved = 0u - static_cast<uint32_t>(bits != 0);
      spot_fields[spot] =
          static_cast<uint16_t>(~cleared & ((moved & (now_serial << 2 | bits)) | (~moved & field)));
      if (cell != lanes_cell) {
        step.opened_lanes[lanes_cell] += lanes;
        lanes = 0;
        lanes_cell = cell;
      }
      // The pixels opening, in the lane of the channel and direction (none when it closes).
      const uint32_t opens = bits & ~cleared;
      lanes += static_cast<uint64_t>(credit & (0u - static_cast<uint32_t>(opens != 0)))
               << (16 * (2 * c + (opens >> 1)));
    }
    step.opened_lanes[lanes_cell] += lanes;
    step.closing_count[c] = closing_count;
  }

  for (std::size_t cell = 0; cell < kCells && !fast_spots; ++cell) {
    const uint64_t lanes = step.opened_lanes[cell];
    for (std::size_t lane = 0; lane < 4; ++lane) {
      opened[lane / 2][lane % 2][cell] = static_cast<uint16_t>(lanes >> (16 * lane));
    }
  }
  for (std::size_t c = 0; c < kChannels; ++c) {
    for (std::size_t d = 0; d < 2; ++d) {
      step.general_opening[c][d] = CoversQuarterField(opened[c][d]);
    }
    // The pixels closing each opening, where they are many enough to cover a quarter field.
    const std::size_t n = step.closing_count[c];
    if (n * 4 < static_cast<std::size_t>(kQuarterField)) continue;
    const std::vector<uint32_t>& closing = step.closing[c];
    std::fill(slot_counts.begin(), slot_counts.end(), 0);
    for (std::size_t i = 0; i < n; ++i) slot_counts[closing[i] >> 13] += closing[i] >> 10 & 7u;
    // Those of the openings with enough of them, in one pass: row 0 takes the others.
    std::fill(candidate_of.begin(), candidate_of.end(), 0);
    std::vector<uint32_t> candidates;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      if (slot_counts[slot] < static_cast<uint32_t>(kQuarterField)) continue;
      candidates.push_back(slot);
      candidate_of[slot] = static_cast<uint16_t>(candidates.size());
    }
    if (candidates.empty()) continue;
    std::vector<CellCounts> candidate_cells(candidates.size() + 1);
    for (std::size_t i = 0; i < n; ++i) {
      uint16_t& cell = candidate_cells[candidate_of[closing[i] >> 13]][closing[i] & 1023u];
      cell = static_cast<uint16_t>(cell + (closing[i] >> 10 & 7u));
    }
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const uint32_t slot = candidates[k];
      const CellCounts& cells = candidate_cells[k + 1];
      if (!CoversQuarterField(cells)) continue;
      const int64_t first = frames[slot >> 2].tick;
      if (step.flashed[c].empty() || first < step.first_tick[c]) step.first_tick[c] = first;
      step.flashed[c].push_back(slot);
    }
  }
}

void FlashState::Commit(const uint8_t* new_video, const uint8_t* new_dac) {
  ++serial;
  tick = step_tick;
  step.undo_count = 0;
  step.spot_step.undo_count = 0;
  if (!started) {
    std::memcpy(video.data(), new_video, video.size());
    std::memcpy(dac.data(), new_dac, dac.size());
    for (std::size_t e = 0; e < 256; ++e) entries[e] = FirstEntry(SampleOf(new_dac + e * 3));
    started = true;
  }
  FrameInfo& frame = frames[serial % kFrameRing];
  frame = FrameInfo{serial, tick, step.general_opening, {}};
  if (serial % kSweepEvery == 0) {
    // Forget openings older than kSweepEvery scan-outs.
    const auto now_serial = static_cast<uint32_t>(serial & kSerialMask);
    for (std::vector<uint16_t>& channel_fields : fields) {
      for (uint16_t& field : channel_fields) {
        const uint32_t age = (now_serial - (field >> 2u)) & kSerialMask;
        if (age >= kSweepEvery) field = 0;
      }
    }
  }
  if (!step.changed) return;

  for (std::size_t c = 0; c < kChannels; ++c) {
    FlashChannel& ch = channels[c];
    if (step.Opens(c)) ch.openings.push_back(tick);
    if (step.flashed[c].empty()) continue;
    for (const uint32_t slot : step.flashed[c]) {
      frames[slot >> 2].flashed[c][(slot & kDirBits) - 1] = true;
    }
    if (!ch.flashes.empty() && ch.flashes.back().serial + 1 == serial) {
      Flash& f = ch.flashes.back();  // flashes ending in consecutive scan-outs are one
      f.first_tick = std::min(f.first_tick, step.first_tick[c]);
      f.second_tick = tick;
      f.serial = serial;
    } else {
      ch.flashes.push_back(Flash{step.first_tick[c], tick, serial});
    }
  }

  if (step.dac_changed) {
    entries = step.entries;
    std::memcpy(dac.data(), new_dac, dac.size());
    pairs_valid = false;
    pair_tables_valid = false;
  }
  if (step.video_changed) {
    std::memcpy(video.data(), new_video, video.size());
    entry_spots_valid = false;
  }
  if (!keep_history) Prune();
}

// Forgets what is more than two seconds old, for a filter that plays for hours.
void FlashState::Prune() {
  for (FlashChannel& ch : channels) {
    if (ch.flashes.size() > 64) {
      const auto old = std::find_if(ch.flashes.begin(), ch.flashes.end(), [&](const Flash& f) {
        return f.second_tick > tick - 2 * kSecond;
      });
      ch.flashes.erase(ch.flashes.begin(), old);
    }
    if (ch.openings.size() > 256) {
      const auto old = std::find_if(ch.openings.begin(), ch.openings.end(),
                                    [&](int64_t t) { return t > tick - 2 * kSecond; });
      ch.openings.erase(ch.openings.begin(), old);
    }
  }
}

std::vector<FlashStretch> FlashState::Stretches() const {
  struct Span {
    int64_t start = 0;
    int64_t end = 0;
  };
  // Every second, starting at a flash, that holds too many; those that overlap or lie less
  // than a second apart make one stretch.
  std::vector<Span> hazards;
  for (const FlashChannel& ch : channels) {
    for (const Flash& f : ch.flashes) {
      int64_t end = f.second_tick;
      if (FlashesInSecond(ch.flashes, f.first_tick, &end) > kMaxFlashes) {
        hazards.push_back({f.first_tick, end});
      }
    }
  }
  std::sort(hazards.begin(), hazards.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> spans;
  for (const Span& h : hazards) {
    if (!spans.empty() && h.start < spans.back().end + kSecond) {
      spans.back().end = std::max(spans.back().end, h.end);
    } else {
      spans.push_back(h);
    }
  }

  std::vector<FlashStretch> stretches;
  for (const Span& span : spans) {
    FlashStretch st;
    st.start_tick = span.start;
    // The screen shows the flashing until the next general change, when that comes soon.
    st.end_tick = span.end;
    int64_t next = span.end + kSecond;
    for (const FlashChannel& ch : channels) {
      const auto o = std::upper_bound(ch.openings.begin(), ch.openings.end(), span.end);
      if (o != ch.openings.end() && *o < next) next = *o;
    }
    if (next < span.end + kSecond) st.end_tick = next;
    for (std::size_t c = 0; c < kChannels; ++c) {
      int peak = 0;
      int count = 0;
      int64_t taken = span.start - 1;  // flashes within it that share no transition
      for (const Flash& f : channels[c].flashes) {
        if (f.first_tick < span.start || f.second_tick > span.end) continue;
        if (f.first_tick > taken) {
          ++count;
          taken = f.second_tick;
        }
        int64_t end = f.second_tick;
        peak = std::max(peak, FlashesInSecond(channels[c].flashes, f.first_tick, &end));
      }
      (c == kGeneral ? st.general_peak : st.red_peak) = peak;
      (c == kGeneral ? st.general_flashes : st.red_flashes) = count;
    }
    stretches.push_back(st);
  }
  return stretches;
}

FlashAnalyser::FlashAnalyser() : state_(std::make_unique<FlashState>()) {}
FlashAnalyser::~FlashAnalyser() = default;

void FlashAnalyser::Add(const uint8_t* video, const uint8_t* dac, int64_t tick) {
  state_->Add(video, dac, tick);
}

std::vector<FlashStretch> FlashAnalyser::Stretches() const {
  return state_->Stretches();
}

namespace {

uint64_t HashBytes(const uint8_t* bytes, std::size_t size) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::array<uint64_t, 4> lanes = {1, 2, 3, 4};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (std::size_t k = 0; k < 4; ++k) {
      uint64_t w = 0;
      std::memcpy(&w, bytes + i + k * 8, 8);
      lanes[k] = (lanes[k] ^ w) * kMul;
      lanes[k] ^= lanes[k] >> 29;
    }
  }
  uint64_t h = size;
  for (; i < size; ++i) h = (h ^ bytes[i]) * kMul;
  for (const uint64_t lane : lanes) h = (h ^ lane) * kMul;
  return h ^ (h >> 31);
}

// Whether an entry may take `s` without a transition and within half of one of the sample
// it showed last.
bool Calm(const Entry& entry, const Sample& s) {
  Entry next = entry;
  if (Follow(next, s) != 0) return false;
  return std::abs(s.lum - entry.sample.lum) <= kLumStep / 2 &&
         std::abs(s.red - entry.sample.red) <= kRedStep / 2;
}

// The colour k 64ths of the way from `from` to `to`, rounded toward `from`.
std::array<uint8_t, 3> Blend(const uint8_t* from, const uint8_t* to, int k) {
  std::array<uint8_t, 3> c{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int f = from[i] & 63;
    const int t = to[i] & 63;
    c[i] = static_cast<uint8_t>(f + (t - f) * k / 64);
  }
  return c;
}

// A picture the filter held back: its frame buffer and DAC, by hash, and when.
struct HeldPicture {
  int64_t tick = 0;
  uint64_t video_hash = 0;
  uint64_t dac_hash = 0;
};

}  // namespace

// The filter's own part: what it presented and that seen as a show, the pictures it held back
// in the last second, and the last of them.
struct GentleState {
  Scanout frame;
  FlashState shown;
  std::deque<HeldPicture> held;
  Scanout held_input;
  int64_t held_since = -1;  // the tick of that, -1 for none

  // Presents the last presented scan-out again, or (when only the DAC changed from it) that
  // with each entry `codes` names as making a transition moved as far toward its colour in
  // `dac` as keeps it calm; and remembers the picture held back. Returns whether what it
  // presents differs from the scan-out.
  bool HoldBack(const uint8_t* video, const uint8_t* dac, int64_t tick,
                const std::array<uint8_t, 256>& codes, const HeldPicture& picture) {
    held.push_back(picture);
    std::memcpy(held_input.video.data(), video, kScreenBytes);
    std::memcpy(held_input.dac.data(), dac, held_input.dac.size());
    held_since = tick;
    if (std::memcmp(video, frame.video.data(), kScreenBytes) == 0) {
      std::array<uint8_t, 768> blended{};
      std::memcpy(blended.data(), dac, blended.size());
      for (std::size_t e = 0; e < 256; ++e) {
        if (codes[e] == 0) continue;
        const uint8_t* from = frame.dac.data() + e * 3;
        const uint8_t* to = dac + e * 3;
        int calm = 0;
        int restless = 64;
        while (restless - calm > 1) {
          const int k = (calm + restless) / 2;
          const std::array<uint8_t, 3> c = Blend(from, to, k);
          (Calm(shown.entries[e], SampleOf(c.data())) ? calm : restless) = k;
        }
        std::array<uint8_t, 3> c = Blend(from, to, calm);
        if (!Calm(shown.entries[e], SampleOf(c.data()))) c = Blend(from, to, 0);
        std::memcpy(blended.data() + e * 3, c.data(), 3);
      }
      frame.dac = blended;
    }
    shown.Add(frame.video.data(), frame.dac.data(), tick);
    return std::memcmp(video, frame.video.data(), kScreenBytes) != 0 ||
           std::memcmp(dac, frame.dac.data(), frame.dac.size()) != 0;
  }
  bool Repeats(const HeldPicture& picture) const {
    return std::any_of(held.begin(), held.end(), [&](const HeldPicture& h) {
      return h.video_hash == picture.video_hash && h.dac_hash == picture.dac_hash;
    });
  }
};

GentleFilter::GentleFilter() : state_(std::make_unique<GentleState>()) {
  state_->shown.keep_history = false;
  state_->shown.keep_undo = true;
}
GentleFilter::~GentleFilter() = default;

const Scanout& GentleFilter::Present(const uint8_t* video, const uint8_t* dac, int64_t tick) {
  GentleState& g = *state_;
  FlashState& s = g.shown;
  Scanout& frame = g.frame;
  const bool was_held = held_;
  held_ = false;
  if (!s.started) {
    std::memcpy(frame.video.data(), video, kScreenBytes);
    std::memcpy(frame.dac.data(), dac, frame.dac.size());
    s.Add(video, dac, tick);
    return frame;
  }
  while (!g.held.empty() && tick - g.held.front().tick >= kSecond) g.held.pop_front();

  // A held picture that stays (a strobe's white lasts a few scan-outs) stays held for as long
  // as holding it back counts.
  if (was_held && g.held_since >= 0 && tick - g.held_since < kSecond &&
      std::memcmp(video, g.held_input.video.data(), kScreenBytes) == 0 &&
      std::memcmp(dac, g.held_input.dac.data(), frame.dac.size()) == 0) {
    s.Add(frame.video.data(), frame.dac.data(), tick);
    held_ = true;
    return frame;
  }

  // A picture that repeats one held back within the second is held back again, so that
  // flashing stays calm once it has been calmed; when only the DAC changed, without being
  // evaluated.
  HeldPicture picture{tick, 0, 0};
  const bool seen_before = !g.held.empty();
  if (seen_before) {
    picture.video_hash = HashBytes(video, kScreenBytes);
    picture.dac_hash = HashBytes(dac, frame.dac.size());
    if (g.Repeats(picture) && std::memcmp(video, frame.video.data(), kScreenBytes) == 0) {
      std::array<uint8_t, 256> codes{};
      for (std::size_t e = 0; e < 256; ++e) {
        Entry next = s.entries[e];
        codes[e] = Follow(next, SampleOf(dac + e * 3));
      }
      held_ = g.HoldBack(video, dac, tick, codes, picture);
      return frame;
    }
  }

  // Every flash brightens once, so holding back each general transition that brightens while
  // the last second holds three flashes keeps any second to three: the fourth of four would
  // brighten after the other three had ended within it. A red flash has a transition that
  // does not darken (of two that change the luminance, one brightens): those are held back
  // while the last second holds three red flashes, and the screen so stays with the darker
  // of the two states, the picture under a strobe. Should a fourth flash still come (red
  // flashes whose changes both come with darkening elsewhere), it is held back where it
  // would end.
  s.Evaluate(video, dac, tick);
  const FlashStep& step = s.step;
  const bool brightens = s.Turns(kUp);
  const bool darkens = s.Turns(kDown);
  const bool red_turns = step.Opens(1) || !step.flashed[1].empty();
  bool hold = seen_before && g.Repeats(picture);
  hold = hold || (brightens && s.channels[kGeneral].RecentFlashes(tick - kSecond) >= kMaxFlashes);
  hold =
      hold || (red_turns && !darkens && s.channels[1].RecentFlashes(tick - kSecond) >= kMaxFlashes);
  for (std::size_t c = 0; c < kChannels; ++c) {
    hold = hold || (s.NewFlash(c) &&
                    s.channels[c].RecentFlashes(tick - kSecond, &step.first_tick[c]) > kMaxFlashes);
  }
  if (!hold) {
    s.Commit(video, dac);
    if (step.changed) {
      std::memcpy(frame.video.data(), video, kScreenBytes);
      std::memcpy(frame.dac.data(), dac, frame.dac.size());
    }
    return frame;
  }
  s.Undo();
  if (!seen_before) {
    picture.video_hash = HashBytes(video, kScreenBytes);
    picture.dac_hash = HashBytes(dac, frame.dac.size());
  }
  const std::array<uint8_t, 256> codes = step.entry_codes;
  held_ = g.HoldBack(video, dac, tick, codes, picture);
  return frame;
}

}  // namespace sav
