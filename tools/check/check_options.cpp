#include "check_options.h"

#include <string_view>

namespace wg::checktool {

namespace {

bool oneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (value == a) return true;
    return false;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    CheckOptions o;
    bool formatGiven = false;
    auto fail = [](std::string message) {
        return ParsedCommandLine{std::nullopt, std::move(message)};
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.rfind("--", 0) != 0) {
            if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
                return fail("unknown option '" + arg + "'");
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const bool takesValue = oneOf(
            name, {"--official", "--personal", "--allow", "--edition", "--scope", "--format"});
        if (!takesValue) {
            if (inlineValue) {
                if (oneOf(name, {"--no-variants", "--jsonl", "--help"}))
                    return fail("option '" + name + "' takes no value");
                return fail("unknown option '" + name + "'");
            }
            if (name == "--no-variants") {
                o.variants = false;
            } else if (name == "--jsonl") {
                o.jsonl = true;
            } else if (name == "--help") {
                o.help = true;
            } else {
                return fail("unknown option '" + name + "'");
            }
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail("option '" + name + "' needs a value");
        }
        if (name == "--official" || name == "--personal" || name == "--allow") {
            if (value.empty()) return fail("option '" + name + "' needs a file name");
            (name == "--official"   ? o.officialFile
             : name == "--personal" ? o.personalFile
                                    : o.allowFile) = value;
        } else if (name == "--edition") {
            if (!oneOf(value, {"general", "shortvideo"}))
                return fail("--edition must be general or shortvideo, not '" + value + "'");
            o.edition = value;
        } else if (name == "--scope") {
            if (!oneOf(value, {"all", "gf", "my"}))
                return fail("--scope must be all, gf or my, not '" + value + "'");
            o.scope = value;
        } else {
            if (!oneOf(value, {"text", "json"}))
                return fail("--format must be text or json, not '" + value + "'");
            o.format = value == "json" ? OutputFormat::json : OutputFormat::text;
            formatGiven = true;
        }
    }
    // --jsonl answers in JSON lines only; an explicit text format is a contradiction.
    if (o.jsonl && formatGiven && o.format == OutputFormat::text)
        return fail("--jsonl writes JSON lines; --format text cannot be combined with it");
    return {std::move(o), {}};
}

std::string usageText() {
    return R"usage(Usage: wordguard-check [OPTION]... [FILE]...
Checks copy text for extreme and prohibited words, also in disguise (full
width, traditional characters, look-alikes, other numerals, noise characters
between the characters of a word). With no FILE, or when FILE is -, reads
standard input. Input is UTF-8; a byte order mark is skipped and invalid
bytes are read as U+FFFD.

Lists:
  --official FILE      official list, a JSON array of word entries
                       (jixianci, fenlei, shuoming, tihuan); default: the
                       bundled official list of the edition
  --personal FILE      personal list, same format; default: none
  --allow FILE         allow phrases (a JSON array of strings, or one phrase
                       a line); an occurrence inside one is allowed, not a
                       hit; default: the bundled allow phrases
  --edition EDITION    general (default) or shortvideo
  --scope SCOPE        all (default), gf (official only), my (personal only)
  --no-variants        report exact occurrences only

Output:
  --format text        (default) one line per hit:
                         FILE:LINE:COL: WORD [FENLEI] → TIHUAN (variant: REASONS)
                       standard input is named "(standard input)"; allowed
                       occurrences are not hits and are not printed
  --format json        one JSON document per input; with several inputs,
                       one document a line, each with "file"
  --jsonl              each input line is {"id":..., "text":"..."}; each
                       output line is that text's JSON document plus "id",
                       in input order. A line that is not such an object
                       gives {"id":...,"error":"..."} ("id" null when it
                       cannot be read) and the rest goes on; blank lines are
                       skipped
  --help               show this help and exit

Bounds, per input: at most 10000 hits are listed; past that the JSON document
has "truncated": true and "omitted": how many more ("count" counts them all),
and the text output says so on standard error. A text over 1048576 characters
(UTF-16 units), or a --jsonl line over 4194304 bytes, is not checked: it is an
error ({"error":"..."} in JSON output).

Exit status: 0 no hit, 1 at least one hit, 2 an error (bad option,
unreadable file, bad list, a bad --jsonl line, a text over the bound); an
error wins over hits.
)usage";
}

}  // namespace wg::checktool
