// The rotozoom: a 256x256 texture made from the picture, tiled over the plane and viewed at a
// scale and an angle through 8.8 fixed-point texture coordinates.
#pragma once

#include <cstdint>

#include "screen/vga.h"

namespace sav {

// The effect's fixed view: slightly zoomed out, never turned.
constexpr uint16_t kRotozoomScale = 260;
constexpr uint8_t kRotozoomAngle = 0;
constexpr uint8_t kRotozoomPathStep = 2;

// A texture position, 8.8 fixed point in each coordinate: high byte texel, low byte fraction.
struct TexturePoint {
  uint16_t u = 0;  // column
  uint16_t v = 0;  // row
};

// Per-pixel and per-row coordinate steps, each 16 bits with two's-complement wrap.
struct RotozoomSteps {
  int16_t du = 0;
  int16_t dv = 0;
  int16_t du_row = 0;
  int16_t dv_row = 0;
};

// Resamples offsets 0..63,999 of `picture` (320x200) to all 65,536 texels of `texture`
// (row r, column c at r * 256 + c), rounding the source row and column to nearest.
void BuildTexture(const Buffer& picture, Buffer& texture);

// The steps for a scale (256 = one texel per pixel) and an angle (256ths of a turn): the
// products with the tables, divided by 256 truncating toward zero.
RotozoomSteps ComputeRotozoomSteps(uint16_t scale, uint8_t angle);

// The coordinates just before pixel (0, row 0), such that the centre lands at pixel (159, 100).
TexturePoint FindRotozoomOrigin(uint16_t cu, uint16_t cv, const RotozoomSteps& steps);

// Draws offsets 0..63,999 of `frame` from `texture`, with (cu, cv) shown at pixel (159, 100).
// Nothing else in `frame` is written.
void RenderRotozoom(uint16_t cu, uint16_t cv, uint16_t scale, uint8_t angle, const Buffer& texture,
                    Buffer& frame);

// The view's centre for path index f: a circle of radius 128 texels about texel (128, 128),
// once round every 256 values of f.
TexturePoint RotozoomCentre(uint8_t f);

}  // namespace sav
