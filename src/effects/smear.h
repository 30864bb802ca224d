// The smear filter: each pass averages every picture pixel with its four neighbours, in place.
#pragma once

#include <cstdint>

#include "screen/vga.h"

namespace sav {

// One pass over offsets 0..63,999 in increasing order. Each byte becomes the sum of its left,
// right, upper and lower neighbours shifted right by 2; left and upper are the values this
// pass already wrote. Offsets wrap modulo 65,536, so the edges read bytes 64,000..65,535,
// which are never written.
void SmearBuffer(Buffer& buffer);

}  // namespace sav
