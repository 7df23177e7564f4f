// One load in a process of its own, for the tests that kill a load part-way
// as a power cut or the task manager would:
//
//   fault_load table TABLE FILE FORCE [KILL_AT [DELAY_US]]
//   fault_load synonyms SET_CODE FILE [KILL_AT [DELAY_US]]
//
// Runs exec_load_table or exec_load_sinonimi on the practice database that
// the stand-in reaches (TN_STANDIN_DIR, TN_DATA_CONNECTION, the working
// folder), and prints "result RESULT calls N" when the load ends.  With
// KILL_AT the process kills itself with SIGKILL just before the database
// call of that number, or DELAY_US microseconds after that call began (in the
// middle of the statement, as often as not).
//
// With TN_STOP_AT_STATUS set, the process stops itself with SIGSTOP (a laptop
// lid closed, a virtual machine paused) at the first status line that begins
// with that text once TN_STOP_AT_BYTES bytes of the file are read (0 when
// unset); SIGCONT lets it go on.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fault_points.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    const int fixed = kind == "table" ? 5 : 4;  // arguments before KILL_AT
    if ((kind != "table" && kind != "synonyms") || argc < fixed || argc > fixed + 2) {
        std::fprintf(stderr, "usage: fault_load table TABLE FILE FORCE [KILL_AT [DELAY_US]]\n"
                             "       fault_load synonyms SET_CODE FILE [KILL_AT [DELAY_US]]\n");
        return 2;
    }
    if (!practice::install_fault_points()) {
        std::fprintf(stderr, "fault_load: no stand-in library in TN_STANDIN_DIR\n");
        return 2;
    }
    const long long kill_at = argc > fixed ? std::atoll(argv[fixed]) : 0;
    const long long delay_us = argc > fixed + 1 ? std::atoll(argv[fixed + 1]) : 0;
    practice::at_fault_point(kill_at, [delay_us] {
        if (delay_us <= 0) raise(SIGKILL);
        std::thread([delay_us] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            raise(SIGKILL);
        }).detach();
    });
    if (const char* status = std::getenv("TN_STOP_AT_STATUS"); status && *status) {
        const std::string prefix = status;
        const char* bytes = std::getenv("TN_STOP_AT_BYTES");
        const unsigned long long at_bytes = bytes ? std::strtoull(bytes, nullptr, 10) : 0;
        toolkit::headless::progress_hook() = [prefix, at_bytes, stopped = false](const std::string& text,
                                                                                 std::uint32_t done) mutable {
            if (stopped || text.rfind(prefix, 0) != 0 || done < at_bytes) return;
            stopped = true;
            raise(SIGSTOP);
        };
    }
    const auto left = kind == "table"
                          ? practice::call_export(exec_load_table, {argv[2], argv[3], argv[4]})
                          : practice::call_export(exec_load_sinonimi, {argv[2], argv[3], "0"});
    std::printf("result %s calls %lld\n", left.size() == 1 ? left[0].c_str() : "?",
                static_cast<long long>(practice::fault_point_calls()));
    std::fflush(stdout);
    // Nothing of the process is needed any more: no destructors run that
    // might touch what the kill would have left.
    _exit(0);
}
