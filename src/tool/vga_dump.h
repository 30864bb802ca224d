// The VGA dump writer lives with the other capture sinks.
#pragma once

#include "tool/capture/vga_dump.h"
