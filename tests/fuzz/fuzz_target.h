// For tests: what every fuzz target shares. A target defines LLVMFuzzerTestOneInput, reads its
// input through FuzzInput and states its invariants with FUZZ_CHECK. It is linked either with
// libFuzzer (clang) or with the deterministic driver (fuzz_driver.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/win32.h"

// Ends the run when an invariant does not hold; libFuzzer keeps the input that did it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace ttmx::fuzz {

// Joins the multithreaded apartment once, on the first input, as the component's callers do.
inline void EnterApartment() {
    static const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    FUZZ_CHECK(SUCCEEDED(apartment));
}

// Reads a fuzz input as a stream of decisions. Every read succeeds: past the end of the input it
// gives zeros, so any input, however short, decodes to some case.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_offset >= m_size; }
    uint8_t Byte() { return AtEnd() ? 0 : m_data[m_offset++]; }
    bool Flag() { return (Byte() & 1) != 0; }
    // A value below `bound` (bound > 0).
    uint32_t Below(uint32_t bound) { return U32() % bound; }
    uint32_t U32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | Byte();
        }
        return value;
    }
    // One of the entries of a table.
    template <class T, size_t N>
    const T& Pick(const T (&choices)[N]) {
        return choices[Byte() % N];
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

}  // namespace ttmx::fuzz

// The entry point of every target, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
