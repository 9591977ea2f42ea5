#pragma once
// The audio server plug-in interface and the host clock: Apple's headers on macOS, the
// project's own declarations of the same published interface elsewhere (compat/).
#if defined(__APPLE__)
#include <CoreAudio/AudioServerPlugIn.h>
#include <mach/mach_time.h>
#else
#include "compat/audio_server_plugin.h"
#endif
