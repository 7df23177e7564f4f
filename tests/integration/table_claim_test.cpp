// The claim of a load on its data table, on both database kinds, through the
// stand-in's data connection: one load of a data table at a time, loads of
// different tables side by side, a claim that ends with its load or with its
// holder, a wait that ends (taken, abandoned, or after its limit), and loads
// that start in the same instant.
//
// The race test starts its claimants at offsets picked by a seeded generator;
// it prints the seed, and TN_FAULT_SEED=N runs the same offsets again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/binding.h"
#include "practice_db.h"
#include "toolkit/failure.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"
#include "update/registry.h"
#include "update/table_claim.h"

namespace {

using practice::DbKind;
using practice::PracticeTest;
using tn::ClaimTimes;
using tn::ClaimWait;
using tn::TableClaim;

// One load's hold on the practice's libraries and its connection, with its
// instance id, as a load has them.
struct Load {
    Load() : session(tn::DataSession::ForLoad{}, "no connection") {
        if (!session) throw std::runtime_error("no data connection");
        kind = tn::database_kind(session.connection());
        instance = session.guid();
    }
    TableClaim claim(const std::string& table, ClaimTimes times = {}) {
        return TableClaim(session.connection(), kind, tn::load_target_for(table).data_table, instance, times);
    }
    tn::DataSession session;
    std::string kind;
    std::string instance;
};

class Claim : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        toolkit::headless::reset();
    }
    void TearDown() override {
        toolkit::headless::on_process_messages() = nullptr;
        toolkit::headless::progress_hook() = nullptr;
        toolkit::panel::abort_requested = false;
    }

    // Claims still standing, of any load: claim rows, or advisory locks.
    std::string claims_left() {
        if (db.kind() == DbKind::postgresql)
            return *db.value("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'");
        return *db.value("SELECT COUNT(*) FROM tables WHERE tableid = 'RUPDLCK'");
    }
};

// The status line of a wait, where no test looks at it.
void show(const std::string&) {}

// Short times, so that a test of staleness or of the wait's limit is quick.
ClaimTimes quick(std::uint32_t stale_ms, std::uint32_t wait_limit_ms = 30000) {
    ClaimTimes times;
    times.poll_ms = 50;
    times.refresh_ms = 50;
    times.stale_ms = stale_ms;
    times.wait_limit_ms = wait_limit_ms;
    return times;
}

TEST_F(Claim, OneLoadOfADataTableAtATimeAndDifferentTablesSideBySide) {
    struct Case {
        const char* first;
        const char* second;
        bool shared;  // the two names have one data table
    } cases[] = {
        {"comu_diz", "comu_diz", true},
        {"acc_catalogo", "acc_ric_pre", true},  // both load tab_acc
        {"acc_catalogo", "tab_acc", true},      // the synonym load claims tab_acc
        {"comu_diz", "tab_vac", false},
        {"acc_catalogo", "comu_diz", false},
    };
    Load a, b;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        TableClaim first = a.claim(c.first);
        TableClaim second = b.claim(c.second);
        ASSERT_TRUE(first.try_take());
        EXPECT_EQ(second.try_take(), !c.shared);
        first.release();
        EXPECT_TRUE(second.try_take());
        EXPECT_TRUE(second.held());
        EXPECT_EQ(second.left_behind(), "") << "the first load released its claim itself";
        second.release();
        EXPECT_EQ(claims_left(), "0");
    }
}

TEST_F(Claim, AClaimEndsWithItsObjectOnEveryPath) {
    Load a, b;
    {
        TableClaim first = a.claim("comu_diz");
        ASSERT_TRUE(first.try_take());
        EXPECT_NE(claims_left(), "0");
    }
    EXPECT_EQ(claims_left(), "0");
    TableClaim second = b.claim("comu_diz");
    EXPECT_TRUE(second.try_take());
}

TEST_F(Claim, AHolderThatIsGoneBlocksTheNextLoadOnlyBriefly) {
    Load waiter;
    if (db.kind() == DbKind::postgresql) {
        // The server ends the lock with the holder's session.
        auto holder = std::make_unique<Load>();
        TableClaim* abandoned = new TableClaim(holder->session.connection(), holder->kind, "comu_diz",
                                               holder->instance);
        ASSERT_TRUE(abandoned->try_take());
        const std::string gone = holder->instance;
        TableClaim claim = waiter.claim("comu_diz", quick(60000));
        EXPECT_FALSE(claim.try_take());
        holder.reset();  // the connection ends without a release, as when the process is killed
        EXPECT_EQ(tn::wait_for_claim(claim, waiter.session.wait(), show), ClaimWait::taken);
        EXPECT_EQ(claims_left(), "1");
        // Its claim row, written under the lock, names it to the next holder.
        EXPECT_EQ(claim.left_behind(), gone);
        EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tableid='RUPDLCK' AND tabella='lock_comu_diz'"),
                  waiter.instance);
        // The claim of a holder that is gone is never touched again.
        std::allocator<TableClaim>().deallocate(abandoned, 1);
    } else {
        // A claim row whose beat stands still: its load was killed.
        db.exec("INSERT INTO tables(tableid,tabella,chiave1,chiave2,descrizione) VALUES "
                "('RUPDLCK','lock_comu_diz','{a load that was killed}','7','Update comu_diz in corso')");
        TableClaim claim = waiter.claim("comu_diz", quick(300));
        EXPECT_FALSE(claim.try_take());
        EXPECT_EQ(tn::wait_for_claim(claim, waiter.session.wait(), show), ClaimWait::taken);
        EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tableid='RUPDLCK' AND tabella='lock_comu_diz'"),
                  waiter.instance);
        EXPECT_EQ(claim.left_behind(), "{a load that was killed}");
        EXPECT_EQ(claims_left(), "1");
    }
    EXPECT_EQ(claims_left(), "0");
}

TEST_F(Claim, AHolderWhoseRowStoodStillStopsAndLeavesTheNewHoldersRow) {
    if (db.kind() == DbKind::postgresql) GTEST_SKIP() << "an advisory lock needs no beat";
    Load a, b;
    TableClaim slow = a.claim("tab_vac", quick(300));
    ASSERT_TRUE(slow.try_take());
    // The holder stands still (no keep_fresh) while another load waits.
    TableClaim next = b.claim("tab_vac", quick(300));
    EXPECT_EQ(tn::wait_for_claim(next, b.session.wait(), show), ClaimWait::taken);
    EXPECT_THROW(slow.keep_fresh(true), toolkit::Failure);
    EXPECT_FALSE(slow.held());
    slow.release();
    EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tableid='RUPDLCK' AND tabella='lock_tab_vac'"), b.instance);
    // A holder that keeps its beat moving is never taken over.
    next.keep_fresh(true);
    TableClaim third = a.claim("tab_vac", quick(300));
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(third.try_take());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        next.keep_fresh();
    }
}

TEST_F(Claim, AWaitShowsWhoIsUpdatingAndEndsWhenAbandonedOrAfterItsLimit) {
    Load a, b;
    TableClaim holder = a.claim("acc_catalogo");
    ASSERT_TRUE(holder.try_take());
    std::vector<std::string> texts;
    const auto shown = [&](const std::string& text) { texts.push_back(text); };

    {
        TableClaim claim = b.claim("acc_ric_pre", quick(60000, 800));
        EXPECT_EQ(tn::wait_for_claim(claim, b.session.wait(), shown), ClaimWait::timed_out);
        EXPECT_FALSE(claim.held());
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "Un'altra postazione sta aggiornando tab_acc: attendo che finisca");
    }
    {
        int looks = 0;
        toolkit::headless::on_process_messages() = [&] {
            if (++looks == 3) toolkit::panel::abort_requested = true;
        };
        TableClaim claim = b.claim("acc_ric_pre", quick(60000));
        EXPECT_EQ(tn::wait_for_claim(claim, b.session.wait(), show), ClaimWait::abandoned);
        EXPECT_FALSE(claim.held());
    }
    EXPECT_EQ(tn::claim_timed_out_text("tab_acc", tn::claim_wait_limit_ms),
              "Un'altra postazione sta aggiornando tab_acc da oltre 5 minuti.\r\n\r\nLa tabella tab_acc non e' stata "
              "aggiornata: ripetere l'aggiornamento quando l'altra postazione ha finito.");
    EXPECT_EQ(claims_left(), "1");  // the holder's, untouched by the waits
}

// ---- claimants that start in the same instant -------------------------------------

std::uint64_t seed_from_environment() {
    if (const char* named = std::getenv("TN_FAULT_SEED"); named && *named) return std::strtoull(named, nullptr, 10);
    return std::random_device{}();
}

// Each claimant (claim_child), in a process of its own, waits for the claim,
// then adds 1 to a counter by reading it, pausing and writing it back, and
// releases: without one holder at a time, increments are lost.
TEST_F(Claim, ClaimantsStartedTogetherHoldOneAtATime) {
    db.exec("INSERT INTO tables(tableid,tabella,chiave2) VALUES ('RUPDTST','race','0')");
    const std::uint64_t seed = seed_from_environment();
    std::cout << "[ seed     ] " << seed << " (TN_FAULT_SEED=" << seed << " runs these offsets again)" << std::endl;
    std::mt19937_64 generator(seed);
    constexpr int claimants = 6;
    const auto start = std::chrono::duration_cast<std::chrono::microseconds>(
                           (std::chrono::steady_clock::now() + std::chrono::milliseconds(500)).time_since_epoch())
                           .count();
    std::vector<pid_t> children;
    for (int i = 0; i < claimants; ++i) {
        // Half of them in the very same microsecond, the others spread over
        // 40 ms: the first look, the insert and the read-back interleave.
        const long long at = start + (i % 2 ? 0 : static_cast<long long>(generator() % 40000));
        const std::string table = i % 3 == 0 ? "acc_catalogo" : "acc_ric_pre";
        const std::string at_text = std::to_string(at);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(TN_CLAIM_CHILD, TN_CLAIM_CHILD, table.c_str(), at_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "claimant status " << status;
    }
    EXPECT_EQ(db.value("SELECT chiave2 FROM tables WHERE tableid='RUPDTST' AND tabella='race'"),
              std::to_string(claimants));
    EXPECT_EQ(claims_left(), "0");
}

}  // namespace
