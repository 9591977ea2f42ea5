#include <algorithm>
#include <cstring>
#include <vector>

#include "base/property_list_bounds.h"

namespace kettle::PropertyListBounds {

namespace {

/// Follows libplist's XML reader step by step (node_from_xml and get_text_parts in libplist 2):
/// the same markup is skipped, the same tags open and close the same elements, and wherever
/// libplist would stop with an error this scan refuses. libplist keeps its open elements in a
/// list, not on the stack, but it frees the tree it built recursively, after an error too; so
/// the scan bounds every node it would create, where it would create it.
class XMLScan {
  public:
    XMLScan(std::string_view text, const Limits& limits)
        : at_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

    bool run() {
        while (at_ < end_) {
            skipSpace();
            if (at_ == end_) break;
            if (*at_ != '<' || ++at_ == end_) return false;
            Step step = Step::next;
            if (*at_ == '?') {
                step = skipPast("?>", true) ? Step::next : Step::refused;
            } else if (*at_ == '!') {
                step = skipDeclaration() ? Step::next : Step::refused;
            } else {
                step = tag();
            }
            if (step != Step::next) return step == Step::finished;
        }
        // libplist refuses a document that ends inside an element.
        return open_.empty();
    }

  private:
    enum class Open : uint8_t { plist, dictionary, array };
    enum class Step { next, finished, refused };

    size_t left() const { return static_cast<size_t>(end_ - at_); }

    bool startsWith(std::string_view text) const {
        return left() >= text.size() && std::memcmp(at_, text.data(), text.size()) == 0;
    }

    void skipSpace() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n')) ++at_;
    }

    void findChar(char c) {
        while (at_ < end_ && *at_ != c) ++at_;
    }

    /// libplist's find_str: to the next `text`, stepping over double-quoted runs when asked. It
    /// never tests the last possible place; the caller's own test does.
    void findText(std::string_view text, bool skipQuotes) {
        while (left() > text.size()) {
            if (std::memcmp(at_, text.data(), text.size()) == 0) return;
            if (skipQuotes && *at_ == '"') {
                ++at_;
                findChar('"');
                if (at_ == end_) return;
            }
            ++at_;
        }
    }

    /// libplist's find_next: to the next of `stops`, stepping over double-quoted runs when asked.
    void findAny(std::string_view stops, bool skipQuotes) {
        while (at_ < end_) {
            if (skipQuotes && *at_ == '"') {
                ++at_;
                findChar('"');
                if (at_ == end_) return;
            }
            if (stops.find(*at_) != std::string_view::npos) return;
            ++at_;
        }
    }

    /// To just after the next `text`; false when there is none.
    bool skipPast(std::string_view text, bool skipQuotes) {
        findText(text, skipQuotes);
        if (!startsWith(text)) return false;
        at_ += text.size();
        return true;
    }

    /// A comment or a document type declaration, after "<".
    bool skipDeclaration() {
        if (left() > 3 && startsWith("!--")) {
            at_ += 3;
            return skipPast("-->", false);
        }
        if (left() <= 8 || !startsWith("!DOCTYPE")) return false;
        at_ += 8;
        while (at_ < end_) {
            findAny(" \t\r\n[>", true);
            if (at_ == end_) return false;
            if (*at_ == '[') return skipPast("]>", true);
            if (*at_ == '>') {
                ++at_;
                return true;
            }
            skipSpace();
        }
        return true;
    }

    /// The text of a leaf element up to and past its closing tag: libplist's get_text_parts,
    /// which allows comments and CDATA sections inside and nothing else.
    bool skipText(std::string_view name) {
        for (;;) {
            findChar('<');
            if (at_ == end_ || ++at_ == end_) return false;
            if (*at_ == '/') break;
            if (*at_ != '!') return false;
            ++at_;
            if (left() <= 1) return false;
            if (startsWith("--")) {
                at_ += 2;
                if (!skipPast("-->", false)) return false;
            } else if (*at_ == '[') {
                ++at_;
                if (left() <= 8 || !startsWith("CDATA[")) return false;
                at_ += 6;
                if (!skipPast("]]>", false)) return false;
            } else {
                return false;
            }
        }
        ++at_;
        if (left() <= name.size() || !startsWith(name)) return false;
        at_ += name.size();
        skipSpace();
        if (at_ == end_ || *at_ != '>') return false;
        ++at_;
        return true;
    }

    static bool isLeaf(std::string_view name) {
        return name == "integer" || name == "real" || name == "true" || name == "false" ||
               name == "string" || name == "key" || name == "data" || name == "date";
    }

    /// A tag, after "<".
    Step tag() {
        const char* start = at_;
        findAny(" \r\n\t<>", false);
        if (at_ == end_) return Step::refused;
        std::string_view name(start, static_cast<size_t>(at_ - start));
        if (*at_ != '>') findAny("<>", true);
        if (at_ == end_ || *at_ != '>') return Step::refused;
        const bool empty = *(at_ - 1) == '/';
        if (empty) name = name.substr(0, static_cast<size_t>(at_ - start - 1));
        ++at_;

        if (name == "plist") {
            hasContent_ = false;
            if (open_.empty() && haveRoot_) return Step::finished;  // a second document
            if (empty) return Step::refused;
            open_.push_back(Open::plist);
            return Step::next;
        }
        if (name == "/plist") {
            if (!hasContent_ || open_.empty() || open_.back() != Open::plist) return Step::refused;
            open_.pop_back();
            return Step::next;
        }
        hasContent_ = true;
        if (name.starts_with('/')) return close(name.substr(1));
        const bool container = name == "dict" || name == "array";
        if (!container && !isLeaf(name)) return Step::refused;
        if (!container && !empty && !skipText(name)) return Step::refused;
        if (name == "key" && !empty && !keyPending_ && parentIsDictionary()) {
            // Held until the value comes, then set in the dictionary as a node of its own.
            keyPending_ = true;
            return count(parentDepth() + 1);
        }
        return node(name == "dict", container, empty);
    }

    Step count(size_t depth) {
        return ++objects_ > limits_.maxObjects || depth > limits_.maxDepth ? Step::refused
                                                                           : Step::next;
    }

    Step node(bool dictionary, bool container, bool empty) {
        if (count(parentDepth() + 1) == Step::refused) return Step::refused;
        if (!haveRoot_) {
            haveRoot_ = true;
            // libplist stops after a top element that is not a dictionary or an array.
            if (!container) return Step::finished;
            // An empty top element still takes what follows, without being among the open ones.
            if (empty) rootApart_ = dictionary ? Parent::dictionary : Parent::array;
        } else if (parentIsDictionary() && !keyPending_) {
            return Step::refused;
        }
        keyPending_ = false;
        if (container && !empty) {
            open_.push_back(dictionary ? Open::dictionary : Open::array);
            openDictionaries_.push_back(dictionary);
        }
        return Step::next;
    }

    Step close(std::string_view name) {
        keyPending_ = false;
        const bool dictionary = name == "dict";
        if (!dictionary && name != "array") return Step::refused;
        if (open_.empty() || open_.back() != (dictionary ? Open::dictionary : Open::array)) {
            return Step::refused;
        }
        open_.pop_back();
        openDictionaries_.pop_back();
        // libplist stops once the top element is closed.
        return openDictionaries_.empty() && rootApart_ == Parent::none ? Step::finished
                                                                       : Step::next;
    }

    enum class Parent : uint8_t { none, dictionary, array };

    size_t parentDepth() const {
        return openDictionaries_.size() + (rootApart_ == Parent::none ? 0 : 1);
    }

    bool parentIsDictionary() const {
        if (!openDictionaries_.empty()) return openDictionaries_.back();
        return rootApart_ == Parent::dictionary;
    }

    const char* at_;
    const char* end_;
    Limits limits_;
    /// libplist's list of open elements.
    std::vector<Open> open_;
    /// The open dictionaries and arrays alone, innermost last: whether each is a dictionary.
    std::vector<bool> openDictionaries_;
    /// The top element when it was empty ("<dict/>"), which libplist then fills regardless.
    Parent rootApart_ = Parent::none;
    size_t objects_ = 0;
    bool haveRoot_ = false;
    bool hasContent_ = false;
    bool keyPending_ = false;
};

}  // namespace

bool admitsXML(std::string_view bytes, const Limits& limits) {
    if (bytes.size() > limits.maxTextBytes || bytes.find('\0') != std::string_view::npos) {
        return false;
    }
    return XMLScan(bytes, limits).run();
}

}  // namespace kettle::PropertyListBounds
