// Times that only the tests shorten.
//
// A takeover of a stale claim waits 20 seconds and a server that falls silent
// is given up after 10 to 20: right for a practice, too slow for a test suite
// that proves each of them in every flavor.  The tests set the environment
// variables below (all named TN_TEST_*); the plug-in reads them at the start
// of each load (update/load_timings.h), the practice stand-in when it
// connects.  Unset, empty or not a positive decimal number, a knob leaves the
// product's own time in force.  docs/maintaining.md lists them for the
// maintainers; nothing documents them for installer authors.
//
// Every knob is named here and nowhere else.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace toolkit::test_knobs {

// The claim row's beat and staleness (update/table_claim.h).
inline constexpr const char* claim_refresh_ms = "TN_TEST_CLAIM_REFRESH_MS";
inline constexpr const char* claim_stale_ms = "TN_TEST_CLAIM_STALE_MS";
// The waits on rows or tables another session holds locked (update/load_timings.h);
// lock_timeout_ms is also the stand-in's busy timeout on the embedded database.
inline constexpr const char* lock_wait_ms = "TN_TEST_LOCK_WAIT_MS";
inline constexpr const char* lock_timeout_ms = "TN_TEST_LOCK_TIMEOUT_MS";
inline constexpr const char* lock_retry_ms = "TN_TEST_LOCK_RETRY_MS";
// A load's commit groups (update/load_timings.h): TN_TEST_GROUP_LINES=100
// commits every batch, as loads did before groups.
inline constexpr const char* group_lines = "TN_TEST_GROUP_LINES";
inline constexpr const char* group_ms = "TN_TEST_GROUP_MS";
// The stand-in's libpq timeouts for a PostgreSQL connection.
inline constexpr const char* connect_timeout_s = "TN_TEST_CONNECT_TIMEOUT_S";
inline constexpr const char* keepalive_idle_s = "TN_TEST_KEEPALIVE_IDLE_S";
inline constexpr const char* keepalive_interval_s = "TN_TEST_KEEPALIVE_INTERVAL_S";
inline constexpr const char* keepalive_count = "TN_TEST_KEEPALIVE_COUNT";
inline constexpr const char* tcp_user_timeout_ms = "TN_TEST_TCP_USER_TIMEOUT_MS";

// The knob's value when a test set it, else `product`.
inline std::uint32_t value(const char* knob, std::uint32_t product) {
    const char* text = std::getenv(knob);
    if (!text || !*text) return product;
    std::uint64_t number = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return product;
        number = number * 10 + static_cast<std::uint64_t>(*c - '0');
        if (number > UINT32_MAX) return product;
    }
    return number == 0 ? product : static_cast<std::uint32_t>(number);
}

}  // namespace toolkit::test_knobs
