// The song's status as the player reads it: the order position and the row of the most recent
// row that has started.
#pragma once

#include <cstdint>

namespace sav {

struct PlayerStatus {
  uint16_t position = 0;  // order index
  uint16_t row = 0;       // within its pattern, 0..63
  bool operator==(const PlayerStatus&) const = default;
};

}  // namespace sav
