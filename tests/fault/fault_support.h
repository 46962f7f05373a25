#pragma once
// What the fault and load tests share: two versions of the four lists as the
// service sends them and as the cache files hold them, a scripted service on
// the raw server, a page that records scripts, an image codec that needs no
// imaging library, and a look at what lies in a program directory.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault/raw_server.h"
#include "ocr/ocr_client.h"
#include "page/bridge_call.h"
#include "page/dispatch.h"
#include "support/recording_page.h"

namespace wg::test {

inline constexpr std::string_view faultUser = "7";
inline constexpr std::string_view dayOne = "2026-1-5";
inline constexpr std::string_view dayTwo = "2026-1-6";
inline constexpr WordListId listOrder[4] = {
    WordListId::OfficialGeneral, WordListId::PersonalGeneral, WordListId::OfficialShortVideo,
    WordListId::PersonalShortVideo};

// The list texts (UTF-8 JSON arrays) in listOrder.
using ListSet = std::array<std::string, 4>;
// Version A: a few words per list.
ListSet smallLists();
// Version B: other words and a few hundred entries per list, so that its
// files are several kilobytes.
ListSet largeLists();

// The service's reply to the word-library request.
std::string libraryReply(const ListSet& lists, std::string_view userId, std::string_view date);
// The bytes of list i's cache file after a download of `lists`.
std::string cacheBytes(const ListSet& lists, size_t i, std::string_view userId,
                       std::string_view date);
std::filesystem::path cachePath(const std::filesystem::path& programDir, size_t i,
                                std::string_view userId = faultUser);
std::string readBytes(const std::filesystem::path& path);  // "<missing>" when absent
// The four cache files, then vizivev.ini, as they stand in programDir.
std::vector<std::string> libraryFiles(const std::filesystem::path& programDir);
// The settings file as the program writes it with just this value.
std::string settingsWithCikuup(std::string_view date);

// Files below the program directory other than the four cache files, the
// settings file and the directories: temporary files a killed write left
// behind, or anything else.
std::vector<std::string> strayFiles(const std::filesystem::path& programDir);
// A name the program never reads: one of its own file names plus the six
// characters of a temporary file.
bool isTemporaryName(const std::string& relativePath);

// The service's three requests answered well: the lists by login key, the
// OCR token and the OCR reply.
class ScriptedService {
  public:
    void setLibrary(const std::string& loginKey, std::string reply);
    void setOcrReply(std::string reply);
    // The reply a well-behaved service gives to this request.
    std::string goodReply(const RawRequest& request);
    RawServer::Handler handler();

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> libraries_;
    std::string ocrReply_ = R"({"words_result":[]})";
};

// Every non-empty byte string is a 100 x 100 image that "converts" to itself.
class FakeCodec : public ImageCodec {
  public:
    std::optional<Size> probe(std::string_view bytes) override;
    std::optional<std::string> toGreyJpeg(std::string_view bytes) override;
};

// A program started with its standard output on a pipe to this process.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // kills it if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // What it wrote, read until `marker` appears, the output ends or the time is up.
    std::string readUntil(std::string_view marker, std::chrono::milliseconds timeout);
    // SIGKILL (when `kill`), then the wait status.
    int wait(bool kill);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string read_;
};

}  // namespace wg::test
