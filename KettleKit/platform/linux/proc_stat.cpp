#include "platform/linux/proc_stat.h"

#include <limits>

namespace kettle::platform {

namespace {

/// Walks the blank-separated fields of a line without copying it.
class FieldReader {
  public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    /// The next field; empty at the end of the text.
    std::string_view next() {
        while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
        const size_t start = at_;
        while (at_ < text_.size() && !isBlank(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }

    /// Passes over `count` fields; false when the text ends first.
    bool skip(int count) {
        for (int i = 0; i < count; ++i) {
            if (next().empty()) return false;
        }
        return true;
    }

  private:
    static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t'; }

    std::string_view text_;
    size_t at_ = 0;
};

/// A field of decimal digits only, as a number; nothing when it is empty, holds anything else
/// or does not fit in 64 bits.
std::optional<uint64_t> unsignedNumber(std::string_view field) {
    if (field.empty()) return std::nullopt;
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<ProcStat> parseProcStat(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcStat stat;
    stat.name = text.substr(open + 1, close - open - 1);

    // Fields counted as in proc(5): the name is field 2, the state field 3.
    FieldReader fields(text.substr(close + 1));
    if (!fields.skip(1)) return std::nullopt;  // 3 state
    const auto ppid = unsignedNumber(fields.next());
    if (!ppid || *ppid > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return std::nullopt;
    }
    stat.ppid = static_cast<int32_t>(*ppid);
    if (!fields.skip(9)) return std::nullopt;  // 5 pgrp … 13 cmajflt
    const auto user = unsignedNumber(fields.next());
    const auto system = unsignedNumber(fields.next());
    if (!fields.skip(6)) return std::nullopt;  // 16 cutime … 21 itrealvalue
    const auto start = unsignedNumber(fields.next());
    if (!user || !system || !start) return std::nullopt;
    stat.userTicks = *user;
    stat.systemTicks = *system;
    stat.startTicks = *start;
    return stat;
}

std::optional<uint64_t> parseStatmPrivatePages(std::string_view text) {
    FieldReader fields(text);
    if (!fields.skip(1)) return std::nullopt;  // total program size
    const auto resident = unsignedNumber(fields.next());
    const auto shared = unsignedNumber(fields.next());
    if (!resident || !shared) return std::nullopt;
    return *resident > *shared ? *resident - *shared : 0;
}

}  // namespace kettle::platform
