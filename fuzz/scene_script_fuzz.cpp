// The scene-script builder on any text: it never crashes, a script that builds gives a dump
// that builds to the same file, and any 630 bytes survive dump and build unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tool/scene_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sav;
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptError> errors;
  if (const auto built = BuildSceneScript(script, &errors)) {
    const std::string dumped = DumpSceneScript(*built);
    const auto rebuilt = BuildSceneScript(dumped, &errors);
    if (!rebuilt || *rebuilt != *built) std::abort();
    if (DumpSceneScript(*rebuilt) != dumped) std::abort();  // the normal form is a fixed point
  } else if (errors.empty()) {
    std::abort();  // a script that does not build says why
  }
  if (size == kSceneFileSize) {
    const std::span<const uint8_t, kSceneFileSize> file(data, kSceneFileSize);
    const auto rebuilt = BuildSceneScript(DumpSceneScript(file), &errors);
    if (!rebuilt || !std::equal(rebuilt->begin(), rebuilt->end(), file.begin())) std::abort();
  }
  return 0;
}
