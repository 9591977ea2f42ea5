// A simulator's two audio property lists, which the simulator's own processes can write. Reading
// them never fails; routing over whatever they hold leaves the simulator routed by the second
// pass at the latest (a first rewrite may keep other keys that make the file too large to read
// back, and the next starts afresh), and restoring always takes the route away.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/audio_route.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSilence = "KettleSilence_UID";

/// The simulator's data folder, made once per process in a private scratch directory.
const fs::path& dataFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "kettle-fuzz-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const auto data = fs::path(pattern) / "data";
        fs::create_directories(data / "var/run/simulatoraudio");
        return data;
    }();
    return folder;
}

void write(const fs::path& file, const uint8_t* data, size_t size) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kettle;
    const auto& folder = dataFolder();
    write(folder / "var/run/com.apple.coresimulator.audio.plist", data, size);
    write(folder / "var/run/simulatoraudio/audiosettings.plist", data, size);
    (void)AudioRoute::effectiveOutput(folder);
    (void)AudioRoute::isRouted(folder, kSilence);
    if (AudioRoute::route(folder, kSilence)) std::abort();
    if (!AudioRoute::isRouted(folder, kSilence)) {
        if (AudioRoute::route(folder, kSilence) || !AudioRoute::isRouted(folder, kSilence)) {
            std::abort();
        }
    }
    if (AudioRoute::restore(folder) || AudioRoute::isRouted(folder, kSilence)) std::abort();
    return 0;
}
