#include "check/check.h"

#include "common/wire_names.h"

#include "check/matcher.h"

namespace wg {

namespace {

CheckOutcome failed(CheckProblem::Reason reason) {
    CheckProblem problem;
    problem.reason = reason;
    return CheckOutcome::failedWith(std::move(problem));
}

}  // namespace

CheckResult runCheck(const CheckRequest& request, const WordLibrary& library,
                     CaptureChecks* capture, const ImageProgress& progress, std::stop_token stop,
                     ListsStatus lists) {
    CheckResult result;
    result.kind = request.kind;
    result.shownText = request.content;
    const bool readsContent =
        request.kind == wire::check::images || request.kind == wire::check::productLink;
    const bool known = readsContent || request.kind == wire::check::text ||
                       request.kind == wire::check::shortVideo;
    if (!known) {
        result.outcome = failed(CheckProblem::Reason::unknownKind);
        return result;
    }
    if (request.kind == wire::check::text) {
        result.entryList = matchGeneralWords(request.content, library.snapshot(), request.scope);
    } else if (readsContent) {
        CaptureOutcome outcome;
        if (capture) {
            outcome = request.kind == wire::check::images
                          ? capture->checkImageList(request, progress, stop)
                          : capture->checkProductLink(request, progress, stop);
        } else {
            outcome.outcome =
                failed(request.kind == wire::check::images ? CheckProblem::Reason::noContent
                                                           : CheckProblem::Reason::pageNoData);
        }
        result.entryList = std::move(outcome.entryList);
        result.shownText = std::move(outcome.shownText);
        result.textBoxes = std::move(outcome.textBoxes);
        result.outcome = std::move(outcome.outcome);
    } else {
        result.entryList = matchShortVideoWords(request.content, library.snapshot(), request.scope);
    }
    // What was read is still shown, but without lists nothing was checked.
    if (lists != ListsStatus::ready) {
        result.outcome =
            failed(lists == ListsStatus::signedOut ? CheckProblem::Reason::signedOut
                                                   : CheckProblem::Reason::listsNotLoaded);
    }
    if (stop.stop_requested()) result.outcome = failed(CheckProblem::Reason::cancelled);
    return result;
}

}  // namespace wg
