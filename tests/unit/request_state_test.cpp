/*
 * Pins the two-way mapping between request states and their stored text, and the SQL condition
 * built from a list of states.
 */
#include <gtest/gtest.h>

#include "queue/request_state.h"

namespace kettle {
namespace {

TEST(RequestState, EveryStateReadsBackFromItsStoredTextAndNoOtherTextIsAState) {
    using enum RequestState;
    const std::pair<RequestState, const char*> stored[] = {
        {queued, "queued"},         {allocated, "allocated"}, {granted, "granted"},
        {reclaiming, "reclaiming"}, {released, "released"},   {cancelled, "cancelled"},
        {expired, "expired"},       {failed, "failed"},       {ended, "ended"},
    };
    for (const auto& [state, name] : stored) {
        EXPECT_EQ(text(state), name);
        EXPECT_EQ(requestState(name), state) << name;
    }
    // The lookup is exact: nothing is trimmed or case-folded, so a capital letter or a trailing
    // space already gives no state.
    for (const char* other : {"", "Queued", "turn_over", "queued "}) {
        EXPECT_FALSE(requestState(other)) << other;
    }
    // The same text the schema's partial indexes test, so SQLite can use them.
    EXPECT_EQ(stateIs({allocated, granted, reclaiming}),
              "state IN ('allocated', 'granted', 'reclaiming')");
    // A single state becomes an equality instead of an IN list of one.
    EXPECT_EQ(stateIs({queued}), "state = 'queued'");
}

}  // namespace
}  // namespace kettle
