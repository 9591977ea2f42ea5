/*
 * Lists and deletes runtime disk images and plays the download of a platform for xcodebuild. Each
 * command loads the catalogue, picks a runtime from it and records a change through
 * markRuntimeDeleted or markRuntimeInstalled. The download transfers nothing: it prints progress
 * at a set pace and marks the runtime as installed only at the end.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "catalogue.h"
#include "simctl_commands.h"
#include "simctl_error.h"
#include "standin_env.h"

namespace standin {

namespace {

// Describes a runtime as if it were a mounted disk image. The paths are composed from catalogue
// values without looking at the disk: platform iOS with build 22A1 gives a mount path ending in
// "iOS_22A1". Any platform other than iOS is reported as the watch simulator.
nlohmann::json imageJSON(const Runtime& runtime) {
    const auto id = runtimeImageID(runtime.identifier);
    const std::string mount =
        "/Library/Developer/CoreSimulator/Volumes/" + runtime.platform + "_" + runtime.build;
    return {
        {"build", runtime.build},
        {"deletable", true},
        {"identifier", id},
        {"kind", "Disk Image"},
        {"mountPath", mount},
        {"path", "/Library/Developer/CoreSimulator/Images/" + id + ".dmg"},
        {"platformIdentifier",
         "com.apple.platform." +
             std::string(runtime.platform == "iOS" ? "iphonesimulator" : "watchsimulator")},
        {"runtimeBundlePath", mount + "/Library/Developer/CoreSimulator/Profiles/Runtimes/" +
                                  runtime.name + ".simruntime"},
        {"runtimeIdentifier", runtime.identifier},
        {"signatureState", "Verified"},
        {"sizeBytes", runtime.bytes},
        {"state", "Ready"},
        {"version", runtime.version},
    };
}

int runtimeList(bool json) {
    const auto catalogue = Catalogue::load();
    if (json) {
        // Keyed by image identifier, the same value runtimeDelete accepts. Starting from an object
        // makes an empty catalogue print {} and not null.
        auto answer = nlohmann::json::object();
        for (const auto& runtime : catalogue.runtimes) {
            answer[runtimeImageID(runtime.identifier)] = imageJSON(runtime);
        }
        std::printf("%s\n", answer.dump(2).c_str());
        return 0;
    }
    std::printf("== Disk Images ==\n");
    for (const auto& runtime : catalogue.runtimes) {
        std::printf("%s (%s) - %s (Ready)\n", runtime.name.c_str(), runtime.build.c_str(),
                    runtimeImageID(runtime.identifier).c_str());
    }
    std::printf("\nTotal Disk Images: %zu\n", catalogue.runtimes.size());
    return 0;
}

int runtimeDelete(const std::string& id) {
    const auto catalogue = Catalogue::load();
    for (const auto& runtime : catalogue.runtimes) {
        // Either identifier works, the image's or the runtime's, so a caller can pass on what
        // either listing printed.
        if (runtimeImageID(runtime.identifier) == id || runtime.identifier == id) {
            if (!markRuntimeDeleted(runtime.identifier))
                throw SimctlError{1, "Unable to delete " + id};
            return 0;
        }
    }
    throw SimctlError{1, "No runtime disk image found matching " + id + "."};
}

// Uses decimal gigabytes with one digit: 8,000,000,000 bytes give "8.0 GB" and 800,000,000 give
// "0.8 GB".
std::string gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

}  // namespace

int runtimeCommand(const DeviceSet&, const Arguments& arguments) {
    requireArguments(arguments, 1, "runtime list [-j] | runtime delete <identifier>");
    if (arguments[0] == "list") {
        return runtimeList(std::find(arguments.begin(), arguments.end(), "-j") != arguments.end() ||
                           std::find(arguments.begin(), arguments.end(), "--json") !=
                               arguments.end());
    }
    if (arguments[0] == "delete") {
        // The first check was satisfied by the word "delete" itself, so the identifier needs a
        // check of its own before arguments[1] is read.
        requireArguments(arguments, 2, "runtime delete <identifier>");
        return runtimeDelete(arguments[1]);
    }
    throw usageError("Usage: simctl runtime list [-j] | runtime delete <identifier>");
}

int downloadPlatformCommand(const Arguments& arguments) {
    std::string platform, wanted;
    // Stops one short of the end so that the value after a flag always exists; a flag in last
    // place is ignored. Other flags are passed over without an error.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-downloadPlatform") platform = arguments[i + 1];
        if (arguments[i] == "-buildVersion") wanted = arguments[i + 1];
    }
    if (platform.empty())
        throw SimctlError{64, "xcodebuild: error: -downloadPlatform needs a platform."};
    const auto catalogue = Catalogue::load();
    const Runtime* found = nullptr;
    for (const auto& candidate : catalogue.downloadable) {
        if (candidate.platform != platform) continue;
        // Without a wanted build, the highest version of the platform wins. Otherwise the text may
        // equal either the version or the build, and if several entries match, the last one is
        // taken.
        if (wanted.empty() ? (found == nullptr ||
                              encodeVersion(candidate.version) > encodeVersion(found->version))
                           : (candidate.version == wanted || candidate.build == wanted)) {
            found = &candidate;
        }
    }
    const std::string label = platform + (wanted.empty() ? "" : " " + wanted);
    if (found == nullptr)
        throw SimctlError{70, "xcodebuild: error: " + label + " is not available for download."};
    const std::string title = found->name + " Simulator (" + found->build + ")";
    // Only an available runtime counts as installed; one that is known but unavailable is
    // downloaded again.
    if (const auto* installed = catalogue.runtime(found->identifier);
        installed != nullptr && installed->available) {
        std::printf("%s is already installed.\n", title.c_str());
        return 0;
    }
    const double seconds = environmentNumber("KETTLE_STANDIN_DOWNLOAD_SECONDS", 0.5);
    const bool fail = environmentNumber("KETTLE_STANDIN_DOWNLOAD_FAIL", 0) != 0;
    // An entry without a size is shown as 8 GB, so the progress line has a total to count towards.
    const double total = static_cast<double>(found->bytes > 0 ? found->bytes : 8'000'000'000);
    std::printf("Downloading %s.\n", title.c_str());
    // Runs 11 times, from 0 to 100 percent, and sleeps a tenth of the time after each line. The
    // default of 0.5 seconds therefore takes about 0.55.
    for (int step = 0; step <= 10; ++step) {
        const double fraction = step / 10.0;
        // The simulated failure comes after 40 percent was shown. The newline ends the line being
        // redrawn, so the error text does not land on top of it, and the runtime is not marked as
        // installed.
        if (fail && step == 5) {
            std::printf("\n");
            std::fflush(stdout);
            throw SimctlError{
                70,
                "xcodebuild: error: Failed fetching catalog for assetType "
                "(com.apple.MobileAsset.iOSSimulatorRuntime): The network connection was lost."};
        }
        // Progress is redrawn in place, as Xcode does on a terminal.
        std::printf("Downloading %s: %.1f%% (%s of %s)\r", title.c_str(), fraction * 100,
                    gigabytes(total * fraction).c_str(), gigabytes(total).c_str());
        // The progress line ends in a carriage return, not a newline, so without a flush it could
        // sit in the buffer and show up late.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 10));
    }
    std::printf("\nInstalling %s.\n", title.c_str());
    // The only lasting effect of the command, made after the whole progress has run.
    if (!markRuntimeInstalled(*found))
        throw SimctlError{70, "xcodebuild: error: could not install " + title};
    std::printf("Done downloading: %s.\n", title.c_str());
    return 0;
}

}  // namespace standin
