/*
 * Keeps one unowned host pointer, which must be set before CurrentHost dereferences it.
 */
#include "host/host.h"

namespace sav {

namespace {
Host* current_host = nullptr;
}  // namespace

void SetCurrentHost(Host* host) {
  current_host = host;
}
Host& CurrentHost() {
  return *current_host;
}

void PressEsc(KeyHandler handler) {
  handler(kEscMake);
  handler(kEscBreak);
}

}  // namespace sav
