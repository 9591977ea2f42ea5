/*
 * Exercises the simulator side of the queue on a scratch home: lease directories, the pool file,
 * snapshot caches, and the text rules that turn a pool spec into device types and runtimes. Most
 * fixture tests lay out files under the harbor folder or the simulated home, call
 * SimctlQueueDevices, then look at the disk again, so what must survive is checked as carefully as
 * what must go. A UDID becomes part of a path, which is why its shape is tested first and refused
 * input returns an empty or zero result. The PoolSpec and parsing tests need no files and run on
 * literals alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/user_error.h"
#include "ended_process.h"
#include "queue/pool_spec.h"
#include "queue/simctl_queue_devices.h"
#include "queue/udid.h"
#include "queue_fakes.h"
#include "temp_home.h"

namespace kettle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both constants are well formed, so they pass the UDID check and can stand as directory names
// under leases.
constexpr const char* kUDID = "6F1E2C1A-2B3C-4D5E-8F90-0123456789AB";
constexpr const char* kOther = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

// Hex digits are accepted in either case, but the 8-4-4-4-12 grouping and the dashes are fixed.
TEST(QueueUDID, OnlyTheUDIDShapeIsAccepted) {
    EXPECT_TRUE(isUDID(kUDID));
    EXPECT_TRUE(isUDID("6f1e2c1a-2b3c-4d5e-8f90-0123456789ab"));
    // Besides the path-like strings, each bad value is one step from a good one: a digit short, a
    // slash for a dash, G outside the hex range, and a leading dash that a command line could read
    // as an option.
    for (const char* bad :
         {"", "..", "../../etc", "6F1E2C1A-2B3C-4D5E-8F90-0123456789A",
          "6F1E2C1A-2B3C-4D5E-8F90/0123456789AB", "6F1E2C1A-2B3C-4D5E-8F90-0123456789AG",
          "-F1E2C1A-2B3C-4D5E-8F90-0123456789AB"}) {
        EXPECT_FALSE(isUDID(bad)) << bad;
    }
}

// Members are built in declaration order: harbor is derived from home, and devices is constructed
// from harbor, so moving one of these lines up would use an unbuilt member.
class QueueDevicesTest : public ::testing::Test {
  protected:
    TempHome home;
    fs::path harbor = home.path() / "harbor";
    SimctlQueueDevices devices{harbor};

    // A lease file that cannot be read comes back as a null value; calling at() on it throws, so a
    // missing lease fails the test instead of passing quietly.
    json leaseFile(const std::string& udid) {
        return JSONFile::read(harbor / "leases" / udid / "lease.json").value_or(json());
    }
};

// The directory named after the UDID is the lock and lease.json says whose it is. Taking it is
// repeatable for the same request id, and giving it back requires that id.
TEST_F(QueueDevicesTest, ALeaseDirectoryIsHeldByOneRequestAndDroppedOnlyByIt) {
    EXPECT_TRUE(devices.writeLease(kUDID, "agent-1", "req_a"));
    const auto lease = leaseFile(kUDID);
    EXPECT_EQ(lease.at("owner"), "mcp:agent-1");
    EXPECT_EQ(lease.at("request_id"), "req_a");
    EXPECT_TRUE(lease.at("since").is_number());

    // The refusal must leave the first holder's file as it was, hence the second look at
    // request_id.
    EXPECT_FALSE(devices.writeLease(kUDID, "agent-2", "req_b"));
    EXPECT_EQ(leaseFile(kUDID).at("request_id"), "req_a");
    EXPECT_TRUE(devices.writeLease(kUDID, "agent-1", "req_a"));  // the holder again

    fs::create_directories(harbor / "leases" / kOther);  // held by a tool outside the queue
    // A directory without lease.json still counts as held. The refused call must not put its own
    // file in there, or it would take over a lease it never won.
    EXPECT_FALSE(devices.writeLease(kOther, "agent-1", "req_c"));
    EXPECT_FALSE(fs::exists(harbor / "leases" / kOther / "lease.json"));
    // A claim is prepared under another name before it becomes a lease, so a leftover would show
    // up here as an entry whose name is not a UDID.
    for (const auto& entry : fs::directory_iterator(harbor / "leases")) {
        EXPECT_TRUE(isUDID(entry.path().filename().string())) << entry.path();  // no staging left
    }

    // A drop with the wrong request id does nothing; this is what stops a late release from
    // freeing the next holder's lease.
    devices.dropLease(kUDID, "req_b");
    EXPECT_TRUE(fs::exists(harbor / "leases" / kUDID));
    devices.dropLease(kUDID, "req_a");
    EXPECT_FALSE(fs::exists(harbor / "leases" / kUDID));
}

// Each entry point checks the UDID itself and answers in its own way: false, no value, an error
// text, an empty list or 0. None of them throws.
TEST_F(QueueDevicesTest, PathsAreNeverBuiltFromSomethingThatIsNotAUDID) {
    fs::create_directories(harbor / "leases");
    writeText(home.path() / "victim" / "lease.json", R"({"request_id":"req_x"})");
    EXPECT_FALSE(devices.writeLease("../victim", "a", "req_x"));
    devices.dropLease("../victim", "req_x");
    EXPECT_TRUE(fs::exists(home.path() / "victim" / "lease.json"));
    EXPECT_FALSE(devices.readLease("../victim"));
    EXPECT_EQ(devices.boot("--help"), "not a simulator UDID: --help");
    // The callback says the turn is still ours, so the empty step list can only come from the
    // rejected UDID.
    EXPECT_TRUE(devices.release("../x", false, [] { return true; }).empty());
    EXPECT_EQ(SimctlQueueDevices::clearSnapshots("../../.."), 0);
}

// cliLeases maps a UDID to the owner named in its lease.json, or to "unknown" when that file is
// absent. Entries whose name is not a UDID, such as notes.txt, are passed over.
TEST_F(QueueDevicesTest, TheSnapshotListsLeasesHeldOutsideTheQueue) {
    devices.writeLease(kUDID, "agent", "req_a");         // the queue's own: not listed
    fs::create_directories(harbor / "leases" / kOther);  // no lease.json
    writeText(harbor / "leases" / "0B1B2C3D-4E5F-4061-8273-94A5B6C7D8E9" / "lease.json",
              R"({"owner": "ci-runner"})");
    writeText(harbor / "leases" / "notes.txt", "not a lease");
    const auto picture = devices.snapshot();
    EXPECT_EQ(picture.cliLeases,
              (std::map<std::string, std::string>{
                  {kOther, "unknown"}, {"0B1B2C3D-4E5F-4061-8273-94A5B6C7D8E9", "ci-runner"}}));
}

// Temporary directories are named prefix, UDID, process id, counter. A snapshot deletes one only
// when the whole name fits and the process has ended, since a live process may still be working in
// it.
TEST_F(QueueDevicesTest, TheSnapshotSweepsClaimsAndDropsThatAKilledProcessLeft) {
    const auto leases = harbor / "leases";
    const auto dead = std::to_string(endedPid());
    // The test's own process is certain to be running, so directories carrying its id must stay.
    const auto alive = std::to_string(::getpid());
    const std::string swept[] = {".claim-" + std::string(kUDID) + "-" + dead + "-0",
                                 ".drop-" + std::string(kOther) + "-" + dead + "-12"};
    // Two names belong to a live process, two do not fit the pattern, and the last has a dead
    // process id but a prefix the sweep does not handle.
    const std::string kept[] = {".claim-" + std::string(kUDID) + "-" + alive + "-1",
                                ".drop-" + std::string(kOther) + "-" + alive + "-2",
                                ".claim-" + dead, ".drop--0",
                                ".keep-" + std::string(kUDID) + "-" + dead + "-0"};
    // The swept directories hold a file, so removing them has to be recursive.
    for (const auto& name : swept) writeText(leases / name / "lease.json", R"({"owner": "x"})");
    for (const auto& name : kept) fs::create_directories(leases / name);
    devices.writeLease(kUDID, "agent", "req_a");

    // The leftovers are not reported as outside leases either, even though the swept ones name an
    // owner.
    EXPECT_TRUE(devices.snapshot().cliLeases.empty());
    for (const auto& name : swept) EXPECT_FALSE(fs::exists(leases / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(leases / name)) << name;
    // The queue's real lease for the same UDID as a swept claim is untouched.
    EXPECT_EQ(devices.leaseRequest(kUDID), "req_a");
}

// A missing file gives an empty pool. An entry whose UDID is malformed is left out while its valid
// neighbour is still returned, so the two entries below yield one device.
TEST_F(QueueDevicesTest, ThePoolFileIsReadWholeOrNotAtAll) {
    EXPECT_TRUE(devices.pool().empty());
    writeText(harbor / "pool.json",
              json{{"cap", 8},
                   {"devices",
                    {{{"udid", kUDID},
                      {"name", "Harbor iPhone 1"},
                      {"kind", "iphone"},
                      {"type", "iPhone 17 Pro"},
                      {"runtime", "rt"},
                      {"slim", false}},
                     {{"udid", "../../escape"}, {"name", "x"}, {"kind", "iphone"}, {"type", "t"}}}}}
                  .dump());
    const auto pool = devices.pool();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.front(), (PoolDevice{.udid = kUDID,
                                        .name = "Harbor iPhone 1",
                                        .kind = "iphone",
                                        .type = "iPhone 17 Pro",
                                        .runtime = "rt",
                                        .slim = false}));
    // The only entry here has a malformed UDID and none of the other fields; the answer is an
    // empty pool, not an exception.
    writeText(harbor / "pool.json", R"({"devices": [{"udid": "x"}]})");
    EXPECT_TRUE(devices.pool().empty());
}

// Whatever is called SnapshotCache.cachedb goes, at any depth below the store: one cache here lies
// several folders down, the other directly under 62.
TEST_F(QueueDevicesTest, ClearSnapshotsRemovesEveryWallpaperCacheAndCountsItsBlocks) {
    const auto root = home.home() / "Library/Developer/CoreSimulator/Devices" / kUDID /
                      "data/Library/Application Support/PRBPosterExtensionDataStore";
    // The store does not exist yet, which counts as nothing freed, not as an error.
    EXPECT_EQ(SimctlQueueDevices::clearSnapshots(kUDID), 0);
    const auto first = root /
                       "61/Extensions/com.apple.WallpaperKit.CollectionsPoster/descriptors/"
                       "A/SnapshotCache.cachedb";
    const auto second = root / "62/SnapshotCache.cachedb";
    writeText(first / "snap1", std::string(64 * 1024, 'x'));
    writeText(first / "nested/snap2", std::string(64 * 1024, 'y'));
    writeText(second, std::string(8 * 1024, 'z'));  // a plain file of that name counts too
    writeText(root / "61/keep.plist", "keep");
    const auto freed = SimctlQueueDevices::clearSnapshots(kUDID);
    // The three files hold 64 + 64 + 8 = 136 KiB. The check is a lower bound because a file system
    // may allocate more than the contents need.
    EXPECT_GE(freed, 136);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(root / "61/keep.plist"));
}

TEST_F(QueueDevicesTest, ClearSnapshotsNeverFollowsALinkOutOfTheSimulator) {
    // Each case links one folder on the way to (or inside) the wallpaper store to a folder
    // outside the simulator that holds a cache of the same name: it must survive.
    const auto data = home.home() / "Library/Developer/CoreSimulator/Devices" / kUDID / "data";
    // The list walks from the data folder down to a folder inside the store, so each level of the
    // path gets its turn as the link.
    const std::vector<std::string> linkedFolders = {
        "",  // the simulator's data folder itself
        "Library",
        "Library/Application Support",
        "Library/Application Support/PRBPosterExtensionDataStore",
        "Library/Application Support/PRBPosterExtensionDataStore/61",
    };
    for (const auto& linked : linkedFolders) {
        SCOPED_TRACE(linked);
        // remove_all deletes a symlink without following it, so clearing the previous round cannot
        // reach the outside copy. That copy is then rebuilt separately.
        fs::remove_all(home.home() / "Library");
        const auto outside = home.path() / "outside";
        fs::remove_all(outside);
        const auto victim = outside / "Library/Application Support/PRBPosterExtensionDataStore" /
                            "61/SnapshotCache.cachedb/snap";
        writeText(victim, "someone else's");
        // The linked folder points at the same place in the outside copy of the layout.
        const auto inside = linked.empty() ? data : data / linked;
        // For the empty entry the path is data itself. With data / "" the trailing separator would
        // make parent_path return data, and a real folder would occupy the place where the link
        // belongs.
        fs::create_directories(inside.parent_path());
        // With "Library", data/Library points to outside/Library, so the usual path to the store
        // would lead straight to the victim file.
        fs::create_symlink(linked.empty() ? outside : outside / linked, inside);

        SimctlQueueDevices::clearSnapshots(kUDID);
        EXPECT_TRUE(fs::exists(victim));
    }
    // A link named like the cache is removed itself, never what it points to.
    fs::remove_all(home.home() / "Library");
    const auto store = data / "Library/Application Support/PRBPosterExtensionDataStore";
    const auto kept = home.path() / "kept/snap";
    writeText(kept, "x");
    fs::create_directories(store / "62");
    // The link's target is the folder holding snap, so a recursive delete that followed the link
    // would take that file along.
    fs::create_symlink(kept.parent_path(), store / "62/SnapshotCache.cachedb");
    SimctlQueueDevices::clearSnapshots(kUDID);
    // is_symlink looks at the link itself, so this shows the link is gone while the next line
    // shows its target is not.
    EXPECT_FALSE(fs::is_symlink(store / "62/SnapshotCache.cachedb"));
    EXPECT_TRUE(fs::exists(kept));
}

TEST(QueueFreePercent, ReadsTheFreePercentageLine) {
    // Numbers before the phrase are ignored, and spaces, tabs or a newline may precede the digits,
    // but the percent sign must follow them directly: "12 %" is skipped and the later 7% is used.
    // A number too long for int64_t yields no value.
    const std::pair<std::string, std::optional<int64_t>> cases[] = {
        {"System-wide memory free percentage: 57%\n", 57},
        {"The system has 1 (2 pages).\nSystem-wide memory free percentage:\t8%", 8},
        {"free percentage: %", std::nullopt},
        {"free percentage: 12 %\nSystem-wide memory free percentage: \n 7%", 7},
        {"free percentage: " + std::string(100000, '9') + "%", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(SimctlQueueDevices::parseFreePercent(output), expected) << output;
    }
}

// Entries are separated by commas and split at their last colon, so "a:b:3" is kind "a:b" with
// count 3.
TEST(QueuePoolSpec, ParsesKindsAndCounts) {
    using PoolSpec::Entry;
    EXPECT_EQ(PoolSpec::parse("iphone:5,ipad:2,iPhone Duo:1"),
              (std::vector<Entry>{{"iphone", 5}, {"ipad", 2}, {"iPhone Duo", 1}}));
    // Blanks around an entry or its kind are trimmed, empty entries are skipped, and a sign is
    // allowed. A negative count gets through parsing; initPool deals with it later.
    EXPECT_EQ(PoolSpec::parse(" iphone :+2,,\tipad:-1 "),
              (std::vector<Entry>{{"iphone", 2}, {"ipad", -1}}));
    EXPECT_TRUE(PoolSpec::parse("").empty());
    EXPECT_EQ(PoolSpec::parse("a:b:3"), (std::vector<Entry>{{"a:b", 3}}));
    // A blank between colon and number is refused although blanks elsewhere are trimmed. The
    // message quotes the entry as it was written.
    for (const char* bad : {"iphone", "iphone:x", ":3", "iphone: 2", "iphone:2.5", "iphone:+-2"}) {
        EXPECT_EQ(thrown([&] { PoolSpec::parse(bad); }),
                  std::string("bad spec entry ") + bad + "; use kind:count, e.g. iphone:6");
    }
}

// A short kind such as "iphone" matches in any case and picks among several models; a full name or
// identifier must match exactly, which is why "iphone duo" fails.
TEST(QueuePoolSpec, ChoosesTheTypeNeedingTheNewestRuntime) {
    const json types = {
        {{"name", "iPhone 16 Pro"}, {"identifier", "t.16pro"}, {"minRuntimeVersion", 1179648}},
        {{"name", "iPhone 17 Pro"}, {"identifier", "t.17pro"}, {"minRuntimeVersion", 1179648}},
        {{"name", "iPhone 17 Pro Max"}, {"identifier", "t.17max"}, {"minRuntimeVersion", 1703936}},
        {{"name", "iPad Pro 11-inch (M4)"}, {"identifier", "t.ipad"}},
        {{"name", "iPhone Duo"}, {"identifier", "t.duo"}},
    };
    // The 17 Pro is chosen although the Pro Max has a larger minRuntimeVersion, so that number
    // alone does not decide. The 16 Pro and 17 Pro tie at 1179648 and the 17 Pro wins.
    EXPECT_EQ(PoolSpec::chooseDeviceType(types, "iPhone").at("identifier"), "t.17pro");
    EXPECT_EQ(PoolSpec::chooseDeviceType(types, "ipad").at("identifier"), "t.ipad");
    EXPECT_EQ(PoolSpec::chooseDeviceType(types, "iPhone Duo").at("identifier"), "t.duo");
    EXPECT_EQ(PoolSpec::chooseDeviceType(types, "t.duo").at("name"), "iPhone Duo");
    EXPECT_EQ(thrown([&] { PoolSpec::chooseDeviceType(types, "iphone duo"); }),
              "no device type matches iphone duo");
    json newer = types;
    // Raising the 16 Pro above its rival breaks the tie the other way, which shows the runtime
    // number outranks the model number.
    newer[0]["minRuntimeVersion"] = 1703936 + 1;
    EXPECT_EQ(PoolSpec::chooseDeviceType(newer, "iphone").at("identifier"), "t.16pro");
    // A short kind takes its spelling from the device type, so IPHONE is shown as iPhone; a full
    // name stays as it is.
    EXPECT_EQ(PoolSpec::displayWord("IPHONE", "iPhone 17 Pro"), "iPhone");
    EXPECT_EQ(PoolSpec::displayWord("iPhone Duo", "iPhone Duo"), "iPhone Duo");
}

TEST(QueuePoolSpec, ChoosesTheNewestAvailableIOSRuntime) {
    // Each runtime built here supports only t.17pro, so a request for t.other finds none whatever
    // the version.
    auto runtime = [](const char* id, const char* version, bool available = true,
                      const char* platform = "iOS") {
        return json{{"identifier", id},
                    {"version", version},
                    {"isAvailable", available},
                    {"platform", platform},
                    {"supportedDeviceTypes", {{{"identifier", "t.17pro"}}}}};
    };
    // The two highest versions are ruled out, 27.0 as unavailable and 30 as tvOS. Between the
    // others 26.1 beats 26.0.1, because the second part decides before the third is looked at.
    const json runtimes = {runtime("r26.0.1", "26.0.1"), runtime("r26.1", "26.1"),
                           runtime("r27", "27.0", false), runtime("tv", "30", true, "tvOS")};
    EXPECT_EQ(PoolSpec::chooseRuntime(runtimes, "t.17pro", "iPhone 17 Pro").at("identifier"),
              "r26.1");
    // The parts are {26, 0} and {26}; compared as vectors, the longer one ranks higher when the
    // shorter is its prefix.
    const json prefix = {runtime("r26.0", "26.0"), runtime("r26", "26")};
    EXPECT_EQ(PoolSpec::chooseRuntime(prefix, "t.17pro", "iPhone 17 Pro").at("identifier"),
              "r26.0");
    EXPECT_EQ(thrown([&] { PoolSpec::chooseRuntime(runtimes, "t.other", "iPhone 9"); }),
              "no installed iOS runtime supports iPhone 9");
    // A part that is not a number is dropped, not read as 0.
    EXPECT_EQ(PoolSpec::versionParts("26.x.1"), (std::vector<int64_t>{26, 1}));
}

// The first spec asks for 6 + 2 = 8 devices against a cap of 4. In the second, a plain sum would
// be -10 + 9 = -1 and pass the cap of 8, so the count below 1 is taken as nothing and the total is
// 9.
TEST_F(QueueDevicesTest, InitPoolRefusesMoreDevicesThanTheCapBeforeTouchingAnything) {
    EXPECT_EQ(thrown([&] { devices.initPool("iphone:6,ipad:2", 4); }),
              "the spec asks for 8 devices; the pool holds at most 4");
    // A count below 1 makes nothing, so it cannot make room for more of another kind.
    EXPECT_EQ(thrown([&] { devices.initPool("iphone:-10,ipad:9", 8); }),
              "the spec asks for 9 devices; the pool holds at most 8");
    EXPECT_FALSE(fs::exists(harbor / "pool.json"));
}

// Entries are matched by UDID alone and the first one wins, so the second name is discarded.
TEST_F(QueueDevicesTest, APoolFileNamingOneSimulatorTwiceListsItOnce) {
    const json entry = {{"udid", kUDID},
                        {"name", "Harbor iPhone 1"},
                        {"kind", "iphone"},
                        {"type", "iPhone 17 Pro"}};
    auto again = entry;
    again["name"] = "Harbor iPhone 2";
    writeText(harbor / "pool.json", json{{"devices", {entry, again}}}.dump());
    const auto pool = devices.pool();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.front().name, "Harbor iPhone 1");
}

// Kinds are compared without regard to case: 1 + 1 + 3 = 5. The merged entry keeps the first
// spelling and the first position.
TEST(QueuePoolSpec, AKindNamedTwiceIsOneEntryWithBothCounts) {
    using PoolSpec::Entry;
    EXPECT_EQ(PoolSpec::parse("iphone:1,ipad:2,iPhone:1,IPHONE:3"),
              (std::vector<Entry>{{"iphone", 5}, {"ipad", 2}}));
}

}  // namespace
}  // namespace kettle::testing
