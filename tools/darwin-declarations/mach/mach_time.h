#pragma once
// The Mach host clock (mach_absolute_time, mach_timebase_info): declared once, with the
// CoreFoundation subset the plug-in builds against on Linux.
#include <compat/core_foundation.h>
