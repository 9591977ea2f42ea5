#pragma once
#include <filesystem>
#include <functional>
#include <string>

/// The resident audio server: loads the plug-ins once and answers every query from what it
/// loaded, as coreaudiod does until it is restarted.
namespace standin {

/// The socket clients ask: $KETTLE_STANDIN_ROOT/var/run/coreaudiod.socket.
std::filesystem::path audioServerSocket();

/// Starts the server for this stand-in root unless one runs already, and returns once it
/// answers on the socket (0), or when it cannot (1). `deviceList` makes the answer, once.
int startAudioServer(const std::function<std::string()>& deviceList);

}  // namespace standin
