// The plug-in as the audio server sees it: loaded from the built bundle through its factory
// and driver interface.
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plugin_loader.h"

namespace kettle::testing {
namespace {

// The ids are part of what is tested, and the helpers in plugin_loader.h write the device as a
// plain 2, so a changed device id must be changed there too.
constexpr AudioObjectID kPlugIn = 1, kDevice = 2, kStream = 3;
constexpr UInt32 kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr UInt32 kInput = kAudioObjectPropertyScopeInput;
constexpr UInt32 kOutput = kAudioObjectPropertyScopeOutput;

/// An expected value: raw bytes, or the text of a CoreFoundation string.
struct Expected {
    // Compared only when text is not set; for a string property the returned bytes are a pointer,
    // whose value cannot be known beforehand.
    std::vector<UInt8> bytes;
    std::optional<std::string> text;
};

// Appends the value's memory as it stands, in the machine's own byte order, which is how the
// driver hands it over. The type must be trivially copyable and free of padding, or the byte
// comparison would depend on unset bytes.
template <class T>
void append(std::vector<UInt8>& bytes, const T& value) {
    const auto* raw = reinterpret_cast<const UInt8*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// Four bytes for each value. An empty list gives no bytes, which is how the table expresses a
// property that exists but holds an empty list, such as 'ctrl'.
Expected words(std::initializer_list<UInt32> values) {
    Expected expected;
    for (UInt32 value : values) append(expected.bytes, value);
    return expected;
}

Expected code(const char (&text)[5]) {
    return words({KettleFourCC(text)});
}

// Eight bytes for each value, so a rate range, given as its minimum and maximum, takes 16.
Expected floats(std::initializer_list<Float64> values) {
    Expected expected;
    for (Float64 value : values) append(expected.bytes, value);
    return expected;
}

Expected string(const char* text) {
    return {{}, text};
}

// The plain description is 40 bytes: one 8-byte rate and eight 4-byte fields. The ranged form adds
// two 8-byte rates and comes to 56, matching the sizes in the table.
Expected format(bool ranged) {
    // The fields depend on each other: 2 channels of 32 bits make 8 bytes per frame, and with 1
    // frame per packet also 8 bytes per packet. A change to one has to carry through to the
    // others.
    const AudioStreamBasicDescription description{48000.0, KettleFourCC("lpcm"), 9, 8, 1, 8, 2, 32,
                                                  0};
    Expected expected;
    append(expected.bytes, description);
    if (ranged) append(expected.bytes, AudioValueRange{48000.0, 48000.0});
    return expected;
}

// The size is kept apart from the value because the driver reports it twice, when asked for the
// size and when it fills the buffer, and both are checked against it. For strings it is the 8
// bytes of the pointer, not the text's length.
struct Row {
    AudioObjectID object;
    const char* selector;
    UInt32 scope;
    UInt32 size;
    Expected value;
    const char* qualifier = nullptr;  ///< a CFString qualifier, for 'uidd'
};

// The values hold for an idle device: 'goin' is expected to be 0, so IO must be stopped before the
// table is used. The 'uidd' rows show that the UID must match exactly; another case, a trailing
// space, a shorter name or no qualifier each give object 0. 'stm#' depends on scope: nothing for
// input, the stream for output and global.
const std::vector<Row>& propertyTable() {
    static const std::vector<Row> rows = {
        {kPlugIn, "bcls", kGlobal, 4, code("aobj")},
        {kPlugIn, "clas", kGlobal, 4, code("aplg")},
        {kPlugIn, "ownd", kGlobal, 4, words({kDevice})},
        {kPlugIn, "dev#", kGlobal, 4, words({kDevice})},
        {kPlugIn, "lmak", kGlobal, 8, string("Oakmoss")},
        {kPlugIn, "rsrc", kGlobal, 8, string("")},
        {kPlugIn, "uidd", kGlobal, 4, words({kDevice}), "KettleSilence_UID"},
        {kPlugIn, "uidd", kGlobal, 4, words({0}), "kettlesilence_uid"},
        {kPlugIn, "uidd", kGlobal, 4, words({0}), "KettleSilence_UID "},
        {kPlugIn, "uidd", kGlobal, 4, words({0}), "KettleSilence"},
        {kPlugIn, "uidd", kGlobal, 4, words({0})},
        {kPlugIn, "stdv", kGlobal, 4, words({0})},
        {kDevice, "bcls", kGlobal, 4, code("aobj")},
        {kDevice, "clas", kGlobal, 4, code("adev")},
        {kDevice, "ownd", kGlobal, 4, words({kStream})},
        {kDevice, "stm#", kInput, 0, words({})},
        {kDevice, "stm#", kOutput, 4, words({kStream})},
        {kDevice, "stm#", kGlobal, 4, words({kStream})},
        {kDevice, "akin", kGlobal, 4, words({kDevice})},
        {kDevice, "lnam", kGlobal, 8, string("Kettle Silence")},
        {kDevice, "lmak", kGlobal, 8, string("Oakmoss")},
        {kDevice, "uid ", kGlobal, 8, string("KettleSilence_UID")},
        {kDevice, "muid", kGlobal, 8, string("KettleSilence_Model")},
        {kDevice, "tran", kGlobal, 4, code("virt")},
        {kDevice, "clkd", kGlobal, 4, words({0})},
        {kDevice, "livn", kGlobal, 4, words({1})},
        {kDevice, "goin", kGlobal, 4, words({0})},
        {kDevice, "dflt", kGlobal, 4, words({0})},
        {kDevice, "sflt", kGlobal, 4, words({0})},
        {kDevice, "hidn", kGlobal, 4, words({0})},
        {kDevice, "ltnc", kOutput, 4, words({0})},
        {kDevice, "saft", kOutput, 4, words({0})},
        {kDevice, "ring", kGlobal, 4, words({16384})},
        {kDevice, "nsrt", kGlobal, 8, floats({48000.0})},
        {kDevice, "nsr#", kGlobal, 16, floats({48000.0, 48000.0})},
        {kDevice, "dch2", kOutput, 8, words({1, 2})},
        {kDevice, "ctrl", kGlobal, 0, words({})},
        {kDevice, "stdv", kGlobal, 4, words({kPlugIn})},
        {kStream, "bcls", kGlobal, 4, code("aobj")},
        {kStream, "clas", kGlobal, 4, code("astr")},
        {kStream, "ownd", kGlobal, 0, words({})},
        {kStream, "sact", kGlobal, 4, words({1})},
        {kStream, "sdir", kGlobal, 4, words({0})},
        {kStream, "term", kGlobal, 4, code("spkr")},
        {kStream, "schn", kGlobal, 4, words({1})},
        {kStream, "ltnc", kGlobal, 4, words({0})},
        {kStream, "sfmt", kGlobal, 40, format(false)},
        {kStream, "pft ", kGlobal, 40, format(false)},
        {kStream, "sfma", kGlobal, 56, format(true)},
        {kStream, "pfta", kGlobal, 56, format(true)},
        {kStream, "stdv", kGlobal, 4, words({kDevice})},
    };
    return rows;
}

// address() needs an array of known length, which a selector held as a pointer no longer has, so
// four characters are copied into a zeroed array of five. Shorter codes must be padded, as in "uid
// " and "pft ", or the copy would take in the terminator.
AudioObjectPropertyAddress addressOf(const char* selector, UInt32 scope) {
    char code[5] = {};
    std::memcpy(code, selector, 4);
    return {KettleFourCC(code), scope, kAudioObjectPropertyElementMain};
}

// A null reference, or text that does not fit in 256 bytes of UTF-8 with its terminator, becomes a
// marker, so the comparison fails with a readable message.
std::string textOf(CFStringRef string) {
    char buffer[256] = {};
    if (string == nullptr ||
        !CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return "<not a string>";
    }
    return buffer;
}

// silenceDriver() returns the same driver for the whole process, so running IO and the reference
// count carry over from one test to the next. IO is therefore stopped on both sides of each test,
// which also lets a test end, or fail an assertion, with clients still started.
class SilencePlugIn : public ::testing::Test {
  protected:
    void SetUp() override {
        KettleCFSetHostClock(nullptr);
        driver = silenceDriver();
        stopAllIO(driver);
    }
    void TearDown() override {
        stopAllIO(driver);
        KettleCFSetHostClock(nullptr);
    }

    // A driver reference points to a pointer to the function table, hence two dereferences. The
    // functions are plain C pointers, so each call must still pass the driver itself as its first
    // argument.
    AudioServerPlugInDriverInterface& table() { return **driver; }

    AudioServerPlugInDriverRef driver = nullptr;
};

TEST_F(SilencePlugIn, EveryPropertyHasItsSizeAndValue) {
    for (const Row& row : propertyTable()) {
        // Turns the scope code back into its four characters, highest byte first, so that a
        // failure names it readably, for example 'glob'.
        const char scope[] = {char(row.scope >> 24), char(row.scope >> 16), char(row.scope >> 8),
                              char(row.scope), '\0'};
        SCOPED_TRACE(std::to_string(row.object) + " '" + row.selector + "' '" + scope + "'" +
                     (row.qualifier ? std::string(" ") + row.qualifier : ""));
        const auto where = addressOf(row.selector, row.scope);
        // The qualifier is passed as the address of a variable that holds the CFStringRef, so its
        // size is that of a pointer and not of the text. The variable has to stay in place through
        // both the size and the data call.
        CFStringRef qualifierString =
            row.qualifier ? CFStringCreateWithCString(nullptr, row.qualifier, kCFStringEncodingUTF8)
                          : nullptr;
        const UInt32 qualifierSize = row.qualifier ? sizeof(CFStringRef) : 0;
        const void* qualifier = row.qualifier ? &qualifierString : nullptr;

        EXPECT_TRUE(table().HasProperty(driver, row.object, 0, &where));
        // Starts as the opposite of the expected answer, so a driver that returns 0 without
        // writing the result fails. The 12345 in the sizes below serves the same purpose.
        Boolean settable = true;
        EXPECT_EQ(table().IsPropertySettable(driver, row.object, 0, &where, &settable), 0);
        EXPECT_FALSE(settable);
        UInt32 size = 12345;
        EXPECT_EQ(table().GetPropertyDataSize(driver, row.object, 0, &where, qualifierSize,
                                              qualifier, &size),
                  0);
        EXPECT_EQ(size, row.size);

        // Larger than the largest value, 56 bytes, so the driver must report what it wrote and not
        // the room it was given. The 0xAB fill exposes bytes that were counted but not written.
        UInt8 buffer[128];
        std::memset(buffer, 0xAB, sizeof buffer);
        UInt32 filled = 12345;
        ASSERT_EQ(table().GetPropertyData(driver, row.object, 0, &where, qualifierSize, qualifier,
                                          sizeof buffer, &filled, buffer),
                  0);
        // Fatal, unlike the checks before the data call, because the code below reads the buffer
        // on the strength of this size.
        ASSERT_EQ(filled, row.size);
        if (row.value.text) {
            CFStringRef value = nullptr;
            std::memcpy(&value, buffer, sizeof value);
            EXPECT_EQ(textOf(value), *row.value.text);
            // String properties hand the caller a reference of its own, which has to be released
            // here.
            CFRelease(value);
        } else {
            EXPECT_EQ(std::vector<UInt8>(buffer, buffer + filled), row.value.bytes);
        }
        // Four bytes are offered whatever the property's size, and the answer is still that the
        // operation is unsupported. A property that does not exist gives a different error,
        // checked in the next test.
        const UInt32 any = 0;
        EXPECT_EQ(
            table().SetPropertyData(driver, row.object, 0, &where, 0, nullptr, sizeof any, &any),
            kAudioHardwareUnsupportedOperationError);
        if (qualifierString != nullptr) CFRelease(qualifierString);
    }
}

TEST_F(SilencePlugIn, UnknownPropertiesAndShortBuffersAreErrors) {
    // The first three selectors exist, but on another object: 'lnam' belongs to the device, 'dev#'
    // to the plug-in and 'uid ' to the device. Ids 4 and 0 lie on either side of the valid 1 to 3,
    // and 'zzzz' is in no row of the table.
    const struct {
        AudioObjectID object;
        AudioObjectPropertyAddress where;
    } unknown[] = {{kPlugIn, address("lnam")}, {kDevice, address("dev#")},
                   {kStream, address("uid ")}, {4, address("bcls")},
                   {0, address("clas")},       {kDevice, address("zzzz")}};
    for (const auto& [object, where] : unknown) {
        SCOPED_TRACE(object);
        UInt32 size = 0, value = 0;
        Boolean settable = false;
        EXPECT_FALSE(table().HasProperty(driver, object, 0, &where));
        EXPECT_EQ(table().IsPropertySettable(driver, object, 0, &where, &settable),
                  kAudioHardwareUnknownPropertyError);
        EXPECT_EQ(table().GetPropertyDataSize(driver, object, 0, &where, 0, nullptr, &size),
                  kAudioHardwareUnknownPropertyError);
        EXPECT_EQ(table().GetPropertyData(driver, object, 0, &where, 0, nullptr, sizeof value,
                                          &size, &value),
                  kAudioHardwareUnknownPropertyError);
        EXPECT_EQ(
            table().SetPropertyData(driver, object, 0, &where, 0, nullptr, sizeof value, &value),
            kAudioHardwareUnknownPropertyError);
    }

    // A buffer that is too small must be refused, not filled in part: 8 bytes of rate into 4, an
    // 8-byte string reference into 4, and the 56-byte ranged format into 40, which would have held
    // the plain format.
    const auto rate = address("nsrt");
    UInt32 small = 0, size = 0;
    EXPECT_EQ(
        table().GetPropertyData(driver, kDevice, 0, &rate, 0, nullptr, sizeof small, &size, &small),
        kAudioHardwareBadPropertySizeError);
    const auto name = address("lnam");
    EXPECT_EQ(table().GetPropertyData(driver, kDevice, 0, &name, 0, nullptr, 4, &size, &small),
              kAudioHardwareBadPropertySizeError);
    const auto format = address("sfma");
    AudioStreamBasicDescription plain{};
    EXPECT_EQ(table().GetPropertyData(driver, kStream, 0, &format, 0, nullptr, sizeof plain, &size,
                                      &plain),
              kAudioHardwareBadPropertySizeError);

    // The set of devices is fixed, so creating and destroying are refused, while the notices about
    // clients and configuration changes are accepted even with null details.
    AudioObjectID created = 0;
    EXPECT_EQ(table().CreateDevice(driver, nullptr, nullptr, &created),
              kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(table().DestroyDevice(driver, kDevice), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(table().AddDeviceClient(driver, kDevice, nullptr), 0);
    EXPECT_EQ(table().RemoveDeviceClient(driver, kDevice, nullptr), 0);
    EXPECT_EQ(table().PerformDeviceConfigurationChange(driver, kDevice, 1, nullptr), 0);
    EXPECT_EQ(table().AbortDeviceConfigurationChange(driver, kDevice, 1, nullptr), 0);
}

TEST_F(SilencePlugIn, FactoryAnswersOnlyTheAudioServerPlugInType) {
    const auto factory = plugInFactory();
    // Repeated requests give the same object. The driver interface's UUID is refused here, because
    // it is asked for through QueryInterface on the object the factory returns.
    EXPECT_EQ(factory(nullptr, kAudioServerPlugInTypeUUID),
              factory(nullptr, kAudioServerPlugInTypeUUID));
    EXPECT_NE(factory(nullptr, kAudioServerPlugInTypeUUID), nullptr);
    EXPECT_EQ(factory(nullptr, kAudioServerPlugInDriverInterfaceUUID), nullptr);
    EXPECT_EQ(factory(nullptr, IUnknownUUID), nullptr);
    EXPECT_EQ(factory(nullptr, nullptr), nullptr);
    // A UUID made at run time from the same bytes is the same type.
    CFUUIDRef copy =
        CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(kAudioServerPlugInTypeUUID));
    EXPECT_NE(factory(nullptr, copy), nullptr);
    CFRelease(copy);
}

TEST_F(SilencePlugIn, ReferenceCountingNeverGoesBelowZero) {
    // Earlier calls may have left any number of references, so the count is first brought down to
    // a known 0. The checks below rely on exact counts from there.
    while (table().Release(driver) != 0) {
    }
    EXPECT_EQ(table().Release(driver), 0u);
    EXPECT_EQ(table().AddRef(driver), 1u);
    EXPECT_EQ(table().AddRef(driver), 2u);

    // Starts non-null so that the refused query must itself write the null expected further down.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(table().QueryInterface(driver, CFUUIDGetUUIDBytes(IUnknownUUID), &out), S_OK);
    EXPECT_EQ(out, driver);
    EXPECT_EQ(table().QueryInterface(
                  driver, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &out),
              S_OK);
    EXPECT_EQ(out, driver);
    EXPECT_EQ(table().QueryInterface(driver, CFUUIDGetUUIDBytes(kAudioServerPlugInTypeUUID), &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(table().Release(driver), 3u);  // two added, two by QueryInterface, none by the miss

    EXPECT_EQ(table().Release(driver), 2u);
    EXPECT_EQ(table().Release(driver), 1u);
    EXPECT_EQ(table().Release(driver), 0u);
    EXPECT_EQ(table().Release(driver), 0u);
    // The driver still answers after its count has reached 0, and the extra releases left no debt:
    // one AddRef gives 1.
    EXPECT_EQ(table().AddRef(driver), 1u);
}

TEST_F(SilencePlugIn, IORunsWhileAnyClientStarted) {
    EXPECT_EQ(deviceIsRunning(driver), 0u);
    EXPECT_EQ(table().StartIO(driver, kDevice, 1), 0);
    EXPECT_EQ(table().StartIO(driver, kDevice, 2), 0);
    EXPECT_EQ(table().StopIO(driver, kDevice, 1), 0);
    EXPECT_EQ(deviceIsRunning(driver), 1u);
    EXPECT_EQ(table().StopIO(driver, kDevice, 2), 0);
    EXPECT_EQ(deviceIsRunning(driver), 0u);
    // A stop too many must leave the count of started clients at 0. Were it to fall to -1, the
    // next StartIO would only bring it back to 0, and the last check would find the device idle.
    EXPECT_EQ(table().StopIO(driver, kDevice, 2), 0);
    EXPECT_EQ(deviceIsRunning(driver), 0u);
    EXPECT_EQ(table().StartIO(driver, kDevice, 1), 0);
    EXPECT_EQ(deviceIsRunning(driver), 1u);
}

TEST_F(SilencePlugIn, OnlyTheMixedOutputIsTaken) {
    const struct {
        const char* operation;
        bool willDo;
    } cases[] = {
        {"rite", true}, {"read", false}, {"mixo", false}, {"cycl", false}, {"thrd", false}};
    for (const auto& [operation, willDo] : cases) {
        // Both results start as the opposite of what is expected, so each must be written. The
        // call returns 0 even for operations the driver declines; the refusal is only in the flag.
        Boolean does = !willDo, inPlace = false;
        char text[5] = {};
        std::memcpy(text, operation, 4);
        EXPECT_EQ(
            table().WillDoIOOperation(driver, kDevice, 0, KettleFourCC(text), &does, &inPlace), 0);
        EXPECT_EQ(does, willDo) << operation;
        EXPECT_TRUE(inPlace) << operation;
    }
    AudioServerPlugInIOCycleInfo cycle{};
    // Room for 32 frames of 2 channels. The first sample must survive, since the driver takes the
    // mix without altering the caller's buffer.
    float samples[64] = {1.0f};
    EXPECT_EQ(table().BeginIOOperation(driver, kDevice, 0, KettleFourCC("rite"), 32, &cycle), 0);
    EXPECT_EQ(table().DoIOOperation(driver, kDevice, kStream, 0, KettleFourCC("rite"), 32, &cycle,
                                    samples, nullptr),
              0);
    EXPECT_EQ(table().EndIOOperation(driver, kDevice, 0, KettleFourCC("rite"), 32, &cycle), 0);
    EXPECT_EQ(samples[0], 1.0f);
}

// The clock hook takes a plain function, which cannot capture a test's variables, so the time it
// returns lives at namespace scope. Setting it moves the driver's time without waiting.
std::atomic<uint64_t> fakeNow{0};
uint64_t fakeClock() {
    return fakeNow.load();
}

// The defaults differ from any expected stamp, so an unwritten result shows up. Comparison is
// exact in all three fields, the Float64 included, which works because sample times are whole
// multiples of 16384.
struct Stamp {
    Float64 sampleTime = -1;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    bool operator==(const Stamp&) const = default;
};

TEST_F(SilencePlugIn, ZeroTimeStampAdvancesOnePeriodAtATime) {
    KettleCFSetHostClock(fakeClock);
    // A 1/1 time base: 10^9 / 48000 ticks per frame, 16384 frames per period.
    const double period = 1e9 / 48000.0 * 16384.0;
    const UInt64 anchor = 5'000'000'000;
    // Each query can move the driver on by a period, so the calls below depend on their order, and
    // adding or removing one shifts the stamps expected after it.
    auto stampAt = [&](double sinceAnchor) {
        fakeNow = anchor + static_cast<UInt64>(sinceAnchor);
        Stamp stamp;
        EXPECT_EQ(table().GetZeroTimeStamp(driver, kDevice, 0, &stamp.sampleTime, &stamp.hostTime,
                                           &stamp.seed),
                  0);
        return stamp;
    };

    // The clock must be set before StartIO, because the time of that call becomes the host time of
    // sample 0.
    fakeNow = anchor;
    ASSERT_EQ(table().StartIO(driver, kDevice, 1), 0);
    EXPECT_EQ(stampAt(0.5 * period), (Stamp{0, anchor, 1}));
    // One period is 341,333,333.33 ticks, cut to 341,333,333. At 1.5 periods the stamp moves here;
    // asking again at 1.5 or 1.9 leaves it, since the second period has not ended.
    const Stamp first{16384, anchor + static_cast<UInt64>(period), 1};
    EXPECT_EQ(stampAt(1.5 * period), first);
    EXPECT_EQ(stampAt(1.5 * period), first);
    EXPECT_EQ(stampAt(1.9 * period), first);
    // However late the call, one period at a time.
    EXPECT_EQ(stampAt(10 * period), (Stamp{32768, anchor + static_cast<UInt64>(2 * period), 1}));
    // Host times are counted from the anchor, not summed from rounded periods: three periods are
    // 1,024,000,000 ticks, while three times 341,333,333 would fall one short.
    EXPECT_EQ(stampAt(10 * period), (Stamp{49152, anchor + static_cast<UInt64>(3 * period), 1}));

    // A second client does not restart the clock; starting again from idle does.
    ASSERT_EQ(table().StartIO(driver, kDevice, 2), 0);
    // The fourth step of 16384 frames, still catching up with a clock at ten periods. A restart
    // would have given 0.
    EXPECT_EQ(stampAt(10 * period).sampleTime, 65536);
    table().StopIO(driver, kDevice, 1);
    table().StopIO(driver, kDevice, 2);
    // Both clients have stopped, so this start sets a new anchor, 100 ticks after the old one. The
    // query comes at old anchor + 200, well within the first period, so the sample time is 0 again
    // while the seed stays 1.
    fakeNow = anchor + 100;
    ASSERT_EQ(table().StartIO(driver, kDevice, 1), 0);
    EXPECT_EQ(stampAt(200), (Stamp{0, anchor + 100, 1}));
}

}  // namespace
}  // namespace kettle::testing
