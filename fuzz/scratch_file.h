#pragma once
// For loaders that take a file: the fuzz input is written to one file in a private scratch
// directory made once per process, so the target runs the loader exactly as Kettle does.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kettle::fuzz {

inline std::filesystem::path scratchFile(const char* name, const uint8_t* data, size_t size) {
    static const std::filesystem::path directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kettle-fuzz-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    const auto file = directory / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
}

}  // namespace kettle::fuzz
