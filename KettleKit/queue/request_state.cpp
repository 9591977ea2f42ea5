/*
 * Translates request states to their stored texts and back through one table, and builds SQL
 * conditions from the same texts.
 */
#include "queue/request_state.h"

#include "base/enum_names.h"
#include "base/text.h"

namespace kettle {

namespace {

// These texts are in saved rows and in the schema's partial indexes, so changing one would strand
// existing rows.
constexpr EnumNames<RequestState, 9> kTexts{{
    {RequestState::queued, "queued"},
    {RequestState::allocated, "allocated"},
    {RequestState::granted, "granted"},
    {RequestState::reclaiming, "reclaiming"},
    {RequestState::released, "released"},
    {RequestState::cancelled, "cancelled"},
    {RequestState::expired, "expired"},
    {RequestState::failed, "failed"},
    {RequestState::ended, "ended"},
}};

}  // namespace

std::string_view text(RequestState state) {
    return nameOf(kTexts, state);
}

std::optional<RequestState> requestState(std::string_view name) {
    return valueNamed(kTexts, name);
}

// The one-state form also serves as an assignment after SET, which the IN form could not.
std::string stateIs(std::initializer_list<RequestState> states) {
    auto quoted = [](RequestState state) { return "'" + std::string(text(state)) + "'"; };
    if (states.size() == 1) return "state = " + quoted(*states.begin());
    std::vector<std::string> quotedStates;
    for (const auto state : states) quotedStates.push_back(quoted(state));
    return "state IN (" + joined(quotedStates, ", ") + ")";
}

}  // namespace kettle
