// The accelerated path: an SDL renderer (OpenGL where there is a GPU) scales a texture.
#include <SDL2/SDL.h>

#include "host/desktop/presentation.h"

namespace sav {

// Draws palette-indexed pictures through an SDL renderer: indices become ARGB pixels on the CPU,
// go into a streaming texture, and the renderer scales that into the letterboxed part of the
// window. Opening makes one texture for each picture size, and presenting remembers in the shared
// Presentation which one was last filled, so a redraw needs no new conversion. Opening must
// succeed before presenting; closing also copes with a partly opened state.
bool OpenAccelerated(Presentation& p, std::string* error) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  p.renderer = SDL_CreateRenderer(p.window, -1, SDL_RENDERER_PRESENTVSYNC);
  // A renderer without vsync still presents, so a refusal of the first request is not yet a
  // failure.
  if (p.renderer == nullptr) p.renderer = SDL_CreateRenderer(p.window, -1, 0);
  if (p.renderer != nullptr) {
    p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  kScreenWidth, kScreenHeight);
    p.text_texture =
        SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                          kTextPictureWidth, kTextPictureHeight);
  }
  if (p.texture == nullptr || p.text_texture == nullptr) {
    *error = SDL_GetError();
    return false;
  }
  p.pixels.assign(kTextPictureBytes, 0);
  p.shown = nullptr;
  return true;
}

void PresentAccelerated(Presentation& p, const ShownPicture* picture, bool fresh) {
  if (picture == nullptr) {
    // With no picture, a fresh call forgets the texture and leaves black; otherwise the last
    // texture is drawn again.
    if (fresh) p.shown = nullptr;
  } else if (fresh || p.shown == nullptr) {
    PaletteTable table;
    BuildPaletteTable(picture->dac, kArgbPixels, table);
    const auto count = static_cast<std::size_t>(picture->width) * picture->height;
    for (std::size_t i = 0; i < count; ++i) p.pixels[i] = table[picture->indices[i]];
    p.shown = picture->width == kTextPictureWidth ? p.text_texture : p.texture;
    // The pitch is in bytes, four per pixel: a 320-pixel row takes 1280.
    SDL_UpdateTexture(p.shown, nullptr, p.pixels.data(), picture->width * 4);
  }
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(p.renderer, &width, &height);
  const ScreenRect r = LetterboxRect(width, height);
  const SDL_Rect dest{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
  SDL_RenderClear(p.renderer);
  if (p.shown != nullptr) SDL_RenderCopy(p.renderer, p.shown, nullptr, &dest);
  SDL_RenderPresent(p.renderer);
}

void CloseAccelerated(Presentation& p) {
  // Textures go first, because destroying the renderer would free them too.
  if (p.text_texture != nullptr) SDL_DestroyTexture(p.text_texture);
  if (p.texture != nullptr) SDL_DestroyTexture(p.texture);
  if (p.renderer != nullptr) SDL_DestroyRenderer(p.renderer);
  p.text_texture = nullptr;
  p.texture = nullptr;
  p.renderer = nullptr;
  p.shown = nullptr;
  p.pixels = {};
}

}  // namespace sav
