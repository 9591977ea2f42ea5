#include "plist_json.h"

#include <plist/plist.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/atomic_file.h"
#include "standin_env.h"

namespace standin {

namespace {

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

/// Seconds between 1970 and 2001, the epoch of property-list dates.
constexpr int64_t kAppleEpoch = 978307200;

nlohmann::json toJSON(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return static_cast<int64_t>(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            nlohmann::json value = text != nullptr ? std::string(text) : std::string();
            std::free(text);
            return value;
        }
        case PLIST_DATE: {
            int32_t seconds = 0, micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            const std::time_t unix = static_cast<std::time_t>(seconds + kAppleEpoch);
            char text[32];
            std::tm parts{};
            gmtime_r(&unix, &parts);
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
            return std::string(text);
        }
        case PLIST_ARRAY: {
            auto value = nlohmann::json::array();
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
                value.push_back(toJSON(plist_array_get_item(node, i)));
            }
            return value;
        }
        case PLIST_DICT: {
            auto value = nlohmann::json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                if (key == nullptr) break;
                value[key] = toJSON(item);
                std::free(key);
            }
            std::free(iter);
            return value;
        }
        default:
            return nullptr;
    }
}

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
            return plist_new_string("");
    }
}

}  // namespace

std::optional<nlohmann::json> readPlist(const std::filesystem::path& file) {
    const auto read = kettle::readFile(file);
    if (!read || read->empty()) return std::nullopt;
    const std::string& bytes = *read;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) return std::nullopt;
    PlistPtr owner(root, plist_free);
    return toJSON(root);
}

bool writePlist(const std::filesystem::path& file, const nlohmann::json& value) {
    PlistPtr root(fromJSON(value), plist_free);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (xml == nullptr) return false;
    const std::string bytes(xml, length);
    plist_to_xml_free(xml);
    return replaceFile(file, bytes);
}

}  // namespace standin
