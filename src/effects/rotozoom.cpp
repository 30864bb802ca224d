#include "effects/rotozoom.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "effects/effects.h"
#include "effects/scene_wait.h"
#include "screen/tables.h"

namespace sav {

namespace {
constexpr std::size_t kTexels = 256;

int16_t ScaleStep(uint16_t scale, int16_t table_entry) {
  // Integer division truncates toward zero, as the steps must; the product fits in 32 bits.
  return static_cast<int16_t>(int32_t{scale} * table_entry / 256);
}
}  // namespace

void BuildTexture(const Buffer& picture, Buffer& texture) {
  // round(j x 1.25) and round(i x 0.78125) hit exact halves, which round up; these integer
  // forms give the same values.
  std::array<uint16_t, kTexels> picture_column;
  for (std::size_t j = 0; j < kTexels; ++j) {
    picture_column[j] = static_cast<uint16_t>((5 * j + 2) / 4);
  }
  for (std::size_t i = 0; i < kTexels; ++i) {
    const uint8_t* source = picture.data() + ((25 * i + 16) / 32) * kScreenWidth;
    uint8_t* out = texture.data() + i * kTexels;
    for (std::size_t j = 0; j < kTexels; ++j) out[j] = source[picture_column[j]];
  }
}

RotozoomSteps ComputeRotozoomSteps(uint16_t scale, uint8_t angle) {
  return {ScaleStep(scale, CosTab(angle)), ScaleStep(scale, SinTab(angle)),
          ScaleStep(scale, RowCosTab(angle)), ScaleStep(scale, RowSinTab(angle))};
}

TexturePoint FindRotozoomOrigin(uint16_t cu, uint16_t cv, const RotozoomSteps& steps) {
  // Each pixel's step is added before its read, so 160 steps back land on pixel 159.
  return {static_cast<uint16_t>(cu - 160 * steps.du - 100 * steps.du_row),
          static_cast<uint16_t>(cv - 160 * steps.dv - 100 * steps.dv_row)};
}

namespace {

// A stretch of a frame row that shows consecutive texels of one texture row.
struct TexelRun {
  uint16_t x = 0;
  uint8_t column = 0;
  uint16_t length = 0;
};
// Above this many runs a row is cheaper to fetch texel by texel.
constexpr int kMaxRunsPerRow = 40;

// Unturned views (v constant along a row, u constant down a column) read the same texture
// columns on every row, each row from one texture row. At scales near 256 most neighbours are
// consecutive texels, so a row becomes a few block copies.
void RenderUnturned(TexturePoint origin, const RotozoomSteps& steps, const Buffer& texture,
                    Buffer& frame) {
  std::array<uint8_t, kScreenWidth> columns;
  std::array<TexelRun, kScreenWidth> runs;
  int run_count = 0;
  uint16_t u = origin.u;
  for (std::size_t x = 0; x < kScreenWidth; ++x) {
    u = static_cast<uint16_t>(u + steps.du);
    const auto column = static_cast<uint8_t>(u >> 8);
    columns[x] = column;
    // A run never passes column 255, so a copy never leaves its texture row.
    if (x > 0 && column == columns[x - 1] + 1) {
      ++runs[static_cast<std::size_t>(run_count - 1)].length;
    } else {
      runs[static_cast<std::size_t>(run_count++)] = {static_cast<uint16_t>(x), column, 1};
    }
  }

  uint8_t* out = frame.data();
  uint16_t v = origin.v;
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint8_t* texture_row = texture.data() + (v & 0xFF00u);
    if (run_count <= kMaxRunsPerRow) {
      for (int r = 0; r < run_count; ++r) {
        const TexelRun& run = runs[static_cast<std::size_t>(r)];
        std::memcpy(out + run.x, texture_row + run.column, run.length);
      }
    } else {
      for (std::size_t x = 0; x < kScreenWidth; ++x) out[x] = texture_row[columns[x]];
    }
    out += kScreenWidth;
    v = static_cast<uint16_t>(v + steps.dv_row);
  }
}

}  // namespace

void RenderRotozoom(uint16_t cu, uint16_t cv, uint16_t scale, uint8_t angle, const Buffer& texture,
                    Buffer& frame) {
  const RotozoomSteps steps = ComputeRotozoomSteps(scale, angle);
  const TexturePoint origin = FindRotozoomOrigin(cu, cv, steps);
  if (steps.dv == 0 && steps.du_row == 0) {
    RenderUnturned(origin, steps, texture, frame);
    return;
  }

  // Stepping u and v pixel by pixel is one long chain of adds; the offsets of pixel x from the
  // row start, (x + 1) steps, are the same on every row, so they are made once per frame and
  // every row's texel addresses come from independent adds that the compiler can vectorise.
  std::array<uint16_t, kScreenWidth> u_along;
  std::array<uint16_t, kScreenWidth> v_along;
  for (int x = 0; x < kScreenWidth; ++x) {
    u_along[static_cast<std::size_t>(x)] = static_cast<uint16_t>((x + 1) * steps.du);
    v_along[static_cast<std::size_t>(x)] = static_cast<uint16_t>((x + 1) * steps.dv);
  }

  const uint8_t* tex = texture.data();
  uint8_t* out = frame.data();
  uint16_t row_u = origin.u;
  uint16_t row_v = origin.v;
  for (int y = 0; y < kScreenHeight; ++y) {
    std::array<uint16_t, kScreenWidth> texel;
    for (std::size_t x = 0; x < kScreenWidth; ++x) {
      const auto u = static_cast<uint16_t>(row_u + u_along[x]);
      const auto v = static_cast<uint16_t>(row_v + v_along[x]);
      texel[x] = static_cast<uint16_t>((v & 0xFF00u) | (u >> 8));
    }
    for (std::size_t x = 0; x < kScreenWidth; ++x) out[x] = tex[texel[x]];
    out += kScreenWidth;
    row_u = static_cast<uint16_t>(row_u + steps.du_row);
    row_v = static_cast<uint16_t>(row_v + steps.dv_row);
  }
}

TexturePoint RotozoomCentre(uint8_t f) {
  return {static_cast<uint16_t>(SinTab(f) * 128 + 32768),
          static_cast<uint16_t>(CosTab(f) * 128 + 32768)};
}

void EffectRotozoom(uint8_t scene) {
  UploadPalette();
  BuildTexture(PictureBuf(), WorkBufA());
  uint8_t f = 0;
  for (;;) {
    const TexturePoint centre = RotozoomCentre(f);
    RenderRotozoom(centre.u, centre.v, kRotozoomScale, kRotozoomAngle, WorkBufA(), WorkBufB());
    f = static_cast<uint8_t>(f + kRotozoomPathStep);
    CopyBuffer(WorkBufB(), VideoSeg());
    WaitRetrace();
    if (SceneEnded(scene)) return;
  }
}

}  // namespace sav
