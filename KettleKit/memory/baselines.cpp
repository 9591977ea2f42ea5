/*
 * Keeps memory samples in a JSON file and estimates from them how much a slimmed simulator saves.
 * New samples come in through addTo, which reads, trims and saves under one lock; add bounds each
 * combination so the file cannot grow with every measurement. Estimates go the other way:
 * estimatedSaving asks median for the stock and the slim figure and subtracts. A missing file
 * counts as empty, while a damaged one is reported, so that it is not overwritten.
 */
#include "memory/baselines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "base/json_file.h"
#include "base/regular_file.h"
#include "base/saturating.h"
#include "platform/unique_fd.h"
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

std::optional<Baselines> Baselines::read(const std::filesystem::path& file) {
    std::error_code error;
    const platform::UniqueFd fd(
        openRegularFile(file, O_RDONLY | O_CLOEXEC, FollowLinks::no, error));
    if (!fd) {
        // Only a missing file may pass as empty, since addTo then creates it; another error must
        // stay distinct or addTo would replace samples it could not read.
        if (error == std::errc::no_such_file_or_directory) return Baselines{};
        return std::nullopt;
    }
    const auto bytes = readWholeDescriptor(fd.get(), defaultReadLimit);
    if (!bytes) return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // fails the next check.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto list = json.find("samples");
    if (list == json.end() || !list->is_array()) return std::nullopt;
    Baselines baselines;
    for (const auto& element : *list) {
        // One damaged sample costs only itself, not every calibration beside it.
        try {
            baselines.samples.push_back(element.get<BaselineSample>());
        } catch (const std::exception&) {
        }
    }
    return baselines;
}

// For reading only: a damaged file looks empty here, and saving the result would wipe it.
Baselines Baselines::load(const std::filesystem::path& file) {
    return read(file).value_or(Baselines{});
}

std::error_code Baselines::save(const std::filesystem::path& file) const {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return error;
    return JSONFile::write(nlohmann::json{{"samples", samples}}, file);
}

std::optional<Baselines> Baselines::addTo(const std::filesystem::path& file,
                                          const std::vector<BaselineSample>& samples,
                                          std::error_code& saveError) {
    // The lock is a separate file because saving replaces the data file, and a lock on the
    // replaced file would not hold back a writer that opens the new one.
    const auto lock = FileLock::onFile(file.string() + ".lock");
    auto baselines = read(file);
    if (!baselines) return std::nullopt;
    for (const auto& sample : samples) baselines->add(sample);
    saveError = baselines->save(file);
    return baselines;
}

void Baselines::add(BaselineSample sample) {
    samples.push_back(std::move(sample));
    const auto& added = samples.back();
    const auto count = static_cast<size_t>(
        std::count_if(samples.begin(), samples.end(),
                      [&](const BaselineSample& other) { return sameCombination(other, added); }));
    if (count <= samplesPerCombination) return;
    size_t toDrop = count - samplesPerCombination;
    // A copy, because `added` refers into the vector that erase_if rearranges.
    const BaselineSample key = added;
    // Elements are visited front to back, so the oldest matches go first: with 13 matches toDrop
    // is 1, and only the earliest is erased.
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
        // Without the separator the labels "ab", "c" and "a", "bc" would feed the same bytes and
        // share a hash.
        if (i > 0) mix('\n');
        for (const char c : labels[i]) mix(static_cast<unsigned char>(c));
    }
    // 64 bits take at most 16 hexadecimal digits, plus the terminating zero.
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
    // A single sample of the exact device type outweighs however many the runtime's other types
    // have.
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
    // A stock median of 3000 and a slim one of 1800 give 1200; a slim one of 3200 gives 0, not
    // -200.
    return std::max<int64_t>(saturatingSubtract(*stock, slim), 0);
}

}  // namespace kettle
