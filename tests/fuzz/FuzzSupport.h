#pragma once

// Shared by the fuzz targets: a reader that turns the fuzzer's bytes into choices, and a check
// that stops the run with a message (libFuzzer then keeps the input as a crash).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

/** Consumes the fuzzer's bytes front to back; once they run out every read gives 0. */
class FuzzInput
{
public:
    FuzzInput (const uint8_t* data, size_t size) noexcept : data (data), size (size) {}

    bool empty() const noexcept { return position >= size; }
    size_t remaining() const noexcept { return size - position; }

    uint8_t byte() noexcept { return position < size ? data[position++] : 0; }

    uint16_t u16() noexcept
    {
        const uint16_t low = byte();
        return static_cast<uint16_t> (low | (static_cast<uint16_t> (byte()) << 8));
    }

    uint32_t u32() noexcept
    {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t> (u16()) << 16);
    }

    /** A float from four raw bytes: NaN, infinities and denormals included. */
    float rawFloat() noexcept
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        return f;
    }

    /** One of count choices (count > 0). */
    int pick (int count) noexcept { return static_cast<int> (byte() % static_cast<unsigned> (count)); }

    /** Copies up to n bytes into dest; returns how many there were. */
    size_t take (uint8_t* dest, size_t n) noexcept
    {
        const size_t k = n < remaining() ? n : remaining();
        if (k > 0)
            std::memcpy (dest, data + position, k);
        position += k;
        return k;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

/** Stops the process with the reason when a property the target checks does not hold. */
#define FUZZ_CHECK(condition, reason)                                                     \
    do {                                                                                  \
        if (! (condition)) {                                                              \
            std::fprintf (stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__,     \
                          __LINE__, reason, #condition);                                  \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

/** True when every one of n samples is a finite number. */
inline bool allFinite (const float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (samples[i]))
            return false;
    return true;
}
