#pragma once
// The command line of wordguard-check.

#include <optional>
#include <string>
#include <vector>

namespace wg::checktool {

enum class OutputFormat { text, json };

struct CheckOptions {
    std::string officialFile;  // empty: the bundled list of the edition
    std::string personalFile;  // empty: no personal words
    std::string allowFile;     // empty: the bundled allow phrases
    std::string edition = "general";
    std::string scope = "all";
    bool variants = true;
    OutputFormat format = OutputFormat::text;
    bool jsonl = false;
    bool help = false;
    std::vector<std::string> files;  // empty: standard input; "-" is standard input too
};

struct ParsedCommandLine {
    std::optional<CheckOptions> options;
    std::string error;  // set when options is empty
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

// The text --help prints.
std::string usageText();

}  // namespace wg::checktool
