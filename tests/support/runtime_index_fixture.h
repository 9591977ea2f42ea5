#pragma once
#include <string>

namespace kettle::testing {

/// tests/fixtures/runtime-index.plist, a downloadable-runtime index as Apple serves it (XML).
std::string fixtureIndex();

/// The same property list in the binary form.
std::string binaryFrom(const std::string& xml);

}  // namespace kettle::testing
