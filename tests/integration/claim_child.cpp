// One claimant of the race test of table_claim_test.cpp, in a process of its
// own:
//
//   claim_child TABLE START_US
//
// Sleeps until START_US (microseconds on the steady clock), waits for the
// claim on TABLE's data table, then adds 1 to the counter in the registry row
// ('RUPDTST', 'race') by reading it, pausing 60 ms and writing it back, and
// releases.  Exit code 0 when all that went through; 2 when the wait did not
// end with the claim; 3 when the database refused the update; 4 on a failure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "db/binding.h"
#include "update/registry.h"
#include "update/table_claim.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: claim_child TABLE START_US\n");
        return 2;
    }
    const std::chrono::steady_clock::time_point start{std::chrono::microseconds(std::atoll(argv[2]))};
    std::this_thread::sleep_until(start);
    try {
        tn::DataSession session(tn::DataSession::ForLoad{}, "no connection");
        if (!session) return 4;
        tn::Connection& c = session.connection();
        tn::ClaimTimes times;
        times.poll_ms = 50;
        times.wait_limit_ms = 60000;
        tn::TableClaim claim(c, tn::database_kind(c), tn::load_target_for(argv[1]).data_table, session.guid(), times);
        if (tn::wait_for_claim(claim, session.wait(), [](const std::string&) {}) != tn::ClaimWait::taken) return 2;
        const std::string before = c.into("SELECT chiave2 FROM tables WHERE tableid='RUPDTST' AND tabella='race'");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        c.exec("UPDATE tables SET chiave2='" + std::to_string(std::atoi(before.c_str()) + 1) +
               "' WHERE tableid='RUPDTST' AND tabella='race'");
        c.exec("commit");
        const bool written = c.last_error().empty();
        claim.release();
        return written ? 0 : 3;
    } catch (...) {
        return 4;
    }
}
