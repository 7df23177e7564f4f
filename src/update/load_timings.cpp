#include "update/load_timings.h"

#include <cstdlib>

namespace tn {

namespace {

void override_from(const char* name, std::uint32_t& value) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (*end == '\0' && number <= 0xFFFFFFFFul) value = static_cast<std::uint32_t>(number);
}

}  // namespace

LoadTimings read_load_timings() {
    LoadTimings timings;
    override_from("TN_TEST_LOCK_WAIT_MS", timings.lock_wait_limit_ms);
    override_from("TN_TEST_LOCK_TIMEOUT_MS", timings.statement_lock_timeout_ms);
    override_from("TN_TEST_LOCK_RETRY_MS", timings.lock_retry_ms);
    return timings;
}

}  // namespace tn
