/*
 * Loads a property list kept with the tests and converts XML to the binary encoding through
 * libplist, so one document can be tried in both.
 */
#include "runtime_index_fixture.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "base/atomic_file.h"
#include "tests_directory.h"

namespace kettle::testing {

std::string fixtureIndex() {
    return readFile(testsDirectory() / "fixtures" / "runtime-index.plist").value_or("");
}

std::string binaryFrom(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length goes along because binary data may contain zero bytes.
    std::string binary(bytes, length);
    std::free(bytes);
    plist_free(root);
    return binary;
}

}  // namespace kettle::testing
