#pragma once
// Reading JSON from the program's texts: the reader's lenient defaults
// (comments allowed, text after the value ignored), a bounded depth, and
// nothing half-read on failure.

#include <json/value.h>

#include <string>
#include <string_view>

namespace wg {

// The parsed value, or null when the text is no JSON.
Json::Value parseJsonText(std::u16string_view text);

// A value read as text: a string as it is, a number as the page's script
// writes it (100, 1.5, 1e+21), a boolean as true or false; anything else
// (null, an array, an object) is empty. Lists and replies written by hand
// carry words such as 100 as numbers, and they must still match.
std::u16string jsonValueText(const Json::Value& value);
// The member `name` of an object as text; empty for a non-object.
std::u16string jsonMemberText(const Json::Value& object, std::string_view name);

}  // namespace wg
