#include "host/flash_codes.h"

#include <algorithm>
#include <cmath>

#include "host/scanout.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sav::flash {
namespace {

constexpr double kUnit = 65535.0;

const std::array<double, 64>& LinearLevels() {
  static const std::array<double, 64> levels = [] {
    std::array<double, 64> l{};
    for (std::size_t v = 0; v < l.size(); ++v) {
      const double s = ExpandDac(static_cast<uint8_t>(v)) / 255.0;
      l[v] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    return l;
  }();
  return levels;
}

uint16_t Units(double v) {
  return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * kUnit));
}

// 256 values, ranked: `distinct` becomes their distinct values in ascending order (`count` of
// them) and `ranks` each one's place among those.
void Rank(const std::array<uint16_t, 256>& values, std::array<uint16_t, 256>* distinct,
          std::size_t* count, std::array<uint8_t, 256>* ranks) {
  std::array<uint32_t, 256> keys{};  // value << 8 | entry
  for (std::size_t e = 0; e < 256; ++e) keys[e] = static_cast<uint32_t>(values[e] << 8 | e);
  std::sort(keys.begin(), keys.end());
  std::size_t n = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    const auto v = static_cast<uint16_t>(keys[i] >> 8);
    if (n == 0 || (*distinct)[n - 1] != v) (*distinct)[n++] = v;
    (*ranks)[keys[i] & 255u] = static_cast<uint8_t>(n - 1);
  }
  *count = n;
}

// How many of the first `count` of `distinct` lie below `v`, and how many at or below.
std::size_t Below(const std::array<uint16_t, 256>& distinct, std::size_t count, int v) {
  const auto end = distinct.begin() + static_cast<std::ptrdiff_t>(count);
  return static_cast<std::size_t>(
      std::lower_bound(distinct.begin(), end, v, [](uint16_t a, int b) { return a < b; }) -
      distinct.begin());
}
std::size_t AtOrBelow(const std::array<uint16_t, 256>& distinct, std::size_t count, int v) {
  const auto end = distinct.begin() + static_cast<std::ptrdiff_t>(count);
  return static_cast<std::size_t>(
      std::upper_bound(distinct.begin(), end, v, [](int a, uint16_t b) { return a < b; }) -
      distinct.begin());
}

bool portable_scan = false;  // as UsePortableScan sets it

// What the vector unit does, a pixel at a time.
void PixelCodesPortable(const CodeTables& tables, const uint8_t* was, const uint8_t* now,
                        std::size_t count, uint8_t* codes) {
  const auto& t = tables.t;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t w = was[i];
    const uint8_t n = now[i];
    const uint8_t can = t[CodeTables::kWasFlags][w];
    const uint8_t flags = t[CodeTables::kNowFlags][n];
    if (w == n) {
      codes[i] = flags & 15u;
      continue;
    }
    const uint8_t lum = t[CodeTables::kLumRank][n];
    const uint8_t red = t[CodeTables::kRedRank][n];
    const bool saturated = ((can | flags) & CodeTables::kSaturatedFlag) != 0;
    uint8_t code = 0;
    if ((can & kUp) != 0 && lum >= t[CodeTables::kUpFrom][w]) code |= kUp;
    if ((can & kDown) != 0 && (flags & CodeTables::kDarkFlag) != 0 &&
        lum <= t[CodeTables::kDownFrom][w]) {
      code |= kDown;
    }
    if (saturated && (can & kRedUp) != 0 && red >= t[CodeTables::kRedUpFrom][w]) code |= kRedUp;
    if (saturated && (can & kRedDown) != 0 && red <= t[CodeTables::kRedDownFrom][w]) {
      code |= kRedDown;
    }
    codes[i] = code;
  }
}

}  // namespace

Sample SampleOf(const uint8_t* rgb) {
  const std::array<double, 64>& lin = LinearLevels();
  const double r = lin[rgb[0] & 63u], g = lin[rgb[1] & 63u], b = lin[rgb[2] & 63u];
  Sample s;
  s.lum = Units(0.2126 * r + 0.7152 * g + 0.0722 * b);
  s.red = Units(r - g - b);
  const double sum = r + g + b;
  s.saturated = sum > 0 && r >= 0.8 * sum;
  return s;
}

void BuildCodeTables(const std::array<Sample, 256>& from, const std::array<Sample, 256>& to,
                     const std::array<uint8_t, 256>& entry_codes, CodeTables* tables) {
  auto& t = tables->t;
  std::array<uint16_t, 256> values{};
  std::array<uint16_t, 256> lums{};
  std::array<uint16_t, 256> reds{};
  std::size_t lum_count = 0;
  std::size_t red_count = 0;
  for (std::size_t e = 0; e < 256; ++e) values[e] = to[e].lum;
  Rank(values, &lums, &lum_count, &t[CodeTables::kLumRank]);
  for (std::size_t e = 0; e < 256; ++e) values[e] = to[e].red;
  Rank(values, &reds, &red_count, &t[CodeTables::kRedRank]);
  for (std::size_t e = 0; e < 256; ++e) {
    t[CodeTables::kNowFlags][e] = static_cast<uint8_t>(
        (entry_codes[e] & 15u) | (to[e].saturated ? CodeTables::kSaturatedFlag : 0) |
        (to[e].lum < kDarkLimit ? CodeTables::kDarkFlag : 0));
  }
  for (std::size_t e = 0; e < 256; ++e) {
    const Sample& f = from[e];
    uint8_t can = f.saturated ? CodeTables::kSaturatedFlag : 0;
    // A step up reaches a luminance of f.lum + kLumStep or more: the ranks from the first such.
    const std::size_t up = Below(lums, lum_count, f.lum + kLumStep);
    if (f.lum < kDarkLimit && up < lum_count) can |= kUp;
    // A step down reaches f.lum - kLumStep or less: the ranks up to the last such.
    const std::size_t down = AtOrBelow(lums, lum_count, f.lum - kLumStep);
    if (down > 0) can |= kDown;
    const std::size_t red_up = Below(reds, red_count, f.red + kRedStep);
    if (red_up < red_count) can |= kRedUp;
    const std::size_t red_down = AtOrBelow(reds, red_count, f.red - kRedStep);
    if (red_down > 0) can |= kRedDown;
    t[CodeTables::kUpFrom][e] = static_cast<uint8_t>(up);
    t[CodeTables::kDownFrom][e] = static_cast<uint8_t>(down - (down > 0 ? 1 : 0));
    t[CodeTables::kRedUpFrom][e] = static_cast<uint8_t>(red_up);
    t[CodeTables::kRedDownFrom][e] = static_cast<uint8_t>(red_down - (red_down > 0 ? 1 : 0));
    t[CodeTables::kWasFlags][e] = can;
  }
}

#if defined(__x86_64__)
// GCC 12 takes the self-initialised "undefined" vectors of its own AVX-512 intrinsics for
// uninitialised reads once they are inlined into functions of another target.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace {

#define SAV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

// Table `table` looked up by 64 indices: the low and the high half of it by the low seven
// bits, the index's top bit (`high`) choosing between them.
SAV_AVX512 __m512i Look(const CodeTables& tables, std::size_t table, __m512i index,
                        __mmask64 high) {
  const uint8_t* t = tables.t[table].data();
  const __m512i low_half =
      _mm512_permutex2var_epi8(_mm512_load_si512(t), index, _mm512_load_si512(t + 64));
  const __m512i high_half =
      _mm512_permutex2var_epi8(_mm512_load_si512(t + 128), index, _mm512_load_si512(t + 192));
  return _mm512_mask_blend_epi8(high, low_half, high_half);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void PixelCodesAvx512(
    const CodeTables& tables, const uint8_t* was, const uint8_t* now, std::size_t count,
    uint8_t* codes) {
  const __m512i up_bit = _mm512_set1_epi8(kUp);
  const __m512i down_bit = _mm512_set1_epi8(kDown);
  const __m512i red_up_bit = _mm512_set1_epi8(kRedUp);
  const __m512i red_down_bit = _mm512_set1_epi8(kRedDown);
  const __m512i saturated = _mm512_set1_epi8(CodeTables::kSaturatedFlag);
  const __m512i dark = _mm512_set1_epi8(CodeTables::kDarkFlag);
  const __m512i code_bits = _mm512_set1_epi8(15);
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i w = _mm512_loadu_si512(was + i);
    const __m512i n = _mm512_loadu_si512(now + i);
    const __mmask64 w_high = _mm512_movepi8_mask(w);
    const __mmask64 n_high = _mm512_movepi8_mask(n);
    const __m512i lum_rank = Look(tables, CodeTables::kLumRank, n, n_high);
    const __m512i now_flags = Look(tables, CodeTables::kNowFlags, n, n_high);
    const __m512i was_flags = Look(tables, CodeTables::kWasFlags, w, w_high);
    const __mmask64 up =
        _mm512_mask_cmpge_epu8_mask(_mm512_test_epi8_mask(was_flags, up_bit), lum_rank,
                                    Look(tables, CodeTables::kUpFrom, w, w_high));
    const __mmask64 down = _mm512_mask_cmple_epu8_mask(
        _mm512_test_epi8_mask(was_flags, down_bit) & _mm512_test_epi8_mask(now_flags, dark),
        lum_rank, Look(tables, CodeTables::kDownFrom, w, w_high));
    __m512i code =
        _mm512_or_si512(_mm512_maskz_mov_epi8(up, up_bit), _mm512_maskz_mov_epi8(down, down_bit));
    // Redness, where a pixel was or is a saturated red (most pixels of most pictures are not).
    const __mmask64 red = _mm512_test_epi8_mask(_mm512_or_si512(was_flags, now_flags), saturated);
    if (red != 0) {
      const __m512i red_rank = Look(tables, CodeTables::kRedRank, n, n_high);
      const __mmask64 red_up =
          _mm512_mask_cmpge_epu8_mask(red & _mm512_test_epi8_mask(was_flags, red_up_bit), red_rank,
                                      Look(tables, CodeTables::kRedUpFrom, w, w_high));
      const __mmask64 red_down =
          _mm512_mask_cmple_epu8_mask(red & _mm512_test_epi8_mask(was_flags, red_down_bit),
                                      red_rank, Look(tables, CodeTables::kRedDownFrom, w, w_high));
      code = _mm512_or_si512(code, _mm512_or_si512(_mm512_maskz_mov_epi8(red_up, red_up_bit),
                                                   _mm512_maskz_mov_epi8(red_down, red_down_bit)));
    }
    // A pixel that keeps its index takes its entry's code.
    code = _mm512_mask_mov_epi8(code, _mm512_cmpeq_epi8_mask(w, n),
                                _mm512_and_si512(now_flags, code_bits));
    _mm512_storeu_si512(codes + i, code);
  }
  if (i < count) PixelCodesPortable(tables, was + i, now + i, count - i, codes + i);
}

// The pixels of 32 spots that have the bit of their code within `channel` (a, b, c and d their
// four pixels' codes): the sum of the pixels' codes masked by that one bit, shifted down by it.
// Where the spot's code has no bit within `channel` it comes to 0, and goes unread.
SAV_AVX512 __m512i PixelsWith(__m512i code, __m512i a, __m512i b, __m512i c, __m512i d,
                              int channel) {
  const __m512i bit =
      _mm512_and_si512(code, _mm512_set1_epi16(static_cast<int16_t>(3 << (2 * channel))));
  const __m512i sum =
      _mm512_add_epi16(_mm512_add_epi16(_mm512_and_si512(a, bit), _mm512_and_si512(b, bit)),
                       _mm512_add_epi16(_mm512_and_si512(c, bit), _mm512_and_si512(d, bit)));
  // bit >> (2 * channel) is 1 or 2: shift by 2 * channel and once more for 2.
  const __m512i shift =
      _mm512_add_epi16(_mm512_set1_epi16(static_cast<int16_t>(2 * channel)),
                       _mm512_srli_epi16(_mm512_srl_epi16(bit, _mm_cvtsi32_si128(2 * channel)), 1));
  return _mm512_srlv_epi16(sum, shift);
}

// Appends the closing entries of 16 spots (32-bit lanes) that `take` names.
SAV_AVX512 std::size_t AppendClosing(__m256i slot, __m256i pixels, __m256i cell, __mmask16 take,
                                     uint32_t* closing, std::size_t count) {
  const __m512i entry =
      _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(_mm512_cvtepu16_epi32(slot), 13),
                                      _mm512_slli_epi32(_mm512_cvtepu16_epi32(pixels), 10)),
                      _mm512_cvtepu16_epi32(cell));
  _mm512_storeu_si512(closing + count, _mm512_maskz_compress_epi32(take, entry));
  return count + static_cast<std::size_t>(__builtin_popcount(take));
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt"))) void MoveSpotRowAvx512(
    const uint8_t* codes, int spot_row, SpotStep* step) {
  alignas(64) static constexpr std::array<uint16_t, 32> kQuarterOfLane = {
      0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
      4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7};
  const __m512i byte = _mm512_set1_epi16(0xFF);
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i three = _mm512_set1_epi16(3);
  const __m512i five = _mm512_set1_epi16(5);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i serial = _mm512_set1_epi16(static_cast<int16_t>(step->serial));
  const __m512i serial_mask = _mm512_set1_epi16(0x3FFF);
  const __m512i open_ages = _mm512_set1_epi16(static_cast<int16_t>(step->open_ages));
  const __m512i opened_now =
      _mm512_set1_epi16(static_cast<int16_t>(((step->serial + 1) & 0x3FFFu) << 2));
  const __m512i slot_bits = _mm512_set1_epi16(0xFFF);
  const int cell_row = spot_row / 4 * 40;
  for (std::size_t v = 0; v < 5; ++v) {
    const __m512i top = _mm512_loadu_si512(codes + 64 * v);
    const __m512i bottom = _mm512_loadu_si512(codes + 320 + 64 * v);
    // A spot's pixels, a 16-bit lane per spot; a spot's code has a bit where at least two of
    // its pixels have it and fewer than two the opposite one.
    const __m512i a = _mm512_and_si512(top, byte);
    const __m512i b = _mm512_srli_epi16(top, 8);
    const __m512i c = _mm512_and_si512(bottom, byte);
    const __m512i d = _mm512_srli_epi16(bottom, 8);
    const __m512i cd = _mm512_or_si512(c, d);
    const __m512i two = _mm512_or_si512(
        _mm512_or_si512(_mm512_and_si512(a, _mm512_or_si512(b, cd)), _mm512_and_si512(b, cd)),
        _mm512_and_si512(c, d));
    const __m512i opposite = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(two, five), 1),
                                             _mm512_and_si512(_mm512_srli_epi16(two, 1), five));
    const __m512i code = _mm512_andnot_si512(opposite, two);
    if (_mm512_test_epi16_mask(code, code) == 0) continue;
    const std::size_t first_cell = static_cast<std::size_t>(cell_row) + 8 * v;
    const __m512i cell = _mm512_add_epi16(_mm512_set1_epi16(static_cast<int16_t>(first_cell)),
                                          _mm512_load_si512(kQuarterOfLane.data()));
    const std::size_t first_spot = static_cast<std::size_t>(spot_row) * 160 + 32 * v;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const __m512i bits = _mm512_and_si512(
          _mm512_srl_epi16(code, _mm_cvtsi32_si128(static_cast<int>(2 * ch))), three);
      const __mmask32 moves = _mm512_test_epi16_mask(bits, bits);
      if (moves == 0) continue;
      // The pixels of the bit set in the channel (none is set in both directions).
      const __m512i pixels = PixelsWith(code, a, b, c, d, static_cast<int>(ch));
      const __m512i field = _mm512_loadu_si512(step->fields[ch] + first_spot);
      if (step->undo != nullptr) {
        uint16_t* undo = step->undo + step->undo_count * 33;
        undo[0] = static_cast<uint16_t>(first_spot | ch << 15);
        _mm512_storeu_si512(undo + 1, field);
        ++step->undo_count;
      }
      // A transition opposing the spot's open one, of the last second, closes it.
      const __m512i dir = _mm512_and_si512(field, three);
      const __m512i age =
          _mm512_and_si512(_mm512_sub_epi16(serial, _mm512_srli_epi16(field, 2)), serial_mask);
      const __mmask32 closes = _mm512_mask_cmplt_epu16_mask(
          _mm512_mask_cmpeq_epi16_mask(moves, _mm512_add_epi16(dir, bits), three), age, open_ages);
      if (closes != 0) {
        // Of those, the ones closing a general opening that has made no general flash.
        const uint16_t* general = step->general[ch].data();
        const __m512i flags =
            _mm512_permutex2var_epi16(_mm512_loadu_si512(general), _mm512_srli_epi16(age, 1),
                                      _mm512_loadu_si512(general + 32));
        const __m512i shift = _mm512_add_epi16(_mm512_slli_epi16(_mm512_and_si512(age, one), 1),
                                               _mm512_sub_epi16(dir, one));
        const __mmask32 take =
            _mm512_mask_test_epi16_mask(closes, _mm512_srlv_epi16(flags, shift), one);
        if (take != 0) {
          const __m512i slot = _mm512_and_si512(field, slot_bits);
          std::size_t count = step->closing_count[ch];
          count = AppendClosing(_mm512_castsi512_si256(slot), _mm512_castsi512_si256(pixels),
                                _mm512_castsi512_si256(cell), static_cast<__mmask16>(take),
                                step->closing[ch], count);
          count = AppendClosing(_mm512_extracti64x4_epi64(slot, 1),
                                _mm512_extracti64x4_epi64(pixels, 1),
                                _mm512_extracti64x4_epi64(cell, 1),
                                static_cast<__mmask16>(take >> 16), step->closing[ch], count);
          step->closing_count[ch] = count;
        }
      }
      // A moving spot that does not close opens a transition now.
      const __m512i after = _mm512_mask_mov_epi16(
          _mm512_mask_mov_epi16(field, moves, _mm512_or_si512(opened_now, bits)), closes, zero);
      _mm512_storeu_si512(step->fields[ch] + first_spot, after);
      const __mmask32 opens = moves & ~closes;
      for (std::size_t dn = 0; dn < 2; ++dn) {
        const __mmask32 way = _mm512_mask_cmpeq_epi16_mask(
            opens, bits, _mm512_set1_epi16(static_cast<int16_t>(dn + 1)));
        // The pixels of each four spots side by side, which lie in one cell.
        const __m512i per_cell = _mm512_sad_epu8(_mm512_maskz_mov_epi16(way, pixels), zero);
        uint16_t* cells = step->opened[ch][dn] + first_cell;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells),
                         _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells)),
                                       _mm512_cvtepi64_epi16(per_cell)));
      }
    }
  }
}

#undef SAV_AVX512

bool CpuHasFastCodes() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

bool HasFastCodes() {
#if defined(__x86_64__)
  return !portable_scan && CpuHasFastCodes();
#else
  return false;
#endif
}

void PixelCodes(const CodeTables& tables, const uint8_t* was, const uint8_t* now, std::size_t count,
                uint8_t* codes) {
#if defined(__x86_64__)
  if (CpuHasFastCodes()) {
    PixelCodesAvx512(tables, was, now, count, codes);
    return;
  }
#endif
  PixelCodesPortable(tables, was, now, count, codes);
}

void MoveSpotRow(const uint8_t* codes, int spot_row, SpotStep* step) {
#if defined(__x86_64__)
  MoveSpotRowAvx512(codes, spot_row, step);
#else
  (void)codes;
  (void)spot_row;
  (void)step;
#endif
}

void UsePortableScan(bool portable) {
  portable_scan = portable;
}

}  // namespace sav::flash
