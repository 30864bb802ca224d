// The software path: our own nearest-neighbour scaler writes straight into the window's
// surface, which SDL keeps in X11 shared memory when framebuffer acceleration is off, so no
// OpenGL context (and no rasteriser thread) is ever made.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "host/desktop/presentation.h"

namespace sav {

SoftwareScaler::SoftwareScaler(int source_width, int source_height)
    : source_width_(source_width),
      source_height_(source_height),
      runs_(static_cast<std::size_t>(source_width)) {}

bool SoftwareScaler::Resize(int width, int height, int pitch, const PixelLayout& layout) {
  const bool same = width == width_ && height == height_ && pitch == pitch_ && layout == layout_;
  if (same) return false;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  pitch_ = pitch;
  layout_ = layout;
  picture_ = LetterboxRect(width_, height_);
  // The source pixel under each output pixel's centre: (2i + 1) / 2 * source / output. The
  // columns a source pixel fills are consecutive, so a count per source column says it all.
  std::fill(runs_.begin(), runs_.end(), 0);
  for (int i = 0; i < picture_.w; ++i) {
    ++runs_[static_cast<std::size_t>((2 * i + 1) * source_width_ / (2 * picture_.w))];
  }
  rows_.resize(static_cast<std::size_t>(picture_.h));
  for (int i = 0; i < picture_.h; ++i) {
    rows_[i] = static_cast<uint16_t>((2 * i + 1) * source_height_ / (2 * picture_.h));
  }
  clear_border_ = true;
  lookup_valid_ = false;
  return true;
}

void SoftwareScaler::Draw(const uint8_t* indices, const uint8_t* dac, uint8_t* pixels) {
  if (clear_border_) {
    for (int y = 0; y < height_; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * pitch_);
      std::fill(row, row + width_, layout_.alpha);
    }
    clear_border_ = false;
  }
  if (!lookup_valid_ || std::memcmp(dac, lookup_dac_.data(), lookup_dac_.size()) != 0) {
    BuildPaletteTable(dac, layout_, lookup_);
    std::memcpy(lookup_dac_.data(), dac, lookup_dac_.size());
    lookup_valid_ = true;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(picture_.w) * 4;
  const uint32_t* previous = nullptr;
  for (std::size_t y = 0; y < rows_.size(); ++y) {
    auto* row =
        reinterpret_cast<uint32_t*>(
            pixels + static_cast<std::ptrdiff_t>(picture_.y + static_cast<int>(y)) * pitch_) +
        picture_.x;
    if (previous != nullptr && rows_[y] == rows_[y - 1]) {
      std::memcpy(row, previous, row_bytes);
    } else {
      const uint8_t* source =
          indices + std::size_t{rows_[y]} * static_cast<std::size_t>(source_width_);
      uint32_t* out = row;
      for (std::size_t x = 0; x < runs_.size(); ++x) {
        out = std::fill_n(out, runs_[x], lookup_[source[x]]);
      }
    }
    previous = row;
  }
}

namespace {

// The window's surface and its layout, or nullptr when it is not one of 32-bit pixels.
SDL_Surface* WindowSurface(SDL_Window* window, PixelLayout* layout, std::string* error) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) {
    if (error != nullptr) *error = SDL_GetError();
    return nullptr;
  }
  const SDL_PixelFormat* f = surface->format;
  if (f->BytesPerPixel != 4 || f->Rloss != 0 || f->Gloss != 0 || f->Bloss != 0) {
    if (error != nullptr) *error = "the window's pixels are not 8 bits a colour";
    return nullptr;
  }
  layout->red_shift = f->Rshift;
  layout->green_shift = f->Gshift;
  layout->blue_shift = f->Bshift;
  layout->alpha = f->Amask;
  return surface;
}

}  // namespace

bool OpenSoftware(Presentation& p, std::string* error) {
  // Without this, SDL would make the surface a texture and draw it through OpenGL again.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  PixelLayout layout;
  p.drawn = false;
  p.scaler = SoftwareScaler{};
  p.text_scaler = SoftwareScaler{kTextPictureWidth, kTextPictureHeight};
  return WindowSurface(p.window, &layout, error) != nullptr;
}

void PresentSoftware(Presentation& p, const ShownPicture* picture, bool fresh) {
  PixelLayout layout;
  // SDL makes a new surface when the window's size has changed.
  SDL_Surface* surface = WindowSurface(p.window, &layout, nullptr);
  if (surface == nullptr) return;
  SoftwareScaler& scaler =
      picture != nullptr && picture->width == kTextPictureWidth ? p.text_scaler : p.scaler;
  const bool resized = scaler.Resize(surface->w, surface->h, surface->pitch, layout);
  if (picture == nullptr) {
    if (!fresh && !resized && p.drawn) {
      SDL_UpdateWindowSurface(p.window);
      return;
    }
    SDL_FillRect(surface, nullptr, layout.alpha);
    SDL_UpdateWindowSurface(p.window);
    p.drawn = true;
    return;
  }
  if (!fresh && !resized && p.drawn) {
    SDL_UpdateWindowSurface(p.window);  // exposed: the surface still holds the picture
    return;
  }
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  scaler.Draw(picture->indices, picture->dac, static_cast<uint8_t*>(surface->pixels));
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (resized || !p.drawn) {
    SDL_UpdateWindowSurface(p.window);
  } else {
    const ScreenRect r = scaler.picture();
    const SDL_Rect rect{r.x, r.y, r.w, r.h};
    SDL_UpdateWindowSurfaceRects(p.window, &rect, 1);
  }
  p.drawn = true;
}

void CloseSoftware(Presentation& p) {
  // The surface belongs to the window and goes with it.
  p.drawn = false;
}

}  // namespace sav
