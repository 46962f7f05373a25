/*
 * Turns UTF-16 text into JsonCpp values and values back into text. Parsing goes through UTF-8, and
 * a parse that fails by result or by exception ends in the same null value. Lookups by name share
 * one helper that yields a null pointer for a non-object; the text lookup then passes what it
 * found to one switch, which sends doubles to a formatter and, on request, containers to the
 * compact writer.
 */
#include "common/json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <sstream>

#include "common/text.h"

namespace wg {

Json::Value parseJsonText(std::u16string_view text) {
    const std::string utf8 = toUtf8(text);
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["failIfExtra"] = false;
    builder["collectComments"] = false;
    builder["stackLimit"] = 200;  // deeply nested junk must not exhaust the stack
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // JsonCpp reports a passed stack limit by throwing, not by returning false, so both ways of
    // failing are handled. By then root may be partly filled, which is why a fresh null is
    // returned instead.
    try {
        if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors)) return {};
    } catch (const std::exception&) {
        return {};
    }
    return root;
}

namespace {

// The shortest text that reads back as the same double, in the notation the
// page's String(number) uses: fixed from 1e-6 up to 1e21, else an exponent
// without leading zeros (1e-7, 1.5e+21).
std::string numberText(double v) {
    // Infinity and NaN give empty text; to_chars would write inf or nan.
    if (!std::isfinite(v)) return {};
    if (v == 0) return "0";  // -0 included
    char buf[64];
    const double magnitude = std::fabs(v);
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return std::string(buf, r.ptr);
    }
    // to_chars writes at least two exponent digits, so 1e-7 arrives as 1e-07: the sign is at index
    // 2, digits moves from 3 to 4, and the result is 1e-7. The loop keeps the last digit even if
    // it is 0.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    if (e == std::string::npos || e + 1 >= s.size()) return s;
    const char sign = s[e + 1];
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') ++digits;
    return s.substr(0, e) + 'e' + (sign == '-' ? '-' : '+') + s.substr(digits);
}

}  // namespace

std::u16string jsonValueText(const Json::Value& value, JsonContainers containers) {
    switch (value.type()) {
        case Json::stringValue:
            return toUtf16(value.asString());
        case Json::intValue:
            return toUtf16(std::to_string(value.asLargestInt()));
        case Json::uintValue:
            return toUtf16(std::to_string(value.asLargestUInt()));
        case Json::realValue:
            return toUtf16(numberText(value.asDouble()));
        case Json::booleanValue:
            return value.asBool() ? u"true" : u"false";
        case Json::arrayValue:
        case Json::objectValue:
            if (containers == JsonContainers::AsJson) return toUtf16(compactJson(value));
            return {};
        case Json::nullValue:
            break;
    }
    return {};
}

namespace {

// The result points into object and lasts no longer than it. A string_view need not end in a zero
// byte, so find gets both ends of the name.
const Json::Value* member(const Json::Value& object, std::string_view name) {
    if (!object.isObject()) return nullptr;
    return object.find(name.data(), name.data() + name.size());
}

}  // namespace

std::u16string jsonMemberText(const Json::Value& object, std::string_view name,
                              JsonContainers containers) {
    const Json::Value* m = member(object, name);
    return m ? jsonValueText(*m, containers) : std::u16string();
}

std::optional<std::u16string> jsonStringMember(const Json::Value& object, std::string_view name) {
    const Json::Value* m = member(object, name);
    if (!m || !m->isString()) return std::nullopt;
    return toUtf16(m->asString());
}

// Each thread builds its writer on its first call and reuses it, so no writer state is shared. The
// empty indentation is what keeps the value on one line.
std::string compactJson(const Json::Value& value) {
    // Building a writer costs more than writing one small value with it.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        builder["commentStyle"] = "None";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream out;
    writer->write(value, &out);
    return std::move(out).str();
}

}  // namespace wg
