#include "common/json.h"

#include <json/reader.h>

#include <memory>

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
    try {
        if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors)) return {};
    } catch (const std::exception&) {
        return {};
    }
    return root;
}

}  // namespace wg
