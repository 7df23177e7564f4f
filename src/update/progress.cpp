#include "update/progress.h"

#include "toolkit/toolkit.h"
#include "update/data_line.h"

namespace tn {

std::uint32_t progress_total_for(std::uint64_t file_size) {
    // The counters are 32-bit: a file beyond 4 GB keeps the largest total
    // they can reach rather than a total wrapped to a few bytes.
    constexpr std::uint64_t largest = 0xFFFFFF80u;
    const std::uint64_t total = file_size / 128 * 128;
    return static_cast<std::uint32_t>(total > largest ? largest : total);
}

std::string time_left_text(std::int64_t remaining) {
    if (remaining < 60) return decimal(remaining) + " secondi al termine";
    if (remaining < 3600) return decimal(remaining / 60) + " min " + decimal(remaining % 60, 2) + " sec al termine";
    return decimal(remaining / 3600) + " ore " + decimal(remaining % 3600 / 60, 2) + " min al termine";
}

void LoadProgress::show(const std::string& text) const {
    toolkit::panel::progress_update(text, counters.bytes_read, total_);
}

void LoadProgress::start_clock() {
    start_ms_ = toolkit::local_time_ms();
    counters.lines_read = 0;
}

void LoadProgress::line_done(const std::string& table, const EventWait& wait,
                             const std::function<void()>& while_paused) {
    // Whole seconds either way: a clock set back during a load must not make
    // the estimate negative.
    const std::int64_t since_start = toolkit::local_time_ms() - start_ms_;
    const std::int64_t elapsed = (since_start < 0 ? -since_start : since_start) / 1000;
    std::uint32_t& bytes_read = counters.bytes_read;
    if (bytes_read > total_) bytes_read = total_;

    std::int64_t remaining = 0;
    if (bytes_read > 0) {
        const double estimated = static_cast<double>(total_) / static_cast<double>(bytes_read) *
                                 static_cast<double>(elapsed);
        // Far beyond any real load, but the conversion must stay defined.
        remaining = estimated >= 9.0e18 ? std::int64_t{9000000000000000000} - elapsed
                                        : static_cast<std::int64_t>(estimated) - elapsed;
    }

    show("Processing " + table + " (" + std::to_string(counters.lines_read) + ") @ " + time_left_text(remaining));

    const std::int64_t pause_start = toolkit::local_time_ms();
    while (toolkit::panel::paused) {
        toolkit::process_messages();
        if (while_paused) while_paused();
        if (wait) wait("LoadTable", 500);
    }
    start_ms_ += toolkit::local_time_ms() - pause_start;
}

}  // namespace tn
