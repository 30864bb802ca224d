// Draws the menu icon: a dark rounded square holding a 4:3 screen of the example demo's plasma,
// as PNG at the sizes icon themes look for, in the hicolor layout.
//
//   make-icon DIR      writes DIR/hicolor/NxN/apps/saviloma.png
//
// Each size is drawn afresh from the shapes (4 x 4 samples a pixel for smooth edges), not
// scaled from a large picture, so the small ones stay sharp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output/png_file.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int kSamples = 4;  // per pixel and axis

struct Rgba {
  double r, g, b, a;
};

// Inside a rectangle from (x0, y0) to (x1, y1) with corners of radius `r`.
bool InRoundedRect(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const double cx = std::clamp(x, x0 + r, x1 - r);
  const double cy = std::clamp(y, y0 + r, y1 - r);
  return std::hypot(x - cx, y - cy) <= r;
}

// The plasma of the example demo's first picture, over the unit square.
Rgba Plasma(double u, double v) {
  const double x = u * 320;
  const double y = v * 200;
  const double value =
      128 + 42 * std::sin(x / 34.0) + 42 * std::sin(y / 26.0) + 42 * std::sin((x + y) / 46.0);
  const double a = value * 2 * kPi / 256;
  return {0.5 + 0.5 * std::sin(a), 0.5 + 0.5 * std::sin(a + 2), 0.5 + 0.5 * std::sin(a + 4), 1};
}

// One sample of the icon at (x, y) in the unit square.
Rgba Sample(double x, double y) {
  if (!InRoundedRect(x, y, 0.02, 0.02, 0.98, 0.98, 0.18)) return {0, 0, 0, 0};
  // The screen: 4:3, centred, a little above the middle like a monitor's.
  constexpr double kW = 0.80;
  constexpr double kH = kW * 3 / 4;
  constexpr double kX0 = (1 - kW) / 2;
  constexpr double kY0 = 0.15;
  if (InRoundedRect(x, y, kX0, kY0, kX0 + kW, kY0 + kH, 0.05)) {
    return Plasma((x - kX0) / kW, (y - kY0) / kH);
  }
  // The stand below the screen.
  if (InRoundedRect(x, y, 0.38, 0.82, 0.62, 0.88, 0.02)) return {0.55, 0.58, 0.66, 1};
  return {0.11, 0.12, 0.18, 1};
}

std::vector<uint8_t> Draw(int size) {
  std::vector<uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      // Premultiplied sums, so that the colour of an edge pixel is that of its covered part.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Rgba s =
              Sample((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      uint8_t* out = &rgba[(static_cast<std::size_t>(py) * static_cast<std::size_t>(size) +
                            static_cast<std::size_t>(px)) *
                           4];
      auto channel = [](double v) { return static_cast<uint8_t>(std::lround(v * 255)); };
      if (a > 0) {
        out[0] = channel(r / a);
        out[1] = channel(g / a);
        out[2] = channel(b / a);
      }
      out[3] = channel(a / (kSamples * kSamples));
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icon DIR\n");
    return 2;
  }
  for (const int size : kSizes) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "hicolor" / name / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string error;
    const auto png = sav::EncodeRgbaPng(size, size, Draw(size).data(), &error);
    if (!png || !sav::WriteFileAtomically(dir / "saviloma.png", *png, &error)) {
      std::fprintf(stderr, "make-icon: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
