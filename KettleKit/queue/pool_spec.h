#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

/// The pure parts of making a pool: reading a spec such as "iphone:5,ipad:2,iPhone Duo:1" and
/// choosing a device type and a runtime for each kind from simctl's inventory.
namespace kettle::PoolSpec {

struct Entry {
    std::string kind;  ///< as written (trimmed); the pool stores it in lower case
    int64_t count = 0;

    bool operator==(const Entry&) const = default;
};

/// Throws UserError "bad spec entry ‹piece›; use kind:count, e.g. iphone:6".
std::vector<Entry> parse(std::string_view spec);

/// The device type for `kind` among simctl's `devicetypes` list: for a kind with a pattern
/// ("iphone", "ipad") the types whose name matches it, else those whose name or identifier is
/// the kind; of these the one needing the newest runtime, ties to the greatest name. Throws
/// UserError "no device type matches ‹kind›".
nlohmann::json chooseDeviceType(const nlohmann::json& deviceTypes, const std::string& kind);

/// The newest available iOS runtime supporting the type. Throws UserError "no installed iOS
/// runtime supports ‹typeName›".
nlohmann::json chooseRuntime(const nlohmann::json& runtimes, const std::string& typeIdentifier,
                             const std::string& typeName);

/// A runtime version's dot-separated integers ("26.0.1" → 26, 0, 1); other pieces are skipped.
std::vector<int64_t> versionParts(std::string_view version);

/// The word in a pool device's name: "iPhone" for iphone, "iPad" for ipad, else the type's name.
std::string displayWord(const std::string& kind, const std::string& typeName);

}  // namespace kettle::PoolSpec
