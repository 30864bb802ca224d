/*
 * Finds the parts of a module in its raw bytes: the header's counts give the table offsets, the
 * tables give instrument and pattern offsets, and those lead to sample ranges and pattern lengths.
 * Only HasS3mSignature checks the size, so the other functions depend on their callers for bounds.
 */
#include "formats/s3m_file.h"

#include <cstring>

namespace sav {

namespace {

uint32_t Read16(std::span<const uint8_t> f, std::size_t at) {
  return static_cast<uint32_t>(f[at] | f[at + 1] << 8);
}

uint32_t Read32(std::span<const uint8_t> f, std::size_t at) {
  return Read16(f, at) | Read16(f, at + 2) << 16;
}

}  // namespace

bool HasS3mSignature(std::span<const uint8_t> f) {
  // The size is tested first, so a file under 48 bytes is never compared.
  return f.size() >= kS3mSignatureAt + kS3mSignatureSize &&
         std::memcmp(f.data() + kS3mSignatureAt, kS3mSignature, kS3mSignatureSize) == 0;
}

S3mHeader ReadS3mHeader(std::span<const uint8_t> f) {
  S3mHeader h;
  h.orders = Read16(f, kS3mOrderCountAt);
  h.instruments = Read16(f, kS3mInstrumentCountAt);
  h.patterns = Read16(f, kS3mPatternCountAt);
  // Each table starts where the previous one ends: 10 orders, 4 instruments and 3 patterns put the
  // pointers at 106 and 114 and the end at 120, or 152 with a pan table.
  h.instrument_pointers_at = h.order_list_at + h.orders;
  h.pattern_pointers_at = h.instrument_pointers_at + kS3mPointerSize * h.instruments;
  h.tables_end = h.pattern_pointers_at + kS3mPointerSize * h.patterns +
                 (f[kS3mDefaultPanAt] == kS3mPanTableFollows ? kS3mPanTableSize : 0);
  return h;
}

std::size_t S3mInstrumentAt(std::span<const uint8_t> f, const S3mHeader& h, std::size_t i) {
  return Read16(f, h.instrument_pointers_at + kS3mPointerSize * i) * kS3mParagraph;
}

std::size_t S3mPatternAt(std::span<const uint8_t> f, const S3mHeader& h, std::size_t i) {
  return Read16(f, h.pattern_pointers_at + kS3mPointerSize * i) * kS3mParagraph;
}

std::size_t S3mPatternLength(std::span<const uint8_t> f, std::size_t at) {
  return Read16(f, at);
}

S3mSampleData S3mSampleDataRange(std::span<const uint8_t> f, std::size_t at) {
  if (f[at + kS3mInstrumentTypeAt] != kS3mSampled) return {};
  const uint8_t flags = f[at + kS3mSampleFlagsAt];
  S3mSampleData data;
  data.begin =
      (uint64_t{f[at + kS3mSampleDataHighAt]} << 16 | Read16(f, at + kS3mSampleDataLowAt)) *
      kS3mParagraph;
  // Widened to 64 bits before multiplying, as a 32-bit length times four can need 34 bits. The
  // range may run past the file's end.
  data.size = uint64_t{Read32(f, at + kS3mSampleLengthAt)} * ((flags & kS3mSample16Bit) ? 2 : 1) *
              ((flags & kS3mSampleStereo) ? 2 : 1);
  return data;
}

}  // namespace sav
