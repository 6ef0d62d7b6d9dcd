#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/dsp/RandomSource.h"

namespace
{

std::vector<float> drawOnANewThread (int count)
{
    std::vector<float> values;
    std::thread ([&] { for (int i = 0; i < count; ++i) values.push_back (randomUnit()); }).join();
    return values;
}

TEST (RandomSource, ScaleIsTheFloatNearestOneOver32767)
{
    std::uint32_t bits;
    std::memcpy (&bits, &randomUnitScale, sizeof bits);
    EXPECT_EQ (bits, 0x38000100u);
    EXPECT_EQ (static_cast<float> (32767.0 * static_cast<double> (randomUnitScale)), 1.0f) << "the top draw is exactly 1";
}

// Jumping ahead lands where drawing one by one does, from any state and for any count.
TEST (RandomSource, StateAfterManyDrawsIsWhereDrawingThemLands)
{
    for (const std::uint32_t start : { 1u, 0u, 0xffffffffu, 0x9e3779b9u })
    {
        std::uint32_t drawn = start;
        std::uint64_t made = 0;
        for (const std::uint64_t draws : { 0ull, 1ull, 2ull, 3ull, 7ull, 8ull, 511ull, 512ull, 65537ull, 1000003ull })
        {
            for (; made < draws; ++made)
                (void) randomUnitFrom (drawn);
            EXPECT_EQ (randomStateAfter (start, draws), drawn) << "from " << start << " after " << draws;
        }
    }
    // The state's period is 2^32: that many draws come back to the start.
    EXPECT_EQ (randomStateAfter (12345u, 1ull << 32), 12345u);
}

// A fresh thread starts from the fixed state, so this covers the same draws on every run.
TEST (RandomSource, DrawsAreWholeStepsWithinZeroAndOne)
{
    const auto values = drawOnANewThread (1 << 20);
    float lowest = 1.0f, highest = 0.0f;
    for (float v : values)
    {
        ASSERT_GE (v, 0.0f);
        ASSERT_LE (v, 1.0f);
        const double steps = std::round (static_cast<double> (v) / static_cast<double> (randomUnitScale));
        ASSERT_EQ (static_cast<float> (steps * static_cast<double> (randomUnitScale)), v) << "a whole number of steps";
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
    }
    EXPECT_EQ (lowest, 0.0f) << "a draw of 0 gives 0";
    EXPECT_EQ (highest, 1.0f) << "a draw of 32767 gives 1";
}

// Each thread has its own generator from the same start: threads drawing at the same time, or
// after the test thread has drawn, all see the same sequence.
TEST (RandomSource, ThreadsDrawWithoutSharingState)
{
    for (int i = 0; i < 1000; ++i)
        randomUnit(); // moves only this thread's generator

    const int count = 100000;
    std::vector<float> a, b;
    std::atomic<int> ready { 0 };
    auto drawer = [&] (std::vector<float>& out) {
        ++ready;
        while (ready.load() < 2) {}
        for (int i = 0; i < count; ++i)
            out.push_back (randomUnit());
    };
    std::thread first (drawer, std::ref (a));
    std::thread second (drawer, std::ref (b));
    first.join();
    second.join();

    EXPECT_TRUE (a == b) << "two threads drawing at once each see the whole sequence";
    EXPECT_TRUE (a == drawOnANewThread (count)) << "the test thread's draws did not move another thread's state";
}

} // namespace
