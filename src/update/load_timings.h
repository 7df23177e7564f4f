// The times a load runs by, read once as it starts: the product's own, unless
// a test shortened one (toolkit/test_knobs.h).  A time that a test must be
// able to shorten belongs here, beside the others.
#pragma once

#include <cstdint>

#include "update/table_claim.h"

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

// A load commits its batches in groups: one transaction for up to
// group_lines_limit lines, fewer while a group takes longer than
// group_time_ms of the load's own time, so that a load holds its locks
// briefly.  A limit below two batches commits every batch.
inline constexpr std::uint32_t group_lines_limit = 2000;
inline constexpr std::uint32_t group_time_ms = 250;

struct LoadTimings {
    ClaimTimes claim;
    std::uint32_t lock_wait_limit_ms = tn::lock_wait_limit_ms;
    std::uint32_t statement_lock_timeout_ms = tn::statement_lock_timeout_ms;
    std::uint32_t lock_retry_ms = tn::lock_retry_ms;
    std::uint32_t group_lines = tn::group_lines_limit;
    std::uint32_t group_ms = tn::group_time_ms;

    static LoadTimings at_load_start();
};

}  // namespace tn
