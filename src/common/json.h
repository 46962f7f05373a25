#pragma once
// Reading JSON from the program's texts: the reader's lenient defaults
// (comments allowed, text after the value ignored), a bounded depth, and
// nothing half-read on failure.

#include <json/value.h>

#include <string_view>

namespace wg {

// The parsed value, or null when the text is no JSON.
Json::Value parseJsonText(std::u16string_view text);

}  // namespace wg
