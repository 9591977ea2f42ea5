#pragma once
#include <string>

namespace kettle {

/// One audio output device of the host, identified by its UID.
struct AudioDevice {
    std::string uid;
    std::string name;

    friend bool operator==(const AudioDevice& a, const AudioDevice& b) { return a.uid == b.uid; }
};

}  // namespace kettle
