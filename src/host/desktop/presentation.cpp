/*
 * Binds each render path to its open, present and close functions; OpenPresentation tries the
 * wanted path, then the other, and records the one that opened in p.path, which ClosePresentation
 * reads to undo the same one.
 */
#include "host/desktop/presentation.h"

#include <strings.h>

namespace sav {

namespace {

struct PathSteps {
  bool (*open)(Presentation&, std::string*);
  PresentStep present;
  void (*close)(Presentation&);
};

// The one place the presentation step is chosen.
const PathSteps& StepsOf(RenderPath path) {
  static constexpr PathSteps kAccelerated{OpenAccelerated, PresentAccelerated, CloseAccelerated};
  static constexpr PathSteps kSoftware{OpenSoftware, PresentSoftware, CloseSoftware};
  return path == RenderPath::kSoftware ? kSoftware : kAccelerated;
}

RenderPath Other(RenderPath path) {
  return path == RenderPath::kSoftware ? RenderPath::kAccelerated : RenderPath::kSoftware;
}

}  // namespace

RenderChoice RenderChoiceFrom(const char* value) {
  if (value != nullptr && strcasecmp(value, "accelerated") == 0) return RenderChoice::kAccelerated;
  if (value != nullptr && strcasecmp(value, "software") == 0) return RenderChoice::kSoftware;
  return RenderChoice::kAuto;
}

RenderPath ChooseRenderPath(RenderChoice choice, int64_t output_pixels, bool accelerated_offered) {
  switch (choice) {
    case RenderChoice::kAccelerated: return RenderPath::kAccelerated;
    case RenderChoice::kSoftware: return RenderPath::kSoftware;
    case RenderChoice::kAuto: break;
  }
  // The limit itself still counts as software: 2560x1600 stays there, while 2561x1600 goes
  // accelerated if that is offered.
  return output_pixels > kSoftwareMaxPixels && accelerated_offered ? RenderPath::kAccelerated
                                                                   : RenderPath::kSoftware;
}

PresentStep OpenPresentation(Presentation& p, RenderPath path, std::string* error) {
  for (RenderPath attempt : {path, Other(path)}) {
    std::string why;
    if (StepsOf(attempt).open(p, &why)) {
      p.path = attempt;
      return StepsOf(attempt).present;
    }
    // Close also runs after a failed open, so it must cope with a Presentation only partly set up.
    StepsOf(attempt).close(p);
    // The first failure is kept even when the fallback then succeeds: judge by the returned step,
    // not by this text.
    if (error->empty()) *error = why;
  }
  return nullptr;
}

void ClosePresentation(Presentation& p) {
  StepsOf(p.path).close(p);
}

}  // namespace sav
