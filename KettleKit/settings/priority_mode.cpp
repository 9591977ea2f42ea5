/*
 * Converts priority modes to text and back through one shared table, so a spelling is changed in a
 * single place for both directions.
 */
#include "settings/priority_mode.h"

#include "base/enum_names.h"

namespace kettle {

namespace {

constexpr EnumNames<PriorityMode, 3> names{{
    {PriorityMode::off, "off"},
    {PriorityMode::nice, "nice"},
    {PriorityMode::background, "background"},
}};

}  // namespace

std::string_view toString(PriorityMode mode) {
    return nameOf(names, mode);
}

std::optional<PriorityMode> priorityModeFrom(std::string_view text) {
    return valueNamed(names, text);
}

}  // namespace kettle
