/*
 * Runs the doctor's checks for the kettled that was started and prints them as text or, with
 * --json, as one JSON object. The failures are counted once, and that count decides the summary,
 * the JSON's "ok" and the exit code, so the three agree.
 */
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "command_arguments.h"
#include "commands.h"
#include "daemon_path.h"
#include "doctor_checks.h"

namespace kettle::cli {

namespace {

std::string_view statusWord(DoctorCheck::Status status) {
    switch (status) {
        case DoctorCheck::Status::ok:
            return "ok";
        case DoctorCheck::Status::note:
            return "note";
        case DoctorCheck::Status::fail:
            return "fail";
    }
    // Reached only by a value outside the enum, which then reads as a failure rather than a pass.
    return "fail";
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

/// "ok    config: …", with the way to fix it on the next line, indented under the detail.
std::string checkLines(const DoctorCheck& check) {
    auto word = std::string(statusWord(check.status));
    if (check.status == DoctorCheck::Status::fail) word = "FAIL";
    // Pads to six columns, "ok" with four spaces and "FAIL" with two, to match the six spaces
    // before "fix:".
    word.resize(6, ' ');
    std::string lines = word + check.name + ": " + check.detail + "\n";
    if (!check.fix.empty()) lines += "      fix: " + check.fix + "\n";
    return lines;
}

// Notes count in the total but not as failures: eight ok and one note give "all 9 checks pass".
std::string summaryLine(size_t failures, size_t total) {
    if (failures == 0) return "all " + std::to_string(total) + " checks pass\n";
    return std::to_string(failures) + " of " + std::to_string(total) + " checks fail\n";
}

nlohmann::json checksJSON(const std::vector<DoctorCheck>& checks, bool ok) {
    auto list = nlohmann::json::array();
    for (const auto& check : checks) {
        nlohmann::json entry{
            {"check", check.name}, {"status", statusWord(check.status)}, {"detail", check.detail}};
        // The key is left out when there is nothing to do, so a reader of the JSON must not expect
        // it.
        if (!check.fix.empty()) entry["fix"] = check.fix;
        list.push_back(std::move(entry));
    }
    return {{"ok", ok}, {"checks", std::move(list)}};
}

}  // namespace

/// `kettled doctor [--json]`: exit 1 when any check fails; notes never fail.
int doctorCommand(const Invocation& invocation) {
    const bool json = commandArguments(invocation).flag("--json");
    const auto checks = runDoctorChecks(daemonPath(invocation.programPath));
    const auto failures = static_cast<size_t>(std::count_if(
        checks.begin(), checks.end(),
        [](const DoctorCheck& check) { return check.status == DoctorCheck::Status::fail; }));
    if (json) {
        // With the replace handler, bytes that are not valid UTF-8, say from a file name, become
        // replacement characters; the default handler would throw.
        print(checksJSON(checks, failures == 0)
                  .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
              "\n");
    } else {
        std::string text;
        for (const auto& check : checks) text += checkLines(check);
        print(text + summaryLine(failures, checks.size()));
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace kettle::cli
