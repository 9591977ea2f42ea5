#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

/// What the audio server does with one plug-in bundle: read its Info.plist, follow
/// CFPlugInTypes for the audio server plug-in type to a factory, load the executable, call the
/// factory, QueryInterface and Initialize, and read the devices it publishes through the
/// driver's property interface.
namespace standin {

/// The plug-in's devices as records ({"uid", "name", "outputChannels", "inputChannels"}, a key
/// left out when it cannot be read). Runs in a child process of its own: a plug-in may crash.
/// Throws std::runtime_error with the reason when the plug-in cannot be loaded.
nlohmann::json loadPlugInDevices(const std::filesystem::path& bundle);

}  // namespace standin
