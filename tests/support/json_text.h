#pragma once
// JSON replies in tests: a text that is no JSON is a test failure.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>

namespace wg::test {

inline Json::Value parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        ADD_FAILURE() << "not JSON: " << errors << "\n" << text.substr(0, 200);
    }
    return root;
}

}  // namespace wg::test
