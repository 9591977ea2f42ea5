#include "audio/audio_route.h"

namespace kettle::AudioRoute {

bool isRouted(const std::filesystem::path&, std::string_view) {
    return false;
}

std::error_code route(const std::filesystem::path&, std::string_view) {
    return {};
}

std::error_code restore(const std::filesystem::path&) {
    return {};
}

std::optional<std::string> effectiveOutput(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace kettle::AudioRoute
