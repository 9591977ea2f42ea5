#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/property_list_bounds.h"

namespace kettle::PropertyListBounds {

namespace {

constexpr std::string_view kSignature = "bplist00";
constexpr size_t kTrailerBytes = 32;

// The kinds of object, the high half of an object's marker byte.
constexpr uint8_t kSingleton = 0x00;  // false, true (and null, which libplist refuses)
constexpr uint8_t kInteger = 0x10;
constexpr uint8_t kReal = 0x20;
constexpr uint8_t kDate = 0x30;
constexpr uint8_t kData = 0x40;
constexpr uint8_t kASCII = 0x50;
constexpr uint8_t kUTF16 = 0x60;
constexpr uint8_t kUID = 0x80;
constexpr uint8_t kArray = 0xA0;
constexpr uint8_t kSet = 0xC0;
constexpr uint8_t kDictionary = 0xD0;
/// The low half of a marker that says the count follows as an integer object.
constexpr uint8_t kCountFollows = 0x0F;

bool hasCount(uint8_t kind) {
    return kind == kData || kind == kASCII || kind == kUTF16 || kind == kArray || kind == kSet ||
           kind == kDictionary;
}

/// An unsigned big-endian number of `width` bytes (1 to 8).
uint64_t bigEndian(const unsigned char* at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
    return value;
}

/// What one object holds, as far as nesting and expansion go.
struct Object {
    /// References to other objects (a dictionary's keys, then its values), `width` bytes each.
    const unsigned char* references = nullptr;
    uint64_t referenceCount = 0;
    /// Bytes libplist allocates for the object's own text or data.
    uint64_t textBytes = 0;
};

/// Totals of an object with everything below it, every reference expanded.
struct Expansion {
    uint64_t objects = 0;
    uint64_t textBytes = 0;
    uint64_t depth = 0;
};

class BinaryScan {
  public:
    BinaryScan(std::string_view bytes, const Limits& limits)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
          size_(bytes.size()),
          limits_(limits) {}

    bool run() {
        if (!readTrailer()) return false;
        state_.assign(objectCount_, State::unseen);
        totals_.assign(objectCount_, Expansion{});
        const auto top = expand(root_);
        return top && within(*top);
    }

  private:
    enum class State : uint8_t { unseen, open, done };

    /// An object being expanded: its references are visited one after the other.
    struct Frame {
        uint64_t index;
        Object object;
        uint64_t next = 0;
        Expansion total;
    };

    /// libplist's checks of the trailer, and narrower widths: offsets and references of one to
    /// eight bytes, as Apple writes them (libplist reads wider ones in a way of its own).
    bool readTrailer() {
        if (size_ < kSignature.size() + kTrailerBytes ||
            std::memcmp(data_, kSignature.data(), kSignature.size()) != 0) {
            return false;
        }
        const unsigned char* trailer = data_ + size_ - kTrailerBytes;
        offsetWidth_ = trailer[6];
        referenceWidth_ = trailer[7];
        objectCount_ = bigEndian(trailer + 8, 8);
        root_ = bigEndian(trailer + 16, 8);
        tableStart_ = bigEndian(trailer + 24, 8);
        const uint64_t tableEnd = size_ - kTrailerBytes;
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || referenceWidth_ < 1 || referenceWidth_ > 8) {
            return false;
        }
        // Apple writes only objects that are reachable, each of which counts at least once.
        if (objectCount_ == 0 || objectCount_ > limits_.maxObjects || root_ >= objectCount_) {
            return false;
        }
        if (tableStart_ < kSignature.size() || tableStart_ >= tableEnd) return false;
        return objectCount_ * offsetWidth_ <= tableEnd - tableStart_;
    }

    /// The object `index`, or nothing where libplist would refuse it (or read it differently
    /// from this check). Objects lie before the offset table.
    std::optional<Object> objectAt(uint64_t index) const {
        const uint64_t offset = bigEndian(data_ + tableStart_ + index * offsetWidth_, offsetWidth_);
        if (offset >= tableStart_) return std::nullopt;
        uint64_t at = offset;
        const uint8_t marker = data_[at++];
        const uint8_t kind = marker & 0xF0;
        uint64_t count = marker & 0x0F;
        if (count == kCountFollows && hasCount(kind)) {
            if (at >= tableStart_ || (data_[at] & 0xF0) != kInteger) return std::nullopt;
            const unsigned power = data_[at++] & 0x0F;
            if (power > 3) return std::nullopt;
            const uint64_t width = uint64_t{1} << power;
            if (width > tableStart_ - at) return std::nullopt;
            count = bigEndian(data_ + at, width);
            at += width;
        }
        const uint64_t room = tableStart_ - at;
        Object object;
        switch (kind) {
            case kSingleton:
                // false and true; libplist refuses null and fill bytes.
                if (count != 0x08 && count != 0x09) return std::nullopt;
                return object;
            case kInteger:
            case kReal:
            case kDate:
            case kUID:
                return object;
            case kData:
                if (count > room) return std::nullopt;
                object.textBytes = count;
                return object;
            case kASCII: {
                if (count > room) return std::nullopt;
                const auto* text = data_ + at;
                if (std::find(text, text + count, '\0') != text + count) return std::nullopt;
                object.textBytes = count + 1;
                return object;
            }
            case kUTF16: {
                if (count > room / 2) return std::nullopt;
                for (uint64_t unit = 0; unit < count; ++unit) {
                    if (bigEndian(data_ + at + 2 * unit, 2) == 0) return std::nullopt;
                }
                // libplist's conversion to UTF-8 sets aside four bytes a unit.
                object.textBytes = 4 * (count + 1);
                return object;
            }
            case kArray:
            case kSet:
            case kDictionary: {
                const uint64_t perEntry = kind == kDictionary ? 2 : 1;
                if (count > room / referenceWidth_ / perEntry) return std::nullopt;
                object.references = data_ + at;
                object.referenceCount = perEntry * count;
                return object;
            }
            default:
                return std::nullopt;
        }
    }

    bool within(const Expansion& expansion) const {
        return expansion.objects <= limits_.maxObjects &&
               expansion.textBytes <= limits_.maxTextBytes && expansion.depth <= limits_.maxDepth;
    }

    /// Adds a child's expansion to its parent's; false once the parent passes the limits.
    bool add(Expansion& parent, const Expansion& child) const {
        parent.objects += child.objects;
        parent.textBytes += child.textBytes;
        parent.depth = std::max(parent.depth, child.depth + 1);
        return within(parent);
    }

    /// Opens the object `index` on `stack` or, when it holds no references, finishes it at
    /// once. False when libplist would refuse it.
    bool open(uint64_t index, std::vector<Frame>& stack) {
        const auto object = objectAt(index);
        if (!object || object->textBytes > limits_.maxTextBytes) return false;
        Expansion own{1, object->textBytes, 1};
        if (object->referenceCount == 0) {
            finish(index, own);
            return true;
        }
        state_[index] = State::open;
        stack.push_back(Frame{index, *object, 0, own});
        return true;
    }

    void finish(uint64_t index, const Expansion& total) {
        state_[index] = State::done;
        totals_[index] = total;
    }

    /// The expansion of the object `index`, each object's reached once: objects referenced
    /// again add the totals kept for them. Nothing when a reference leads outside the table,
    /// back to an object being expanded, or past the limits.
    std::optional<Expansion> expand(uint64_t index) {
        std::vector<Frame> stack;
        if (!open(index, stack)) return std::nullopt;
        while (!stack.empty()) {
            auto& frame = stack.back();
            if (frame.next == frame.object.referenceCount) {
                const Frame finished = frame;
                stack.pop_back();
                finish(finished.index, finished.total);
                if (!stack.empty() && !add(stack.back().total, finished.total)) return std::nullopt;
                continue;
            }
            const uint64_t child =
                bigEndian(frame.object.references + frame.next * referenceWidth_, referenceWidth_);
            ++frame.next;
            if (child >= objectCount_ || state_[child] == State::open) return std::nullopt;
            if (state_[child] == State::unseen) {
                // The child sits one level below every frame on the stack.
                if (stack.size() >= limits_.maxDepth) return std::nullopt;
                if (!open(child, stack)) return std::nullopt;
                if (state_[child] == State::open) continue;
            }
            // A leaf opened just now, or an object expanded before: its totals go to the parent,
            // still the top of the stack.
            if (!add(stack.back().total, totals_[child])) return std::nullopt;
        }
        return totals_[index];
    }

    const unsigned char* data_;
    uint64_t size_;
    Limits limits_;
    uint8_t offsetWidth_ = 0;
    uint8_t referenceWidth_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t root_ = 0;
    uint64_t tableStart_ = 0;
    std::vector<State> state_;
    std::vector<Expansion> totals_;
};

}  // namespace

bool admitsBinary(std::string_view bytes, const Limits& limits) {
    return BinaryScan(bytes, limits).run();
}

}  // namespace kettle::PropertyListBounds
