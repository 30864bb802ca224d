// The accelerated path: an SDL renderer (OpenGL where there is a GPU) scales a texture.
#include <SDL2/SDL.h>

#include "host/desktop/presentation.h"

namespace sav {

bool OpenAccelerated(Presentation& p, std::string* error) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  p.renderer = SDL_CreateRenderer(p.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (p.renderer == nullptr) p.renderer = SDL_CreateRenderer(p.window, -1, 0);
  if (p.renderer != nullptr) {
    p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  kScreenWidth, kScreenHeight);
  }
  if (p.texture == nullptr) {
    *error = SDL_GetError();
    return false;
  }
  p.pixels.assign(kScreenBytes, 0);
  p.texture_filled = false;
  return true;
}

void PresentAccelerated(Presentation& p, const Scanout* frame, bool fresh) {
  if (fresh && frame != nullptr) {
    ConvertScanout(frame->video.data(), frame->dac.data(), p.pixels.data());
    SDL_UpdateTexture(p.texture, nullptr, p.pixels.data(), kScreenWidth * 4);
    p.texture_filled = true;
  }
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(p.renderer, &width, &height);
  const ScreenRect r = LetterboxRect(width, height);
  const SDL_Rect dest{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
  SDL_RenderClear(p.renderer);
  if (p.texture_filled) SDL_RenderCopy(p.renderer, p.texture, nullptr, &dest);
  SDL_RenderPresent(p.renderer);
}

void CloseAccelerated(Presentation& p) {
  if (p.texture != nullptr) SDL_DestroyTexture(p.texture);
  if (p.renderer != nullptr) SDL_DestroyRenderer(p.renderer);
  p.texture = nullptr;
  p.renderer = nullptr;
  p.pixels = {};
  p.texture_filled = false;
}

}  // namespace sav
