/*
 * Dispatches one check request by its kind and settles how it ended. Text kinds are matched here
 * against a library snapshot; image and link kinds go to the capture object, whose results are
 * moved over the request's defaults. Afterwards missing lists, then a requested stop, can replace
 * the outcome while entries and shown text stay.
 */
#include "check/check.h"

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
    switch (request.kind) {
        case CheckKind::unknown:
            result.unknownKindName = request.unknownKindName;
            result.outcome = failed(CheckProblem::Reason::unknownKind);
            // Returns ahead of the list and stop tests below, so unknownKind stays the reason even
            // when nobody is signed in.
            return result;
        case CheckKind::text:
            result.entries = matchGeneralWords(request.content, library.snapshot(), request.scope);
            break;
        case CheckKind::shortVideo:
            result.entries =
                matchShortVideoWords(request.content, library.snapshot(), request.scope);
            break;
        case CheckKind::images:
        case CheckKind::productLink: {
            const bool images = request.kind == CheckKind::images;
            CaptureOutcome outcome;
            if (capture) {
                outcome = images ? capture->checkImageList(request, progress, stop)
                                 : capture->checkProductLink(request, progress, stop);
            } else {
                outcome.outcome = failed(images ? CheckProblem::Reason::noContent
                                                : CheckProblem::Reason::pageNoData);
            }
            result.entries = std::move(outcome.entries);
            // With no capture object this is an empty string, so the request's content is not
            // shown.
            result.shownText = std::move(outcome.shownText);
            result.textBoxes = std::move(outcome.textBoxes);
            result.outcome = std::move(outcome.outcome);
            break;
        }
    }
    // What was read is still shown, but without lists nothing was checked.
    if (lists != ListsStatus::ready) {
        result.outcome =
            failed(lists == ListsStatus::signedOut ? CheckProblem::Reason::signedOut
                                                   : CheckProblem::Reason::listsNotLoaded);
    }
    // Tested last so that a stop wins over signedOut. The whole outcome is replaced: a partial one
    // with 3 of 5 images read becomes failed, with cancelled as its one problem and both image
    // counts 0.
    if (stop.stop_requested()) result.outcome = failed(CheckProblem::Reason::cancelled);
    return result;
}

}  // namespace wg
