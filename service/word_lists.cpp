/*
 * Reads the official lists of both editions from JSON files and builds the JSON array for a list
 * of entries. Failures leave as std::runtime_error from readList, pass through loadOfficialLists
 * unhandled and end the whole load, so one bad file means no lists at all.
 */
#include "word_lists.h"

#include <json/reader.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace wg::service {

namespace {

Json::Value readList(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
        throw std::runtime_error(file.string() + ": not valid JSON: " + errors);
    }
    if (!root.isArray()) throw std::runtime_error(file.string() + ": not a JSON array");
    // One entry without a usable word rejects the whole file; the index in the message counts from
    // 0. An empty array passes.
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& entry = root[i];
        if (!entry.isObject() || !entry["jixianci"].isString() ||
            entry["jixianci"].asString().empty()) {
            throw std::runtime_error(file.string() + ": entry " + std::to_string(i) +
                                     " has no word");
        }
    }
    return root;
}

}  // namespace

OfficialLists loadOfficialLists(const std::filesystem::path& dir) {
    OfficialLists lists;
    lists.general = readList(dir / "official-general.json");
    lists.shortVideo = readList(dir / "official-shortvideo.json");
    // The texts are copies rendered once here; code that changes a list later has to render its
    // text again.
    lists.generalText = compactJson(lists.general);
    lists.shortVideoText = compactJson(lists.shortVideo);
    return lists;
}

Json::Value entriesToJson(const std::vector<Entry>& entries) {
    Json::Value out(Json::arrayValue);
    for (const auto& e : entries) {
        Json::Value item(Json::objectValue);
        item["jixianci"] = e.jixianci;
        item["fenlei"] = e.fenlei;
        item["shuoming"] = e.shuoming;
        item["tihuan"] = e.tihuan;
        out.append(std::move(item));
    }
    return out;
}

}  // namespace wg::service
