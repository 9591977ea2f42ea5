#pragma once
#include <string>

namespace kettle {

/// An output device of the Mac's audio system, known by its CoreAudio UID.
struct AudioDevice {
    std::string uid;
    std::string name;

    friend bool operator==(const AudioDevice& a, const AudioDevice& b) { return a.uid == b.uid; }
};

}  // namespace kettle
