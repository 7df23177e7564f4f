/*
 * Builds the timings a load runs by: every field starts from its default in load_timings.h, and
 * each test knob may replace one, read once at load start.
 */
#include "update/load_timings.h"

#include "toolkit/test_knobs.h"

namespace tn {

LoadTimings LoadTimings::at_load_start() {
    namespace knobs = toolkit::test_knobs;
    // The member initialisers supply each knob's fallback value, so fields no test sets keep the
    // product's times.
    LoadTimings timings;
    timings.claim.refresh_ms = knobs::value(knobs::claim_refresh_ms, timings.claim.refresh_ms);
    timings.claim.stale_ms = knobs::value(knobs::claim_stale_ms, timings.claim.stale_ms);
    timings.lock_wait_limit_ms = knobs::value(knobs::lock_wait_ms, timings.lock_wait_limit_ms);
    timings.statement_lock_timeout_ms = knobs::value(knobs::lock_timeout_ms, timings.statement_lock_timeout_ms);
    timings.lock_retry_ms = knobs::value(knobs::lock_retry_ms, timings.lock_retry_ms);
    timings.group_lines = knobs::value(knobs::group_lines, timings.group_lines);
    timings.group_ms = knobs::value(knobs::group_ms, timings.group_ms);
    return timings;
}

}  // namespace tn
