/*
 * Converts slimming statuses to their stored text and back through one table. A text outside it
 * gives no status.
 */
#include "governor/slim_status.h"

#include "base/enum_names.h"

namespace kettle {

namespace {

// Renaming a text makes states saved with the old one unreadable.
constexpr EnumNames<SlimStatus, 6> names{{
    {SlimStatus::pending, "pending"},
    {SlimStatus::slimming, "slimming"},
    {SlimStatus::slim, "slim"},
    {SlimStatus::failed, "failed"},
    {SlimStatus::excluded, "excluded"},
    {SlimStatus::disabled, "disabled"},
}};

}  // namespace

std::string_view toString(SlimStatus status) {
    return nameOf(names, status);
}

std::optional<SlimStatus> slimStatusFrom(std::string_view text) {
    return valueNamed(names, text);
}

}  // namespace kettle
