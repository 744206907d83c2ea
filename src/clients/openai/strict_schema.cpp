/*
 * Rewrites a JSON schema recursively into the strict form. strict() first builds a copy with the
 * children converted and the unsupported keywords left out, then, for a schema with properties,
 * rebuilds "required" and closes the object. nullable() widens the type of each property that the
 * schema did not list as required, which is why the old list is read before it is replaced. The
 * input is not modified.
 */
#include "clients/openai/strict_schema.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

namespace vorlane::clients::openai {

namespace {

using nlohmann::json;

// Keywords the strict form does not accept; dropped wherever they appear as
// a member of a schema object (never as a property name).
constexpr std::array<std::string_view, 10> kDropped = {
    "if", "not", "then", "else", "allOf", "default", "maxLength", "minLength", "dependentSchemas", "dependentRequired",
};

bool dropped(const std::string& key) {
    return std::find(kDropped.begin(), kDropped.end(), key) != kDropped.end();
}

// A property schema that may also be null.
json nullable(json schema) {
    if (!schema.is_object()) return schema;
    auto type = schema.find("type");
    if (type == schema.end()) return schema;
    if (type->is_string()) {
        // "string" becomes ["string", "null"]; a type that is already "null" stays single.
        if (type->get_ref<const std::string&>() != "null") *type = json::array({*type, "null"});
    } else if (type->is_array()) {
        const bool has_null = std::any_of(type->begin(), type->end(),
                                          [](const json& t) { return t.is_string() && t == "null"; });
        if (!has_null) type->push_back("null");
    }
    return schema;
}

json strict(const json& value) {
    if (value.is_array()) {
        json out = json::array();
        for (const json& element : value) out.push_back(strict(element));
        return out;
    }
    if (!value.is_object()) return value;

    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (dropped(it.key())) continue;
        // The keys of this map are property names, not keywords, so only their values go through
        // strict(). Treating the map as a schema would lose a property called "default" or "if".
        if (it.key() == "properties" && it.value().is_object()) {
            json properties = json::object();
            for (auto p = it.value().begin(); p != it.value().end(); ++p) properties[p.key()] = strict(p.value());
            out[it.key()] = std::move(properties);
        } else {
            out[it.key()] = strict(it.value());
        }
    }

    auto properties = out.find("properties");
    if (properties == out.end() || !properties->is_object()) return out;

    std::set<std::string> required;
    if (auto listed = out.find("required"); listed != out.end() && listed->is_array())
        for (const json& name : *listed)
            if (name.is_string()) required.insert(name.get<std::string>());

    json all = json::array();
    for (auto p = properties->begin(); p != properties->end(); ++p) {
        // With properties a and b and only a required, b gains null and both end up in the new
        // list.
        if (!required.contains(p.key())) p.value() = nullable(std::move(p.value()));
        all.push_back(p.key());
    }
    out["required"] = std::move(all);
    // An explicit additionalProperties, even true or a schema, is kept in its converted form.
    if (!out.contains("additionalProperties")) out["additionalProperties"] = false;
    return out;
}

}  // namespace

nlohmann::json strict_schema(const nlohmann::json& schema) { return strict(schema); }

}  // namespace vorlane::clients::openai
