/*
 * Lets the governor run against the real host by implementing its whole outside interface. The
 * class declares no fields, so whatever lasts between calls lives in the helpers or on the host
 * itself.
 */
#pragma once
#include "governor/governor_world.h"

namespace kettle {

/// The host itself: simctl and pgrep, the kernel's process table and priorities, the audio
/// routes, the build gate's slot files and the real clock.
class SystemWorld final : public GovernorWorld {
  public:
    // Successive calls can differ, so take the time once where several values must agree.
    TimePoint now() override;
    int localMinute(TimePoint time) override;
    int32_t processID() override;
    std::filesystem::path supportDir() override;
    // Shutting down a simulator also uses this folder to find the queue's records.
    std::filesystem::path queueHome() override;

    std::vector<Device> devices(const std::vector<std::string>& extraSets) override;
    std::map<std::string, int32_t> launchdSimPIDs() override;
    ProcessSnapshot snapshot(const std::vector<int32_t>& footprintRoots) override;
    MachineInfo machine() override;

    SlimResult slim(const std::string& udid, const std::string& set,
                    const std::vector<std::string>& labels, const LogFunction& log) override;
    std::optional<std::set<std::string>> disabledLabels(const std::string& udid,
                                                        const std::string& set) override;
    // Does more than run the command: it wakes a parked simulator first and updates the queue's
    // records, so shutdowns should go through here.
    ShellResult shutdown(const std::string& udid, const std::string& set) override;

    std::optional<int> niceValue(int32_t pid) override;
    bool setNiceValue(int32_t pid, int value) override;
    bool setBackground(int32_t pid, bool background) override;

    bool silenceDriverLoaded() override;
    std::optional<std::string> audioOutput(const std::filesystem::path& dataPath) override;
    bool audioRouted(const std::filesystem::path& dataPath, const std::string& uid) override;
    std::error_code routeAudio(const std::filesystem::path& dataPath,
                               const std::string& uid) override;
    // Takes no device, only the data path that was given when routing.
    std::error_code restoreAudio(const std::filesystem::path& dataPath) override;

    BuildGate::Status buildStatus(int64_t slots) override;
};

}  // namespace kettle
