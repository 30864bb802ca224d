// The WAV writer lives with the other capture sinks.
#pragma once

#include "tool/capture/wav_file.h"
