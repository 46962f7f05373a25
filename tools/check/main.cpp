// wordguard-check: the analysis of copy text from the command line, for
// scripts and batch runs. `wordguard-check --help` has the options; exit
// status as grep's: 0 no hit, 1 hits, 2 an error.

#include <json/value.h>

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check/analysis.h"
#include "check/bundled_allow.h"
#include "check_options.h"
#include "common/json.h"
#include "common/text.h"
#include "ordered_pipeline.h"
#include "platform/app_dirs.h"
#include "wordlib/word_library.h"

namespace fs = std::filesystem;
using namespace wg;
using namespace wg::checktool;

namespace {

// --scope takes the page's names (the options check has refused any other).
CheckScope scopeOption(const std::string& name) {
    if (name == "gf") return CheckScope::officialOnly;
    if (name == "my") return CheckScope::personalOnly;
    // Whatever matched neither name ends here, so a new scope needs its own test above or it would
    // quietly act as "all".
    return CheckScope::all;
}

// The values must rise with severity: runJsonl and runOrdered combine statuses with std::max, so
// an error outranks hits and hits outrank a clean run.
constexpr int kNoHit = 0, kHits = 1, kError = 2;
// Printed with %s through data(), which works because the view covers a whole string literal and
// so ends in a null byte.
constexpr std::string_view kProgram = "wordguard-check";
constexpr std::string_view kStdinName = "(standard input)";

void complain(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), message.c_str());
}

// A document is read up to this many bytes: the most text the analysis
// takes is at most three bytes a UTF-16 unit, and a byte-order mark.
constexpr std::size_t kMaxDocumentBytes = 3 * maxAnalysisChars + 3;
// A record of --jsonl may spell its text with escapes (six bytes a character).
constexpr std::size_t kMaxRecordBytes = 4u << 20;

// The whole of a file, or of standard input for "-"; false with the reason
// in `error` when it cannot be read. Past `limit` bytes, reading stops and
// `*overLimit` is set.
bool readAll(const std::string& name, std::string& bytes, std::string& error,
             std::size_t limit = std::string::npos, bool* overLimit = nullptr) {
    // Set before anything can fail, so the caller's flag has a value on every return.
    if (overLimit) *overLimit = false;
    std::FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!f) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // The chunk that would pass the limit is dropped whole, so `bytes` never exceeds the limit
        // but may end well short of it. The function still returns true then, so a caller that
        // sets a limit must look at `*overLimit` before using the text. With the default npos the
        // test is never met.
        if (bytes.size() + n > limit) {
            if (overLimit) *overLimit = true;
            break;
        }
        bytes.append(buf, n);
    }
    const bool failed = std::ferror(f);
    // Kept before fclose, which may change errno.
    const int err = errno;
    if (f != stdin) std::fclose(f);
    if (failed) {
        error = (name == "-" ? std::string(kStdinName) : name) + ": " + std::strerror(err);
        return false;
    }
    return true;
}

// The result points into the caller's bytes and lives only as long as they do. Input shorter than
// three bytes is fine: substr just gives less, and the comparison fails.
std::string_view withoutBom(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return bytes;
}

// The bundled official lists: beside the installed program in Usdata/check/,
// else the source tree's data/ (a build that was not installed).
fs::path bundledFile(const std::string& name) {
    const fs::path installed = appDirsFor(programDirectory()).dataRoot / "check" / name;
    // With an error code, is_regular_file answers false for a path it cannot examine instead of
    // throwing. The fallback path is not tested here; if it is missing too, loadList reports it
    // when reading.
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) return installed;
    return fs::path(WORDGUARD_CHECK_DATA_DIR) / name;
}

// A word list file: a JSON array in the word-list format. Anything else is
// refused rather than read as an empty list, which would pass every text.
bool loadList(const std::string& file, WordListPtr& list, std::string& error) {
    std::string bytes;
    if (!readAll(file, bytes, error)) return false;
    const std::u16string text = toUtf16(withoutBom(bytes));
    // Both failures return before `list` is assigned, so the caller keeps the list it had.
    if (!parseJsonText(text).isArray()) {
        error = file + ": bad list: not a JSON array of word entries";
        return false;
    }
    list = parseWordList(text);
    return true;
}

bool loadAllow(const std::string& file, std::vector<std::u16string>& phrases, std::string& error) {
    std::string bytes;
    if (!readAll(file, bytes, error)) return false;
    if (!parseAllowPhrases(toUtf8(toUtf16(withoutBom(bytes))), phrases)) {
        error = file + ": bad list: neither a JSON array of strings nor one phrase a line";
        return false;
    }
    return true;
}

std::string hitLine(std::string_view file, const AnalysisIndex::Hit& hit) {
    std::string line(file);
    line += ':' + std::to_string(hit.line) + ':' + std::to_string(hit.column) + ": ";
    line += toUtf8(hit.word);
    // A hit may come without an entry, and then has neither fenlei nor tihuan to show.
    if (hit.entry) {
        const std::string fenlei = toUtf8(jsonMemberText(*hit.entry, "fenlei"));
        if (!fenlei.empty()) line += " [" + fenlei + "]";
        const std::string tihuan = toUtf8(jsonMemberText(*hit.entry, "tihuan"));
        if (!tihuan.empty()) line += " → " + tihuan;
    }
    if (hit.kind == HitKind::variant) {
        std::string reasons;
        for (const auto& r : reasonNames(hit.reasons)) reasons += (reasons.empty() ? "" : ", ") + r;
        line += " (variant: " + reasons + ")";
    }
    return line;
}

// What the line reader hands on for a line over kMaxRecordBytes: no real
// line holds a line feed.
const std::string kOverlongLine = "\n";

// One line of --jsonl input: {"id":..., "text":"..."}.
LineResult checkRecord(const AnalysisIndex& index, std::string line) {
    // Runs on several worker threads at once: the index is shared and only read through a const
    // reference, and everything else is local to the call.
    LineResult out;
    if (line == kOverlongLine) {
        // An overlong line still gets an answer of its own, with a null id because its text was
        // not kept.
        Json::Value doc;
        doc["id"] = Json::nullValue;
        doc["error"] = "line longer than " + std::to_string(kMaxRecordBytes) + " bytes";
        out.status = kError;
        out.output = compactJson(doc);
        return out;
    }
    const Json::Value record = parseJsonText(toUtf16(line));
    Json::Value doc;
    // Json::Value::find may only be called on an object or null, so any other record yields a null
    // pointer here. The pointers returned lead into `record`.
    auto member = [&](std::string_view name) -> const Json::Value* {
        return record.isObject() ? record.find(name.data(), name.data() + name.size()) : nullptr;
    };
    const Json::Value* id = member("id");
    const Json::Value* text = member("text");
    if (!record.isObject()) {
        doc["id"] = Json::nullValue;
        doc["error"] = "not a JSON object";
    } else if (!text || !text->isString()) {
        doc["id"] = id ? *id : Json::Value();
        doc["error"] = "\"text\" is missing or not a string";
    } else if (const std::u16string content = toUtf16(text->asString());
               content.size() > maxAnalysisChars) {
        // The id goes in after this assignment, which replaces the whole document and would wipe
        // an id set earlier. The same holds for the analysis branch below.
        doc = analysisTooLongJson(content.size());
        doc["id"] = id ? *id : Json::Value();
    } else {
        const auto result = index.analyze(content);
        doc = analysisJson(result);
        doc["id"] = id ? *id : Json::Value();
        out.status = result.count ? kHits : kNoHit;
    }
    // One test covers the error branches above, so a new one needs only to set "error" to get the
    // right status.
    if (doc.isMember("error")) out.status = kError;
    out.output = compactJson(doc);
    return out;
}

int runJsonl(const AnalysisIndex& index, const std::vector<std::string>& files) {
    // Changed only by `next`, which runOrdered calls on this thread, so it needs no lock.
    int status = kNoHit;
    size_t fileAt = 0;
    std::FILE* current = nullptr;
    bool firstLine = true;
    // One line, at most kMaxRecordBytes of it kept; false at the end of the file.
    auto readLine = [](std::FILE* f, std::string& line) {
        line.clear();
        bool overlong = false, any = false;
        // The unlocked read spares a lock for each character; only the thread calling `next` reads
        // these streams.
        for (int c; (c = getc_unlocked(f)) != EOF;) {
            // Tells an empty line, which returns true, from the end of the file. A last line
            // without a line feed is returned too.
            any = true;
            if (c == '\n') break;
            // A line of exactly 4194304 bytes is kept; one byte more makes it overlong. The rest
            // is still read, though not stored, so the next call starts at the next line.
            if (line.size() < kMaxRecordBytes)
                line += static_cast<char>(c);
            else
                overlong = true;
        }
        if (overlong) line = kOverlongLine;
        return any;
    };
    auto next = [&](std::string& line) -> bool {
        for (;;) {
            if (!current) {
                if (fileAt == files.size()) return false;
                const std::string& name = files[fileAt++];
                current = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
                if (!current) {
                    // A file that cannot be opened is skipped and the others are still read, but
                    // the run ends with status 2.
                    complain(name + ": " + std::strerror(errno));
                    status = kError;
                    continue;
                }
                firstLine = true;
            }
            if (!readLine(current, line)) {
                // readLine returns false at the end of the file and on a read error alike; ferror
                // tells them apart.
                if (std::ferror(current)) {
                    // `fileAt` already points past the open file, hence the minus one.
                    complain(files[fileAt - 1] + ": " + std::strerror(errno));
                    status = kError;
                }
                if (current != stdin) std::fclose(current);
                current = nullptr;
                continue;
            }
            if (line == kOverlongLine) return true;
            if (firstLine) line = std::string(withoutBom(line));
            firstLine = false;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Blank lines are skipped and get no answer, so the output can have fewer lines than
            // the input.
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            return true;
        }
    };
    // hardware_concurrency may return 0 when the number is unknown.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const int lines = runOrdered(
        next, [&](std::string line) { return checkRecord(index, std::move(line)); }, stdout,
        threads);
    // `status` holds the file errors and `lines` the worst record. runOrdered has returned, so
    // both are final.
    return std::max(status, lines);
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        complain(parsed.error);
        std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram.data());
        return kError;
    }
    CheckOptions options = *parsed.options;
    // Answered before any list is loaded, so help works even when the list files are missing.
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kNoHit;
    }

    std::string error;
    // Starts as a parsed empty list, so the index is given a real list even when no personal file
    // is named.
    WordListPtr official, personal = parseWordList(u"[]");
    // The edition becomes part of the file name: the default "general" gives
    // official-general.json.
    const std::string officialFile =
        !options.officialFile.empty()
            ? options.officialFile
            : bundledFile("official-" + options.edition + ".json").string();
    // The personal list is read only once the official one has loaded, so `error` holds the first
    // failure.
    if (!loadList(officialFile, official, error) ||
        (!options.personalFile.empty() && !loadList(options.personalFile, personal, error))) {
        complain(error);
        return kError;
    }
    // The shipped allow phrases are compiled in, as in the desktop program.
    std::vector<std::u16string> allow;
    if (options.allowFile.empty()) {
        parseAllowPhrases(bundledAllowPhrasesJson, allow);
    } else if (!loadAllow(options.allowFile, allow, error)) {
        complain(error);
        return kError;
    }
    AnalysisOptions analysisOptions;
    analysisOptions.variants = options.variants;
    const auto index = AnalysisIndex::build(official, personal, std::move(allow),
                                            scopeOption(options.scope), analysisOptions);

    // Must come before the --jsonl branch: with no files at all, runJsonl would end at once
    // without reading standard input.
    if (options.files.empty()) options.files.push_back("-");
    // The output format plays no part in this mode, where each answer is a line of JSON.
    if (options.jsonl) return runJsonl(*index, options.files);

    int status = kNoHit;
    const bool severalFiles = options.files.size() > 1;
    std::string bytes;
    const auto write = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    };
    for (const auto& file : options.files) {
        bool overLimit = false;
        if (!readAll(file, bytes, error, kMaxDocumentBytes, &overLimit)) {
            complain(error);
            status = kError;
            continue;
        }
        const std::string_view name = file == "-" ? kStdinName : std::string_view(file);
        std::u16string text = toUtf16(withoutBom(bytes));
        bytes.clear();
        // Both tests are needed. Plain ASCII one character over the maximum is far below the byte
        // limit and is caught by its length, while after `overLimit` the bytes are only a part of
        // the document and their length proves nothing.
        if (overLimit || text.size() > maxAnalysisChars) {
            // The document is not checked at all: an error, never "no hit".
            Json::Value doc = analysisTooLongJson(overLimit ? maxAnalysisChars + 1 : text.size());
            // Reading stopped early, so the true length is unknown. The count passed above is just
            // the smallest one too long, and this message says "more than" instead.
            if (overLimit)
                doc["error"] = "text too long: more than " + std::to_string(maxAnalysisChars) +
                               " characters, at most that many are checked";
            complain(std::string(name) + ": " + doc["error"].asString());
            if (options.format == OutputFormat::json) {
                if (severalFiles) doc["file"] = std::string(name);
                write(compactJson(doc));
            }
            status = kError;
            continue;
        }
        const auto result = index->analyze(text);
        // Raises the status only from kNoHit: if the first file was unreadable and the second has
        // hits, the run still ends with 2.
        if (result.count && status == kNoHit) status = kHits;
        if (options.format == OutputFormat::json) {
            Json::Value doc = analysisJson(result);
            if (severalFiles) doc["file"] = std::string(name);
            write(compactJson(doc));
        } else {
            // Allowed hits are left out of the text lines only; the JSON branch hands the whole
            // result to analysisJson.
            for (const auto& hit : result.hits)
                if (hit.kind != HitKind::allowed) write(hitLine(name, hit));
            // Goes to standard error, apart from the hit lines, and leaves the exit status as it
            // is.
            if (result.omitted)
                complain(std::string(name) + ": " + std::to_string(result.omitted) +
                         " more hits not listed (at most " +
                         std::to_string(AnalysisOptions().maxHits) + " a document)");
        }
    }
    // Output is buffered, so a failure such as a full disk may show only here; without this check
    // the run could report success for lost output.
    if (std::fflush(stdout) != 0) {
        complain(std::string("standard output: ") + std::strerror(errno));
        return kError;
    }
    return status;
}
