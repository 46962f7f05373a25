#pragma once
// One item of a batch: what it is, how far it got and what it showed, and
// how it is written to the page's state, to queue.json and to its result file.

#include <json/value.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "page/page_scripts.h"

namespace wg {

enum class BatchItemKind {
    link,     // a product page by its link
    picture,  // a picture the seller picked
};

enum class BatchItemStatus {
    waiting,
    running,
    done,
    failed,
    skipped,  // not a link, too long, or cancelled before its turn
};

// The words the page and the stored files use (the check kinds "lianjie"
// and "chuantu"; "waiting", "done"...). Parsing gives nothing for other words.
std::string_view batchItemKindName(BatchItemKind kind);
std::optional<BatchItemKind> parseBatchItemKind(std::string_view name);
std::string_view batchItemStatusName(BatchItemStatus status);
std::optional<BatchItemStatus> parseBatchItemStatus(std::string_view name);

struct BatchItem {
    std::string id;
    BatchItemKind kind = BatchItemKind::link;
    std::string source;    // the link, or the picture's file name
    std::string picked;    // a picture picked this session: its file (never from disk)
    bool secured = false;  // pictures/<id> holds it
    BatchItemStatus status = BatchItemStatus::waiting;
    std::string why, title, worst;
    // count: distinct words found (not allowed); places, variants and
    // allowed come from the analysis, -1 for an item without one (a
    // result of an earlier version, counted from its entries).
    int count = 0;
    int places = -1, variants = -1, allowed = -1;
    std::map<std::string, int> categories;

    // Ended one way or another: done, failed or skipped.
    bool finished() const;
    // Forgets what a check showed: the item runs (again).
    void resetToWaiting();
};

// The item as the page's state and queue.json list it.
Json::Value batchItemJson(const BatchItem& item);
// Reads the shown members (why, title, worst, counts, categories) of a
// stored item or result into `item`; false, and `item` unchanged, when one
// is not what this program writes.
bool readShownMembers(const Json::Value& from, BatchItem& item);

// Takes a finished check into the item (status, reason, title, counts) and
// returns the item's full result document, as items/<id>.json keeps it.
Json::Value takeCheckResult(BatchItem& item, const CheckResult& result);
// The result document's text within the bound of what is read back: the
// analysis's later places are cut first, then the analysis. Empty when even
// that does not fit.
std::string boundedResultText(Json::Value& full);

// The links of a batch request are product page addresses: http(s) only.
bool isBatchLink(std::string_view link);

// The state of no batch at all (what a signed-out page is shown), with why.
Json::Value idleBatchState(const std::string& error);

}  // namespace wg
