/*
 * Reads and changes one integer setting through the `defaults` tool, stored under the same key in
 * several domains. current() consults the first domain only, while set() goes through them all,
 * even after a failure. A partly failed write can therefore leave the domains different.
 */
#include "gate/xcode_compile_cap.h"

#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/shell.h"
#include "base/text.h"
#include "platform/tool_paths.h"

namespace kettle::XcodeCompileCap {

namespace {

constexpr double timeoutSeconds = 10;

ShellResult defaults(const std::vector<std::string>& arguments) {
    return Shell::run(platform::tools().defaults, arguments, timeoutSeconds);
}

}  // namespace

std::optional<int64_t> current() {
    const auto result = defaults({"read", std::string(domains[0]), std::string(key)});
    // `defaults read` fails for an absent key, so an unset cap also ends here.
    if (result.status != 0 || result.timedOut) return std::nullopt;
    return parseDecimalInteger(trimWhitespace(result.stdoutText));
}

bool set(std::optional<int64_t> value) {
    bool allSucceeded = true;
    for (const auto domain : domains) {
        std::vector<std::string> arguments;
        if (value) {
            arguments = {"write", std::string(domain), std::string(key), "-int",
                         std::to_string(*value)};
        } else {
            arguments = {"delete", std::string(domain), std::string(key)};
        }
        const auto result = defaults(arguments);
        if (result.status != 0 || result.timedOut) allSucceeded = false;
    }
    // Deleting an absent key fails too, so clearing ignores the results.
    return !value || allSucceeded;
}

}  // namespace kettle::XcodeCompileCap
