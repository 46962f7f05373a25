/*
 * Builds an automaton that finds many patterns in one scan. The constructor fills the filters for
 * single characters and leading pairs, grows a trie with edge lists per state, renumbers it
 * breadth first, packs the edges into a hash table, and finally sets the failure, dictionary and
 * output links. The order matters: links are found with step(), which needs the packed edges and
 * the links of shallower states.
 */
#include "detect/aho_corasick.h"

#include <bit>
#include <queue>

namespace wg {

namespace {

// No real key can equal this: makeKey fills only the low 48 bits, and here the top 16 are set too.
constexpr uint64_t emptyKey = ~0ULL;

// State 3 with 'a' (0x61) gives 0x30061. The cast through uint32_t keeps a sign bit from spreading
// into the upper half.
inline uint64_t makeKey(int32_t state, char16_t c) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(state)) << 16) | c;
}

inline uint64_t hashKey(uint64_t k) {
    k *= 0x9E3779B97F4A7C15ULL;
    // The table index is taken from the low bits, so higher bits of the product are mixed down
    // into them.
    return k ^ (k >> 29);
}

}  // namespace

std::u16string foldAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = foldAscii(c);
    return out;
}

// Probes slot after slot until the key or a free slot turns up; the table is at least half empty,
// so a miss ends. Root edges are not in it when root_ is used, and child(0, c) then gives -1.
int32_t AhoCorasick::child(int32_t state, char16_t c) const {
    const uint64_t key = makeKey(state, c);
    for (uint64_t i = hashKey(key) & mask_;; i = (i + 1) & mask_) {
        if (keys_[i] == key) return values_[i];
        if (keys_[i] == emptyKey) return -1;
    }
}

// Expects a key not yet present and does not look for duplicates; each trie edge is inserted once.
void AhoCorasick::insertChild(uint64_t key, int32_t value) {
    for (uint64_t i = hashKey(key) & mask_;; i = (i + 1) & mask_) {
        if (keys_[i] == emptyKey) {
            keys_[i] = key;
            values_[i] = value;
            return;
        }
    }
}

AhoCorasick::AhoCorasick(const std::vector<std::u16string>& patterns) {
    // About 32 bits per pattern keeps false hits rare; at most 2^20 bits.
    const size_t pairBits =
        std::clamp<size_t>(std::bit_ceil(patterns.size() * 32), 4096, size_t{1} << 20);
    // 1000 patterns ask for 32000 bits, rounded up to 32768 = 2^15, so the shift is 17 and a
    // 32-bit value keeps its top 15 bits as the slot.
    pairShift_ = 32 - std::countr_zero(pairBits);
    singles_.assign(65536 / 64, 0);
    pairs_.assign(pairBits / 64, 0);
    for (const auto& p : patterns) {
        if (p.size() == 1) {
            // One bit per UTF-16 unit: 'a' is 97, so word 1, bit 33.
            singles_[p[0] >> 6] |= 1ULL << (p[0] & 63);
        } else if (p.size() > 1) {
            const uint32_t slot = pairSlot(p[0], p[1]);
            pairs_[slot >> 6] |= 1ULL << (slot & 63);
        }
    }

    // The trie first, with children kept per state while building.
    struct Edge {
        char16_t c;
        int32_t to;
    };
    std::vector<std::vector<Edge>> children(1);
    wordAt_.assign(1, -1);
    lengths_.reserve(patterns.size());
    size_t total = 0;
    for (size_t id = 0; id < patterns.size(); ++id) {
        const std::u16string& p = patterns[id];
        lengths_.push_back(static_cast<int32_t>(p.size()));
        maxLength_ = std::max(maxLength_, static_cast<int>(p.size()));
        total += p.size();
        int32_t state = 0;
        for (char16_t c : p) {
            int32_t next = -1;
            for (const Edge& e : children[static_cast<size_t>(state)]) {
                if (e.c == c) {
                    next = e.to;
                    break;
                }
            }
            if (next < 0) {
                next = static_cast<int32_t>(children.size());
                children[static_cast<size_t>(state)].push_back({c, next});
                children.emplace_back();
                wordAt_.push_back(-1);
            }
            state = next;
        }
        // For duplicate patterns the first id stays; later copies are still counted in lengths_,
        // which keeps ids and lengths aligned.
        if (wordAt_[static_cast<size_t>(state)] < 0)
            wordAt_[static_cast<size_t>(state)] = static_cast<int32_t>(id);
    }
    (void)total;

    // Number the states breadth first: the shallow states that a scan visits
    // most then sit together in memory.
    const size_t states = children.size();
    {
        std::vector<int32_t> order;
        order.reserve(states);
        order.push_back(0);
        for (size_t head = 0; head < order.size(); ++head) {
            for (const Edge& e : children[static_cast<size_t>(order[head])]) order.push_back(e.to);
        }
        // The root stays 0. For "ab" and "c" the states were made as a=1, ab=2, c=3 and become
        // a=1, c=2, ab=3.
        std::vector<int32_t> newId(states);
        for (size_t i = 0; i < states; ++i)
            newId[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
        std::vector<std::vector<Edge>> renumbered(states);
        std::vector<int32_t> words(states, -1);
        for (size_t old = 0; old < states; ++old) {
            const auto id = static_cast<size_t>(newId[old]);
            renumbered[id] = std::move(children[old]);
            for (Edge& e : renumbered[id]) e.to = newId[static_cast<size_t>(e.to)];
            words[id] = wordAt_[old];
        }
        children.swap(renumbered);
        wordAt_.swap(words);
    }
    const bool rootTable = patterns.size() >= 64;
    // Costs 256 KiB, so only larger pattern sets get it. An entry of 0 means the character leaves
    // the scan at the root.
    if (rootTable) root_.assign(65536, 0);
    size_t edges = 0;
    for (const auto& ch : children) edges += ch.size();
    // A power of two, so that mask_ can replace a modulo, and at least twice the edges: 10 edges
    // give 32 slots.
    const size_t slots = std::bit_ceil(std::max<size_t>(16, edges * 2));
    keys_.assign(slots, emptyKey);
    values_.assign(slots, 0);
    mask_ = slots - 1;
    for (size_t s = 0; s < states; ++s) {
        for (const Edge& e : children[s]) {
            if (s == 0 && rootTable) {
                root_[e.c] = e.to;
            } else {
                insertChild(makeKey(static_cast<int32_t>(s), e.c), e.to);
            }
        }
    }

    // Failure and dictionary links, breadth first.
    nodes_.assign(states, Node{});
    for (size_t s = 0; s < states; ++s) {
        // Characters with the same low six bits share a bit, such as 'a' and '!', so a set bit
        // only says that a child may exist, while a clear bit rules it out.
        for (const Edge& e : children[s]) nodes_[s].childMask |= 1ULL << (e.c & 63);
    }
    dictLink_.assign(states, 0);
    std::queue<int32_t> queue;
    // Depth-one states are queued without a step() from the root, which would lead each back to
    // itself as its own failure link.
    for (const Edge& e : children[0]) queue.push(e.to);
    while (!queue.empty()) {
        const int32_t s = queue.front();
        queue.pop();
        for (const Edge& e : children[static_cast<size_t>(s)]) {
            // The parent's link is final because shallower states leave the queue first. With "he"
            // and "she", the parent "sh" fails to "h", and 'e' from there reaches "he", which
            // becomes both the failure and the dictionary link of "she".
            const int32_t f = step(nodes_[static_cast<size_t>(s)].fail, e.c);
            nodes_[static_cast<size_t>(e.to)].fail = f;
            dictLink_[static_cast<size_t>(e.to)] =
                wordAt_[static_cast<size_t>(f)] >= 0 ? f : dictLink_[static_cast<size_t>(f)];
            queue.push(e.to);
        }
    }
    // The nearest state where a word ends: the state itself or else its dictionary link, with 0
    // for none. The root is skipped, so an empty pattern gets no output here.
    for (size_t s = 1; s < states; ++s)
        nodes_[s].output = wordAt_[s] >= 0 ? static_cast<int32_t>(s) : dictLink_[s];
}

// Counts reserved capacity rather than used size, and leaves out the object itself.
std::size_t AhoCorasick::memoryBytes() const {
    return root_.capacity() * sizeof(int32_t) + keys_.capacity() * sizeof(uint64_t) +
           values_.capacity() * sizeof(int32_t) + nodes_.capacity() * sizeof(Node) +
           wordAt_.capacity() * sizeof(int32_t) + dictLink_.capacity() * sizeof(int32_t) +
           lengths_.capacity() * sizeof(int32_t) +
           (singles_.capacity() + pairs_.capacity()) * sizeof(uint64_t);
}

}  // namespace wg
