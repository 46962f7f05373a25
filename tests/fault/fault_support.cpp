#include "fault/fault_support.h"

#include <fcntl.h>
#include <json/value.h>
#include <json/writer.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

#include "common/text.h"
#include "platform/config.h"
#include "platform/settings.h"
#include "wordlib/library_cache.h"
#include "wordlib/library_crypto.h"

namespace wg::test {

namespace {

std::string compact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

std::string listOf(const std::vector<std::string>& words) {
    Json::Value list(Json::arrayValue);
    for (const auto& w : words) {
        Json::Value e;
        e["jixianci"] = w;
        list.append(e);
    }
    return compact(list);
}

// The value of one query parameter, or empty.
std::string queryValue(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    size_t at = q + 1;
    while (at < target.size()) {
        auto end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

}  // namespace

ListSet smallLists() {
    return {listOf({"最好", "第一"}), listOf({"秒杀"}), listOf({"家人们"}), listOf({"绝绝子"})};
}

ListSet largeLists() {
    ListSet set;
    for (size_t i = 0; i < 4; ++i) {
        Json::Value list(Json::arrayValue);
        for (int j = 0; j < 300; ++j) {
            const char16_t base = static_cast<char16_t>(0x4E00 + (i * 300 + j) * 2);
            Json::Value e;
            const std::u16string word{base, static_cast<char16_t>(base + 1)};
            e["jixianci"] = j == 0 && i == 0 ? std::string("顶级") : toUtf8(word);
            e["shuoming"] = "说明 " + std::to_string(j);
            list.append(e);
        }
        set[i] = compact(list);
    }
    return set;
}

std::string libraryReply(const ListSet& lists, std::string_view userId, std::string_view date) {
    const LibraryKey key = deriveLibraryKey(userId, date);
    Json::Value reply;
    for (size_t i = 0; i < 4; ++i) {
        reply[std::string(replyMember(listOrder[i]))] = encryptLibraryText(lists[i], key);
    }
    return compact(reply);
}

std::string cacheBytes(const ListSet& lists, size_t i, std::string_view userId,
                       std::string_view date) {
    return cacheFileBytes(toUtf16(encryptLibraryText(lists[i], deriveLibraryKey(userId, date))));
}

std::filesystem::path cachePath(const std::filesystem::path& programDir, size_t i,
                                std::string_view userId) {
    return *libraryCachePath(programDir, listOrder[i], toUtf16(userId));
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> libraryFiles(const std::filesystem::path& programDir) {
    std::vector<std::string> out;
    for (size_t i = 0; i < 4; ++i) out.push_back(readBytes(cachePath(programDir, i)));
    out.push_back(readBytes(programDir / "vizivev.ini"));
    return out;
}

std::string settingsWithCikuup(std::string_view date) {
    return iniWithValue("", settingsSection, "cikuup", date);
}

namespace {

bool isProgramFile(const std::string& rel) {
    if (rel == settingsFileName) return true;
    for (WordListId id : listOrder) {
        if (rel == "Usdata/" + std::string(cachePrefix(id)) + std::string(faultUser) + ".pakv16")
            return true;
    }
    return false;
}

}  // namespace

bool isTemporaryName(const std::string& rel) {
    if (rel.size() < 8 || rel[rel.size() - 7] != '.') return false;
    for (size_t i = rel.size() - 6; i < rel.size(); ++i) {
        const char c = rel[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return isProgramFile(rel.substr(0, rel.size() - 7));
}

std::vector<std::string> strayFiles(const std::filesystem::path& programDir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(programDir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        const std::string rel = std::filesystem::relative(it->path(), programDir, ec).string();
        if (!isProgramFile(rel)) out.push_back(rel);
    }
    return out;
}

void ScriptedService::setLibrary(const std::string& loginKey, std::string reply) {
    std::lock_guard lock(mutex_);
    libraries_[loginKey] = std::move(reply);
}

void ScriptedService::setOcrReply(std::string reply) {
    std::lock_guard lock(mutex_);
    ocrReply_ = std::move(reply);
}

std::string ScriptedService::goodReply(const RawRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string typs = queryValue(request.target, "typs");
    if (request.target.rfind("/jxc/app/appget.html", 0) == 0 && typs == "getciku") {
        const auto it = libraries_.find(queryValue(request.target, "loginkey"));
        return httpResponse(200, "application/json", it == libraries_.end() ? "{}" : it->second);
    }
    if (request.target.rfind("/jxc/app/appget.html", 0) == 0 && typs == "getocrtoken") {
        return httpResponse(200, "application/json", R"({"token":"T1"})");
    }
    if (request.target.rfind("/img/", 0) == 0) {
        return httpResponse(200, "image/jpeg", "fakeimage");
    }
    if (request.target.rfind("/ocr", 0) == 0) {
        return httpResponse(200, "application/json", ocrReply_);
    }
    return httpResponse(404, "text/plain", "not found");
}

RawServer::Handler ScriptedService::handler() {
    return [this](RawConnection& c) {
        RawRequest request;
        if (c.readRequest(request)) c.send(goodReply(request));
    };
}

std::optional<ImageCodec::Size> FakeCodec::probe(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    return Size{100, 100};
}

std::optional<std::string> FakeCodec::toGreyJpeg(std::string_view bytes) {
    return std::string(bytes);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) wait(true);
    if (out_ >= 0) ::close(out_);
}

std::string ChildProcess::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (read_.find(marker) == std::string::npos && out_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) break;
        read_.append(buf, static_cast<size_t>(n));
    }
    return read_;
}

int ChildProcess::wait(bool kill) {
    if (pid_ <= 0) return -1;
    if (kill) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

}  // namespace wg::test
