/*
 * Stands in for the system the governor works on: tests fill in devices, processes and results,
 * and the overridden methods answer from those fields and record what was asked. One mutex guards
 * the changing state, and three condition variables let a test hold a slim or a listing in
 * progress and wait for background work to reach a point. A test that touches the fields while
 * such work may be running has to take the mutex itself.
 */
#pragma once
#include <condition_variable>
#include <mutex>

#include "governor/governor_world.h"

namespace kettle::testing {

/// A world for the governor made of plain fields and a clock that moves only when a test moves
/// it. Every member is guarded, since background work calls in from other threads.
class FakeGovernorWorld final : public GovernorWorld {
  public:
    explicit FakeGovernorWorld(std::filesystem::path supportDir)
        : supportDir_(std::move(supportDir)) {}

    /// A booted simulator whose launchd_sim `pid` started `upSeconds` ago, with `children`
    /// service processes of `footprint` bytes each.
    void boot(const std::string& udid, int32_t pid, double upSeconds,
              const std::vector<int32_t>& children = {}, int64_t footprint = 1000,
              std::string runtime = "iOS 26.1", std::string deviceType = "iPhone-17-Pro") {
        std::lock_guard guard(mutex);
        const auto started = clock - std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(upSeconds));
        // Booting the same udid again replaces its device row and its pid. Process entries stay in
        // procs under the pids of the earlier boot.
        std::erase_if(deviceList, [&](const Device& d) { return d.udid == udid; });
        deviceList.push_back({udid, "Phone " + udid, runtime, "Booted", "default", "/data/" + udid,
                              deviceType, "", ""});
        pids[udid] = pid;
        // The second value is the parent pid. It ties the children below to this process, which is
        // how a tree is found from its root. launchd_sim gets the same footprint as a child, so
        // two children at the default make three processes of 1000 bytes.
        procs[pid] = {pid, 1, "launchd_sim", footprint, 0, started};
        for (const int32_t child : children) {
            procs[child] = {child, pid, "service", footprint, 0, started};
        }
    }

    void advance(std::chrono::milliseconds step) {
        std::lock_guard guard(mutex);
        clock += step;
    }

    /// Lets slim attempts finish (when `holdSlims` is set they wait for this).
    void releaseSlims() {
        {
            std::lock_guard guard(mutex);
            holdSlims = false;
        }
        // Held slims and held listings share this condition variable, so all waiters are woken;
        // one whose own hold is still set goes back to waiting.
        released.notify_all();
    }

    TimePoint now() override {
        std::lock_guard guard(mutex);
        return clock;
    }
    // The minute is counted in UTC, so results do not depend on the machine's time zone. The
    // starting clock of 1,800,000,000 s is exactly 30,000,000 minutes, which gives minute 0; 90 s
    // later it gives 1.
    int localMinute(TimePoint time) override {
        const auto minutes = std::chrono::floor<std::chrono::minutes>(time.time_since_epoch());
        return static_cast<int>(minutes.count() % 60);
    }
    int32_t processID() override { return 4242; }
    std::filesystem::path supportDir() override { return supportDir_; }
    std::filesystem::path queueHome() override { return supportDir_ / "harbor"; }

    std::vector<Device> devices(const std::vector<std::string>&) override {
        std::unique_lock guard(mutex);
        listing = true;
        listed.notify_all();
        // The wait gives up the mutex, so other calls go on while the listing is held. It has no
        // time limit: a test that sets holdListing must call releaseListing. The list is copied
        // after the release, so changes made during the hold are returned.
        released.wait(guard, [this] { return !holdListing; });
        listing = false;
        return deviceList;
    }

    /// Waits until a pass is listing the devices (held there while `holdListing` is set).
    bool awaitListing() {
        std::unique_lock guard(mutex);
        // Set holdListing before the pass starts. Without the hold, listing goes up and down again
        // under one lock, and this wait cannot see it. Returns false after 60 s.
        return listed.wait_for(guard, std::chrono::seconds(60), [this] { return listing; });
    }

    void releaseListing() {
        {
            std::lock_guard guard(mutex);
            holdListing = false;
        }
        released.notify_all();
    }
    std::map<std::string, int32_t> launchdSimPIDs() override {
        std::lock_guard guard(mutex);
        ++pgrepCalls;
        return pids;
    }
    /// `procs` as a real capture would see them: only the trees asked for keep a footprint.
    ProcessSnapshot snapshot(const std::vector<int32_t>& footprintRoots) override {
        std::lock_guard guard(mutex);
        footprintRootsAsked = footprintRoots;
        // A temporary snapshot is built just to use the real tree search on the fake processes.
        const auto measured = ProcessSnapshot(clock, procs).trees(footprintRoots);
        const std::set<int32_t> members(measured.begin(), measured.end());
        // The footprints are cleared in a copy, so procs keeps them for a later snapshot that asks
        // for other roots. Cleared means not measured, which differs from a footprint of 0.
        auto seen = procs;
        for (auto& entry : seen) {
            if (!members.contains(entry.first)) entry.second.footprint.reset();
        }
        return ProcessSnapshot(clock, std::move(seen));
    }
    MachineInfo machine() override {
        std::lock_guard guard(mutex);
        return machineInfo;
    }

    SlimResult slim(const std::string& udid, const std::string&,
                    const std::vector<std::string>& labels, const LogFunction&) override {
        std::unique_lock guard(mutex);
        // Recorded before the wait, so a test can see that an attempt has begun while it is held.
        // slimResult is read after the release and may still be changed until then.
        slimCalls.emplace_back(udid, labels);
        released.wait(guard, [this] { return !holdSlims; });
        return slimResult;
    }
    std::optional<std::set<std::string>> disabledLabels(const std::string&,
                                                        const std::string&) override {
        std::lock_guard guard(mutex);
        return disabled;
    }
    ShellResult shutdown(const std::string& udid, const std::string&) override {
        {
            std::lock_guard guard(mutex);
            shutdowns.push_back(udid);
        }
        shutDown.notify_all();
        return shutdownResult;
    }

    /// Waits until `count` shutdowns were asked for; false when that takes longer than a broken
    /// governor deserves.
    bool awaitShutdowns(size_t count) {
        // Counts the shutdowns since the world was made, not since this call: with two already
        // recorded, a count of 2 returns at once.
        std::unique_lock guard(mutex);
        return shutDown.wait_for(guard, std::chrono::seconds(60),
                                 [&] { return shutdowns.size() >= count; });
    }

    // The call is counted even when the process is unknown. A known process without a stored value
    // reads as 0, because the map creates the entry.
    std::optional<int> niceValue(int32_t pid) override {
        std::lock_guard guard(mutex);
        ++priorityCalls;
        if (!procs.contains(pid)) return std::nullopt;
        return nice[pid];
    }
    bool setNiceValue(int32_t pid, int value) override {
        std::lock_guard guard(mutex);
        ++priorityCalls;
        // The value is stored even for a process that is not in procs; the return value tells
        // whether it exists.
        nice[pid] = value;
        return procs.contains(pid);
    }
    bool setBackground(int32_t pid, bool on) override {
        std::lock_guard guard(mutex);
        ++priorityCalls;
        if (on) {
            background.insert(pid);
        } else {
            background.erase(pid);
            // Remembers the pids for which background was switched off, including those that were
            // not in it. Switching it on again does not remove them.
            clearedBackground.insert(pid);
        }
        return procs.contains(pid);
    }

    bool silenceDriverLoaded() override {
        std::lock_guard guard(mutex);
        return driverLoaded;
    }
    // Keyed by the device's data path, which boot sets to /data/ followed by the udid. Tests must
    // fill outputs and routedPaths with the same form.
    std::optional<std::string> audioOutput(const std::filesystem::path& dataPath) override {
        std::lock_guard guard(mutex);
        const auto found = outputs.find(dataPath.string());
        if (found == outputs.end()) return std::nullopt;
        return found->second;
    }
    bool audioRouted(const std::filesystem::path& dataPath, const std::string&) override {
        std::lock_guard guard(mutex);
        return routedPaths.contains(dataPath.string());
    }
    std::error_code routeAudio(const std::filesystem::path& dataPath, const std::string&) override {
        std::lock_guard guard(mutex);
        // A set routeError makes routing fail with nothing recorded. restoreAudio ignores it and
        // succeeds even for a path that was not routed.
        if (routeError) return routeError;
        routedPaths.insert(dataPath.string());
        return {};
    }
    std::error_code restoreAudio(const std::filesystem::path& dataPath) override {
        std::lock_guard guard(mutex);
        routedPaths.erase(dataPath.string());
        return {};
    }

    BuildGate::Status buildStatus(int64_t) override { return {1, 2}; }

    // Not recursive, and the methods lock it themselves: calling one of them while holding it
    // would deadlock.
    std::mutex mutex;
    std::condition_variable released;
    std::condition_variable shutDown;
    std::condition_variable listed;
    TimePoint clock{std::chrono::seconds(1'800'000'000)};
    std::vector<Device> deviceList;
    std::map<std::string, int32_t> pids;
    ProcessSnapshot::ProcMap procs;
    std::vector<int32_t> footprintRootsAsked;
    // 8 performance and 4 efficiency cores, 32 GiB of memory with 60 percent available, and no
    // swap in use. The LL keeps the shift from overflowing an int.
    MachineInfo machineInfo{8, 4, 32LL << 30, 60, 0};
    bool holdSlims = false;
    bool holdListing = false;
    bool listing = false;
    SlimResult slimResult;
    std::vector<std::pair<std::string, std::vector<std::string>>> slimCalls;
    // Starts as an empty set, meaning that no label is disabled; an empty optional is a different
    // answer, with no set at all.
    std::optional<std::set<std::string>> disabled = std::set<std::string>{};
    ShellResult shutdownResult;
    std::vector<std::string> shutdowns;
    std::map<int32_t, int> nice;
    std::set<int32_t> background;
    std::set<int32_t> clearedBackground;
    // Counts reads and changes of priority together, so a test can tell whether a pass touched
    // priorities at all.
    int priorityCalls = 0;
    int pgrepCalls = 0;
    bool driverLoaded = false;
    std::map<std::string, std::string> outputs;
    std::set<std::string> routedPaths;
    std::error_code routeError;

  private:
    // Constant after construction, which is why supportDir and queueHome read it without the
    // mutex.
    const std::filesystem::path supportDir_;
};

}  // namespace kettle::testing
