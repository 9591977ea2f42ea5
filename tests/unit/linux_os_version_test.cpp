/*
 * Runs the version lookup against a SystemVersion.plist placed under the test's own root, one row
 * for each shape the file may take. Text that looks like a version comes back unchanged, and the
 * other rows give no value.
 */
#include "platform/os_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hostile_plists.h"
#include "temp_home.h"

namespace kettle {
namespace {

using namespace std::string_literals;

TEST(LinuxOSVersion, ProductVersionIsReadAsText) {
    struct Case {
        const char* name;
        // No value means that no file is written, which is not the same as an empty file.
        std::optional<std::string> content;
        std::optional<std::string> version;
    };
    // The s suffix keeps the text after the NUL, which would otherwise end the literal early.
    const Case cases[] = {
        {"as Apple writes it",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
         "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
         "version=\"1.0\">\n<dict>\n\t<key>ProductBuildVersion</key>\n\t<string>25F71</string>\n"
         "\t<key>ProductVersion</key>\n\t<string>27.2.1</string>\n</dict>\n</plist>\n",
         "27.2.1"},
        {"a NUL in the version",
         "<plist><dict><key>ProductVersion</key><string>27.2\0</string></dict></plist>"s,
         std::nullopt},
        {"not a version", "<plist><dict><key>ProductVersion</key><string>beta</string></dict>",
         std::nullopt},
        {"no version", "<plist><dict/></plist>", std::nullopt},
        {"nested deep", testing::plists::nestedXML(9000, false), std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row, so no file is left over for the missing case.
        testing::TempHome home;
        if (c.content) {
            testing::writeText(
                home.standinRoot() / "System/Library/CoreServices/SystemVersion.plist", *c.content);
        }
        EXPECT_EQ(platform::osProductVersion(), c.version);
    }
}

}  // namespace
}  // namespace kettle
