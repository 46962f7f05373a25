#pragma once
// Check requests and the result call that answers them.

#include <string>
#include <string_view>

#include "bridge/bridge_call.h"
#include "bridge/dispatch.h"

namespace wg {

inline constexpr std::u16string_view checkBusyScript = u"dizevuz.load(0,'极限词检测中,请稍候...');";

// Makes text safe inside a JavaScript template literal: a backslash before
// every ", ', \, ` and every $ that starts "${", and a carriage return written
// as the two characters \r so that it survives as itself.
std::u16string escapeForPage(std::u16string_view text);

struct CheckResult {
    std::u16string kind;
    std::u16string entryList;  // matched entries joined, without the brackets
    std::u16string shownText;
};

// dizevuz.showjxc(`kind`,`[entries]`,`shown text`)
std::u16string resultScript(const CheckResult& result);

// Carries out one request and answers the page with one showjxc call.
void runCheck(const CheckRequest& request, PageScriptSink& page);

}  // namespace wg
