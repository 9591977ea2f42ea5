/*
 * Turns a caught exception into text for the user by testing its dynamic type, with the types
 * whose own details may be shown tested first.
 */
#include "base/failure_text.h"

#include <nlohmann/json.hpp>

#include "base/user_error.h"

namespace kettle {

std::string failureText(const std::exception& failure, const std::filesystem::path& place) {
    if (const auto* userError = dynamic_cast<const UserError*>(&failure)) {
        return userError->description;
    }
    std::string text;
    if (const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
        // An error that carries no path falls back to place, so the text still says where it
        // happened.
        text = fileError->path1().empty() ? place.string() : fileError->path1().string();
        text += ": ";
        text += fileError->code().message();
        return text;
    }
    text = dynamic_cast<const nlohmann::json::exception*>(&failure) != nullptr
               ? "cannot read the data in "
               : "cannot use the files in ";
    text += place.string();
    return text;
}

}  // namespace kettle
