/*
 * Checks that the bounds on property lists admit and refuse the right input, in binary and in XML
 * form. Most cases state a verdict, and where libplist builds a tree from the same bytes, the size
 * of that real tree is held against the verdict. This ties the counting to what libplist does with
 * shared references, hidden closing tags and empty elements. The later tests go through decode,
 * parse and text, where refused input gives nothing and accepted input gives its values.
 */
#include "base/property_list.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <optional>
#include <string_view>

#include "base/property_list_bounds.h"
#include "hostile_plists.h"
#include "libplist_tree.h"

namespace kettle {
namespace {

namespace plists = testing::plists;
using namespace std::string_literals;
using PropertyListBounds::Limits;

/// Small limits, so that each case shows where a bound falls. The XML form counts its whole
/// length as text, so its cases get room for that.
constexpr Limits kSmall{4, 20, 100};
// Depth and object count are those of kSmall, so a shape meets the same two bounds in either form.
constexpr Limits kSmallXML{4, 20, 4096};

/// The size of the tree libplist builds from `bytes`, or nothing when it builds none.
std::optional<testing::TreeSize> libplistSize(std::string_view bytes) {
    const auto tree = testing::libplistBuilds(bytes);
    if (!tree) return std::nullopt;
    return testing::sizeOf(tree.get());
}

TEST(PropertyListBounds, BinaryNestingAndExpansionAreCountedAsLibplistBuildsThem) {
    using plists::array;
    using plists::ascii;
    using plists::binary;
    using plists::boolean;
    using plists::dictionary;
    // With the terminator each reference costs 17 bytes of the 100 allowed: five make 85 and pass,
    // six make 102 and do not.
    const std::string sixteen(16, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        bool admitted;
    };
    // The numbers given to array and dictionary are positions in the list given to binary, with
    // the top object at 0. In the shared key case four stored objects count as 13: the array, then
    // a dictionary, a key and a value for each of its four references. nestedBinary(3) puts three
    // arrays around a leaf, which makes four levels.
    const Case cases[] = {
        {"four levels", plists::nestedBinary(3), true},
        {"five levels", plists::nestedBinary(4), false},
        {"a dictionary",
         binary({dictionary({1, 2}, {3, 4}), ascii("a"), ascii("b"), boolean(true), array({3, 3})}),
         true},
        {"a key shared by many dictionaries",
         binary({array({1, 1, 1, 1}), dictionary({2}, {3}), ascii("key"), boolean(false)}), true},
        // 2^4 - 1 objects, then 2^5 - 1: references count as often as libplist copies them.
        {"laughs within the count", plists::laughsBinary(3), true},
        {"laughs past the count", plists::laughsBinary(4), false},
        // 17 bytes of text (with libplist's terminator) five times, then six times.
        {"shared text within", binary({array({1, 1, 1, 1, 1}), ascii(sixteen)}), true},
        {"shared text past", binary({array({1, 1, 1, 1, 1, 1}), ascii(sixteen)}), false},
        {"a lone string", binary({ascii("just this")}), true},
        {"three-byte references", binary({array({1}), boolean(true)}, 0, 3, 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyListBounds::admitsBinary(c.bytes, kSmall), c.admitted);
        const auto built = libplistSize(c.bytes);
        // These files are all readable to libplist, even those past the bounds, so a missing tree
        // is a failure here. The assertion also guards the dereference below.
        ASSERT_TRUE(built);
        EXPECT_EQ(built->within(kSmall), c.admitted);
    }
}

TEST(PropertyListBounds, BinaryThatLibplistCouldNotReadSafelyIsRefused) {
    using plists::array;
    using plists::ascii;
    using plists::binary;
    using plists::boolean;
    using plists::dictionary;
    using plists::utf16;
    // The sound file that the trailer cases start from. The last check of the test admits it
    // unchanged, which shows that a single altered byte is what gets them refused.
    const auto plain = binary({array({1}), boolean(true)});
    // The trailer ends in three big-endian numbers of eight bytes: the object count, the top
    // object and the position of the offset table. Counted from the end, bytes 17, 9 and 1 are
    // therefore their lowest bytes.
    auto withTrailerByte = [&](size_t fromEnd, char value) {
        auto bytes = plain;
        bytes[bytes.size() - fromEnd] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Strings holding zero bytes need an explicit length or the s suffix. A plain literal would
    // end at the first zero and the case would test something else.
    const Case cases[] = {
        {"a cycle", binary({array({1}), array({0})})},
        {"an array holding itself", binary({array({0})})},
        {"a reference past the objects", binary({array({2}), boolean(true)})},
        {"an ASCII string with a NUL", binary({ascii(std::string("a\0b", 3))})},
        {"a UTF-16 string with a NUL", binary({utf16({0x41, 0x0000})})},
        {"a key with a NUL", binary({dictionary({1}, {2}), utf16({0x0000}), boolean(true)})},
        {"null", binary({array({1}), plists::Object{std::string(1, '\0'), {}}})},
        {"nine-byte references", binary({array({1}), boolean(true)}, 0, 9)},
        // 2^63 + 1 entries, whose references would wrap around to two.
        {"a count past the file",
         binary(
             {plists::Object{"\xDF\x13\x80\x00\x00\x00\x00\x00\x00\x01"s, {1, 1}}, boolean(true)})},
        {"no objects", withTrailerByte(17, 0)},
        {"top past the objects", withTrailerByte(9, 5)},
        {"offset table past the end", withTrailerByte(1, 120)},
        {"the signature alone", "bplist00"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(PropertyListBounds::admitsBinary(c.bytes, kSmall)) << c.name;
        // decode takes no limits from the test, so these files have to be refused for their form
        // and not because kSmall is tight.
        EXPECT_FALSE(PropertyList::decode(c.bytes)) << c.name;
    }
    EXPECT_TRUE(PropertyListBounds::admitsBinary(plain, kSmall));
}

std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

TEST(PropertyListBounds, XMLIsReadAsLibplistReadsIt) {
    const std::string header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
        "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    // Puts the body inside a complete document. The header is part of the text that is counted,
    // which is one reason the XML limit has to be wider.
    auto document = [&](const std::string& body) {
        return header + "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    };
    struct Case {
        const char* name;
        std::string text;
        bool admitted;
        /// Whether the verdict is about the tree libplist builds (not about a NUL, say).
        bool aboutTheTree = true;
    };
    // In the cases with hidden closes, four arrays around a true make five levels, one too many. A
    // reader that took the closes in the comments case for real would go up and down between
    // arrays and never count more than two levels, so it would admit the document.
    const Case cases[] = {
        {"four levels", document("<array><array><array><true/></array></array></array>"), true},
        {"five levels",
         document("<array><array><array><array><true/></array></array></array></array>"), false},
        {"a dictionary",
         document("<dict><key>a</key><string>x</string><key>b</key><array><integer>1</integer>"
                  "</array></dict>"),
         true},
        {"twenty objects", document("<array>" + repeated("<true/>", 19) + "</array>"), true},
        {"keys count as objects",
         document("<dict>" +
                  [] {
                      std::string entries;
                      // Runs from a to j, so ten keys, ten values and the dictionary make 21
                      // objects, one past the limit of 20.
                      for (char key = 'a'; key < 'k'; ++key)
                          entries += "<key>" + std::string(1, key) + "</key><true/>";
                      return entries;
                  }() +
                  "</dict>"),
         false},
        // Closing tags inside a comment, a CDATA section, a quoted attribute or a processing
        // instruction close nothing for libplist.
        {"closes hidden in comments",
         document("<array><!--</array>--><array><!--</array>--><array><!--</array>-->"
                  "<array><true/></array></array></array></array>"),
         false},
        {"closes hidden in text",
         document("<array><string><![CDATA[</array></array>]]></string><array><string><!-- "
                  "</array> --></string><array><array><true/></array></array></array></array>"),
         false},
        {"closes hidden in quotes",
         document("<array x=\"</array>\"><array y=\"</array></array>\"><array><array><true/>"
                  "</array></array></array></array>"),
         false},
        {"closes hidden in an instruction",
         document("<array><? \"?></array></array>\" ?><array><array><array><true/></array>"
                  "</array></array></array>"),
         false},
        // libplist fills an empty top element with what follows it.
        {"an empty top taking elements",
         "<plist><array/><array><array><array><true/></array></array></array></plist>", false},
        {"an empty top within the bound",
         "<plist><array/><array><array><true/></array></array></plist>", true},
        {"what follows the top is not read",
         document("<array><true/></array><array><array><array><array>"), true},
        {"text outside tags", "nonsense", false},
        {"left open", plists::nestedXML(2, false), false},
        {"a NUL byte", document(std::string("<string>a\0b</string>", 20)), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyListBounds::admitsXML(c.text, kSmallXML), c.admitted);
        const auto built = libplistSize(c.text);
        // libplist may build nothing from broken text, and then there is no size to compare. The
        // NUL case is left out because its tree may be small enough although the text is refused.
        if (c.aboutTheTree && built) {
            EXPECT_EQ(built->within(kSmallXML), c.admitted);
        }
    }
}

TEST(PropertyList, HostileShapesDecodeToNothing) {
    // The shapes fail for different reasons. nestedXML(100) is short and properly closed, so depth
    // alone rules it out, while laughsBinary(40) stores few objects but would expand to 2^41 - 1
    // of them.
    const std::string hostile[] = {
        plists::nestedBinary(120000),  // some 840 KB, as a simulator's app can write
        plists::nestedXML(120000, false), plists::nestedXML(100),
        plists::laughsBinary(40),  // a thousand billion copies of a string
        plists::nulDeviceUID(),
    };
    for (const auto& bytes : hostile) {
        EXPECT_FALSE(PropertyList::decode(bytes));
        EXPECT_FALSE(PropertyList::parse(bytes, PropertyListBounds::settings));
    }
    // Up to the bound, both forms decode.
    EXPECT_EQ(PropertyList::decode(plists::nestedXML(63))->dump().size(), 63u * 2 + 4);
    // 63 arrays and the leaf inside them make 64 levels, the deepest that is admitted; one more
    // array makes 65. In the dump above, 63 pairs of brackets and the word true give 126 + 4
    // characters.
    EXPECT_TRUE(PropertyList::decode(plists::nestedBinary(63)));
    EXPECT_FALSE(PropertyList::decode(plists::nestedBinary(64)));
}

TEST(PropertyList, EachKindDecodesToItsJSON) {
    // JSON has no type for raw bytes, so data turns into null, and dates turn into text. Property
    // list dates count from the start of 2001, so the 1999 date covers a negative value.
    const auto decoded = PropertyList::decode(
        "<plist><dict><key>name</key><string>iPhone</string><key>count</key><integer>-3</integer>"
        "<key>ratio</key><real>0.5</real><key>on</key><true/>"
        "<key>built</key><date>2024-05-01T12:30:00Z</date><key>early</key>"
        "<date>1999-12-31T23:59:59Z</date><key>blob</key><data>AAEC</data>"
        "<key>list</key><array><false/><string>x</string></array></dict></plist>");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, nlohmann::json::parse(R"({"name": "iPhone", "count": -3, "ratio": 0.5,
        "on": true, "built": "2024-05-01T12:30:00Z", "early": "1999-12-31T23:59:59Z",
        "blob": null, "list": [false, "x"]})"));
}

TEST(PropertyList, TextIsReadWithItsLength) {
    const auto tree = PropertyList::parse(
        "<plist><dict><key>uid</key><string>Kettle&amp;Silence</string>"
        "<key>n</key><integer>3</integer><key>bad</key><string>&#xD800;</string></dict></plist>",
        PropertyListBounds::settings);
    ASSERT_TRUE(tree);
    // The entity is already resolved when the text is read, so the result has a plain ampersand.
    EXPECT_EQ(PropertyList::text(plist_dict_get_item(tree.get(), "uid")), "Kettle&Silence");
    EXPECT_EQ(PropertyList::text(plist_dict_get_item(tree.get(), "n")), std::nullopt);
    // D800 is half of a surrogate pair and no character by itself, so there is no valid text to
    // return.
    EXPECT_EQ(PropertyList::text(plist_dict_get_item(tree.get(), "bad")), std::nullopt);
    // plist_dict_get_item returns null for an absent key, so text has to take null and answer with
    // nothing.
    EXPECT_EQ(PropertyList::text(plist_dict_get_item(tree.get(), "missing")), std::nullopt);
}

}  // namespace
}  // namespace kettle
