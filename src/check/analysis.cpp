/*
 * Finds listed words in a text, including changed spellings, and describes the hits as JSON.
 * Words, allow phrases and texts are brought to one comparison form, so a character trie can match
 * them; the search takes the leftmost, longest occurrence at each point. The original characters
 * then tell an exact hit from a variant, and an allow phrase covering the whole occurrence marks
 * it as allowed. Trie items double as indexes into the words or phrases, so both must be filled in
 * step. The index is fixed once constructed; search state belongs to the call or its thread.
 */
#include "check/analysis.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "check/matcher.h"
#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "detect/canonical.h"
#include "detect/match_index.h"

namespace wg {
namespace {

// Between two characters of a word, at most this many noise characters.
constexpr int maxNoiseRun = 3;
// Steps one start position may take through the trie: words and texts made
// of characters that are both noise and word characters (".....") could
// otherwise branch without end.
constexpr int stepBudget = 4096;
// A thread keeps the scratch of texts up to this many characters.
constexpr std::size_t keptCharacters = std::size_t{1} << 20;

char32_t foldAscii(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
}

// Strings in their comparison form, kept in flat arrays; each item is one
// string with a payload index (list entry or allow phrase).
class CanonicalTrie {
  public:
    // Node 0 is the root and nobody's child, so 0 is free to mean "no child".
    static constexpr std::uint32_t none = 0;

    // items: [begin, end) slices of `canonical`; earlier items win ties.
    void build(const std::vector<char32_t>& canonical,
               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& items) {
        // Sorts indexes by text, then by index, so of two equal strings the earlier item comes
        // first and keeps the node. Items "ab", "a", "ab" go in as 1, 0, 2: "a" becomes node 1
        // with item 1, "ab" node 2 with item 0, and item 2 finds its node taken.
        std::vector<std::uint32_t> order(items.size());
        std::iota(order.begin(), order.end(), 0U);
        auto slice = [&](std::uint32_t i) {
            return std::u32string_view(canonical.data() + items[i].first,
                                       items[i].second - items[i].first);
        };
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto sa = slice(a), sb = slice(b);
            return sa != sb ? sa < sb : a < b;
        });
        // Sorted insertion: a node's new child always comes after its last one.
        struct Building {
            std::uint32_t firstChild = none, lastChild = none, nextSibling = none;
            char32_t code = 0;
            std::int32_t item = -1;
        };
        std::vector<Building> b(1);
        for (std::uint32_t i : order) {
            const auto s = slice(i);
            if (s.empty()) continue;
            std::uint32_t node = 0;
            for (char32_t c : s) {
                // In sorted order an earlier child cannot come up again, so looking at the last
                // one is enough to find a shared prefix.
                const std::uint32_t last = b[node].lastChild;
                if (last != none && b[last].code == c) {
                    node = last;
                    continue;
                }
                const auto added = static_cast<std::uint32_t>(b.size());
                b.push_back({});
                b.back().code = c;
                if (last == none)
                    b[node].firstChild = added;
                else
                    b[last].nextSibling = added;
                b[node].lastChild = added;
                node = added;
            }
            if (b[node].item < 0) b[node].item = static_cast<std::int32_t>(i);
            maxLength_ = std::max(maxLength_, s.size());
        }
        // Packs the tree into flat arrays under the same node numbers. A node's edges lie together
        // in ascending order of code, which the binary search in child needs. The root's children
        // go to direct tables instead, so its own edge range is empty.
        nodes_.assign(b.size(), {});
        edgeCode_.clear();
        edgeChild_.clear();
        rootBmp_.assign(0x10000, none);
        rootAstral_.clear();
        for (std::uint32_t n = 0; n < b.size(); ++n) {
            nodes_[n].item = b[n].item;
            nodes_[n].firstEdge = static_cast<std::uint32_t>(edgeCode_.size());
            for (std::uint32_t c = b[n].firstChild; c != none; c = b[c].nextSibling) {
                if (n == 0) {
                    if (b[c].code < 0x10000)
                        rootBmp_[b[c].code] = c;
                    else
                        rootAstral_.emplace_back(b[c].code, c);
                    continue;
                }
                edgeCode_.push_back(b[c].code);
                edgeChild_.push_back(c);
            }
            nodes_[n].edgeEnd = static_cast<std::uint32_t>(edgeCode_.size());
        }
        // Filters in a few cache lines: which characters start a string,
        // which of them are a whole string, which first two characters occur.
        startMark_.assign(0x10000 / 64, 0);
        wholeMark_.assign(0x10000 / 64, 0);
        pairMark_.assign(pairBits / 64, 0);
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            const std::uint32_t first = rootBmp_[c];
            if (first == none) continue;
            startMark_[c / 64] |= std::uint64_t{1} << (c % 64);
            if (b[first].item >= 0) wholeMark_[c / 64] |= std::uint64_t{1} << (c % 64);
            // Two pairs may share a bit; that costs a needless walk but hides no string.
            for (std::uint32_t d = b[first].firstChild; d != none; d = b[d].nextSibling) {
                const std::uint32_t h = pairHash(c, b[d].code);
                pairMark_[h / 64] |= std::uint64_t{1} << (h % 64);
            }
        }
    }

    // False when no string can start at `at` (a cheap test for most
    // positions of a text); true when one may. Branch-free but for the
    // answer: whether a position starts a string is as good as random.
    bool mayStartAt(const CanonicalText& text, std::size_t at, bool variants) const {
        const char32_t c = text.canonical[at];
        if (c >= 0x10000 || at + 1 >= text.canonical.size()) return true;
        const char32_t next = text.canonical[at + 1];
        // A known first character is not enough: it must be a whole string itself, or the next one
        // must continue it, or the next one must be noise a walk may skip. The shift by 7 reads
        // the top flag bit as the noise mark, so noiseFlag has to be that bit. Characters from
        // 0x10000 up have no marks and were let through above.
        const std::uint32_t h = pairHash(c, next);
        const std::uint64_t start = startMark_[c / 64] >> (c % 64);
        const std::uint64_t whole = wholeMark_[c / 64] >> (c % 64);
        const std::uint64_t pair = pairMark_[h / 64] >> (h % 64);
        const std::uint64_t noise = static_cast<std::uint64_t>(variants) &
                                    static_cast<std::uint64_t>(text.flags[at + 1] >> 7);
        return (start & (whole | pair | noise) & 1U) != 0;
    }

    std::uint32_t child(std::uint32_t node, char32_t c) const {
        if (node == 0) {
            if (c < 0x10000) return rootBmp_[c];
            for (const auto& [code, target] : rootAstral_)
                if (code == c) return target;
            return none;
        }
        const Node& n = nodes_[node];
        const char32_t* first = edgeCode_.data() + n.firstEdge;
        const char32_t* last = edgeCode_.data() + n.edgeEnd;
        // Up to 8 edges are scanned in turn; more are searched by halves, relying on the order
        // build leaves.
        if (n.edgeEnd - n.firstEdge <= 8) {
            for (const char32_t* e = first; e != last; ++e)
                if (*e == c) return edgeChild_[static_cast<std::size_t>(e - edgeCode_.data())];
            return none;
        }
        const char32_t* e = std::lower_bound(first, last, c);
        return e != last && *e == c ? edgeChild_[static_cast<std::size_t>(e - edgeCode_.data())]
                                    : none;
    }
    std::int32_t item(std::uint32_t node) const { return nodes_[node].item; }
    std::size_t maxLength() const { return maxLength_; }
    bool empty() const { return nodes_.size() <= 1; }

  private:
    static constexpr std::uint32_t pairBits = 1U << 18;
    // Maps two characters to one of 2^18 bits, 32 KB in all. build and mayStartAt have to use the
    // same mapping, or strings would be missed.
    static std::uint32_t pairHash(char32_t a, char32_t b) {
        return ((static_cast<std::uint32_t>(a) * 0x9E3779B1U) ^ static_cast<std::uint32_t>(b)) &
               (pairBits - 1);
    }
    struct Node {
        // A half-open range into edgeCode_ and edgeChild_, which run in parallel. `item` stays -1
        // where no string ends.
        std::uint32_t firstEdge = 0, edgeEnd = 0;
        std::int32_t item = -1;
    };
    std::vector<Node> nodes_;
    std::vector<char32_t> edgeCode_;
    std::vector<std::uint32_t> edgeChild_;
    std::vector<std::uint32_t> rootBmp_;  // the root's children, looked up directly
    std::vector<std::pair<char32_t, std::uint32_t>> rootAstral_;
    std::size_t maxLength_ = 0;
    std::vector<std::uint64_t> startMark_, wholeMark_, pairMark_;
};

// The longest occurrence of any trie string starting at one position.
class LongestWalk {
  public:
    LongestWalk(const CanonicalTrie& trie, const CanonicalText& text, bool variants)
        : trie_(trie), text_(text), variants_(variants) {
        // The path holds one position per trie level, so the longest string bounds it and a walk
        // never has to grow it. The trie must be built before this.
        path_.resize(trie.maxLength() + 1);
    }

    // Reports the longest occurrence starting exactly at `start` in bestItem, bestEnd and skipped,
    // which the next call resets. Shorter matches are kept until a longer one is complete: with
    // "ab" and "abcd" listed, the text "abcx" fails at x and leaves "ab" with end 2.
    bool from(std::size_t start) {
        bestItem = -1;
        bestEnd = 0;
        bestDepth_ = 0;
        copied_ = false;
        skipped = false;
        budget_ = stepBudget;
        std::uint32_t node = trie_.child(0, text_.canonical[start]);
        if (node == CanonicalTrie::none) return false;
        path_[0] = start;
        // Straight along the trie while no noise character offers a second
        // way; the search branches only from there.
        const std::size_t n = text_.canonical.size();
        std::size_t next = start + 1, depth = 1;
        for (;;) {
            if (const std::int32_t item = trie_.item(node); item >= 0) {
                bestItem = item;
                bestEnd = next;
                bestDepth_ = depth;
            }
            if (next >= n) break;
            if (variants_ && (text_.flags[next] & noiseFlag) != 0) {
                // extend takes over at the same node and position. A match recorded just above
                // only ties with itself there, so it stands unless a better one turns up.
                extend(node, next, 0, false, depth);
                break;
            }
            node = trie_.child(node, text_.canonical[next]);
            if (node == CanonicalTrie::none) break;
            path_[depth++] = next++;
        }
        return bestItem >= 0;
    }

    // Positions of the best occurrence's characters, one per character of
    // its string.
    std::span<const std::size_t> positions() const {
        // After a straight match path_ still begins with its positions, because extend writes at
        // bestDepth_ or beyond. A match found while branching needs its own copy, as later
        // branches overwrite path_.
        return copied_ ? std::span<const std::size_t>(bestPath_)
                       : std::span<const std::size_t>(path_.data(), bestDepth_);
    }

    std::int32_t bestItem = -1;
    std::size_t bestEnd = 0;
    bool skipped = false;  // noise inside the best occurrence

  private:
    // Tries the character at `next` as part of the string, then, if it is noise, as one to skip.
    // `run` counts the skips since the last matched character. With variants on and "." as noise,
    // "ab" is found in "a...b" after three skips, with end 5; in "a....b" the fourth skip is
    // refused and nothing is found.
    void extend(std::uint32_t node, std::size_t next, int run, bool anySkip, std::size_t depth) {
        // The budget is shared by all branches of one start position. When it runs out, the best
        // occurrence so far stands.
        if (--budget_ < 0) return;
        // Two ways may reach the same end: with "ab" and "a.b" listed and "." as noise, the text
        // "a.b" fits both. The lower item wins, which is the word added first.
        const std::int32_t item = trie_.item(node);
        // A string ends only on one of its characters, never on skipped noise.
        if (item >= 0 && run == 0 && (next > bestEnd || (next == bestEnd && item < bestItem))) {
            bestEnd = next;
            bestItem = item;
            skipped = anySkip;
            bestPath_.assign(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(depth));
            copied_ = true;
        }
        if (next >= text_.canonical.size()) return;
        const std::uint32_t child = trie_.child(node, text_.canonical[next]);
        if (child != CanonicalTrie::none) {
            path_[depth] = next;
            extend(child, next + 1, 0, anySkip, depth + 1);
        }
        if (variants_ && run < maxNoiseRun && (text_.flags[next] & noiseFlag) != 0)
            extend(node, next + 1, run + 1, true, depth);
    }

    const CanonicalTrie& trie_;
    const CanonicalText& text_;
    bool variants_;
    int budget_ = 0;
    std::vector<std::size_t> path_;
    std::size_t bestDepth_ = 0;
    bool copied_ = false;  // the best path was found while branching: in bestPath_
    std::vector<std::size_t> bestPath_;
};

bool equalsIgnoringAsciiCase16(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

class Index final : public AnalysisIndex {
  public:
    Index(const AnalysisLists& lists, std::vector<std::u16string> allowPhrases, CheckScope scope,
          AnalysisOptions options)
        : official_(lists.official),
          personal_(lists.personal),
          generalOfficial_(lists.generalOfficial),
          generalPersonal_(lists.generalPersonal),
          allow_(std::move(allowPhrases)),
          scope_(scope),
          options_(options) {
        CanonicalText scratch;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
        auto addWords = [&](const WordListPtr& list, ListSource source, ListEdition edition) {
            if (!list) return;
            for (const Json::Value& entry : list->entries) {
                std::u16string word = wordOf(entry);
                if (word.empty()) continue;
                canonicalizeText(word, options_.variants, scratch);
                // canonical_, original_ and folds_ grow by the same number of characters per word,
                // so one `begin` serves all three.
                const auto begin = static_cast<std::uint32_t>(canonical_.size());
                canonical_.insert(canonical_.end(), scratch.canonical.begin(),
                                  scratch.canonical.end());
                original_.insert(original_.end(), scratch.original.begin(), scratch.original.end());
                folds_.insert(folds_.end(), scratch.flags.begin(), scratch.flags.end());
                items.emplace_back(begin, static_cast<std::uint32_t>(canonical_.size()));
                // Added together with its trie item, so the item is also the index into words_; an
                // empty word is in neither. `entry` points into the list, which this object keeps
                // through its own WordListPtr.
                words_.push_back({std::move(word), &entry, source, edition, begin});
            }
        };
        // Earlier words win ties: the edition's own lists before the general ones.
        if (searchesOfficial(scope_)) addWords(official_, ListSource::official, lists.edition);
        if (searchesPersonal(scope_)) addWords(personal_, ListSource::personal, lists.edition);
        if (searchesOfficial(scope_))
            addWords(generalOfficial_, ListSource::official, ListEdition::general);
        if (searchesPersonal(scope_))
            addWords(generalPersonal_, ListSource::personal, ListEdition::general);
        words_trie_.build(canonical_, items);

        std::vector<char32_t> allowCanonical;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> allowItems;
        // Every phrase gets an item, even one that comes out empty and that the trie skips, so
        // items stay equal to indexes into allow_.
        for (const std::u16string& phrase : allow_) {
            canonicalizeText(phrase, options_.variants, scratch);
            const auto begin = static_cast<std::uint32_t>(allowCanonical.size());
            allowCanonical.insert(allowCanonical.end(), scratch.canonical.begin(),
                                  scratch.canonical.end());
            allowItems.emplace_back(begin, static_cast<std::uint32_t>(allowCanonical.size()));
        }
        // Lets analyze rule out most allow searches by one character. Those from 0x10000 up share
        // a single flag.
        allowChars_.assign(0x10000, false);
        for (char32_t c : allowCanonical) {
            if (c < 0x10000)
                allowChars_[c] = true;
            else
                allowAstral_ = true;
        }
        allow_trie_.build(allowCanonical, allowItems);
        // The longest stretch of text a phrase can cover. With variants up to 3 noise characters
        // fit between two of its own, so 5 characters span at most 4 * 4 + 1 = 17; without
        // variants, 5. Without phrases it is 0, and the allow loop in analyze does not run at all.
        const std::size_t longest = allow_trie_.maxLength();
        allowSpan_ =
            options_.variants && longest > 0 ? (longest - 1) * (maxNoiseRun + 1) + 1 : longest;
    }

    using AnalysisIndex::analyze;
    const AnalysisOptions& options() const override { return options_; }

    MatchedEntries plainEntries(std::u16string_view text) const override {
        return matchEntries(text, official_, personal_, scope_);
    }

    Result analyze(std::u16string_view text, bool withEntries) const override {
        Result result;
        // Comes before the early return, so the plain entries are delivered even when the trie
        // holds no words.
        if (withEntries) result.entries = plainEntries(text);
        if (words_trie_.empty()) return result;
        // The comparison form is about 13 bytes per character: kept per
        // thread between calls instead of mapped and faulted in afresh, up
        // to a bound.
        thread_local CanonicalText t;
        canonicalizeText(text, options_.variants, t);
        // Gives up scratch above 2^20 characters on every way out, exceptions included. The result
        // must not refer to `t`; its hits hold copies of the text.
        struct Release {
            CanonicalText& t;
            ~Release() {
                if (t.canonical.capacity() > keptCharacters) t = CanonicalText();
            }
        } release{t};
        LongestWalk words(words_trie_, t, options_.variants);
        LongestWalk allow(allow_trie_, t, options_.variants);

        // First the occurrences in light records, then the hits in one
        // allocation: a dense text has tens of thousands.
        struct Occurrence {
            std::size_t start, end;
            std::int32_t word, allowedBy;
            std::uint8_t reasons;
            bool exact;
        };
        std::vector<Occurrence> found;
        const std::size_t n = t.canonical.size();
        // After a hit the search goes on at its end, so hits do not overlap: with "abc" and "cd"
        // listed, "abcd" gives "abc" alone.
        for (std::size_t i = 0; i < n;) {
            if (!words_trie_.mayStartAt(t, i, options_.variants) || !words.from(i)) {
                ++i;
                continue;
            }
            Occurrence o{i, words.bestEnd, words.bestItem, -1, 0, true};
            const Word& w = words_[static_cast<std::size_t>(o.word)];
            // Occurrences count the characters of `t`, while `text` is UTF-16, so offset16
            // converts. It is also read at o.end, which can be one past the last character.
            const auto span =
                text.substr(t.offset16[o.start], t.offset16[o.end] - t.offset16[o.start]);
            // Only the listed word itself, but for ASCII case, is exact. Otherwise the k-th
            // position in the text belongs to the k-th character of the word, and each pair whose
            // originals differ adds its reasons. Flags of both sides count, since the list may
            // hold the altered form and the text the plain one.
            if (!equalsIgnoringAsciiCase16(span, w.word)) {
                o.exact = false;
                o.reasons = words.skipped ? reasonSeparator : 0;
                const auto positions = words.positions();
                for (std::size_t k = 0; k < positions.size(); ++k) {
                    const std::size_t p = positions[k];
                    const std::size_t q = w.begin + k;
                    if (foldAscii(t.original[p]) != foldAscii(original_[q]))
                        o.reasons |= static_cast<std::uint8_t>((t.flags[p] | folds_[q]) & 0x0F);
                }
            }
            // An allow phrase covering the whole occurrence starts at most
            // allowSpan_ before its end, and holds the occurrence's first
            // character as one of its own or as skipped noise.
            const char32_t first = t.canonical[o.start];
            const bool mayBeAllowed = (t.flags[o.start] & noiseFlag) != 0 ||
                                      (first < 0x10000 ? allowChars_[first] : allowAstral_);
            // Goes from the leftmost start that could still reach o.end: with a span of 17 and an
            // end of 30, from 13. The first covering phrase is taken. Testing the longest phrase
            // at each start is enough, because if it falls short of o.end, so do the shorter ones.
            const std::size_t from = o.end > allowSpan_ ? o.end - allowSpan_ : 0;
            for (std::size_t a = from; mayBeAllowed && a <= o.start; ++a) {
                if (allow.from(a) && allow.bestEnd >= o.end) {
                    o.allowedBy = allow.bestItem;
                    break;
                }
            }
            i = o.end;
            // The search goes on past maxHits to keep the totals complete: with a limit of 2 and
            // three occurrences that no phrase allows, there are 2 hits, omitted is 1 and count is
            // 3. Allowed occurrences are left out of count here and below.
            if (found.size() < options_.maxHits) {
                found.push_back(o);
            } else {
                ++result.omitted;
                if (o.allowedBy < 0) ++result.count;
            }
        }

        result.hits.reserve(found.size());
        std::size_t line = 1, lineStart = 0, scanned = 0;
        for (const Occurrence& o : found) {
            const Word& w = words_[static_cast<std::size_t>(o.word)];
            Hit& hit = result.hits.emplace_back();
            hit.word = w.word;
            hit.start = o.start;
            hit.end = o.end;
            hit.start16 = t.offset16[o.start];
            hit.end16 = t.offset16[o.end];
            hit.found = std::u16string(text.substr(hit.start16, hit.end16 - hit.start16));
            for (; scanned < hit.start; ++scanned) {
                if (t.original[scanned] == U'\n') {
                    ++line;
                    lineStart = scanned + 1;
                }
            }
            hit.line = line;
            hit.column = hit.start - lineStart + 1;
            // A plain pointer into a word list held by this index, so the result can be used only
            // while the index, or another owner of the list, is alive.
            hit.entry = w.entry;
            hit.source = w.source;
            hit.lists = w.edition;
            hit.kind = o.exact ? HitKind::exact : HitKind::variant;
            hit.reasons = o.reasons;
            if (o.allowedBy >= 0) {
                // Replaces exact or variant, while the reasons found above stay with the hit.
                hit.kind = HitKind::allowed;
                hit.allowedBy = allow_[static_cast<std::size_t>(o.allowedBy)];
            } else {
                ++result.count;
            }
        }
        return result;
    }

  private:
    struct Word {
        std::u16string word;
        const Json::Value* entry;
        ListSource source;
        ListEdition edition;
        std::uint32_t begin;  // in original_/folds_
    };
    WordListPtr official_, personal_;                // the entries the hits point to
    WordListPtr generalOfficial_, generalPersonal_;  // and these
    std::vector<std::u16string> allow_;
    CheckScope scope_;
    AnalysisOptions options_;
    std::vector<char32_t> canonical_, original_;
    std::vector<std::uint8_t> folds_;
    std::vector<Word> words_;
    CanonicalTrie words_trie_, allow_trie_;
    std::size_t allowSpan_ = 0;
    std::vector<bool> allowChars_;  // characters of allow phrases (comparison form)
    bool allowAstral_ = false;
};

}  // namespace

std::vector<std::string> reasonNames(std::uint8_t reasons) {
    namespace doc = wire::analysisDocument;
    // The order of this table is the order of the names in the result, whatever the bits' values.
    static constexpr std::pair<std::uint8_t, const char*> names[] = {
        {reasonWidth, doc::width},         {reasonTraditional, doc::traditional},
        {reasonLookalike, doc::lookalike}, {reasonNumeral, doc::numeral},
        {reasonSeparator, doc::separator},
    };
    std::vector<std::string> out;
    for (const auto& [bit, name] : names)
        if (reasons & bit) out.emplace_back(name);
    return out;
}

std::string_view listEditionName(ListEdition edition) {
    return edition == ListEdition::shortVideo ? wire::analysisDocument::shortVideo
                                              : wire::analysisDocument::general;
}

std::string_view hitKindName(HitKind kind) {
    switch (kind) {
        case HitKind::exact:
            return wire::analysisDocument::exact;
        case HitKind::variant:
            return wire::analysisDocument::variant;
        case HitKind::allowed:
            return wire::analysisDocument::allowed;
    }
    return wire::analysisDocument::exact;
}

std::shared_ptr<const AnalysisIndex> AnalysisIndex::build(const WordListPtr& official,
                                                          const WordListPtr& personal,
                                                          std::vector<std::u16string> allowPhrases,
                                                          CheckScope scope,
                                                          AnalysisOptions options) {
    AnalysisLists lists;
    lists.official = official;
    lists.personal = personal;
    return build(std::move(lists), std::move(allowPhrases), scope, options);
}

std::shared_ptr<const AnalysisIndex> AnalysisIndex::build(AnalysisLists lists,
                                                          std::vector<std::u16string> allowPhrases,
                                                          CheckScope scope,
                                                          AnalysisOptions options) {
    return std::make_shared<const Index>(lists, std::move(allowPhrases), scope, options);
}

Json::Value analysisJson(const AnalysisIndex::Result& result, bool utf16) {
    // Keys and fixed values as static strings: a dense text has tens of
    // thousands of hits, each with a score of members.
    namespace doc = wire::analysisDocument;
    Json::Value out(Json::objectValue);
    Json::Value hits(Json::arrayValue);
    for (const auto& hit : result.hits) {
        Json::Value h(Json::objectValue);
        h[Json::StaticString(doc::word)] = toUtf8(hit.word);
        h[Json::StaticString(doc::found)] = toUtf8(hit.found);
        h[Json::StaticString(doc::start)] = static_cast<Json::UInt64>(hit.start);
        h[Json::StaticString(doc::end)] = static_cast<Json::UInt64>(hit.end);
        if (utf16) {
            h[Json::StaticString(doc::start16)] = static_cast<Json::UInt64>(hit.start16);
            h[Json::StaticString(doc::end16)] = static_cast<Json::UInt64>(hit.end16);
        }
        h[Json::StaticString(doc::line)] = static_cast<Json::UInt64>(hit.line);
        h[Json::StaticString(doc::column)] = static_cast<Json::UInt64>(hit.column);
        // StaticString keeps the pointer instead of copying and reads up to the terminating null,
        // so a view passed this way has to cover a whole constant that outlives the document.
        h[Json::StaticString(doc::kind)] = Json::StaticString(hitKindName(hit.kind).data());
        Json::Value reasons(Json::arrayValue);
        for (const auto& name : reasonNames(hit.reasons)) reasons.append(name);
        h[Json::StaticString(doc::reasons)] = std::move(reasons);
        h[Json::StaticString(doc::allowedBy)] =
            hit.kind == HitKind::allowed ? Json::Value(toUtf8(hit.allowedBy)) : Json::Value();
        // A hit without an entry reads from this null value, so its three entry texts are still
        // written.
        static const Json::Value nothing;
        const Json::Value& entry = hit.entry ? *hit.entry : nothing;
        for (const std::string_view member :
             {wire::entry::category, wire::entry::explanation, wire::entry::replacement})
            h[Json::StaticString(member.data())] = toUtf8(jsonMemberText(entry, member));
        h[Json::StaticString(doc::source)] =
            Json::StaticString(hit.source == ListSource::official ? doc::official : doc::personal);
        h[Json::StaticString(doc::lists)] = Json::StaticString(listEditionName(hit.lists).data());
        // analyze sets neither field nor picture; these keys appear when something else has filled
        // them in. Picture 0 stands for none, and pictureLine is written only along with a
        // picture.
        if (!hit.field.empty()) h[Json::StaticString(doc::field)] = hit.field;
        if (hit.picture) {
            h[Json::StaticString(doc::picture)] = static_cast<Json::UInt64>(hit.picture);
            h[Json::StaticString(doc::pictureLine)] = static_cast<Json::UInt64>(hit.pictureLine);
        }
        hits.append(std::move(h));
    }
    out[doc::hits] = std::move(hits);
    // The brackets make the joined entries one JSON array. Should that not parse as an array, an
    // empty one is written, so `entries` keeps its type.
    Json::Value entries = parseJsonText(u"[" + entryListText(result.entries) + u"]");
    out[doc::entries] = entries.isArray() ? entries : Json::Value(Json::arrayValue);
    out[doc::count] = static_cast<Json::UInt64>(result.count);
    if (result.omitted) {
        out[doc::truncated] = true;
        out[doc::omitted] = static_cast<Json::UInt64>(result.omitted);
    }
    return out;
}

Json::Value analysisTooLongJson(std::size_t length) {
    namespace doc = wire::analysisDocument;
    Json::Value out(Json::objectValue);
    out[doc::error] = "text too long: " + std::to_string(length) + " characters, at most " +
                      std::to_string(maxAnalysisChars) + " are checked";
    return out;
}

// Takes a JSON array of strings or one phrase per line, told apart by a leading "[". False means a
// broken JSON form and leaves `phrases` empty: ["a", 1] fails as a whole. A phrase with a fault is
// merely dropped, in both forms, and the result is still true.
bool parseAllowPhrases(std::string_view text, std::vector<std::u16string>& phrases) {
    phrases.clear();
    // A byte order mark would hide the opening bracket or stick to the first phrase.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::string_view body = trimmed(text);
    if (body.starts_with("[")) {
        const Json::Value value = parseJsonText(toUtf16(body));
        if (!value.isArray()) return false;
        for (const Json::Value& item : value) {
            if (!item.isString()) {
                phrases.clear();
                return false;
            }
            std::u16string phrase = toUtf16(trimmed(item.asString()));
            if (allowPhraseFault(phrase) == PhraseFault::none) phrases.push_back(std::move(phrase));
        }
        return true;
    }
    while (!text.empty()) {
        // Without another line break `end` is npos: the line is then all that remains, and
        // emptying `text` below ends the loop.
        const std::size_t end = text.find('\n');
        std::u16string line = toUtf16(trimmed(text.substr(0, end)));
        if (allowPhraseFault(line) == PhraseFault::none) phrases.push_back(std::move(line));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return true;
}

}  // namespace wg
