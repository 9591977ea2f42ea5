#include "platform/bundle_version.h"

namespace kettle::platform {

// Linux has no application bundles, so no executable carries bundle information.
std::optional<std::string> bundleShortVersion() {
    return std::nullopt;
}

}  // namespace kettle::platform
