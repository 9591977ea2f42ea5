/*
 * Builds the list of launchd jobs on first use and returns that same vector from then on. The
 * fixed system labels come first, followed by those of Kettle's category table, and processNameOf
 * derives the process name stored with each.
 */
#include "sim_services.h"

#include <set>

#include "settings/service_category.h"

namespace standin {

namespace {

/// Jobs every simulator needs; Kettle never manages them.
const char* const kSystemLabels[] = {
    "com.apple.SpringBoard", "com.apple.backboardd",      "com.apple.runningboardd",
    "com.apple.configd_sim", "com.apple.mobile.installd",
};

}  // namespace

std::string processNameOf(const std::string& label) {
    const auto last = label.rfind('.');
    if (last == std::string::npos) return label;
    const auto tail = label.substr(last + 1);
    if (tail == "service" || tail == "updater" || tail == "session" || tail == "agent") {
        // Searching from before the last dot finds the one ahead of it:
        // "com.apple.mediaanalysisd.service" gives "mediaanalysisd.service". Without an earlier
        // dot the whole label is returned.
        const auto previous = label.rfind('.', last - 1);
        return label.substr(previous == std::string::npos ? 0 : previous + 1);
    }
    return tail;
}

const std::vector<SimService>& simServices() {
    static const std::vector<SimService> services = [] {
        std::vector<SimService> list;
        for (const char* label : kSystemLabels) list.push_back({label, processNameOf(label)});
        // The runtime's optional services: the labels of Kettle's categories and its audio
        // category, in table order, each once.
        std::set<std::string> seen;
        auto addOptional = [&](const kettle::ServiceCategory& category) {
            for (const auto& label : category.labels) {
                // A label shared by several categories keeps the position of its first appearance;
                // insert reports false for the repeats.
                if (seen.insert(label).second) list.push_back({label, processNameOf(label)});
            }
        };
        for (const auto& category : kettle::ServiceCategory::all()) addOptional(category);
        addOptional(kettle::ServiceCategory::audio());
        return list;
    }();
    return services;
}

}  // namespace standin
