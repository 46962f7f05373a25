/*
 * Loads the official list of each edition from a directory and turns personal entries into JSON.
 * loadOfficialLists reads the general list, then the short-video one, and returns the first error
 * without reading further. Once both are in, it renders them to text, so a caller gets either a
 * filled OfficialLists or a message with the file's path.
 */
#include "service/store/word_lists.h"

#include <json/reader.h>

#include <fstream>
#include <memory>

#include "common/wire_names.h"

namespace wg::service {

namespace {

Expected<Json::Value, std::string> readList(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Unexpected("cannot read " + file.string());
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return Unexpected(file.string() + ": not valid JSON: " + errors);
    if (!root.isArray()) return Unexpected(file.string() + ": not a JSON array");
    const std::string word(wire::entry::word);
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& entry = root[i];
        // A missing member of a const value reads as null and fails isString(). The isObject()
        // test has to come first, since JsonCpp treats a member lookup on an array or string as an
        // error. A file holding [{}] is refused at entry 0.
        if (!entry.isObject() || !entry[word].isString() || entry[word].asString().empty())
            return Unexpected(file.string() + ": entry " + std::to_string(i) + " has no word");
    }
    return root;
}

}  // namespace

Expected<OfficialLists, std::string> loadOfficialLists(const std::filesystem::path& dir) {
    auto general = readList(dir / "official-general.json");
    if (!general) return Unexpected(std::move(general).error());
    auto shortVideo = readList(dir / "official-shortvideo.json");
    if (!shortVideo) return Unexpected(std::move(shortVideo).error());
    OfficialLists lists;
    lists.general = std::move(general).value();
    lists.shortVideo = std::move(shortVideo).value();
    lists.generalText = compactJson(lists.general);
    lists.shortVideoText = compactJson(lists.shortVideo);
    return lists;
}

Json::Value entriesToJson(const std::vector<Entry>& entries) {
    // Typed as an array from the start, so that no entries give [] and not null.
    Json::Value out(Json::arrayValue);
    for (const auto& e : entries) {
        Json::Value item(Json::objectValue);
        item[std::string(wire::entry::word)] = e.word;
        item[std::string(wire::entry::category)] = e.category;
        item[std::string(wire::entry::explanation)] = e.explanation;
        item[std::string(wire::entry::replacement)] = e.replacement;
        out.append(std::move(item));
    }
    return out;
}

}  // namespace wg::service
