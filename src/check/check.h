#pragma once
// Check requests and the result call that answers them.

#include <string>
#include <string_view>

#include "page/bridge_call.h"
#include "page/dispatch.h"
#include "wordlib/word_library.h"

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

// What the image and link checks hand back: the matched entries and the
// record text they assembled (shown instead of the request's content).
struct CaptureOutcome {
    std::u16string entryList;
    std::u16string shownText;
};

class CaptureChecks {
  public:
    virtual ~CaptureChecks() = default;
    virtual CaptureOutcome checkImageList(const CheckRequest& request) = 0;
    virtual CaptureOutcome checkProductLink(const CheckRequest& request) = 0;
};

// Carries out one request on its own copy of kind, content and scope, and
// answers the page with exactly one showjxc call.
void runCheck(const CheckRequest& request, PageScriptSink& page, const WordLibrary& library,
              CaptureChecks* capture);

}  // namespace wg
