#pragma once
// Lines processed on several threads and written in their input order: at
// most `window` lines are in flight (read, not yet written), so memory stays
// bounded however long the input is.

#include <cstdio>
#include <functional>
#include <string>

namespace wg::checktool {

struct LineResult {
    std::string output;  // written as it is, followed by a newline
    int status = 0;      // 0, 1 (hits) or 2 (error); the run's status is the worst
};

// Reads lines from `next` (false at the end) and writes each result to `out`.
// Returns the worst status of all lines (0 when there were none).
int runOrdered(const std::function<bool(std::string& line)>& next,
               const std::function<LineResult(std::string line)>& process, std::FILE* out,
               unsigned threads);

}  // namespace wg::checktool
