/*
 * Turns the outcome of a text recognition into something to show. ocrProblem maps an error to a
 * reason and, for some, a detail; ocrOutcomeText returns the lines read or words the problem found
 * by ocrProblem. A picture without text counts as an error in the outcome but not as a problem.
 */
#include "capture/ocr_text.h"

#include <algorithm>
#include <array>

#include "check/outcome_text.h"
#include "common/text.h"

namespace wg {

namespace {

// The service's codes for a passing overload, a rate or a quota.
constexpr std::array<std::u16string_view, 5> busyCodes = {u"2", u"4", u"17", u"18", u"19"};

}  // namespace

std::optional<CheckProblem> ocrProblem(const OcrOutcome& outcome) {
    if (outcome) return std::nullopt;
    const OcrError& error = outcome.error();
    CheckProblem problem;
    using R = CheckProblem::Reason;
    switch (error.kind) {
        case OcrError::Kind::noText:
            return std::nullopt;
        case OcrError::Kind::unreadableImage:
            // Missing data has a reason of its own; the other three share one and are told apart
            // by the detail.
            switch (error.unreadable) {
                case OcrError::Unreadable::noData:
                    problem.reason = R::imageNoData;
                    break;
                case OcrError::Unreadable::format:
                    problem.reason = R::imageUnreadable;
                    problem.detail = u"format";
                    break;
                case OcrError::Unreadable::size:
                    problem.reason = R::imageUnreadable;
                    problem.detail = u"size";
                    break;
                case OcrError::Unreadable::decode:
                    problem.reason = R::imageUnreadable;
                    problem.detail = u"decode";
                    break;
            }
            break;
        case OcrError::Kind::quotaExhausted:
            problem.reason = R::ocrBusy;
            break;
        case OcrError::Kind::badReply:
            problem.reason = R::ocrBadReply;
            break;
        case OcrError::Kind::serviceError:
            // Codes are compared as whole strings: "17" gives ocrBusy without a detail, while
            // "017" would give ocrServiceError with "017" as its detail.
            if (std::find(busyCodes.begin(), busyCodes.end(), error.code) != busyCodes.end()) {
                problem.reason = R::ocrBusy;
            } else {
                problem.reason = R::ocrServiceError;
                problem.detail = error.code;
            }
            break;
        case OcrError::Kind::requestFailed: {
            // Without transfer data the status is 0, which ends in ocrUnreachable.
            const long status = error.transfer ? error.transfer->httpStatus : 0;
            // Tested first, so a cancelled request is reported as such whatever its status.
            if (error.transfer && error.transfer->kind == TransferError::Kind::cancelled) {
                // The order below matters too: 429 and 503 must be caught before the general test
                // for 400 and up. 500 gives the detail "HTTP 500"; 302 falls through to
                // ocrUnreachable.
                problem.reason = R::ocrCancelled;
            } else if (status == 429 || status == 503) {
                problem.reason = R::ocrBusy;
            } else if (status >= 400) {
                problem.reason = R::ocrServiceError;
                problem.detail = u"HTTP " + toUtf16(std::to_string(status));
            } else {
                problem.reason = R::ocrUnreachable;
            }
            break;
        }
    }
    return problem;
}

std::u16string ocrOutcomeText(const OcrOutcome& outcome) {
    if (outcome) {
        std::u16string text;
        // The lines "ab" and "c" give "[ab][c]". A success with no lines gives an empty string,
        // not ocrNoText.
        for (const auto& line : *outcome) {
            text += u'[';
            text += line;
            text += u']';
        }
        return text;
    }
    const auto problem = ocrProblem(outcome);
    // Success has returned above, so only the noText kind gets here without a problem.
    if (!problem) return std::u16string(ocrNoText);
    return std::u16string(ocrFailurePrefix) + problemText(*problem);
}

}  // namespace wg
