// The downloadable-runtime index over HTTP from a loopback server: both property list forms,
// and every way the fetch can fail ending in nothing, within its time-out.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/http_get.h"
#include "hostile_plists.h"
#include "loopback_http_server.h"
#include "runtime_index_fixture.h"
#include "runtimes/runtimes.h"
#include "temp_home.h"

namespace kettle {
namespace {

using testing::binaryFrom;
using testing::fixtureIndex;

// Serves indexes from a loopback server, points KETTLE_RUNTIME_INDEX_URL at one path after
// another, and expects fetchLatestRelease to give this entry or nothing. The address is set before
// each fetch that needs another one. The limits on time and size are tested one level lower, on
// HTTP::get.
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
    // With the server gone the connection itself fails, unlike /missing, where the server still
    // answers. Both end in nullopt.
    server.stop();
    home.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url("/xml"));
    EXPECT_EQ(Runtimes::fetchLatestRelease(26), std::nullopt);
}

TEST(RuntimeIndexFetch, BoundedInTimeAndSize) {
    testing::LoopbackHTTPServer server;
    server.serve("/index", fixtureIndex());
    EXPECT_EQ(HTTP::get(server.url("/index"), 30, 1 << 20), fixtureIndex());
    // The index is longer than 100 bytes. The fetch then gives nothing at all, not the first 100
    // bytes, which could pass for a whole index.
    EXPECT_EQ(HTTP::get(server.url("/index"), 30, 100), std::nullopt);
    EXPECT_EQ(HTTP::get("file:///etc/hostname", 30, 1 << 20), std::nullopt);
    // A server that accepts and never answers: the fetch gives up at its time-out.
    server.setSilent(true);
    EXPECT_EQ(HTTP::get(server.url("/index"), 1, 1 << 20), std::nullopt);
    EXPECT_GE(server.requests(), 1);
}

TEST(RuntimeIndexFetch, IndexesLibplistCannotReadGiveNothing) {
    using namespace testing::plists;
    testing::TempHome home;
    testing::LoopbackHTTPServer server;
    server.serve("/deep", nestedBinary(120000));
    server.serve("/laughs", laughsBinary(22));
    // Object 0 is a dictionary whose key is object 1 and whose value is object 2. The key is an
    // "a" followed by a NUL, which a C string would cut short.
    server.serve("/nul-key", binary({dictionary({1}, {2}), utf16({0x61, 0x0000}), boolean(true)}));
    for (const char* path : {"/deep", "/laughs", "/nul-key"}) {
        home.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url(path));
        EXPECT_EQ(Runtimes::fetchLatestRelease(26), std::nullopt) << path;
    }
}

}  // namespace
}  // namespace kettle
