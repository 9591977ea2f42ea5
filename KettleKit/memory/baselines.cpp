#include "memory/baselines.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "settings/paths.h"

namespace kettle {

namespace {

bool sameCombination(const BaselineSample& a, const BaselineSample& b) {
    return a.runtime == b.runtime && a.deviceType == b.deviceType && a.profile == b.profile;
}

std::optional<int64_t> middleOf(std::vector<int64_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    std::sort(bytes.begin(), bytes.end());
    return bytes[bytes.size() / 2];
}

}  // namespace

std::filesystem::path Baselines::url() {
    return Paths::supportDir() / "baselines.json";
}

Baselines Baselines::load(const std::filesystem::path& file) {
    const auto json = JSONFile::read(file);
    if (!json) return {};
    try {
        const auto& list = json->at("samples");
        if (!list.is_array()) return {};
        Baselines baselines;
        for (const auto& element : list) baselines.samples.push_back(element.get<BaselineSample>());
        return baselines;
    } catch (const std::exception&) {
        // A missing key or a badly typed value anywhere means the file cannot be trusted.
        return {};
    }
}

std::error_code Baselines::save(const std::filesystem::path& file) const {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return error;
    return JSONFile::write(nlohmann::json{{"samples", samples}}, file);
}

void Baselines::add(BaselineSample sample) {
    samples.push_back(std::move(sample));
    const auto& added = samples.back();
    const auto count = static_cast<size_t>(
        std::count_if(samples.begin(), samples.end(),
                      [&](const BaselineSample& other) { return sameCombination(other, added); }));
    if (count <= samplesPerCombination) return;
    size_t toDrop = count - samplesPerCombination;
    const BaselineSample key = added;
    std::erase_if(samples, [&](const BaselineSample& other) {
        if (toDrop == 0 || !sameCombination(other, key)) return false;
        --toDrop;
        return true;
    });
}

std::string Baselines::profileHash(std::vector<std::string> labels) {
    if (labels.empty()) return "";
    std::sort(labels.begin(), labels.end());
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) mix('\n');
        for (const char c : labels[i]) mix(static_cast<unsigned char>(c));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(hash));
    return text;
}

std::optional<int64_t> Baselines::median(const std::string& runtime, const std::string& deviceType,
                                         const std::string& profile) const {
    std::vector<int64_t> exact, sameRuntime;
    for (const auto& sample : samples) {
        if (sample.runtime != runtime || sample.profile != profile) continue;
        sameRuntime.push_back(sample.bytes);
        if (sample.deviceType == deviceType) exact.push_back(sample.bytes);
    }
    return middleOf(exact.empty() ? std::move(sameRuntime) : std::move(exact));
}

std::optional<int64_t> Baselines::stockBytes(const std::string& runtime,
                                             const std::string& deviceType) const {
    return median(runtime, deviceType, "");
}

std::optional<int64_t> Baselines::estimatedSaving(const std::string& runtime,
                                                  const std::string& deviceType,
                                                  const std::string& profile,
                                                  int64_t currentBytes) const {
    if (profile.empty()) return std::nullopt;
    const auto stock = stockBytes(runtime, deviceType);
    if (!stock) return std::nullopt;
    const int64_t slim = median(runtime, deviceType, profile).value_or(currentBytes);
    return std::max<int64_t>(*stock - slim, 0);
}

}  // namespace kettle
