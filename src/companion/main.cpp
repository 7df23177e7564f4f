// tn_sql_exec's entry: the console's lines, the load's progress, and Ctrl-C
// as the panel's "Abbandona".
#include <cstdint>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "toolkit/toolkit.h"

namespace {

// Results on the standard output; messages and progress on the error
// stream, so that a script can read the one without the other.  On a
// terminal the progress is one line drawn over itself (a bar, the status
// text with the load's own estimate of the time left); elsewhere a plain
// line every few seconds.
class StandardStreams final : public tn::companion::Console {
public:
    StandardStreams() : terminal_(toolkit::console_is_terminal(toolkit::ConsoleStream::error)) {}
    ~StandardStreams() { end_bar(); }

    void out(const std::string& line) override {
        end_bar();
        toolkit::console_write(toolkit::ConsoleStream::output, line + "\n");
    }
    void err(const std::string& line) override {
        end_bar();
        toolkit::console_write(toolkit::ConsoleStream::error, line + "\n");
    }

    void progress(const std::string& text, std::uint32_t done, std::uint32_t total) {
        const std::int64_t now = toolkit::steady_ms();
        // A load reports after every line: the terminal's line is drawn
        // again ten times a second, a plain line written every 5 seconds.
        const std::int64_t interval = terminal_ ? 100 : 5000;
        if (shown_once_ && now - last_ms_ < interval) return;
        shown_once_ = true;
        last_ms_ = now;
        const int percent = total == 0 ? 0 : static_cast<int>(static_cast<double>(done) * 100.0 / total);
        if (!terminal_) {
            toolkit::console_write(toolkit::ConsoleStream::error, std::to_string(percent) + "% " + text + "\n");
            return;
        }
        constexpr int width = 30;
        const int filled = percent * width / 100;
        std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(width - filled), '.') + "] " +
                          std::to_string(percent) + "% " + text;
        // Blanks over what a longer line before left: no terminal escapes,
        // which not every Windows console reads.
        const std::size_t length = bar.size();
        if (length < bar_length_) bar.append(bar_length_ - length, ' ');
        bar_length_ = length;
        toolkit::console_write(toolkit::ConsoleStream::error, "\r" + bar);
        bar_shown_ = true;
    }

private:
    void end_bar() {
        if (!bar_shown_) return;
        toolkit::console_write(toolkit::ConsoleStream::error, "\r" + std::string(bar_length_, ' ') + "\r");
        bar_shown_ = false;
        bar_length_ = 0;
    }

    const bool terminal_;
    bool bar_shown_ = false;
    std::size_t bar_length_ = 0;  // of the bar's line as drawn last
    bool shown_once_ = false;
    std::int64_t last_ms_ = 0;
};

StandardStreams console;

// Ctrl-C abandons the load as "Abbandona" does: the load ends at its next
// line with "abort", its registry row under way, and the rerun takes it up.
void abandon() { toolkit::panel::abort_requested = true; }

}  // namespace

int main(int argc, char** argv) {
    toolkit::set_console([](const std::string& line) { console.err(line); });
    toolkit::panel::set_console_progress(
        [](const std::string& text, std::uint32_t done, std::uint32_t total) { console.progress(text, done, total); });
    toolkit::on_console_interrupt(abandon);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return tn::companion::run(arguments, console);
}
