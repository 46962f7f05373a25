#pragma once
// How a check ended, as a value: checked (with hits or clean), partly
// checked (what was not, and why) or failed (why). The domain fills it in;
// this layer alone words it for the seller and hands it to the page.

#include <string>
#include <string_view>
#include <vector>

namespace wg {

// One thing that kept (part of) a check from being read or checked.
struct CheckProblem {
    enum class Reason {
        signedOut,       // nobody signed in, so no lists
        listsNotLoaded,  // signed in, but the lists are not there
        unknownKind,     // a kind the program does not check
        noContent,       // nothing to check (no pictures, an empty record)
        cancelled,       // the seller stopped the check
        // the product page
        pageUnreachable,  // detail: the engine's words for the failed connection
        pageHttpStatus,   // httpStatus
        pageErrorPage,
        pageTimeout,  // seconds: the bound that ran out, 0 when unknown
        pageNoData,
        pageClosed,
        // one picture
        imageNoData,      // nothing downloaded or handed in
        imageUnreadable,  // detail: why this computer cannot decode it
        ocrUnreachable,   // the recognition service could not be reached
        ocrBusy,          // busy, quota or rate limit
        ocrServiceError,  // detail: the service's error code
        ocrBadReply,      // the service's reply was no answer
        ocrCancelled,     // stopped while this picture was read
    };
    // Where a picture's problem stands: the page's id (image check) or the
    // record field holding its address (link check).
    enum class Field { none, images, mainImages, descriptionImages, skuImages };

    Reason reason = Reason::noContent;
    Field field = Field::none;
    int index = 0;           // the picture's number within its field, from 1
    std::u16string subject;  // the picture's id or address
    int httpStatus = 0;
    int seconds = 0;
    std::u16string detail;

    bool aboutImage() const { return field != Field::none; }
};

struct CheckOutcome {
    enum class Class { checked, partial, failed };
    Class kind = Class::checked;
    std::vector<CheckProblem> problems;
    int imagesTotal = 0;
    int imagesRead = 0;  // recognised, or read and found to hold no text

    static CheckOutcome failedWith(CheckProblem problem) {
        CheckOutcome outcome;
        outcome.kind = Class::failed;
        outcome.problems.push_back(std::move(problem));
        return outcome;
    }
};

// "checked", "partial", "failed": the page's names of the classes.
std::u16string_view outcomeClassName(CheckOutcome::Class kind);

// One problem in the seller's words, without the picture it concerns, e.g.
// "无法连接识别服务" or "商品页面返回错误（HTTP 404）".
std::u16string problemText(const CheckProblem& problem);

// What the seller is told about the whole outcome: empty for a full check;
// otherwise the reason, or for pictures how many and why, e.g.
// "2 张图片未能识别：无法连接识别服务".
std::u16string outcomeText(const CheckOutcome& outcome);

// The outcome for the page: {"outcome","title","text","problems":[{"reason",
// "text","field","index","subject"}],"imagesTotal","imagesRead"}.
std::u16string outcomeJson(std::u16string_view kind, const CheckOutcome& outcome);

}  // namespace wg
