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

}  // namespace sav
