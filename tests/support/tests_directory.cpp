/*
 * Turns KETTLE_TESTS_DIR into the path from which fixtures are found.
 */
#include "tests_directory.h"

namespace kettle::testing {

std::filesystem::path testsDirectory() {
    return KETTLE_TESTS_DIR;
}

}  // namespace kettle::testing
