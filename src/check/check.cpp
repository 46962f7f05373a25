#include "check/check.h"

#include "check/matcher.h"

namespace wg {

std::u16string escapeForPage(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'"' || c == u'\'' || c == u'\\' || c == u'`' ||
            (c == u'$' && i + 1 < text.size() && text[i + 1] == u'{')) {
            out.push_back(u'\\');
            out.push_back(c);
        } else if (c == u'\r') {
            out += u"\\r";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u16string resultScript(const CheckResult& result) {
    std::u16string s = u"dizevuz.showjxc(`";
    s += escapeForPage(result.kind);
    s += u"`,`[";
    s += escapeForPage(result.entryList);
    s += u"]`,`";
    s += escapeForPage(result.shownText);
    s += u"`)";
    return s;
}

void runCheck(const CheckRequest& request, PageScriptSink& page, const WordLibrary& library,
              CaptureChecks* capture) {
    page.runPageScript(std::u16string(checkBusyScript));
    CheckResult result;
    result.kind = request.kind;
    result.shownText = request.content;
    if (request.kind == u"wenan") {
        result.entryList = matchGeneralWords(request.content, library.snapshot(), request.scope);
    } else if (request.kind == u"chuantu" || request.kind == u"lianjie") {
        CaptureOutcome outcome;
        if (capture) {
            outcome = request.kind == u"chuantu" ? capture->checkImageList(request)
                                                 : capture->checkProductLink(request);
        }
        result.entryList = std::move(outcome.entryList);
        result.shownText = std::move(outcome.shownText);
    } else if (request.kind == u"dyks") {
        result.entryList = matchShortVideoWords(request.content, library.snapshot(), request.scope);
    }
    page.runPageScript(resultScript(result));
}

}  // namespace wg
