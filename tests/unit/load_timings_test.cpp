// The times a load runs by: the product's own unless a test shortened one
// through its TN_TEST_* variable, and never a value that is not a plain
// positive number.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "knob_set.h"
#include "toolkit/test_knobs.h"
#include "update/load_timings.h"

namespace {

namespace knobs = toolkit::test_knobs;

using testing_support::KnobSet;

// Each case sets the stale-claim knob's variable, or leaves it unset, and reads it back with 20000
// as the default. Only bare decimal digits, with no sign, space, unit or exponent, whose value is
// at least 1 and fits in 32 bits replace the default. "0" and "4294967296", one past the largest
// unsigned 32-bit value, both give 20000.
TEST(TestKnobs, OnlyAPlainPositiveNumberReplacesTheProductsTime) {
    const struct {
        std::optional<std::string> text;
        std::uint32_t expected;
    } cases[] = {
        {std::nullopt, 20000}, {"", 20000},         {"2000", 2000},        {"1", 1},
        {"0", 20000},          {"-5", 20000},       {"2s", 20000},         {" 2000", 20000},
        {"1e3", 20000},        {"4294967295", 4294967295u}, {"4294967296", 20000}, {"99999999999999999999", 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? "'" + *c.text + "'" : "unset");
        // The case's text goes into the knob for this iteration only; nullopt is the unset case.
        KnobSet set(knobs::claim_stale_ms, c.text);
        EXPECT_EQ(knobs::value(knobs::claim_stale_ms, 20000), c.expected);
    }
}

TEST(LoadTimings, AreTheProductsOwnUnlessATestShortensThem) {
    {
        // With both knobs unset, every claim timing is the product's own constant.
        KnobSet refresh(knobs::claim_refresh_ms, std::nullopt), stale(knobs::claim_stale_ms, std::nullopt);
        const tn::LoadTimings timings = tn::LoadTimings::at_load_start();
        EXPECT_EQ(timings.claim.refresh_ms, tn::claim_refresh_ms);
        EXPECT_EQ(timings.claim.stale_ms, tn::claim_stale_ms);
        EXPECT_EQ(timings.claim.wait_limit_ms, tn::claim_wait_limit_ms);
        EXPECT_EQ(timings.claim.poll_ms, tn::claim_poll_ms);
    }
    // With two knobs set, only those two timings change, and the wait limit keeps its constant.
    KnobSet refresh(knobs::claim_refresh_ms, "250"), stale(knobs::claim_stale_ms, "3000");
    const tn::LoadTimings timings = tn::LoadTimings::at_load_start();
    EXPECT_EQ(timings.claim.refresh_ms, 250u);
    EXPECT_EQ(timings.claim.stale_ms, 3000u);
    EXPECT_EQ(timings.claim.wait_limit_ms, tn::claim_wait_limit_ms);
}

}  // namespace
