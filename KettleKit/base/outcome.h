#pragma once
#include <optional>
#include <string>

namespace kettle {

/// The result of a step whose failure the user must see: success, or the failure described in
/// Kettle's own words (with the path it concerns). Records with more to say (`SlimResult`,
/// `ShellResult`) carry their own optional `error` the same way.
struct Outcome {
    std::optional<std::string> error;

    bool ok() const { return !error; }

    static Outcome success() { return {}; }
    static Outcome failure(std::string description) { return {std::move(description)}; }
};

}  // namespace kettle
