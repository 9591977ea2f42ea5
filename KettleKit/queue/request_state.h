#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kettle {

/// Where a request stands. The database stores each state as its text (`text`); a request in
/// one of the first four is live, the others are final.
enum class RequestState {
    queued,      ///< waiting for a simulator
    allocated,   ///< a simulator is set aside and awaits the agent's confirmation ("offered")
    granted,     ///< the agent's turn: the simulator is leased to it
    reclaiming,  ///< the turn is over and the simulator is being wiped to hand on
    released,    ///< the agent handed the simulator back
    cancelled,   ///< the agent withdrew a queued or offered request
    expired,     ///< no check-in in time, or an offer not confirmed in time
    failed,      ///< the simulator could not be booted after the grant
    ended,       ///< a reclaimed turn, once the wipe finished
};

/// The stored text of a state: "queued", "allocated", …
std::string_view text(RequestState state);

/// The state stored as `text`; nothing for a text that names none.
std::optional<RequestState> requestState(std::string_view text);

/// SQL that tests the `state` column against literal texts: "state = 'queued'" for one state,
/// "state IN ('allocated', 'granted')" for several. Written with literals (never bound) so that
/// SQLite can match them to the partial indexes.
std::string stateIs(std::initializer_list<RequestState> states);

}  // namespace kettle
