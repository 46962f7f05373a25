#pragma once
// A multi-pattern automaton over UTF-16 code units with ASCII letters folded
// to lower case. Built once per word list; scanning is read-only and may run
// on many threads at once.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wg {

// A-Z to a-z; every other code unit unchanged.
inline char16_t foldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c + 32 : c;
}
std::u16string foldAscii(std::u16string_view s);

class AhoCorasick {
  public:
    // patterns must be non-empty and already folded; pattern i reports id i.
    explicit AhoCorasick(const std::vector<std::u16string>& patterns);
    AhoCorasick() = default;

    int maxLength() const { return maxLength_; }
    int patternLength(int32_t id) const { return lengths_[static_cast<size_t>(id)]; }
    std::size_t memoryBytes() const;

    // Calls onMatch(id, endIndex) for every occurrence (overlapping ones
    // included) of every pattern in the folded form of text.
    template <class OnMatch>
    void scan(std::u16string_view text, OnMatch&& onMatch) const {
        if (nodes_.empty()) return;
        int32_t state = 0;
        const size_t n = text.size();
        for (size_t i = 0; i < n; ++i) {
            if (state == 0) {
                // Between matches: skip the units where no pattern can start,
                // judged from the unit and the one after it.
                while (i + 1 < n && !mayStartAt(foldAscii(text[i]), foldAscii(text[i + 1]))) ++i;
            }
            state = step(state, foldAscii(text[i]));
            for (int32_t s = nodes_[static_cast<size_t>(state)].output; s > 0; s = dictLink_[s]) {
                onMatch(wordAt_[s], i);
            }
        }
    }

  private:
    int32_t child(int32_t state, char16_t c) const;
    uint32_t pairSlot(char16_t a, char16_t b) const {
        return ((static_cast<uint32_t>(a) * 0x9E3779B1u) ^
                (static_cast<uint32_t>(b) * 0x85EBCA6Bu)) >>
               pairShift_;
    }
    // False only when no pattern starts with the unit a (followed by b).
    bool mayStartAt(char16_t a, char16_t b) const {
        const uint32_t slot = pairSlot(a, b);
        return ((singles_[a >> 6] >> (a & 63)) & 1) || ((pairs_[slot >> 6] >> (slot & 63)) & 1);
    }
    int32_t step(int32_t state, char16_t c) const {
        while (state != 0) {
            const Node& n = nodes_[static_cast<size_t>(state)];
            // Most states have a few children: the mask rules out most misses
            // without touching the transition table.
            if (n.childMask & (1ULL << (c & 63))) {
                const int32_t next = child(state, c);
                if (next >= 0) return next;
            }
            state = n.fail;
        }
        if (root_.empty()) return std::max(child(0, c), 0);
        return root_[c];
    }
    void insertChild(uint64_t key, int32_t value);

    // What a scan reads for every unit, kept together in one place.
    struct Node {
        uint64_t childMask = 0;  // bit (unit & 63) set for each child's unit
        int32_t fail = 0;
        // The state itself when a pattern ends here, else its dictionary link:
        // read with the node the next step needs anyway, so a scan touches
        // the pattern tables only where something matches.
        int32_t output = 0;
    };

    // 65,536 transitions out of the root (0 = stay); small pattern sets keep
    // theirs in the table with the others instead.
    std::vector<int32_t> root_;
    std::vector<Node> nodes_;
    std::vector<uint64_t> singles_;  // one bit per unit that is a whole pattern
    std::vector<uint64_t> pairs_;    // hashed first two units of longer patterns
    int pairShift_ = 12;
    // Other transitions in one open-addressing table keyed by state and unit.
    std::vector<uint64_t> keys_;
    std::vector<int32_t> values_;
    uint64_t mask_ = 0;
    std::vector<int32_t> wordAt_;    // pattern ending here, or -1
    std::vector<int32_t> dictLink_;  // nearest proper suffix state ending a pattern, or 0
    std::vector<int32_t> lengths_;
    int maxLength_ = 0;
};

}  // namespace wg
