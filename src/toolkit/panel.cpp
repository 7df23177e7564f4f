// What the panel keeps and decides the same way on every desktop: its flags,
// when its status line and bar move, and the console's share of its reports.
#include "toolkit/installer.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace panel {

std::atomic<bool> paused{false};
std::atomic<bool> abort_requested{false};

bool text_due(std::uint32_t now, std::uint32_t& last_text_tick) {
    if (static_cast<std::uint32_t>(now - last_text_tick) <= text_interval_ms) return false;
    last_text_tick = now;
    return true;
}

std::optional<int> bar_position(std::uint32_t done, std::uint32_t total) {
    if (total == 0) return std::nullopt;
    const double position = static_cast<double>(done) / static_cast<double>(total) * bar_range;
    // A report beyond the total would overflow the conversion; the bar is full
    // there anyway.
    if (position >= bar_range) return bar_range;
    return static_cast<int>(position);
}

namespace {
void (*console_progress)(const std::string&, std::uint32_t, std::uint32_t) = nullptr;
}  // namespace

void set_console_progress(void (*progress)(const std::string& text, std::uint32_t done, std::uint32_t total)) {
    console_progress = progress;
}

void progress_update(const std::string& text, std::uint32_t done, std::uint32_t total) {
    if (console_progress) console_progress(text, done, total);
    desktop_progress_update(text, done, total);
}

}  // namespace panel

}  // namespace toolkit
