#pragma once
#include <exception>
#include <string>

namespace kettle {

/// The one error type of the queue. Its description is the whole message, shown to agents and
/// shell users as it stands.
struct QueueError : std::exception {
    std::string description;

    explicit QueueError(std::string text) : description(std::move(text)) {}
    const char* what() const noexcept override { return description.c_str(); }
};

}  // namespace kettle
