// S3M (Scream Tracker 3 module) on disk. Every number is little-endian. A parapointer is a
// file offset in 16-byte paragraphs.
//
//   the header            96 bytes
//   the order list        one byte per order: a pattern, kS3mOrderMarker or kS3mOrderEnd
//   instrument pointers   16 bits each
//   pattern pointers      16 bits each
//   the pan table         32 bytes, when kS3mDefaultPanAt says kS3mPanTableFollows
//   instrument headers, packed patterns and sample data, anywhere the pointers say
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sav {

// The header's fields.
constexpr std::size_t kS3mHeaderSize = 96;
constexpr std::size_t kS3mTitleAt = 0;  // 28 bytes, zero-padded
constexpr std::size_t kS3mTitleSize = 28;
constexpr std::size_t kS3mEofMarkAt = 28;          // kS3mEofMark, which ends a DOS `type`
constexpr std::size_t kS3mTypeAt = 29;             // kS3mModuleType
constexpr std::size_t kS3mOrderCountAt = 32;       // 16 bits: the order list's length
constexpr std::size_t kS3mInstrumentCountAt = 34;  // 16 bits: instrument pointers
constexpr std::size_t kS3mPatternCountAt = 36;     // 16 bits: pattern pointers
constexpr std::size_t kS3mFlagsAt = 38;            // 16 bits: old tracker quirks
constexpr std::size_t kS3mTrackerAt = 40;          // 16 bits: the tracker and its version
constexpr std::size_t kS3mSampleFormatAt = 42;     // 16 bits: kS3mSignedSamples or unsigned
constexpr std::size_t kS3mSignatureAt = 44;        // kS3mSignature
constexpr std::size_t kS3mSignatureSize = 4;
constexpr std::size_t kS3mGlobalVolumeAt = 48;     // 0..64
constexpr std::size_t kS3mInitialSpeedAt = 49;     // ticks a row
constexpr std::size_t kS3mInitialTempoAt = 50;     // beats a minute
constexpr std::size_t kS3mMasterVolumeAt = 51;     // bit 7 (kS3mStereo) and the volume below it
constexpr std::size_t kS3mUltraClickAt = 52;       // the Gravis card's click removal
constexpr std::size_t kS3mDefaultPanAt = 53;       // kS3mPanTableFollows, or no pan table
constexpr std::size_t kS3mChannelSettingsAt = 64;  // kS3mChannels bytes: see below

constexpr char kS3mSignature[] = "SCRM";
constexpr uint8_t kS3mEofMark = 0x1A;
constexpr uint8_t kS3mModuleType = 16;
constexpr uint16_t kS3mSignedSamples = 1;
constexpr uint16_t kS3mUnsignedSamples = 2;
constexpr uint8_t kS3mStereo = 0x80;
constexpr uint8_t kS3mPanTableFollows = 252;
constexpr std::size_t kS3mPanTableSize = 32;
// A channel's setting: 0..7 the left channels, 8..15 the right ones, kS3mChannelUnused.
constexpr std::size_t kS3mChannels = 32;
constexpr uint8_t kS3mChannelRight = 8;
constexpr uint8_t kS3mChannelUnused = 255;

// The tables after the header.
constexpr std::size_t kS3mOrderListAt = kS3mHeaderSize;
constexpr std::size_t kS3mPointerSize = 2;
constexpr std::size_t kS3mParagraph = 16;
constexpr uint8_t kS3mOrderMarker = 254;  // skipped
constexpr uint8_t kS3mOrderEnd = 255;     // the end of the song

// An instrument header. Only a sampled instrument has sample data; its parapointer has 24
// bits, the high byte first.
constexpr std::size_t kS3mInstrumentSize = 80;
constexpr std::size_t kS3mInstrumentTypeAt = 0;  // kS3mSampled, 0 empty, 2.. AdLib
constexpr std::size_t kS3mFileNameAt = 1;        // 12 bytes: the sample's DOS file name
constexpr std::size_t kS3mFileNameSize = 12;
constexpr std::size_t kS3mSampleDataHighAt = 13;  // bits 16..23 of the data's parapointer
constexpr std::size_t kS3mSampleDataLowAt = 14;   // 16 bits: bits 0..15 of it
constexpr std::size_t kS3mSampleLengthAt = 16;    // 32 bits: in samples
constexpr std::size_t kS3mLoopBeginAt = 20;       // 32 bits
constexpr std::size_t kS3mLoopEndAt = 24;         // 32 bits
constexpr std::size_t kS3mSampleVolumeAt = 28;    // 0..64
constexpr std::size_t kS3mSamplePackingAt = 30;   // 0: not packed
constexpr std::size_t kS3mSampleFlagsAt = 31;     // kS3mSampleLoops, kS3mSampleStereo, ...
constexpr std::size_t kS3mC2SpeedAt = 32;         // 32 bits: the rate that plays C-4
constexpr std::size_t kS3mSampleNameAt = 48;      // 28 bytes
constexpr std::size_t kS3mSampleNameSize = 28;
constexpr std::size_t kS3mSampleSignatureAt = 76;  // kS3mSampleSignature

constexpr char kS3mSampleSignature[] = "SCRS";  // kS3mSignatureSize bytes
constexpr uint8_t kS3mSampled = 1;
constexpr uint8_t kS3mSampleLoops = 1;
constexpr uint8_t kS3mSampleStereo = 2;  // the left channel's samples, then the right's
constexpr uint8_t kS3mSample16Bit = 4;

// A pattern: a 16-bit length word, then 64 rows of packed events, each row ended by a zero
// byte. An event's first byte holds its channel and says which fields follow.
constexpr int kS3mPatternRows = 64;
constexpr std::size_t kS3mPatternLengthSize = 2;
constexpr uint8_t kS3mEventChannel = 0x1F;
constexpr uint8_t kS3mEventNote = 0x20;     // a note and an instrument, a byte each
constexpr uint8_t kS3mEventVolume = 0x40;   // a volume byte
constexpr uint8_t kS3mEventCommand = 0x80;  // a command and its info, a byte each
constexpr uint8_t kS3mNoNote = 255;
constexpr uint8_t kS3mNoVolume = 255;

// Effect commands are letters counted from A = 1.
constexpr uint8_t kS3mSetSpeed = 1;             // Axx
constexpr uint8_t kS3mPositionJump = 2;         // Bxx
constexpr uint8_t kS3mPatternBreak = 3;         // Cxx, row in two decimal digits
constexpr uint8_t kS3mChannelVolume = 13;       // Mxx (an Impulse Tracker command)
constexpr uint8_t kS3mChannelVolumeSlide = 14;  // Nxy (likewise)
constexpr uint8_t kS3mSpecial = 19;             // Sxy: SEx holds the row x more times
constexpr uint8_t kS3mSetTempo = 20;            // Txx

// kS3mSignature where the header has it (false for a file too short to hold it).
bool HasS3mSignature(std::span<const uint8_t> file);

// The header's counts and where the tables lie.
struct S3mHeader {
  std::size_t orders = 0, instruments = 0, patterns = 0;
  std::size_t order_list_at = kS3mOrderListAt;
  std::size_t instrument_pointers_at = 0;
  std::size_t pattern_pointers_at = 0;
  std::size_t tables_end = 0;  // past the pattern pointers and the pan table
};
// The file must hold the header (kS3mHeaderSize bytes).
S3mHeader ReadS3mHeader(std::span<const uint8_t> file);

// Where instrument i's header and pattern i's packed data start: the parapointer in bytes, 0
// for none. The file must hold the tables (header.tables_end bytes).
std::size_t S3mInstrumentAt(std::span<const uint8_t> file, const S3mHeader& header, std::size_t i);
std::size_t S3mPatternAt(std::span<const uint8_t> file, const S3mHeader& header, std::size_t i);

// A pattern's length word, at `at`, which must lie in the file with both its bytes.
std::size_t S3mPatternLength(std::span<const uint8_t> file, std::size_t at);

// The sample data of the instrument header at `at`, which must lie in the file as a whole:
// where it starts and how many bytes it takes (its length in samples, twice for 16 bits,
// twice again for stereo). Empty for an instrument that is not sampled.
struct S3mSampleData {
  uint64_t begin = 0;
  uint64_t size = 0;
};
S3mSampleData S3mSampleDataRange(std::span<const uint8_t> file, std::size_t at);

}  // namespace sav
