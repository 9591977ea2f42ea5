/*
 * Converts between property-list files and JSON values. Reading hands the file's bytes to Kettle's
 * decoder; writing builds a libplist tree recursively, serialises it as XML and replaces the
 * target file with the result.
 */
#include "plist_json.h"

#include <plist/plist.h>

#include "base/atomic_file.h"
#include "base/property_list.h"
#include "standin_env.h"

namespace standin {

namespace {

// Returns a new node that the caller must place in a parent or free. Appending or setting an item
// passes its ownership to the container, so freeing the root frees the whole tree.
plist_t fromJSON(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            return plist_new_bool(value.get<bool>() ? 1 : 0);
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
        case nlohmann::json::value_t::number_float:
            return plist_new_real(value.get<double>());
        case nlohmann::json::value_t::string:
            return plist_new_string(value.get_ref<const std::string&>().c_str());
        case nlohmann::json::value_t::array: {
            plist_t array = plist_new_array();
            for (const auto& item : value) plist_array_append_item(array, fromJSON(item));
            return array;
        }
        case nlohmann::json::value_t::object: {
            plist_t dict = plist_new_dict();
            for (const auto& [key, item] : value.items()) {
                plist_dict_set_item(dict, key.c_str(), fromJSON(item));
            }
            return dict;
        }
        default:
            // Null has no case of its own and arrives here, so it is written as an empty string.
            return plist_new_string("");
    }
}

}  // namespace

std::optional<nlohmann::json> readPlist(const std::filesystem::path& file) {
    const auto bytes = kettle::readFile(file);
    if (!bytes) return std::nullopt;
    return kettle::PropertyList::decode(*bytes);
}

bool writePlist(const std::filesystem::path& file, const nlohmann::json& value) {
    const kettle::PropertyList::Tree root(fromJSON(value));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    // A failed conversion leaves the pointer null, and the existing file is not touched.
    if (xml == nullptr) return false;
    // Copied by length before libplist's own buffer is released with its matching free function.
    const std::string bytes(xml, length);
    plist_to_xml_free(xml);
    return replaceFile(file, bytes);
}

}  // namespace standin
