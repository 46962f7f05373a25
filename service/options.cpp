/*
 * Turns the program's arguments into an Options value. parseOptions copies the caller's defaults,
 * separates an argument into name and value, and hands both to applyOption, which checks the value
 * and stores it in the matching field. The first fault ends the parse with its message and drops
 * the copy, so a caller gets either complete options or a text for the user. normaliseDate is open
 * to other callers too and brings a date into one spelling.
 */
#include "service/options.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>

#include "wordlib/library_crypto.h"

namespace wg::service {

namespace {

// The whole text must be one decimal int. from_chars skips no blanks and accepts no plus sign,
// reports a number too large for int through ec, and stops at the first foreign character, so
// "80a" fails because end is not the text's end. A minus sign is accepted, which is why callers
// check their own range.
std::optional<int> parseNumber(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

// Splits at the first two dashes. A third dash falls into the day part, so "2026-1-5-7" leaves
// "5-7" for the day, which parseNumber refuses; a leading dash leaves the year empty, refused as
// well.
std::optional<std::string> normaliseDate(std::string_view text) {
    const size_t a = text.find('-');
    // Without a first dash b becomes npos too, so the one test below covers both a missing first
    // and a missing second dash.
    const size_t b = a == std::string_view::npos ? a : text.find('-', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    const auto year = parseNumber(text.substr(0, a));
    const auto month = parseNumber(text.substr(a + 1, b - a - 1));
    const auto day = parseNumber(text.substr(b + 1));
    if (!year || !month || !day || *year < 1900 || *year > 9999 || *month < 1 || *month > 12 ||
        *day < 1) {
        return std::nullopt;
    }
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    // The month was checked above, so the index stays within 0 to 11. For 2024-2-29 the limit is
    // 28 + 1 and the day passes; 1900 divides by 100 but not by 400, so 1900-2-29 is refused.
    if (*day > days[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
    // std::tm counts years from 1900 and months from 0: 2026-1-5 is stored as 126, 0 and 5.
    std::tm date{};
    date.tm_year = *year - 1900;
    date.tm_mon = *month - 1;
    date.tm_mday = *day;
    return todayText(date);
}

namespace {

// Sets the option `name` to `v`; what is wrong with the value, if anything.
std::optional<std::string> applyOption(Options& options, std::string_view name,
                                       const std::string& v) {
    auto needs = [&](const char* what) -> std::optional<std::string> {
        if (v.empty()) return std::string(name) + " needs " + what;
        return std::nullopt;
    };
    if (name == "--port") {
        const auto port = parseNumber(v);
        if (!port || *port < 0 || *port > 65535) return "--port: not a port number: " + v;
        options.port = *port;
    } else if (name == "--data") {
        if (v.empty()) return needs("a directory");
        options.dataDir = v;
    } else if (name == "--demo-password") {
        if (v.empty()) return std::string("--demo-password must not be empty");
        options.demoPassword = v;
    } else if (name == "--seeds") {
        if (v.empty()) return needs("a directory");
        options.seedsDir = v;
    } else if (name == "--web") {
        if (v.empty()) return needs("a directory");
        options.webDir = v;
    } else if (name == "--demo-images") {
        if (v.empty()) return needs("a directory");
        options.demoImagesDir = v;
    } else if (name == "--demo-products") {
        if (v.empty()) return needs("a file");
        options.demoProducts = v;
    } else if (name == "--date") {
        // A refused date leaves this field empty, but the fault returned next makes parseOptions
        // discard the whole copy.
        options.date = normaliseDate(v);
        if (!options.date) return "--date: not a date (Y-M-D): " + v;
    } else if (name == "--request-deadline") {
        const auto ms = parseNumber(v);
        if (!ms || *ms < 100 || *ms > 600'000)
            return "--request-deadline: milliseconds from 100 to 600000: " + v;
        options.requestDeadlineMs = *ms;
    } else if (name == "--host-name") {
        if (v.empty() || v.find_first_of(" \t\r\n/") != std::string::npos)
            return "--host-name: not a host name: " + v;
        options.hostNames.push_back(v);
    } else if (name == "--ocr-engine") {
        if (v != "ppocr" && v != "tesseract") return "--ocr-engine: ppocr or tesseract: " + v;
        options.ocrEngine = v;
    } else if (name == "--node") {
        if (v.empty()) return needs("a program");
        options.node = v;
    } else if (name == "--ocr-worker") {
        if (v.empty()) return needs("a file");
        options.ocrWorker = v;
    }
    return std::nullopt;
}

// Must hold the same names as applyOption. A name missing here is refused as unknown; a name
// missing there would have its value read and then silently ignored.
constexpr std::string_view kOptionsWithValue[] = {
    "--port",          "--data",       "--demo-password",
    "--seeds",         "--web",        "--demo-images",
    "--demo-products", "--date",       "--request-deadline",
    "--host-name",     "--ocr-engine", "--node",
    "--ocr-worker",
};

}  // namespace

Expected<Options, std::string> parseOptions(const std::vector<std::string>& args,
                                            const Options& defaults) {
    Options options = defaults;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Only arguments that begin with "--" are split, and at the first "=", so "--data=a=b"
        // gives the value "a=b". The value is copied out before resize cuts the name.
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Parsing goes on after the help option, so a later bad argument still ends in an error.
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (std::find(std::begin(kOptionsWithValue), std::end(kOptionsWithValue), name) ==
            std::end(kOptionsWithValue)) {
            return Unexpected("unknown option: " + args[i]);
        }
        // An absent value differs from an empty one: "--data=" has a value, so the next argument
        // is not consumed and applyOption refuses the empty text.
        if (!value) {
            if (i + 1 >= args.size()) return Unexpected(name + " needs a value");
            value = args[++i];
        }
        // A repeated option overwrites the earlier value, except --host-name, which adds to the
        // list, including names already in the defaults.
        if (auto fault = applyOption(options, name, *value)) return Unexpected(std::move(*fault));
    }
    return options;
}

// The defaults are written out by hand here; a changed default in Options, such as port 8765,
// needs the same change in this text.
std::string usage() {
    return "usage: wordguard-service [options]\n"
           "  --port N              port on 127.0.0.1 (default 8765; 0 picks a free port)\n"
           "  --data DIR            database and state (default ./wordguard-data)\n"
           "  --demo-password P     password of the demo user (default: generated and printed)\n"
           "  --seeds DIR           directory of official-general.json and "
           "official-shortvideo.json\n"
           "  --web DIR             directory of the interface pages, their files and the\n"
           "                        extraction script waibu.js\n"
           "  --demo-images DIR     directory of the demo product pages' images\n"
           "  --demo-products FILE  the demo shop's products and their pictures' descriptions\n"
           "                        (default: the source tree's service/demo/products.json)\n"
           "  --date Y-M-D          fixed date for the word-library key (default: today)\n"
           "  --host-name NAME      a further name (host or host:port) the service answers\n"
           "                        to, beside 127.0.0.1 and localhost; repeatable\n"
           "  --request-deadline MS time a client has to send a whole request (default\n"
           "                        10000)\n"
           "  --ocr-engine E        ppocr or tesseract (default: ppocr when node, its\n"
           "                        packages and the models are installed, else tesseract)\n"
           "  --node PROGRAM        Node.js for the PP-OCR workers (default: node on PATH)\n"
           "  --ocr-worker FILE     the PP-OCR worker script (default: the source tree's\n"
           "                        service/ocr-worker/worker.js)\n";
}

}  // namespace wg::service
