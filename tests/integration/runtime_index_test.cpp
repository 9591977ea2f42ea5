// The downloadable-runtime index over HTTP from a loopback server: both property list forms,
// and every way the fetch can fail ending in nothing, within its time-out.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/http_get.h"
#include "loopback_http_server.h"
#include "runtimes/runtimes.h"
#include "temp_home.h"

namespace kettle {
namespace {

std::string fixtureIndex() {
    std::ifstream in(std::filesystem::path(KETTLE_TESTS_DIR) / "fixtures" / "runtime-index.plist",
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string binaryFrom(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string binary(bytes, length);
    std::free(bytes);
    plist_free(root);
    return binary;
}

const DownloadableRuntime kLatest26{"iOS 26.6", "26.6", "23G80", 8700000000};

TEST(RuntimeIndexFetch, ReadsXMLAndBinaryIndexes) {
    testing::TempHome home;
    testing::LoopbackHTTPServer server;
    server.serve("/xml", fixtureIndex());
    server.serve("/binary", binaryFrom(fixtureIndex()));

    home.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url("/xml"));
    EXPECT_EQ(Runtimes::fetchLatestRelease(26), kLatest26);
    home.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url("/binary"));
    EXPECT_EQ(Runtimes::fetchLatestRelease(26), kLatest26);
    home.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url("/missing"));
    EXPECT_EQ(Runtimes::fetchLatestRelease(26), std::nullopt);
    server.serve("/garbage", "<html>not an index</html>");
    home.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url("/garbage"));
    EXPECT_EQ(Runtimes::fetchLatestRelease(26), std::nullopt);
    server.stop();
    home.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url("/xml"));
    EXPECT_EQ(Runtimes::fetchLatestRelease(26), std::nullopt);
}

TEST(RuntimeIndexFetch, BoundedInTimeAndSize) {
    testing::LoopbackHTTPServer server;
    server.serve("/index", fixtureIndex());
    EXPECT_EQ(HTTP::get(server.url("/index"), 30, 1 << 20), fixtureIndex());
    EXPECT_EQ(HTTP::get(server.url("/index"), 30, 100), std::nullopt);
    EXPECT_EQ(HTTP::get("file:///etc/hostname", 30, 1 << 20), std::nullopt);
    // A server that accepts and never answers: the fetch gives up at its time-out.
    server.setSilent(true);
    EXPECT_EQ(HTTP::get(server.url("/index"), 1, 1 << 20), std::nullopt);
    EXPECT_GE(server.requests(), 1);
}

}  // namespace
}  // namespace kettle
