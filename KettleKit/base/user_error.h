#pragma once
#include <exception>
#include <string>

namespace kettle {

/// A failure whose description is the whole message for the user, shown to agents and shell
/// users as it stands: what the queue and the MCP argument readers throw.
struct UserError : std::exception {
    std::string description;

    explicit UserError(std::string text) : description(std::move(text)) {}
    const char* what() const noexcept override { return description.c_str(); }
};

}  // namespace kettle
