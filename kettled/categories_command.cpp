/*
 * Prints the service categories to stdout, one line each, with a mark on those whose id the loaded
 * config lists as slimmed. The lines are gathered into one string first and written in a single
 * call.
 */
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle::cli {

namespace {

/// "[x] (larger) connectivi Continuity, CarPlay & Find My — …": the id padded or cut to ten.
std::string categoryLine(const ServiceCategory& category, bool chosen) {
    std::string line = chosen ? "[x] " : "[ ] ";
    if (category.group == ServiceCategory::Group::larger) line += "(larger) ";
    if (category.group == ServiceCategory::Group::testing) line += "(testing) ";
    std::string id = category.id.substr(0, 10);
    id.resize(10, ' ');
    line += id + " " + category.name + " \u2014 " + category.downside + "\n";
    return line;
}

}  // namespace

int categoriesCommand(const Invocation&) {
    const auto config = Config::load(Paths::config());
    const auto& chosen = config.slimCategories;
    std::string text;
    for (const auto& category : ServiceCategory::all()) {
        // The loop runs over the known categories, not the chosen ids, so an id in the config that
        // matches no category prints nothing.
        text += categoryLine(category,
                             std::find(chosen.begin(), chosen.end(), category.id) != chosen.end());
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace kettle::cli
