#include "check/check.h"

#include "common/wire_names.h"

#include "check/matcher.h"

namespace wg {

CheckResult runCheck(const CheckRequest& request, const WordLibrary& library,
                     CaptureChecks* capture, const ImageProgress& progress, std::stop_token stop) {
    CheckResult result;
    result.kind = request.kind;
    result.shownText = request.content;
    if (request.kind == wire::check::text) {
        result.entryList = matchGeneralWords(request.content, library.snapshot(), request.scope);
    } else if (request.kind == wire::check::images || request.kind == wire::check::productLink) {
        CaptureOutcome outcome;
        if (capture) {
            outcome = request.kind == wire::check::images
                          ? capture->checkImageList(request, progress, stop)
                          : capture->checkProductLink(request, progress, stop);
        }
        result.entryList = std::move(outcome.entryList);
        result.shownText = std::move(outcome.shownText);
        result.textBoxes = std::move(outcome.textBoxes);
    } else if (request.kind == wire::check::shortVideo) {
        result.entryList = matchShortVideoWords(request.content, library.snapshot(), request.scope);
    }
    return result;
}

}  // namespace wg
