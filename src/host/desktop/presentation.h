// How the window shows a scan-out: two paths, chosen once per window.
//
// A frame's stages, from the guest's retrace to the screen:
//   1. The guest, inside a host call at a retrace instant, compares the VGA state with the last
//      scan-out and hands it over only when it differs (ScanoutHandover): a still picture
//      stops here.
//   2. The window thread takes the newest scan-out handed over.
//   3. Accelerated: every pixel through the palette into 32-bit pixels (ConvertScanout), the
//      pixels into a streaming texture, and the texture scaled (nearest) into the letterboxed
//      rectangle by the renderer, presented with vsync.
//      Software: when the window's size has changed, the column and row maps are rebuilt and
//      the border cleared; when the DAC has changed, the 256-entry lookup from palette index
//      to pixel; then each distinct output row is built once through the column map and the
//      lookup (each source pixel looked up once and repeated across its columns), and each
//      repeated row copied from the one above.
//   4. Accelerated: the renderer's present. Software: the picture's rectangle of the window's
//      surface (X11 shared memory) is put on the screen, the whole surface after a resize.
// A redraw (the window exposed) repeats 3 and 4 from what the window already holds.
// In text mode the picture is the text screen drawn as the VGA drew mode 3 (720x400 palette
// indices, host/text_mode.h) through the 16 text colours, and it takes the same stages from 3
// on, only when the console's screen has changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/scanout.h"
#include "host/text_mode.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace sav {

enum class RenderPath { kAccelerated, kSoftware };
enum class RenderChoice { kAuto, kAccelerated, kSoftware };

// SAVILOMA_RENDER's value: "accelerated", "software" or "auto"; anything else (or nothing) is
// auto.
RenderChoice RenderChoiceFrom(const char* value);
// Scaling in software costs about four bytes written per output pixel and scan-out, which up to
// this size is far less than a renderer without a GPU costs, and still little beside one with.
constexpr int64_t kSoftwareMaxPixels = int64_t{2560} * 1600;
// Auto takes the software path unless the output is larger than kSoftwareMaxPixels and SDL
// offers an accelerated renderer. Deciding by what SDL offers, rather than by trying one, keeps
// an OpenGL context (and a software rasteriser's threads) from ever being made needlessly.
RenderPath ChooseRenderPath(RenderChoice choice, int64_t output_pixels, bool accelerated_offered);

// A picture the window shows: palette indices, row after row, seen through 256 DAC entries
// of 6-bit red, green and blue (768 bytes). Mode 13h's scan-out is 320x200; the text screen
// 720x400; both fill the same 4:3 rectangle.
struct ShownPicture {
  const uint8_t* indices = nullptr;
  int width = 0;
  int height = 0;
  const uint8_t* dac = nullptr;
};
inline ShownPicture PictureOf(const Scanout& frame) {
  return {frame.video.data(), kScreenWidth, kScreenHeight, frame.dac.data()};
}

// The software path's nearest-neighbour scaler, free of SDL so that it can be tested alone.
// Output pixels come from the source pixel under their centre, so every source pixel is as
// wide and as tall as its neighbours within one output pixel.
class SoftwareScaler {
 public:
  // A scaler of pictures `source_width` x `source_height`.
  explicit SoftwareScaler(int source_width = kScreenWidth, int source_height = kScreenHeight);
  // An output of width x height pixels, rows `pitch` bytes apart. True when it differs from the
  // one before: the next Draw then clears the border as well.
  bool Resize(int width, int height, int pitch, const PixelLayout& layout);
  // Draws `frame` letterboxed at 4:3 into `pixels` (the output set by Resize).
  void Draw(const Scanout& frame, uint8_t* pixels) {
    Draw(frame.video.data(), frame.dac.data(), pixels);
  }
  // The same for the source's palette indices, seen through `dac` (768 bytes).
  void Draw(const uint8_t* indices, const uint8_t* dac, uint8_t* pixels);
  ScreenRect picture() const { return picture_; }

 private:
  int source_width_;
  int source_height_;
  int width_ = 0;
  int height_ = 0;
  int pitch_ = 0;
  PixelLayout layout_;
  ScreenRect picture_;
  std::vector<uint16_t> runs_;  // output columns each source column fills
  std::vector<uint16_t> rows_;  // source row of each output row of the picture
  bool clear_border_ = true;
  std::array<uint32_t, 256> lookup_{};
  std::array<uint8_t, 768> lookup_dac_{};
  bool lookup_valid_ = false;
};

// The window's presentation: which path, and that path's state.
struct Presentation {
  SDL_Window* window = nullptr;
  RenderPath path = RenderPath::kSoftware;
  // Accelerated: a streaming texture for each picture size.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;       // 320x200
  SDL_Texture* text_texture = nullptr;  // 720x400
  SDL_Texture* shown = nullptr;         // the one the window shows; none: black
  std::vector<uint32_t> pixels;
  // Software.
  SoftwareScaler scaler;
  SoftwareScaler text_scaler{kTextPictureWidth, kTextPictureHeight};
  bool drawn = false;  // the window's surface holds a picture
};

// One presentation step: draws `picture` (nullptr: black, as before the first scan-out) when
// `fresh` or when the window needs it, else only puts what the window holds back on the screen.
using PresentStep = void (*)(Presentation&, const ShownPicture* picture, bool fresh);

bool OpenAccelerated(Presentation& p, std::string* error);
void PresentAccelerated(Presentation& p, const ShownPicture* picture, bool fresh);
void CloseAccelerated(Presentation& p);

bool OpenSoftware(Presentation& p, std::string* error);
void PresentSoftware(Presentation& p, const ShownPicture* picture, bool fresh);
void CloseSoftware(Presentation& p);

// Sets `p` up on `p.window` for `path`, falling back to the other path when it cannot be had;
// returns the step to present with (nullptr, and why in `error`, when neither works).
PresentStep OpenPresentation(Presentation& p, RenderPath path, std::string* error);
void ClosePresentation(Presentation& p);

}  // namespace sav
