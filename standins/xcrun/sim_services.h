#pragma once
#include <string>
#include <vector>

namespace standin {

/// A launchd job of the stand-in iOS runtime.
struct SimService {
    std::string label;
    std::string processName;  ///< what ps shows for its process
};

/// Every job a stand-in simulator runs at boot unless it is disabled: the services Kettle
/// manages (the same labels as its category table) and a few system processes it never touches.
const std::vector<SimService>& simServices();

/// The short process name of a label: its last dot-separated part ("com.apple.searchd" →
/// "searchd"), or the last two for generic endings ("mediaanalysisd.service").
std::string processNameOf(const std::string& label);

}  // namespace standin
