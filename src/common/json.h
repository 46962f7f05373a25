#pragma once
// Reading JSON from the program's texts: the reader's lenient defaults
// (comments allowed, text after the value ignored), a bounded depth, and
// nothing half-read on failure.

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace wg {

// The parsed value, or null when the text is no JSON.
Json::Value parseJsonText(std::u16string_view text);

// What an array or an object reads as in jsonValueText: nothing (a list's
// word, a reply's field), or its compact JSON (captured page data, which is
// shown and checked as the page sent it).
enum class JsonContainers { Empty, AsJson };

// A value read as text: a string as it is, a number as the page's script
// writes it (100, 1.5, 1e+21), a boolean as true or false, null as nothing;
// arrays and objects as `containers` says. Lists and replies written by hand
// carry words such as 100 as numbers, and they must still match.
std::u16string jsonValueText(const Json::Value& value,
                             JsonContainers containers = JsonContainers::Empty);
// The member `name` of an object as text; empty when it is missing and for a
// non-object.
std::u16string jsonMemberText(const Json::Value& object, std::string_view name,
                              JsonContainers containers = JsonContainers::Empty);
// The member `name` when it is a JSON string; nullopt when it is missing or
// anything else (a reply that does not carry it as text).
std::optional<std::u16string> jsonStringMember(const Json::Value& object, std::string_view name);

// Compact JSON text with UTF-8 as it is (no \u escapes).
std::string compactJson(const Json::Value& value);

}  // namespace wg
