#pragma once
// The audio server plug-in interface, declared once for the plug-in's Linux build.
#include <compat/audio_server_plugin.h>
