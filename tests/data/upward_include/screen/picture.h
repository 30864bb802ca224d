// A header of a low room that includes one of a higher room: the rooms check must name it.
#pragma once

#include "screen/vga.h"
#include "tool/check.h"
