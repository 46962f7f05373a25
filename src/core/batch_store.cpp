/*
 * Decides which names and values found in a batch's folder count as the batch's own, and reads and
 * writes its files within size bounds. The name checks build on isItemId, and removeRecognised
 * takes such a check as its filter when leftovers are cleared. Reading runs from readBoundedFile
 * through readJsonFile to textMember and numberMember, each step turning bad input into an empty
 * result instead of passing it on. The functions share no state, so they need no order of calls.
 */
#include "core/batch_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "platform/settings.h"

namespace wg::batchstore {
namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The digit and length tests come first so that std::stoul can neither throw nor overflow, and
// id[0] exists because allDigits refuses empty text. "2000" passes; "0", "007" and "2001" do not.
bool isItemId(std::string_view id) {
    return allDigits(id) && id.size() <= 4 && id[0] != '0' &&
           std::stoul(std::string(id)) <= maxItems;
}

// The 7 is a dot and six letters or digits: "queue.json" has 10 characters, so "queue.json.a1B2c3"
// matches with 17.
bool isTemporaryOf(std::string_view name, std::string_view final) {
    if (name.size() != final.size() + 7 || !name.starts_with(final) || name[final.size()] != '.')
        return false;
    for (char c : name.substr(final.size() + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

bool isResultName(std::string_view name) {
    return name.ends_with(".json") && isItemId(name.substr(0, name.size() - 5));
}

// The size test must come first, as size() - 7 would wrap around on a shorter name.
bool isResultTemporary(std::string_view name) {
    return name.size() > 7 && isTemporaryOf(name, name.substr(0, name.size() - 7)) &&
           isResultName(name.substr(0, name.size() - 7));
}

bool isPictureTemporary(std::string_view name) {
    return name.ends_with(".part") && isItemId(name.substr(0, name.size() - 5));
}

void removeRecognised(const std::filesystem::path& folder,
                      const std::function<bool(std::string_view)>& recognised) {
    std::error_code ec;
    std::vector<std::filesystem::path> doomed;
    // Paths are gathered first and removed afterwards, since deleting during the walk may disturb
    // the iterator. A folder that cannot be opened sets ec and the loop does not start.
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        const auto status = std::filesystem::symlink_status(it->path(), sec);
        if (!sec &&
            (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)) &&
            recognised(it->path().filename().string()))
            doomed.push_back(it->path());
    }
    for (const auto& file : doomed) std::filesystem::remove(file, ec);
}

std::optional<std::string> readBoundedFile(const std::filesystem::path& file,
                                           std::uintmax_t maxBytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then turns down.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // Tested on the open descriptor, not the path, so the file measured is the file read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uintmax_t>(st.st_size) <= maxBytes) {
        std::string bytes;
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        bool ok = true;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 means the file shrank after fstat; a partial text is dropped, not
            // returned.
            if (n <= 0) {
                ok = false;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (ok) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

// Gives a null value when the file can't be read, so callers test isObject() before using members.
Json::Value readJsonFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
    const auto text = readBoundedFile(file, maxBytes);
    if (!text) return {};
    return parseJsonText(toUtf16(*text));
}

bool writeJsonFile(const std::filesystem::path& file, const Json::Value& value) {
    return replaceFileAtomically(file, compactJson(value));
}

std::string mimeFor(const std::filesystem::path& file) {
    const std::string ext = lowerAscii(file.extension().string());
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (ext == ".bmp") return "image/bmp";
    return "image/jpeg";
}

std::string knownScope(std::string_view scope) {
    for (std::u16string_view known : {wire::check::officialOnly, wire::check::personalOnly})
        if (scope == toUtf8(known)) return std::string(scope);
    return toUtf8(wire::check::allLists);
}

std::string batchIdNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Tests the shape only, 8 digits, a dash and 6 digits: "99999999-999999" passes too.
bool isBatchId(const std::string& id) {
    return id.size() == 15 && id[8] == '-' && allDigits(std::string_view(id).substr(0, 8)) &&
           allDigits(std::string_view(id).substr(9));
}

std::optional<std::string> textMember(const Json::Value& v, const char* name,
                                      std::string fallback) {
    const Json::Value& m = v[name];
    if (m.isNull()) return fallback;
    if (!m.isString() || m.asString().size() > maxTextBytes) return std::nullopt;
    return m.asString();
}

// An absent or null member gives 0, while a negative or too large one gives nullopt, so callers
// can tell a missing number from a bad one.
std::optional<long long> numberMember(const Json::Value& v, const char* name, long long most) {
    const Json::Value& m = v[name];
    if (m.isNull()) return 0;
    // isInt64 first: asInt64 throws on what does not fit.
    if (!m.isIntegral() || !m.isInt64()) return std::nullopt;
    const long long n = m.asInt64();
    if (n < 0 || n > most) return std::nullopt;
    return n;
}

}  // namespace wg::batchstore
