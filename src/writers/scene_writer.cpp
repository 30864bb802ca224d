/*
 * Fills a zeroed buffer one fixed-size record at a time, header first, so bytes that no field sets
 * stay 0.
 */
#include "writers/scene_writer.h"

namespace sav::writers {

namespace {

void PutName(std::vector<uint8_t>& bytes, std::size_t at, const std::string& name) {
  for (std::size_t i = 0; i < kNameFieldSize; ++i) {
    // A longer name is cut at the field's end, with no terminator.
    bytes[at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
  }
}

}  // namespace

std::vector<uint8_t> SceneFileBytes(const std::string& music,
                                    const std::vector<SceneRecord>& records) {
  std::vector<uint8_t> bytes(kSceneFileSize, 0);
  PutName(bytes, kRecordNameAt, music);
  // Slot 0 is the header, leaving 630 / 15 - 1 = 41; given 3 records, slots 4 to 41 become end
  // records.
  for (std::size_t r = 1; r < kSceneFileSize / kRecordSize; ++r) {
    SceneRecord rec = r - 1 < records.size() ? records[r - 1] : End();
    const std::size_t at = r * kRecordSize;
    bytes[at + kRecordCommandAt] = rec.command;
    PutName(bytes, at + kRecordNameAt, rec.picture);
    bytes[at + kRecordEffectAt] = rec.effect;
  }
  return bytes;
}

}  // namespace sav::writers
