// Two workstations load the same table at once: two loader processes on one
// practice database, the second started at an offset picked by a seeded
// generator.  Neither hangs, neither answers "success" for work it did not do,
// the table and its registry row end as one serial order of the two loads
// leaves them, and no claim is left behind.  A holder killed while the other
// load waits lets it through, the result is one whole load's, and nothing
// that the killed load left in the database lasts.
//
// The seed is printed; TN_FAULT_SEED=N runs the same offsets again, and
// TN_FAULT_ROUNDS sets the rounds of each case (default 3).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"

namespace {

using practice::DbKind;
using practice::LoadOutcome;
using practice::PracticeTest;
using practice::Rows;
using Texts = std::vector<std::string>;

constexpr int rows_in_file = 3000;

// comu_diz in version 2 (stamped 2014) or 3 (stamped 2015); version 3 holds
// 200 places more, so that after it version 2 drops 6 % of the rows: each
// file has its companion digest, as the update server publishes it, which lets
// a load delete more rows than a file without one may.
std::string write_version(int version) {
    std::string bytes;
    const int rows = version == 3 ? rows_in_file + 200 : rows_in_file;
    for (int i = 0; i < rows; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "C%05d", i);
        bytes += std::string(key) + ",'Comune " + std::to_string(i) + " v" + std::to_string(version) + "','RM','00100',S,'" +
                 (version == 3 ? "2015" : "2014") + "-01-01 00:00:00.000000'\r\n";
    }
    return practice::write_published("comu_diz_v" + std::to_string(version) + ".txt", bytes);
}

// A load in a process of its own (fault_load), started now.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

// With `stop_at_status`, the load stops itself (SIGSTOP) at the first status
// line that begins with it once `stop_at_bytes` of the file are read.
Child start_load(const std::string& file, long long kill_at = 0, const std::string& stop_at_status = "",
                 std::uint64_t stop_at_bytes = 0) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (!stop_at_status.empty()) {
            setenv("TN_STOP_AT_STATUS", stop_at_status.c_str(), 1);
            setenv("TN_STOP_AT_BYTES", std::to_string(stop_at_bytes).c_str(), 1);
        }
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        const std::string at = std::to_string(kill_at);
        if (kill_at > 0)
            execl(TN_FAULT_LOAD, TN_FAULT_LOAD, "table", "comu_diz", file.c_str(), "0", at.c_str(),
                  static_cast<char*>(nullptr));
        else
            execl(TN_FAULT_LOAD, TN_FAULT_LOAD, "table", "comu_diz", file.c_str(), "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    return {pid, pipe_ends[0]};
}

// "success", "abort", "error", or "killed"; with `calls`, the database calls
// that the load made.
std::string finish_load(const Child& child, long long* calls_made = nullptr) {
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFSIGNALED(status)) return "killed";
    char result[32] = {};
    long long calls = 0;
    if (std::sscanf(said.c_str(), "result %31s calls %lld", result, &calls) != 2) return "no result: " + said;
    if (calls_made) *calls_made = calls;
    return result;
}

class ConcurrentLoads : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        seed = practice::fault_seed();
        std::cout << "[ seed     ] " << seed << " (TN_FAULT_SEED=" << seed << " runs these offsets again)"
                  << std::endl;
        generator.seed(seed);
        v2 = write_version(2);
        v3 = write_version(3);
    }

    void restore_start() {
        db.exec("DELETE FROM comu_diz");
        db.exec("DELETE FROM tables");
        db.exec("DELETE FROM temp_cartella");
    }

    LoadOutcome outcome() { return practice::load_outcome(db, "comu_diz", "comu_cod"); }

    LoadOutcome serial(const std::string& first, const std::string& second) {
        restore_start();
        EXPECT_EQ(finish_load(start_load(first)), "success");
        EXPECT_EQ(finish_load(start_load(second)), "success");
        return outcome();
    }

    // No claim row of any load, no advisory lock, no key snapshot left.
    void expect_nothing_left() {
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM tables WHERE tableid='RUPDLCK'"), "0");
        if (db.kind() == DbKind::postgresql) {
            EXPECT_EQ(db.value("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'"), "0");
        }
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM temp_cartella"), "0");
    }

    std::uint64_t seed = 0;
    std::mt19937_64 generator;
    std::string v2, v3;
};

TEST_F(ConcurrentLoads, TwoLoadsOfOneTableEndAsOneSerialOrder) {
    struct Case {
        const char* name;
        const std::string& first;
        const std::string& second;
    } cases[] = {{"same file", v3, v3}, {"older, then newer", v2, v3}, {"newer, then older", v3, v2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadOutcome one_order = serial(c.first, c.second);
        const LoadOutcome other_order = serial(c.second, c.first);
        for (int round = 0; round < practice::fault_rounds(3); ++round) {
            // The second start from the same instant to well into the first
            // load's preparation.
            const int offset_ms = static_cast<int>(generator() % 400);
            SCOPED_TRACE("second load started " + std::to_string(offset_ms) + " ms after the first");
            restore_start();
            const Child first = start_load(c.first);
            std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
            const Child second = start_load(c.second);
            EXPECT_EQ(finish_load(first), "success");
            EXPECT_EQ(finish_load(second), "success");
            const LoadOutcome both = outcome();
            EXPECT_TRUE(both == one_order || both == other_order) << "not the result of either serial order";
            // Newer, then older: the newer content stays for every key both
            // files hold.
            if (&c.first == &v3 && &c.second == &v2) {
                EXPECT_EQ(db.value("SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE '% v2'"), "0");
            }
            expect_nothing_left();
        }
    }
}

TEST_F(ConcurrentLoads, AHolderKilledWhileTheOtherWaitsLetsItThrough) {
    // A commit per batch: the kill moments fall among the many calls of the
    // holder's line loop.
    const practice::ScopedEnv one_batch_groups("TN_TEST_GROUP_LINES", std::string("100"));
    restore_start();
    long long calls = 0;
    EXPECT_EQ(finish_load(start_load(v3), &calls), "success");
    ASSERT_GT(calls, 100);
    const LoadOutcome whole = outcome();
    for (int round = 0; round < std::max(1, practice::fault_rounds(3) - 1); ++round) {
        // Killed in its line loop: its preparation and first batches are done.
        const long long kill_at =
            calls / 5 + static_cast<long long>(generator() % static_cast<unsigned long long>(calls * 3 / 5));
        SCOPED_TRACE("holder killed at call " + std::to_string(kill_at));
        restore_start();
        // The snapshot of a load of another table that is still running.
        for (const char* code : {"A1", "A2", "A3"})
            db.exec(std::string("INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) VALUES "
                                "('ALTRA-POSTAZIONE','0','") + code + "','1')");
        const Child holder = start_load(v3, kill_at);
        // The waiter starts once the holder holds the claim (its row is
        // there on every kind): a holder slow to start would otherwise let
        // the waiter in first and be killed holding the claim itself.
        const auto claimed_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (db.value("SELECT COUNT(*) FROM tables WHERE tableid='RUPDLCK'") != "1" &&
               std::chrono::steady_clock::now() < claimed_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const Child waiter = start_load(v3);
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(finish_load(holder), "killed");
        EXPECT_EQ(finish_load(waiter), "success");
        std::cout << "[ killed   ] the waiting load ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun)
                         .count()
                  << " ms after it started" << std::endl;
        EXPECT_TRUE(outcome() == whole) << "the load after the killed one did not converge";
        // The killed load's key snapshot went with the next load of the
        // table; the running load's stays.
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM temp_cartella WHERE istanza = 'ALTRA-POSTAZIONE'"), "3");
        db.exec("DELETE FROM temp_cartella WHERE istanza = 'ALTRA-POSTAZIONE'");
        expect_nothing_left();
    }
}

}  // namespace

namespace {

// A load frozen in the middle of its file (a laptop lid closed, a virtual
// machine paused) while a load of the newer file waits.  Where the claim is
// a row, the waiting load takes it over once it has gone stale, loads and
// ends; the frozen load, woken, finds its claim gone before its next write
// and ends with "error", writing nothing more: no batch with its older text,
// no deletion of the rows the newer load wrote.  Where the claim is the
// server's advisory lock, the frozen load still holds it and the other one
// waits.  Either way the table ends as the two loads one after the other
// leave it, and a rerun of the newer file changes nothing.
TEST_F(ConcurrentLoads, ALoadFrozenMidFileWritesNothingAfterItsClaimWasTakenOver) {
    const LoadOutcome older_then_newer = serial(v2, v3);
    restore_start();
    const auto file_size = std::filesystem::file_size(v2);
    const Child frozen = start_load(v2, 0, "Processing comu_diz", file_size * 2 / 3);
    int status = 0;
    ASSERT_EQ(waitpid(frozen.pid, &status, WUNTRACED), frozen.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the load ended before the chosen moment";
    const Child newer = start_load(v3);
    std::string newer_result;
    if (db.kind() == DbKind::sqlite) {
        // The claim row goes stale while the load is stopped: the newer load
        // takes it over and ends before the frozen one wakes.
        newer_result = finish_load(newer);
        kill(frozen.pid, SIGCONT);
        EXPECT_EQ(finish_load(frozen), "error");
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kill(frozen.pid, SIGCONT);
        EXPECT_EQ(finish_load(frozen), "success");
        newer_result = finish_load(newer);
    }
    EXPECT_EQ(newer_result, "success");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE '% v2'"), "0") << "older text written";
    EXPECT_TRUE(outcome() == older_then_newer) << "not the result of the two loads one after the other";
    EXPECT_EQ(finish_load(start_load(v3)), "success");
    EXPECT_TRUE(outcome() == older_then_newer) << "the rerun did not converge";
    expect_nothing_left();
}

}  // namespace
