#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file_lock.h"
#include "gate/build_slots.h"
#include "platform/unique_fd.h"

namespace kettle::testing {

/// A build slot held through an open file of its own, as another build would hold it, with the
/// line its holder wrote (none when empty); freed when the object ends.
class HeldSlot {
  public:
    explicit HeldSlot(int64_t index, const std::string& line = {}) {
        std::filesystem::create_directories(BuildGate::stateDir());
        fd_ = platform::UniqueFd(
            ::open(BuildGate::slotFile(index).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        EXPECT_TRUE(fd_);
        EXPECT_TRUE(tryLockExclusive(fd_.get()));
        if (!line.empty()) {
            EXPECT_FALSE(fd_.writeAll(line));
        }
    }

  private:
    platform::UniqueFd fd_;
};

}  // namespace kettle::testing
