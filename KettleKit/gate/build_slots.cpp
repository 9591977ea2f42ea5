#include "gate/build_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/decimal.h"
#include "base/file_lock.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "gate/entrant_record.h"
#include "platform/process_signal.h"
#include "platform/unique_fd.h"
#include "settings/paths.h"

namespace kettle::BuildGate {

namespace {

constexpr std::string_view waitingPrefix = "waiting-";

/// Holder lines are short: the pid, the tool and six arguments.
constexpr size_t holderLineLimit = 64 * 1024;

/// A slot file opened for probing; closed (and so unlocked) when it goes. Only a regular file
/// opens: a link or a FIFO put in its place is no slot.
class ProbedSlot {
  public:
    explicit ProbedSlot(int64_t index) : index_(index) {
        std::error_code ignored;
        fd_.reset(openRegularFile(slotFile(index), O_RDONLY | O_CLOEXEC, FollowLinks::no, ignored));
    }

    bool opened() const { return static_cast<bool>(fd_); }

    /// Whether some other open file holds the lock. A granted probe is released at once; while
    /// it lasts no build can hold the slot, so the record of the slot's last holder is removed
    /// then and never a new holder's.
    bool held() const {
        if (!tryLockExclusive(fd_.get())) return true;
        ::unlink(holderFile(index_).c_str());
        unlock(fd_.get());
        return false;
    }

    /// The whole file as UTF-8 text; empty when unreadable, too long or not UTF-8.
    std::string text() const {
        auto content = readWholeDescriptor(fd_.get(), holderLineLimit);
        return content && isValidUTF8(*content) ? std::move(*content) : std::string();
    }

  private:
    int64_t index_ = 0;
    platform::UniqueFd fd_;
};

/// Reads "slot-N" back to N; only the names slotFile writes (no sign, no leading zero).
std::optional<int64_t> slotIndexOf(std::string_view name) {
    constexpr std::string_view prefix = "slot-";
    if (!name.starts_with(prefix)) return std::nullopt;
    const auto digits = name.substr(prefix.size());
    const auto index = parseDecimalInteger(digits);
    if (!index || *index < 0 || std::to_string(*index) != digits) return std::nullopt;
    return index;
}

/// The slot files below `limit` that exist, in index order: a reader's work is bounded by the
/// files there are, however large the configured slot count.
std::vector<int64_t> existingSlots(int64_t limit) {
    std::vector<int64_t> indexes;
    std::error_code error;
    for (std::filesystem::directory_iterator it(stateDir(), error), end; !error && it != end;
         it.increment(error)) {
        const auto index = slotIndexOf(it->path().filename().string());
        if (index && *index < limit) indexes.push_back(*index);
    }
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

/// Whether `name` is a waiting file of a process that still exists.
bool isLiveWaiter(const std::string& name) {
    if (!name.starts_with(waitingPrefix)) return false;
    const auto pid = parseDecimalInteger32(std::string_view(name).substr(waitingPrefix.size()));
    return pid && platform::processOfOursExists(*pid);
}

}  // namespace

std::filesystem::path stateDir() {
    return Paths::supportDir() / "builds";
}

std::filesystem::path slotFile(int64_t index) {
    return stateDir() / ("slot-" + std::to_string(index));
}

std::filesystem::path waitingFile(int32_t pid) {
    return stateDir() / (std::string(waitingPrefix) + std::to_string(pid));
}

int64_t scannedSlotCount(int64_t slots) {
    return std::max<int64_t>(slots, 8);
}

RunningBuild parseHolderLine(std::string_view text) {
    text = trimWhitespace(text);
    const auto space = text.find(' ');
    const auto first = text.substr(0, space);
    RunningBuild build;
    build.pid = parseDecimalInteger32(first).value_or(0);
    if (space != std::string_view::npos) build.command = std::string(text.substr(space + 1));
    return build;
}

std::vector<TakenSlot> takenSlots(int64_t slots) {
    std::vector<TakenSlot> taken;
    for (const int64_t index : existingSlots(scannedSlotCount(slots))) {
        const ProbedSlot slot(index);
        if (slot.opened() && slot.held()) taken.push_back({index, parseHolderLine(slot.text())});
    }
    return taken;
}

std::vector<RunningBuild> runningBuilds(int64_t slots) {
    std::vector<RunningBuild> builds;
    for (auto& slot : takenSlots(slots)) builds.push_back(std::move(slot.build));
    return builds;
}

Status status(int64_t slots) {
    Status result;
    for (const int64_t index : existingSlots(scannedSlotCount(slots))) {
        const ProbedSlot slot(index);
        if (slot.opened() && slot.held()) ++result.running;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it(stateDir(), error), end; !error && it != end;
         it.increment(error)) {
        if (isLiveWaiter(it->path().filename().string())) ++result.waiting;
    }
    return result;
}

}  // namespace kettle::BuildGate
