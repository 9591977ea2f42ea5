// A gated build's record in the slot folder (holder-N, waiter-PID), as the builds waiting behind
// it and `kettled builds` read it: a record decodes only whole and within bounds, and what
// decodes is written back to the same record.
#include <cstdint>
#include <string_view>

#include "gate/entrant_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = kettle::BuildGate::decodeEntrant(text);
    if (record && (record->pid <= 0 || record->folder.size() > 4096)) __builtin_trap();
    // The JSON reader admits only UTF-8, so nothing is replaced on the way back.
    if (record && kettle::BuildGate::decodeEntrant(kettle::BuildGate::encode(*record)) != record) {
        __builtin_trap();  // a record that does not survive its own writing
    }
    return 0;
}
