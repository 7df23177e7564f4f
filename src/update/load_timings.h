// The waits of one load, read once when the load starts.  The product's
// values are the constants below; the native tests shorten them through
// TN_TEST_ variables of the environment, so that a test of a two-minute wait
// takes seconds.  Every such knob of a load is read here.
#pragma once

#include <cstdint>

namespace tn {

// How long a load as a whole waits on rows or tables that another session
// holds locked (a workstation left inside a transaction) before it gives up
// with "error".
inline constexpr std::uint32_t lock_wait_limit_ms = 2 * 60 * 1000;
// How long one statement of a load waits for such a lock before the database
// gives up on it (PostgreSQL's lock_timeout of the load's session; the
// embedded database's busy timeout is the data-connection library's own).
inline constexpr std::uint32_t statement_lock_timeout_ms = 5 * 1000;
// The pause between two tries of a batch that met a lock.
inline constexpr std::uint32_t lock_retry_ms = 1000;

struct LoadTimings {
    std::uint32_t lock_wait_limit_ms = tn::lock_wait_limit_ms;    // TN_TEST_LOCK_WAIT_MS
    std::uint32_t statement_lock_timeout_ms = tn::statement_lock_timeout_ms;  // TN_TEST_LOCK_TIMEOUT_MS
    std::uint32_t lock_retry_ms = tn::lock_retry_ms;              // TN_TEST_LOCK_RETRY_MS
};

// The product's timings, each replaced by its TN_TEST_ variable when that
// holds a whole number of milliseconds.
LoadTimings read_load_timings();

}  // namespace tn
