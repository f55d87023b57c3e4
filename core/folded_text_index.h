// An index from text, with the letters A to Z folded to one case, to a value: open addressing in
// a power-of-two array of slots, so that a look-up is one hash, a mask and, for the slot that
// holds the same hash, one comparison of the texts. Each slot keeps the hash, the text's address
// and length beside the value, so that a probe reads the slot array only.
//
// The index does not own its texts: a text (never null) must stay at its address while its key
// is in the index (the server table's keys live in the nodes of its ordered map). Each text is a
// key at most once. Not synchronised: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"

namespace ttmx {

namespace folded_text_detail {

// Characters in one 64-bit word: the hash and the comparison read texts a word at a time.
inline constexpr std::size_t kPerWord = sizeof(std::uint64_t) / sizeof(wchar_t);

// Sets, in every character of a word, the bit that tells the cases of A to Z apart: texts equal
// but for that case give equal words (and a few others too, which costs the hash nothing).
constexpr std::uint64_t CaseBits() {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kPerWord; ++i) {
        bits |= std::uint64_t{0x20} << (8 * sizeof(wchar_t) * i);
    }
    return bits;
}

inline std::uint64_t WordAt(const wchar_t* text) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    return word;
}

}  // namespace folded_text_detail

// The hash of a text with A to Z folded; texts that FoldedTextEquals calls equal hash alike.
inline std::size_t FoldedTextHash(const wchar_t* text, unsigned length) noexcept {
    using folded_text_detail::CaseBits;
    using folded_text_detail::kPerWord;
    using folded_text_detail::WordAt;
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t first = length;
    std::uint64_t second = 0;
    std::size_t i = 0;
    // Two words a step in two independent lanes, one multiplication each.
    for (; i + 2 * kPerWord <= length; i += 2 * kPerWord) {
        first = (first ^ (WordAt(text + i) | CaseBits())) * kMultiplier;
        second = (second ^ (WordAt(text + i + kPerWord) | CaseBits())) * kMultiplier;
    }
    if (i + kPerWord <= length) {
        first = (first ^ (WordAt(text + i) | CaseBits())) * kMultiplier;
        i += kPerWord;
    }
    if (i < length) {
        if (length >= kPerWord) {
            // The rest in one step: the text's last word, which overlaps the word before it.
            second = (second ^ (WordAt(text + length - kPerWord) | CaseBits())) * kMultiplier;
        } else {
            for (; i < length; ++i) {
                first = (first ^ (static_cast<std::uint64_t>(text[i]) | 0x20u)) * kMultiplier;
            }
        }
    }
    const std::uint64_t hash = (first ^ (second << 31 | second >> 33)) * kMultiplier;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// Equal texts but for the case of A to Z.
inline bool FoldedTextEquals(const wchar_t* a, const wchar_t* b, unsigned length) noexcept {
    using folded_text_detail::kPerWord;
    using folded_text_detail::WordAt;
    // The usual case is the same spelling, compared a word at a time; the letters are folded
    // only from the first word that differs.
    unsigned i = 0;
    while (i + kPerWord <= length && WordAt(a + i) == WordAt(b + i)) {
        i += kPerWord;
    }
    for (; i < length; ++i) {
        if (a[i] != b[i] && FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) {
            return false;
        }
    }
    return true;
}

template <class Value>
class FoldedTextIndex {
  public:
    FoldedTextIndex() = default;
    FoldedTextIndex(const FoldedTextIndex&) = delete;
    FoldedTextIndex& operator=(const FoldedTextIndex&) = delete;

    std::size_t size() const noexcept { return m_size; }

    // The value of the key equal to the text, or null.
    const Value* find(const wchar_t* text, unsigned length) const noexcept {
        const std::size_t slot = FindSlot(text, length);
        return slot == kNoSlot ? nullptr : &m_slots[slot].value;
    }
    // Adds a key that is absent. May throw std::bad_alloc, which leaves the index unchanged.
    void insert(const wchar_t* text, unsigned length, Value value) {
        reserve(m_size + 1);
        Place(Slot{FoldedTextHash(text, length), text, length, std::move(value)});
        ++m_size;
    }
    // Removes the key equal to the text, when there is one.
    void erase(const wchar_t* text, unsigned length) noexcept {
        std::size_t gap = FindSlot(text, length);
        if (gap == kNoSlot) {
            return;
        }
        // Later slots of the same run move back, so that no probe meets a gap before its key.
        for (std::size_t i = (gap + 1) & m_mask; m_slots[i].text; i = (i + 1) & m_mask) {
            const std::size_t home = m_slots[i].hash & m_mask;
            // A slot whose home lies in the circular range (gap, i] must stay where it is.
            const bool homeAfterGap = gap <= i ? (home > gap && home <= i) : (home > gap || home <= i);
            if (!homeAfterGap) {
                m_slots[gap] = std::move(m_slots[i]);
                gap = i;
            }
        }
        m_slots[gap] = Slot();
        --m_size;
    }
    // Room for `count` keys without another allocation. May throw std::bad_alloc.
    void reserve(std::size_t count) {
        std::size_t capacity = m_slots.empty() ? kMinimumSlots : m_slots.size();
        while (capacity < 2 * count) {  // at most half the slots are in use
            capacity *= 2;
        }
        if (capacity == m_slots.size()) {
            return;
        }
        std::vector<Slot> old(capacity);
        old.swap(m_slots);
        m_mask = capacity - 1;
        for (Slot& slot : old) {
            if (slot.text) {
                Place(std::move(slot));
            }
        }
    }
    void clear() noexcept {
        m_slots.clear();
        m_mask = 0;
        m_size = 0;
    }
    void swap(FoldedTextIndex& other) noexcept {
        m_slots.swap(other.m_slots);
        std::swap(m_mask, other.m_mask);
        std::swap(m_size, other.m_size);
    }

  private:
    static constexpr std::size_t kMinimumSlots = 8;
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
    struct Slot {
        std::size_t hash = 0;
        const wchar_t* text = nullptr;  // null: a free slot
        unsigned length = 0;
        Value value{};
    };
    std::size_t FindSlot(const wchar_t* text, unsigned length) const noexcept {
        if (m_size == 0) {
            return kNoSlot;
        }
        const std::size_t hash = FoldedTextHash(text, length);
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.text) {
                return kNoSlot;
            }
            if (slot.hash == hash && slot.length == length && FoldedTextEquals(slot.text, text, length)) {
                return i;
            }
        }
    }
    void Place(Slot&& slot) noexcept {
        std::size_t i = slot.hash & m_mask;
        while (m_slots[i].text) {
            i = (i + 1) & m_mask;
        }
        m_slots[i] = std::move(slot);
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_size = 0;
};

}  // namespace ttmx
