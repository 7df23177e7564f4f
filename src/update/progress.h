// What a load shows on the panel: the byte total, the status lines with the
// time left, and the pause wait that keeps paused time out of the estimate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "db/binding.h"

namespace tn {

// The largest multiple of 128 not above the file's size.
std::uint32_t progress_total_for(std::uint64_t file_size);

// "12 min 34 sec al termine" and its kin, from seconds remaining.
std::string time_left_text(std::int64_t remaining);

// bytes_read: every line read, empty or not, plus 2 for its line break.
struct LoadCounters {
    std::uint32_t bytes_read = 0;
    std::int32_t lines_read = 0;  // the non-empty lines
};

// One load's progress, owned by its frame; the panel gets the status text and
// the bytes read of the total.
class LoadProgress {
public:
    explicit LoadProgress(std::uint32_t total) : total_(total) {}
    std::uint32_t total() const { return total_; }
    LoadCounters counters;

    void show(const std::string& text) const;
    // Just before the first data line: the clock starts, no line counted yet.
    void start_clock();
    // After every non-empty line, once its work is done: clamps bytes_read to
    // the total, shows "Processing <table> (<lines>) @ <time left>", and waits
    // while the load is paused, letting the window's messages run and calling
    // `wait` and `while_paused` (which keeps the load's claim fresh).  The
    // clock moves forward by the pause.
    void line_done(const std::string& table, const EventWait& wait,
                   const std::function<void()>& while_paused = {});

private:
    std::uint32_t total_;
    std::int64_t start_ms_ = 0;  // local wall-clock milliseconds
};

}  // namespace tn
