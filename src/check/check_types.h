#pragma once
// What a check is asked and what it answers, as values of the domain: the
// kinds and scopes as enums, the matched entries as references into the
// lists, how the check ended as reasons. The page's names for them are
// read and written at the edge (page/check_wire.h), never compared here.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wg {

struct WordList;

// What is checked: pasted copy, short-video copy, uploaded pictures, a
// product page by its link. unknown: a kind the page named that this
// program does not check; the request keeps the name so the answer can
// name it back.
enum class CheckKind { text, shortVideo, images, productLink, unknown };

// Which lists a check searches. none: a scope this program does not know,
// for which no list is searched.
enum class CheckScope { all, officialOnly, personalOnly, none };

constexpr bool searchesOfficial(CheckScope scope) {
    return scope == CheckScope::all || scope == CheckScope::officialOnly;
}
constexpr bool searchesPersonal(CheckScope scope) {
    return scope == CheckScope::all || scope == CheckScope::personalOnly;
}
// Short-video copy has lists of its own; every other kind uses the general ones.
constexpr bool usesShortVideoLists(CheckKind kind) {
    return kind == CheckKind::shortVideo;
}
// Image and link checks read a record (pictures, a product page) first.
constexpr bool readsRecord(CheckKind kind) {
    return kind == CheckKind::images || kind == CheckKind::productLink;
}

// One check request, copied when it arrives so that later requests cannot
// change it.
struct CheckRequest {
    CheckKind kind = CheckKind::text;
    std::u16string content;
    CheckScope scope = CheckScope::all;
    std::u16string unknownKindName;  // the name as sent, for CheckKind::unknown only
};

// An analysis request: the page's id for it (handed back with the answer)
// and the text to analyse with the lists of the kind and scope.
struct AnalysisRequest {
    std::u16string id;
    CheckKind kind = CheckKind::text;
    std::u16string content;
    CheckScope scope = CheckScope::all;
    std::u16string unknownKindName;  // as in CheckRequest
};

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

// How a check ended, as a value: checked (with hits or clean), partly
// checked (what was not, and why) or failed (why). The domain fills it in;
// the page layer words it for the seller.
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

// One list entry a check found: the list it belongs to (kept alive with the
// result, so a list replaced meanwhile does not take it away) and its place.
struct MatchedEntry {
    std::shared_ptr<const WordList> list;
    std::size_t position = 0;

    const Json::Value& value() const;
    // The entry as compact JSON (members sorted, UTF-8 as is), written once
    // per list entry however many checks find it.
    const std::u16string& json() const;
};
using MatchedEntries = std::vector<MatchedEntry>;

// The entries as the page's list text: their JSON joined by commas, without
// the brackets; empty for none.
std::u16string entryListText(const MatchedEntries& entries);

struct CheckResult {
    CheckKind kind = CheckKind::text;
    std::u16string unknownKindName;  // as in CheckRequest
    MatchedEntries entries;          // in the order the check found them
    std::u16string shownText;
    std::u16string textBoxes;  // image and link checks: where the lines stand (JSON)
    CheckOutcome outcome;      // checked, partly checked or failed, and why
    Json::Value analysis{};    // the analysis document of the shown text; null: none
};

// Recognised picture text in a record: the lines as "[line][line]...", a
// picture without text as ocrNoText, a failure as ocrFailurePrefix and its
// cause. The page and the batch read them so.
inline constexpr std::u16string_view ocrFailurePrefix = u"识别失败：";
inline constexpr std::u16string_view ocrNoText = u"图片中没有文字";

}  // namespace wg
