// The steps left and right take on a focused slider or drop-down.
#include "ui/navigation.h"

#include <gtest/gtest.h>

namespace {

TEST(SliderStepSize, NearAFiftiethOfTheRangeOnOneTwoFive) {
    struct Case {
        float left, right;
        bool integer;
        float step;
    };
    const Case cases[] = {
        {0.4f, 1.5f, false, 0.02f},      // 0.022
        {5.0f, 180.0f, false, 2.0f},     // 3.5
        {0.25f, 1.0f, false, 0.01f},     // 0.015
        {1.5f, 0.3f, false, 0.02f},      // backwards: 0.024
        {0.05f, 0.25f, false, 0.002f},   // 0.004
        {0.0f, 10000.0f, false, 200.0f},
        {0.0f, 1.0f, false, 0.02f},      // exactly a fiftieth
        {49, 300, true, 5.0f},           // 5.02
        {4, 0, true, 1.0f},              // an integer step is never below 1
        {100, 1000, true, 10.0f},        // 18
        {2.0f, 2.0f, true, 1.0f},        // no range
        {2.0f, 2.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << ".." << c.right << (c.integer ? " int" : ""));
        EXPECT_NEAR(SliderStepSize(c.left, c.right, c.integer), c.step, c.step * 1e-4f);
    }
}

TEST(SteppedSliderValue, OneStepTowardsAnEndOntoTheGridAndKeptInside) {
    struct Case {
        float value, left, right, step;
        int direction;
        float expected;
    };
    const Case cases[] = {
        {1.0f, 0.4f, 1.5f, 0.02f, +1, 1.02f},
        {1.0f, 0.4f, 1.5f, 0.02f, -1, 0.98f},
        {1.01f, 0.4f, 1.5f, 0.02f, +1, 1.04f},   // off the grid: onto it, still at least half a step on
        {1.49f, 0.4f, 1.5f, 0.02f, +1, 1.5f},    // kept at the end
        {0.41f, 0.4f, 1.5f, 0.02f, -1, 0.4f},
        {1.0f, 1.5f, 0.3f, 0.02f, +1, 0.98f},    // a backwards slider: right goes to its right end, the smaller
        {1.0f, 1.5f, 0.3f, 0.02f, -1, 1.02f},
        {49.0f, 49.0f, 300.0f, 5.0f, +1, 55.0f},
        {50.0f, 49.0f, 300.0f, 5.0f, -1, 49.0f},
        {2.0f, 4.0f, 0.0f, 1.0f, +1, 1.0f},
        {0.0f, 4.0f, 0.0f, 1.0f, +1, 0.0f},
        {7.0f, 0.0f, 10.0f, 1.0f, 0, 7.0f},      // no direction: unchanged
        {12.0f, 0.0f, 10.0f, 0.0f, +1, 10.0f},   // no step: only kept inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.left << ".." << c.right << " by " << c.direction);
        EXPECT_NEAR(SteppedSliderValue(c.value, c.left, c.right, c.step, c.direction), c.expected, 1e-4f);
    }
}

TEST(SteppedChoice, TheChoiceBesideKeptInTheList) {
    struct Case {
        int position, count, direction, expected;
    };
    const Case cases[] = {
        {1, 4, +1, 2}, {1, 4, -1, 0}, {3, 4, +1, 3}, {0, 4, -1, 0},
        {4, 4, -1, 3},   // one past the end (an unknown resolution): the last
        {4, 4, +1, 0},   // or the first
        {-1, 4, +1, 0},
        {0, 0, +1, 0},   // an empty list keeps what it has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " of " << c.count << " by " << c.direction);
        EXPECT_EQ(SteppedChoice(c.position, c.count, c.direction), c.expected);
    }
}

}  // namespace
