/*
 * Turns FFmpeg error codes into text through a fixed stack buffer.
 */
#include "output/av_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace sav {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace sav
