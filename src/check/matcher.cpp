/*
 * Finds the list entries that occur in a text when each found word is deleted before the next
 * entry is tried. One automaton scan per list collects candidate occurrences; Walk then takes the
 * official list first and the personal one after it, checks candidates against the live text,
 * marks removed units in a bitmap and rescans only where a removal brought two pieces together.
 * Both passes share one LiveText, so a word taken by the official list is gone for the personal
 * one. Positions are offsets into the text as passed in, so the scans and the Walk must be given
 * the same text.
 */
#include "check/matcher.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "common/json.h"
#include "common/text.h"
#include "detect/match_index.h"

namespace wg {

std::size_t countOccurrences(std::u16string_view text, std::u16string_view word) {
    // An empty word is found at every position and would never move pos forward, so the loop would
    // not end.
    if (word.empty()) return 0;
    std::size_t count = 0;
    // Resuming after the whole match is what rules out overlaps: "aa" in "aaa" counts once.
    for (std::size_t pos = text.find(word); pos != std::u16string_view::npos;
         pos = text.find(word, pos + word.size())) {
        ++count;
    }
    return count;
}

void removeAllOccurrences(std::u16string& text, std::u16string_view word) {
    // An empty word would match at i and advance by nothing, forever.
    if (word.empty() || text.size() < word.size()) return;
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Removing at i and comparing again at the same place is the same as
    // skipping past the removed word in the text as it was.
    while (text.size() - i >= word.size()) {
        // i never passes text.size(), since a match needs word.size() units still left; the
        // unsigned subtraction in the loop condition therefore can't wrap.
        bool same = true;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (foldAscii(text[i + k]) != foldAscii(word[k])) {
                same = false;
                break;
            }
        }
        if (same) {
            // Units that meet after a removal are not compared again as a new word: "aabb" without
            // "ab" becomes "ab".
            i += word.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    // The tail is shorter than the word and can't match, so it is copied as it is.
    out.append(text, i, std::u16string::npos);
    text.swap(out);
}

// The longer mark has to go first, because it takes the last comma with it: "{a},{b}," ends as
// "{a},{b}". With no entries there is no comma, and the second removal leaves an empty text.
std::u16string finishEntryList(std::u16string entries) {
    entries += u"||||@";
    removeEvery(entries, u",||||@");
    removeEvery(entries, u"||||@");
    return entries;
}

// The reference points into the list's own entries, so it is good only as long as the list is kept
// and not changed.
const Json::Value& MatchedEntry::value() const {
    return list->entries[position];
}

// Needs a list with an index. Entries made by matchEntries meet this, as walkLists skips a list
// without one.
const std::u16string& MatchedEntry::json() const {
    return list->index->entryJson(position, list->entries[position]);
}

std::u16string entryListText(const MatchedEntries& entries) {
    std::u16string text;
    for (const MatchedEntry& entry : entries) {
        text += entry.json();
        text += u',';
    }
    return finishEntryList(std::move(text));
}

namespace {

// The text as the walk changes it: the original units with a bit for each
// one removed. Removals are few next to the text, so a bitmap is cheaper to
// set up than any linked structure.
class LiveText {
  public:
    // Only a view is kept, so the text must outlive this object. Positions are int32_t, which
    // bounds the length of the text.
    explicit LiveText(std::u16string_view text)
        : text_(text), n_(static_cast<int32_t>(text.size())) {}

    int32_t size() const { return n_; }
    char16_t at(int32_t i) const { return text_[static_cast<size_t>(i)]; }
    // An empty bitmap means nothing has been removed yet. Otherwise unit 70 is bit 6 of word 1.
    bool alive(int32_t i) const {
        return removed_.empty() || !(removed_[static_cast<size_t>(i) >> 6] & (1ULL << (i & 63)));
    }

    // The first unit still there at or after i (n when none).
    int32_t nextAlive(int32_t i) const {
        if (i >= n_) return n_;
        if (removed_.empty()) return i;
        size_t w = static_cast<size_t>(i) >> 6;
        // Clears the bits below i, so that units before it are not found again; for i = 70 these
        // are bits 0 to 5 of word 1.
        uint64_t bits = ~removed_[w] & (~0ULL << (i & 63));
        while (bits == 0) {
            if (++w >= removed_.size()) return n_;
            bits = ~removed_[w];
        }
        // Bits past the end of the text are never set in removed_ and so look alive; the minimum
        // turns such a hit into n_.
        return std::min(n_,
                        static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits))));
    }
    // The last unit still there at or before i (-1 when none).
    int32_t prevAlive(int32_t i) const {
        if (i < 0) return -1;
        if (removed_.empty()) return i;
        size_t w = static_cast<size_t>(i) >> 6;
        const int bit = i & 63;
        // Keeps bits 0 to bit. Bit 63 is a case of its own because shifting a 64-bit value by 64
        // is undefined.
        uint64_t bits = ~removed_[w] & (bit == 63 ? ~0ULL : ((1ULL << (bit + 1)) - 1));
        while (bits == 0) {
            if (w == 0) return -1;
            bits = ~removed_[--w];
        }
        // The highest set bit is the nearest live unit to the left.
        return static_cast<int32_t>(w * 64 + 63 - static_cast<size_t>(std::countl_zero(bits)));
    }

    // One word's occurrences lie far apart in a long text: asking for the
    // next ones early overlaps their cache misses.
    void prefetch(int32_t i) const { __builtin_prefetch(text_.data() + i); }

    void remove(int32_t i) {
        // The bitmap is made at the first removal, rounded up to whole words: 70 units take 2. A
        // text without matches never pays for it.
        if (removed_.empty()) removed_.assign((static_cast<size_t>(n_) + 63) / 64, 0);
        removed_[static_cast<size_t>(i) >> 6] |= 1ULL << (i & 63);
    }

    // Does `word` (folded or exact) stand at s? Collects the positions on request.
    template <bool Folded>
    bool matchesAt(int32_t s, std::u16string_view word,
                   std::vector<int32_t>* positions = nullptr) const {
        // The first unit is compared without asking whether it is still there, so callers check
        // alive(s) first. Later units are reached through nextAlive, which lets a word match
        // across removed ones.
        int32_t p = s;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (p >= n_) return false;
            // Only the text is folded here; with Folded the word must come already folded.
            const char16_t c = Folded ? foldAscii(at(p)) : at(p);
            if (c != word[k]) return false;
            // A failed match leaves the positions collected so far, so the list counts only when
            // the result is true.
            if (positions) positions->push_back(p);
            p = nextAlive(p + 1);
        }
        return true;
    }

    std::u16string current() const {
        if (removed_.empty()) return std::u16string(text_);
        std::u16string out;
        for (int32_t i = 0; i < n_; ++i) {
            if (alive(i)) out.push_back(at(i));
        }
        return out;
    }

  private:
    std::u16string_view text_;
    int32_t n_;
    // A set bit is a removed unit; empty until the first removal.
    std::vector<uint64_t> removed_;
};

// Where the words of one list stand in the live text: every occurrence found
// by the first scan, plus those that removals created across a join.
struct ListOccurrences {
    const WordList* list = nullptr;
    const MatchIndex* index = nullptr;
    // Starts grouped by word: those of word f are starts[first[f]..first[f + 1]),
    // left to right.
    std::vector<int32_t> starts;
    // One slot more than there are words, so that the last word has an end too.
    std::vector<int32_t> first;
    // Runs parallel to starts; 1 marks an occurrence found broken by a removal, which later
    // lookups skip.
    std::vector<uint8_t> dead;
    // Starts by word, added by scanAround. They can repeat or be out of date, so they are checked
    // against the live text before use.
    std::unordered_map<int32_t, std::vector<int32_t>> created;

    void scan(std::u16string_view text) {
        std::vector<std::pair<int32_t, int32_t>> hits;  // (word, start) in scan order
        // A guess of one hit per 16 units, capped at 2^20 so that a huge text doesn't reserve
        // memory in proportion; the vector still grows if needed.
        hits.reserve(std::min<std::size_t>(text.size() / 16 + 16, std::size_t{1} << 20));
        index->automaton.scan(text, [&](int32_t id, std::size_t end) {
            // end is the index of the last unit, not one past it: a word of 3 units ending at 7
            // starts at 5.
            hits.emplace_back(id,
                              static_cast<int32_t>(end) - index->automaton.patternLength(id) + 1);
        });
        // A counting sort by word: the scan reports one word's occurrences
        // left to right already, and a stable placement keeps that order.
        first.assign(index->folds.size() + 1, 0);
        for (const auto& h : hits) ++first[static_cast<std::size_t>(h.first)];
        int32_t total = 0;
        // Turns the counts into group ends; the extra slot counted nothing and becomes the total.
        // Counts 2, 1, 0 become 2, 3, 3.
        for (auto& f : first) {
            total += f;
            f = total;
        }
        starts.resize(hits.size());
        // Going backwards, each hit lowers its group's end by one, so afterwards first holds the
        // group starts: 2, 3, 3 becomes 0, 2, 3.
        for (auto it = hits.rbegin(); it != hits.rend(); ++it)
            starts[static_cast<std::size_t>(--first[static_cast<std::size_t>(it->first)])] =
                it->second;
        dead.assign(starts.size(), 0);
    }

    std::size_t begin(int32_t fold) const {
        return static_cast<std::size_t>(first[static_cast<std::size_t>(fold)]);
    }
    std::size_t end(int32_t fold) const {
        return static_cast<std::size_t>(first[static_cast<std::size_t>(fold) + 1]);
    }
};

// Carries out the walk over both lists on one live text. Removals stay in the object, so a second
// run would start from the shortened text.
class Walk {
  public:
    Walk(std::u16string_view text) : live_(text) {}

    // Each entry found: its pass (0 official, 1 personal) and its place in the list.
    std::vector<std::pair<int, std::size_t>> run(ListOccurrences* official,
                                                 ListOccurrences* personal) {
        std::vector<std::pair<int, std::size_t>> found;
        lists_[0] = official;
        lists_[1] = personal;
        for (int pass = 0; pass < 2; ++pass) {
            ListOccurrences* l = lists_[pass];
            if (!l) continue;
            current_ = pass;
            const auto& entries = l->list->entries;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // A negative fold can't index the occurrence tables; such an entry is never
                // reported.
                const int32_t fold = l->index->entryFold[i];
                if (fold < 0) continue;
                // Reporting needs the exact spelling, removal ignores ASCII case. With "ABC abc"
                // the entry "abc" is reported and both go; with "ABC" alone it is neither reported
                // nor removed.
                if (!occursExactly(*l, fold, l->index->entryWords[i])) continue;
                removeAll(*l, fold);
                found.emplace_back(pass, i);
            }
        }
        return found;
    }

    std::u16string current() const { return live_.current(); }

  private:
    bool occursExactly(ListOccurrences& l, int32_t fold, std::u16string_view word) {
        const std::size_t begin = l.begin(fold), end = l.end(fold);
        // Without scanned starts for this word, only occurrences created by a join could still
        // match.
        if (begin == end && l.created.empty()) return false;
        const std::u16string& folded = l.index->folds[static_cast<size_t>(fold)];
        for (std::size_t k = begin; k < end; ++k) {
            uint8_t& dead = l.dead[k];
            if (dead) continue;
            const int32_t s = l.starts[k];
            // Gone for good unless a later join makes it again, which records it anew.
            if (!live_.alive(s) || !live_.matchesAt<true>(s, folded)) {
                dead = 1;
                continue;
            }
            // One exact occurrence is enough, so the starts after it stay unchecked; removeAll has
            // to test them itself.
            if (live_.matchesAt<false>(s, word)) return true;
        }
        auto created = l.created.find(fold);
        if (created == l.created.end()) return false;
        auto& starts = created->second;
        bool exact = false;
        // No early exit here: the pass also drops the starts that no longer match, and a later
        // join records them again if they come back.
        std::erase_if(starts, [&](int32_t s) {
            if (!live_.alive(s) || !live_.matchesAt<true>(s, folded)) return true;
            exact = exact || live_.matchesAt<false>(s, word);
            return false;
        });
        return exact;
    }

    void removeAll(ListOccurrences& l, int32_t fold) {
        const std::u16string& folded = l.index->folds[static_cast<size_t>(fold)];
        std::vector<int32_t>& starts = starts_;
        starts.clear();
        for (std::size_t k = l.begin(fold), end = l.end(fold); k < end; ++k) {
            if (!l.dead[k]) starts.push_back(l.starts[k]);
        }
        if (auto created = l.created.find(fold); created != l.created.end()) {
            starts.insert(starts.end(), created->second.begin(), created->second.end());
            // Order decides which of two overlapping occurrences goes. For "aa" in "aaa" the start
            // 0 is taken, 1 is then no longer alive, and one "a" stays.
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        }
        // Left to right, as the removal pass goes over the text as it was.
        std::vector<std::pair<int32_t, int32_t>>& removed = removed_;
        std::vector<int32_t>& positions = wordPositions_;
        removed.clear();
        constexpr std::size_t ahead = 8;
        for (std::size_t k = 0; k < std::min(ahead, starts.size()); ++k) live_.prefetch(starts[k]);
        for (std::size_t k = 0; k < starts.size(); ++k) {
            if (k + ahead < starts.size()) live_.prefetch(starts[k + ahead]);
            const int32_t s = starts[k];
            if (!live_.alive(s)) continue;
            positions.clear();
            // An earlier entry may have broken this occurrence without its dead flag being set
            // yet, so it is matched again and its live positions are collected.
            if (!live_.matchesAt<true>(s, folded, &positions)) continue;
            for (int32_t p : positions) live_.remove(p);
            // The word may have stood across older gaps; everything from its first to its last
            // position is gone now.
            removed.emplace_back(positions.front(), positions.back());
        }
        // Joins are looked up only after all occurrences are gone, so that each piece sees its
        // final neighbours. Taking "ab" twice out of "xababy" gives the same x-y join from both
        // pieces, and recordJoins keeps one.
        recordJoins(removed);
    }

    // New occurrences can only cross a join; look around each one for the
    // lists whose entries are still to come.
    void recordJoins(const std::vector<std::pair<int32_t, int32_t>>& removed) {
        std::vector<std::pair<int32_t, int32_t>>& joins = joins_;
        joins.clear();
        for (const auto& [first, last] : removed) {
            const int32_t left = live_.prevAlive(first - 1);
            const int32_t right = live_.nextAlive(last + 1);
            // A removal that reaches the start or end of the live text brings nothing together.
            if (left >= 0 && right < live_.size()) joins.emplace_back(right, left);
        }
        std::sort(joins.begin(), joins.end());
        joins.erase(std::unique(joins.begin(), joins.end()), joins.end());
        // Lists before the current pass are finished. The current one is included, because its
        // later entries can match what this removal created.
        for (int pass = current_; pass < 2; ++pass) {
            ListOccurrences* l = lists_[pass];
            if (!l) continue;
            // A word across a join has at least one unit on each side, so at most the longest
            // length less one lies on either. If the longest word has one unit, nothing can cross.
            const int reach = l->index->automaton.maxLength() - 1;
            if (reach <= 0) continue;
            for (const auto& [right, left] : joins) scanAround(*l, left, right, reach);
        }
    }

    void scanAround(ListOccurrences& l, int32_t left, int32_t right, int reach) {
        window_.clear();
        positions_.clear();
        // Collected outwards from the join, nearest first, then reversed into reading order.
        for (int32_t p = left, k = 0; p >= 0 && k < reach; p = live_.prevAlive(p - 1), ++k)
            positions_.push_back(p);
        std::reverse(positions_.begin(), positions_.end());
        const std::size_t leftCount = positions_.size();
        for (int32_t p = right, k = 0; p < live_.size() && k < reach;
             p = live_.nextAlive(p + 1), ++k) {
            positions_.push_back(p);
        }
        // window_[k] is the unit at positions_[k], which leads a hit in the window back to its
        // place in the whole text.
        for (int32_t p : positions_) window_.push_back(live_.at(p));
        l.index->automaton.scan(window_, [&](int32_t id, std::size_t end) {
            const std::size_t start =
                end + 1 - static_cast<std::size_t>(l.index->automaton.patternLength(id));
            // Keeps only words that begin left of the join and end right of it; those on one side
            // were there before. With leftCount 2, a word of 3 units ending at 3 starts at 1 and
            // crosses.
            if (start < leftCount && end >= leftCount) l.created[id].push_back(positions_[start]);
        });
    }

    LiveText live_;
    ListOccurrences* lists_[2] = {nullptr, nullptr};
    // The pass now running; recordJoins starts from it.
    int current_ = 0;
    std::u16string window_;
    std::vector<int32_t> positions_;
    // Reused by every removal.
    std::vector<int32_t> starts_, wordPositions_;
    std::vector<std::pair<int32_t, int32_t>> removed_, joins_;
};

// The walk over the lists the scope searches: each entry found as its pass
// (0 official, 1 personal) and place.
std::vector<std::pair<int, std::size_t>> walkLists(std::u16string_view text,
                                                   const WordList& official,
                                                   const WordList& personal, CheckScope scope,
                                                   std::u16string* finalText) {
    // The Walk keeps pointers to these, so they have to live until run returns.
    ListOccurrences off, per;
    ListOccurrences* offPtr = nullptr;
    ListOccurrences* perPtr = nullptr;
    if (searchesOfficial(scope) && official.index && !official.entries.empty()) {
        off.list = &official;
        off.index = official.index.get();
        // Both lists are scanned before anything is removed; the walk later sorts out the
        // occurrences that removals broke.
        off.scan(text);
        offPtr = &off;
    }
    if (searchesPersonal(scope) && personal.index && !personal.entries.empty()) {
        per.list = &personal;
        per.index = personal.index.get();
        per.scan(text);
        perPtr = &per;
    }
    Walk walk(text);
    auto found = walk.run(offPtr, perPtr);
    if (finalText) *finalText = walk.current();
    return found;
}

// Takes the place of a null list; having no entries, it is skipped by walkLists.
const WordList& emptyWordList() {
    static const WordList list;
    return list;
}

}  // namespace

MatchedEntries matchEntries(std::u16string_view text, const WordListPtr& official,
                            const WordListPtr& personal, CheckScope scope,
                            std::u16string* finalText) {
    const auto found = walkLists(text, official ? *official : emptyWordList(),
                                 personal ? *personal : emptyWordList(), scope, finalText);
    MatchedEntries entries;
    entries.reserve(found.size());
    for (const auto& [pass, position] : found) {
        MatchedEntry entry;
        // Never null: a pass yields entries only if its list was given. The entry keeps the
        // pointer because value() and json() read through it.
        entry.list = pass == 0 ? official : personal;
        entry.position = position;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::u16string matchWords(std::u16string_view text, const WordList& official,
                          const WordList& personal, CheckScope scope, std::u16string* finalText) {
    std::u16string result;
    for (const auto& [pass, position] : walkLists(text, official, personal, scope, finalText)) {
        const WordList& list = pass == 0 ? official : personal;
        // The index is there, since walkLists reports nothing from a list without one.
        result += list.index->entryJson(position, list.entries[position]);
        result += u',';
    }
    return finishEntryList(std::move(result));
}

MatchedEntries matchGeneralWords(std::u16string_view text, const WordLibrary::Snapshot& lists,
                                 CheckScope scope) {
    return matchEntries(text, lists.officialGeneral, lists.personalGeneral, scope);
}

MatchedEntries matchShortVideoWords(std::u16string_view text, const WordLibrary::Snapshot& lists,
                                    CheckScope scope) {
    return matchEntries(text, lists.officialShortVideo, lists.personalShortVideo, scope);
}

}  // namespace wg
