/*
 * Turns the outcome of a check into the JSON text the page is given: the class of the ending with
 * a title and a full text, then one entry for each problem and the image counts. Enum values first
 * become fixed names, and the document is built in UTF-8, the encoding JsonCpp works with, then
 * converted to UTF-16 once at the end.
 */
#include "page/check_outcome.h"

#include <json/value.h>

#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"

namespace wg {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// reason added without a name. Until it has one, such a reason goes out as "other".
std::string_view reasonName(CheckProblem::Reason reason) {
    using R = CheckProblem::Reason;
    switch (reason) {
        case R::signedOut:
            return "signedOut";
        case R::listsNotLoaded:
            return "listsNotLoaded";
        case R::unknownKind:
            return "unknownKind";
        case R::noContent:
            return "noContent";
        case R::cancelled:
            return "cancelled";
        case R::pageUnreachable:
            return "pageUnreachable";
        case R::pageHttpStatus:
            return "pageHttpStatus";
        case R::pageErrorPage:
            return "pageErrorPage";
        case R::pageTimeout:
            return "pageTimeout";
        case R::pageNoData:
            return "pageNoData";
        case R::pageClosed:
            return "pageClosed";
        case R::imageNoData:
            return "imageNoData";
        case R::imageUnreadable:
            return "imageUnreadable";
        case R::ocrUnreachable:
            return "ocrUnreachable";
        case R::ocrBusy:
            return "ocrBusy";
        case R::ocrServiceError:
            return "ocrServiceError";
        case R::ocrBadReply:
            return "ocrBadReply";
        case R::ocrCancelled:
            return "ocrCancelled";
    }
    return "other";
}

// The three separate image lists take their names from wire::captured, so a change there reaches
// the problems too. A problem tied to no field gives an empty name, and so does a value outside
// the enum.
std::string_view fieldName(CheckProblem::Field field) {
    using F = CheckProblem::Field;
    switch (field) {
        case F::none:
            return "";
        case F::images:
            return "images";
        case F::mainImages:
            return wire::captured::mainImages;
        case F::descriptionImages:
            return wire::captured::descriptionImages;
        case F::skuImages:
            return wire::captured::skuImages;
    }
    return "";
}

}  // namespace

std::u16string_view outcomeClassName(CheckOutcome::Class kind) {
    switch (kind) {
        case CheckOutcome::Class::checked:
            return u"checked";
        case CheckOutcome::Class::partial:
            return u"partial";
        case CheckOutcome::Class::failed:
            return u"failed";
    }
    // A value outside the enum counts as a failure, so it cannot pass for a finished check.
    return u"failed";
}

std::u16string outcomeJson(std::u16string_view kind, const CheckOutcome& outcome) {
    Json::Value doc(Json::objectValue);
    // Two kinds meet here: the parameter is a name handed through as it came, while outcome.kind
    // is the class of the ending.
    doc["kind"] = toUtf8(kind);
    doc["outcome"] = toUtf8(outcomeClassName(outcome.kind));
    // The last branch takes whatever is neither checked nor partial, as the fallback of
    // outcomeClassName does, so title and class name agree.
    doc["title"] = outcome.kind == CheckOutcome::Class::checked   ? "检测完成"
                   : outcome.kind == CheckOutcome::Class::partial ? "部分内容未能检测"
                                                                  : "检测失败";
    doc["text"] = toUtf8(outcomeText(outcome));
    // Created as an array, so that an outcome without problems gives [] and not null.
    Json::Value problems(Json::arrayValue);
    for (const CheckProblem& p : outcome.problems) {
        Json::Value item(Json::objectValue);
        item["reason"] = std::string(reasonName(p.reason));
        item["text"] = toUtf8(problemText(p));
        item["field"] = std::string(fieldName(p.field));
        item["index"] = p.index;
        item["subject"] = toUtf8(p.subject);
        problems.append(std::move(item));
    }
    doc["problems"] = std::move(problems);
    doc["imagesTotal"] = outcome.imagesTotal;
    doc["imagesRead"] = outcome.imagesRead;
    return toUtf16(compactJson(doc));
}

}  // namespace wg
