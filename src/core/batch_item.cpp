/*
 * Turns what a check returned into the status, title and counts shown for a batch item and into
 * the JSON document kept for it. takeCheckResult() fills both at once, and boundedResultText()
 * then shortens that document until it fits the size allowed. writeShownMembers() puts the same
 * members into each form of an item, and readShownMembers() takes them back under limits, so the
 * two have to change together. The functions take no lock; the caller guards the item.
 */
#include "core/batch_item.h"

#include <algorithm>
#include <set>
#include <utility>

#include "check/outcome_text.h"
#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/batch_store.h"
#include "core/batch_words.h"
#include "page/check_outcome.h"

namespace wg {

using namespace batchstore;

namespace {

// A static, since batchItemKindName() hands out a view into it that has to stay valid after the
// call.
const std::string& linkKindName() {
    static const std::string name = toUtf8(wire::check::productLink);
    return name;
}

const std::string& pictureKindName() {
    static const std::string name = toUtf8(wire::check::images);
    return name;
}

// The six fields of a record ("|||||" between them).
std::vector<std::u16string> recordFields(const std::u16string& record) {
    // For "A|||||B" the mark is found at 1, giving A, and the search goes on from 6, giving B. An
    // empty record still yields one empty field.
    std::vector<std::u16string> fields;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = record.find(u"|||||", pos);
        fields.push_back(record.substr(pos, next == std::u16string::npos ? next : next - pos));
        if (next == std::u16string::npos) break;
        pos = next + 5;
    }
    return fields;
}

std::string stringOf(const Json::Value& v) {
    return v.isString() ? v.asString() : std::string();
}

// An analysis to count from: hits, and no error (a text too long for it).
bool countableAnalysis(const Json::Value& doc) {
    return doc.isObject() && doc["hits"].isArray() && !doc.isMember("error");
}

// The shown members of an item, as the state, the queue and its result
// file carry them; an item of an earlier version has no analysis counts.
void writeShownMembers(Json::Value& to, const BatchItem& item) {
    to["status"] = std::string(batchItemStatusName(item.status));
    if (!item.why.empty()) to["why"] = item.why;
    to["title"] = item.title;
    to["count"] = item.count;
    // Negative places means that no analysis could be counted; readShownMembers() turns the
    // missing members back into -1.
    if (item.places >= 0) {
        to["places"] = item.places;
        to["variants"] = item.variants;
        to["allowed"] = item.allowed;
    }
    to["worst"] = item.worst;
    Json::Value categories(Json::objectValue);
    for (const auto& [name, n] : item.categories) categories[name] = n;
    to["categories"] = std::move(categories);
}

// The counts of an analysis: each word found once under its category,
// every place found; allowed places apart.
void countAnalysis(BatchItem& item, const Json::Value& analysis) {
    // One word found plain, the same word as a variant and another word allowed give a count of 1,
    // 2 places, 1 variant and 1 allowed, unless the analysis states a larger number of places.
    std::set<std::string> words;
    int listed = 0, variants = 0, allowed = 0;
    for (const Json::Value& hit : analysis["hits"]) {
        if (!hit.isObject()) continue;
        const std::string kind = stringOf(hit["kind"]);
        if (kind == "allowed") {
            ++allowed;
            continue;
        }
        ++listed;
        if (kind == "variant") ++variants;
        // A word seen before adds a place but no category count, so the categories add up to the
        // number of different words.
        if (!words.insert(stringOf(hit["word"])).second) continue;
        const std::string category = stringOf(hit[std::string(wire::entry::category)]);
        ++item.categories[category.empty() ? std::string("未分类") : category];
    }
    // Places past the listed ones are counted, not listed.
    const Json::Value& total = analysis["count"];
    const long long places = total.isIntegral() && total.isInt64() ? total.asInt64() : listed;
    item.count = static_cast<int>(words.size());
    // A stated total below the listed hits is raised to them: 1 stated with 2 listed gives 2.
    item.places = static_cast<int>(std::clamp<long long>(places, listed, maxCount));
    item.variants = variants;
    item.allowed = allowed;
}

}  // namespace

std::string_view batchItemKindName(BatchItemKind kind) {
    return kind == BatchItemKind::picture ? pictureKindName() : linkKindName();
}

std::optional<BatchItemKind> parseBatchItemKind(std::string_view name) {
    if (name == linkKindName()) return BatchItemKind::link;
    if (name == pictureKindName()) return BatchItemKind::picture;
    return std::nullopt;
}

std::string_view batchItemStatusName(BatchItemStatus status) {
    switch (status) {
        case BatchItemStatus::waiting:
            return batchword::waiting;
        case BatchItemStatus::running:
            return batchword::running;
        case BatchItemStatus::done:
            return batchword::done;
        case BatchItemStatus::failed:
            return batchword::failed;
        case BatchItemStatus::skipped:
            return batchword::skipped;
    }
    return batchword::waiting;
}

// Compares through batchItemStatusName(), so the two cannot drift apart; a new status has to be
// added to this list or it will not be read back.
std::optional<BatchItemStatus> parseBatchItemStatus(std::string_view name) {
    for (BatchItemStatus s :
         {BatchItemStatus::waiting, BatchItemStatus::running, BatchItemStatus::done,
          BatchItemStatus::failed, BatchItemStatus::skipped})
        if (name == batchItemStatusName(s)) return s;
    return std::nullopt;
}

bool BatchItem::finished() const {
    return status == BatchItemStatus::done || status == BatchItemStatus::failed ||
           status == BatchItemStatus::skipped;
}

// Keeps id, kind and source. A picture's title is its file name, known before a check; a link's
// comes only with a result.
void BatchItem::resetToWaiting() {
    status = BatchItemStatus::waiting;
    why.clear();
    count = 0;
    places = variants = allowed = -1;
    categories.clear();
    worst.clear();
    title = kind == BatchItemKind::picture ? source : std::string();
}

Json::Value batchItemJson(const BatchItem& item) {
    Json::Value v(Json::objectValue);
    v["id"] = item.id;
    v["kind"] = std::string(batchItemKindName(item.kind));
    v["source"] = item.source;
    writeShownMembers(v, item);
    return v;
}

// Reads everything into locals and assigns only once all of it has passed, so a false return
// leaves the item as it was. The status is not read here.
bool readShownMembers(const Json::Value& from, BatchItem& item) {
    const auto why = textMember(from, "why");
    const auto title = textMember(from, "title");
    const auto worst = textMember(from, "worst");
    const auto count = numberMember(from, "count", maxCount);
    if (!why || !title || !worst || !count) return false;
    // Counts from the analysis: all three, or none (an earlier version's).
    int analysed[3] = {-1, -1, -1};
    const char* names[3] = {"places", "variants", "allowed"};
    for (int i = 0; i < 3; ++i) {
        if (from[names[i]].isNull()) continue;
        const auto n = numberMember(from, names[i], maxCount);
        if (!n) return false;
        analysed[i] = static_cast<int>(*n);
    }
    // Places 3 and variants 1 without allowed are refused; an allowed of 0 counts as present.
    if ((analysed[0] < 0) != (analysed[1] < 0) || (analysed[0] < 0) != (analysed[2] < 0))
        return false;
    std::map<std::string, int> categories;
    const Json::Value& c = from["categories"];
    if (!c.isNull()) {
        if (!c.isObject() || c.size() > maxCategories) return false;
        for (const auto& name : c.getMemberNames()) {
            const auto n = numberMember(c, name.c_str(), maxCount);
            if (!n || name.size() > maxTextBytes) return false;
            categories[name] = static_cast<int>(*n);
        }
    }
    item.why = *why;
    item.title = *title;
    item.worst = *worst;
    item.count = static_cast<int>(*count);
    item.places = analysed[0];
    item.variants = analysed[1];
    item.allowed = analysed[2];
    item.categories = std::move(categories);
    return true;
}

Json::Value takeCheckResult(BatchItem& item, const CheckResult& result) {
    // The brackets make one array of the entry texts; anything that does not parse to an array
    // becomes an empty list below.
    const Json::Value entries = parseJsonText(u"[" + entryListText(result.entries) + u"]");
    Json::Value full(Json::objectValue);
    full["id"] = item.id;
    full["kind"] = std::string(batchItemKindName(item.kind));
    full["source"] = item.source;
    full["entries"] = entries.isArray() ? entries : Json::Value(Json::arrayValue);
    full["shown"] = toUtf8(result.shownText);
    const Json::Value boxes =
        result.textBoxes.empty() ? Json::Value() : parseJsonText(result.textBoxes);
    full["textBoxes"] = boxes.isObject() ? boxes : Json::Value();

    item.why.clear();
    item.status = BatchItemStatus::done;
    // The first field of the shown record is a link's title; a picture keeps its file name.
    if (item.kind == BatchItemKind::link) {
        const auto fields = recordFields(result.shownText);
        item.title = fields.empty() ? std::string() : toUtf8(fields.front());
    }
    // The check says how far it got: a failed item is failed with its reason,
    // a partly read one is done and says what was not read.
    switch (result.outcome.kind) {
        case CheckOutcome::Class::failed:
            item.status = BatchItemStatus::failed;
            item.why = toUtf8(outcomeText(result.outcome));
            if (item.why.empty()) item.why = "检测失败";
            break;
        case CheckOutcome::Class::partial:
            item.why = toUtf8(outcomeText(result.outcome));
            break;
        case CheckOutcome::Class::checked:
            break;
    }
    const Json::Value outcome =
        parseJsonText(outcomeJson(toUtf16(batchItemKindName(item.kind)), result.outcome));
    if (outcome.isObject()) full["outcome"] = outcome;
    // Retried items come here with their old counts, and the counting below adds to what it finds.
    item.categories.clear();
    item.places = item.variants = item.allowed = -1;
    if (!result.analysis.isNull()) full["analysis"] = result.analysis;
    if (countableAnalysis(result.analysis)) {
        countAnalysis(item, result.analysis);
    } else {
        // Without a countable analysis each entry counts once, repeats of a word included, and the
        // -1 marks stay.
        item.count = static_cast<int>(full["entries"].size());
        for (const Json::Value& entry : full["entries"]) {
            const std::string category = toUtf8(jsonMemberText(entry, wire::entry::category));
            ++item.categories[category.empty() ? std::string("未分类") : category];
        }
    }
    item.worst.clear();
    int most = 0;
    // The map goes by name and only a larger number replaces the choice, so with a:2, b:3 and c:3
    // the worst is b.
    for (const auto& [name, n] : item.categories) {
        if (n > most) {
            most = n;
            item.worst = name;
        }
    }
    writeShownMembers(full, item);
    return full;
}

// Shortens the document given, not a copy, and returns its text, or an empty one when it is still
// too large.
std::string boundedResultText(Json::Value& full) {
    std::string text = compactJson(full);
    // Read as const because jsoncpp's non-const lookup would add a null analysis to a document
    // without one.
    const Json::Value& kept = std::as_const(full)["analysis"];
    if (text.size() > maxResultBytes && kept.isObject() && kept["hits"].isArray()) {
        // A page dense with words: the first places stay listed, the rest are
        // counted as left out (as the analysis does past its bound); the
        // item's counts are the whole analysis's.
        Json::Value& doc = full["analysis"];
        const Json::Value all = doc["hits"];
        const Json::Value& before = std::as_const(doc)["omitted"];
        const Json::UInt64 omitted = before.isUInt64() ? before.asUInt64() : 0;
        Json::ArrayIndex keep = all.size();
        while (text.size() > maxResultBytes && keep > 0) {
            // Each round halves the list and refills it from the full copy: 1000 hits with 40
            // already omitted become 500 with 540 omitted, then 250 with 790. The omitted number
            // is reckoned from the start, not from the last round.
            keep /= 2;
            Json::Value hits(Json::arrayValue);
            for (Json::ArrayIndex i = 0; i < keep; ++i) hits.append(all[i]);
            doc["hits"] = std::move(hits);
            doc["truncated"] = true;
            doc["omitted"] = omitted + (all.size() - keep);
            text = compactJson(full);
        }
        // Still too large (its entries alone): the result goes without it.
        if (text.size() > maxResultBytes) {
            // The counts written by takeCheckResult() are members of the document itself and stay.
            full.removeMember("analysis");
            text = compactJson(full);
        }
    }
    return text.size() > maxResultBytes ? std::string() : text;
}

bool isBatchLink(std::string_view link) {
    // Eight characters are enough for the longer scheme, and letter case does not matter.
    // Something has to follow the scheme; what follows is not looked at.
    const std::string lower = lowerAscii(std::string(link.substr(0, 8)));
    return (lower.starts_with("http://") && link.size() > 7) ||
           (lower.starts_with("https://") && link.size() > 8);
}

// Members with no value yet are null, not absent; error alone is left out when empty.
Json::Value idleBatchState(const std::string& error) {
    Json::Value s(Json::objectValue);
    s["id"] = "";
    s["state"] = std::string(batchword::idle);
    s["scope"] = toUtf8(wire::check::allLists);
    s["items"] = Json::Value(Json::arrayValue);
    s["total"] = 0;
    s["finished"] = 0;
    s["failed"] = 0;
    s["current"] = Json::Value();
    s["elapsedMs"] = 0;
    s["etaMs"] = Json::Value();
    s["resumed"] = false;
    if (!error.empty()) s["error"] = error;
    return s;
}

}  // namespace wg
