#pragma once
// The official word lists and the JSON form of every list the service sends.

#include <json/value.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/expected.h"
#include "common/json.h"
#include "service/store/store.h"

namespace wg::service {

struct OfficialLists {
    Json::Value general;  // arrays of entry objects
    Json::Value shortVideo;
    std::string generalText;  // the same as compact UTF-8 JSON
    std::string shortVideoText;

    const Json::Value& list(Edition edition) const {
        return edition == Edition::General ? general : shortVideo;
    }
    const std::string& text(Edition edition) const {
        return edition == Edition::General ? generalText : shortVideoText;
    }
};

// Reads official-general.json and official-shortvideo.json from `dir`. The
// error names the file when one is missing or is not a JSON array of entries
// with a non-empty word.
Expected<OfficialLists, std::string> loadOfficialLists(const std::filesystem::path& dir);

Json::Value entriesToJson(const std::vector<Entry>& entries);
// The lists go out as compactJson (common/json.h): UTF-8 left as it is.

}  // namespace wg::service
