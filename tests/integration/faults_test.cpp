// Faults in the middle of a load, on both database kinds: the process killed,
// the load abandoned, the database server stopped.  Whatever the moment, the
// load never reports a success it did not have, removes nothing of what it
// did not read, and a rerun leaves the table and its registry row exactly as
// one uninterrupted load does.
//
// The moments are database calls picked by a seeded generator; each test
// prints its seed, and TN_FAULT_SEED=N runs the same moments again.
// TN_FAULT_ROUNDS sets how many moments each load gets (default 4).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"

namespace {

using practice::call_export;
using practice::DbKind;
using practice::LoadOutcome;
using practice::Rows;
using toolkit::headless::DialogKind;
using Texts = std::vector<std::string>;

// ---- the practice before the update, and the update's files ------------------

constexpr int catalogue_rows = 300;  // R0000..R0299 before the update
const std::string base = "2010-01-01 00:00:00.000000";

std::string code(const char* prefix, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%04d", prefix, i);
    return text;
}

// The 27 values of a tab_acc row, as SQL literals.
std::string catalogue_values(const std::string& rowid, const std::string& descr, const std::string& status,
                             const std::string& orig, const std::string& stamp, const std::string& short_name) {
    return "'" + rowid + "','C" + rowid + "','" + descr + "','G1','S','LAB',NULL,12.50,'" + status + "','" + orig +
           "',12.50,'LAB','S','LAB','90.62.2',NULL,0,120,15,NULL,NULL,'RG1','AMB','S',1,'" + stamp + "','" +
           short_name + "'";
}

// Every fifth row carries the practice's own description and short name,
// which the update keeps; synonym rows of an earlier load of the set and a
// complete row of an earlier load are there for the synonym load to replace.
void seed_practice(practice::PracticeDb& db) {
    std::string insert = "INSERT INTO tab_acc VALUES ";
    for (int i = 0; i < catalogue_rows; ++i) {
        const std::string r = code("R", i);
        const bool own = i % 5 == 0;
        insert += (i ? ",(" : "(") +
                  catalogue_values(r, own ? "Mia descrizione " + r : "Esame " + r, own ? "A" : "O", "Esame " + r,
                                   "2010-01-01 00:00:00", own ? "MIO" : "E" + r) +
                  ")";
    }
    insert += ",(" + catalogue_values("TNS17_R0001", "Sinonimo vecchio", "O", "Esame R0001", "2009-01-01 00:00:00", "(*)") + ")";
    insert += ",(" + catalogue_values("Q001", "   vecchio", "O", "   vecchio", "2009-01-01 00:00:00", "(*)") + ")";
    db.exec(insert);
}

// The newer catalogue: rows 0-39 with an older stamp (not applied, kept),
// 40-249 changed, 250-299 gone from the file (deleted at the end), 300-599
// new; an empty line among them.
Texts catalogue_file() {
    Texts lines;
    for (int i = 0; i < 600; ++i) {
        if (i >= 250 && i < 300) continue;
        const std::string r = code("R", i);
        const std::string stamp = i < 40 ? "2009-06-01 00:00:00.000000" : "2013-01-01 00:00:00.000000";
        lines.push_back(r + ",'C" + r + "','Esame " + r + " rivisto','G1',S,'LAB',,14.00,O,'Esame " + r +
                        " rivisto',14.00,'LAB',S,'LAB','90.62.2',,0,120,15,(NULL),,'RG1','AMB',S,1,'" + stamp +
                        "','E" + r + "'");
        if (i == 100) lines.push_back("");
    }
    return lines;
}

// Synonyms of rows that exist (copied), of rows that do not (passed over),
// and complete new rows.
Texts synonym_file() {
    Texts lines;
    for (int i = 0; i < 400; ++i)
        lines.push_back(std::to_string(i % 9) + ",'" + code("R", i) + "','Sinonimo " + std::to_string(i) + "',x");
    for (int i = 0; i < 20; ++i) {
        char rowid[8];
        std::snprintf(rowid, sizeof rowid, "Q%03d", i);
        // The row's 27 values as a data line gives them: empty for NULL.
        lines.push_back("1,'" + std::string(rowid) + "','Nuovo " + rowid + "',x," + rowid + ",'C" + rowid +
                        "','x','G1',S,'LAB',,12.50,O,'x',12.50,'LAB',S,'LAB','90.62.2',,0,120,15,(NULL),,'RG1','AMB',"
                        "S,1,'2013-01-01 00:00:00.000000','x'");
    }
    return lines;
}

// With its companion digest, as the update server publishes it: the
// catalogue drops a sixth of its rows, more than a file without one may
// delete.
std::string write_lines(const std::string& name, const Texts& lines) {
    return practice::write_published(name, practice::crlf_bytes(lines));
}

// ---- a load in a process of its own -------------------------------------------

struct ChildRun {
    bool killed = false;  // ended by SIGKILL
    std::string result;   // what the export pushed, when it ended
    std::int64_t calls = 0;
};

ChildRun run_child(const Texts& arguments) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TN_FAULT_LOAD));
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TN_FAULT_LOAD, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRun run;
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    char result[32] = {};
    long long calls = 0;
    if (std::sscanf(said.c_str(), "result %31s calls %lld", result, &calls) == 2) {
        run.result = result;
        run.calls = calls;
    } else if (!run.killed) {
        ADD_FAILURE() << "fault_load ended without a result (status " << status << "): " << said;
    }
    return run;
}

// ---- the fixture --------------------------------------------------------------

struct Load {
    const char* name;
    Texts child_arguments;  // fault_load's, the file last but the flags
    practice::Export function;
    Texts parameters;
    const char* table;  // the data table, as the status lines name it
};

class FaultedLoad : public practice::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        ASSERT_TRUE(practice::install_fault_points());
        seed_practice(db);
        const std::string catalogue = write_lines("catalogo.txt", catalogue_file());
        const std::string synonyms = write_lines("sinonimi.txt", synonym_file());
        loads = {
            {"table load", {"table", "acc_catalogo", catalogue, "0"}, exec_load_table, {"acc_catalogo", catalogue, "0"},
             "tab_acc"},
            {"synonym load", {"synonyms", "S1", synonyms}, exec_load_sinonimi, {"S1", synonyms, "0"}, "tab_acc"},
        };
        seed = practice::fault_seed();
        std::cout << "[ seed     ] " << seed << " (TN_FAULT_SEED=" << seed << " runs these moments again)"
                  << std::endl;
        generator.seed(seed);
    }
    void TearDown() override {
        LoadTest::TearDown();
        toolkit::panel::abort_requested = false;
        toolkit::panel::paused = false;
        // The companions go with the test: a later test's file of the same
        // name is not theirs.
        for (const char* name : {"catalogo.txt.sha256", "sinonimi.txt.sha256"})
            std::filesystem::remove(practice::working_path(name));
    }

    // Back to the practice before the update.
    void restore_start() {
        db.exec("DELETE FROM tab_acc");
        db.exec("DELETE FROM tables");
        db.exec("DELETE FROM temp_cartella");
        seed_practice(db);
    }

    LoadOutcome outcome() { return practice::load_outcome(db, "tab_acc", "rowid"); }

    // The catalogue rows of the practice before the update whose lines a
    // load has not read yet are all still there.
    void expect_catalogue_rows_kept() {
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM tab_acc WHERE rowid LIKE 'R%' AND rowid < 'R0300'"),
                  std::to_string(catalogue_rows));
    }

    std::string run_in_process(const Load& load) {
        const auto left = call_export(load.function, load.parameters);
        return left.size() == 1 ? left[0] : "pushed " + std::to_string(left.size()) + " results";
    }

    std::int64_t pick(std::int64_t first, std::int64_t last) {
        return std::uniform_int_distribution<std::int64_t>(first, last)(generator);
    }

    std::vector<Load> loads;
    std::uint64_t seed = 0;
    std::mt19937_64 generator;
};

// ---- the process killed ---------------------------------------------------------

TEST_F(FaultedLoad, KilledAtAnyMomentTheRerunConverges) {
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        restore_start();
        const ChildRun whole = run_child(load.child_arguments);
        ASSERT_EQ(whole.result, "success");
        const LoadOutcome expected = outcome();

        for (int round = 0; round < practice::fault_rounds(4); ++round) {
            // Just before a call, or while it runs: a batch, a commit, the
            // closing steps, the connection's end.
            const std::int64_t at = pick(1, whole.calls);
            const std::int64_t delay_us = pick(0, 1) ? pick(1, 20000) : 0;
            SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(whole.calls) + ", " +
                         std::to_string(delay_us) + " us into it");
            restore_start();
            Texts arguments = load.child_arguments;
            arguments.push_back(std::to_string(at));
            arguments.push_back(std::to_string(delay_us));
            const ChildRun killed = run_child(arguments);
            // A kill timed after the last call may come too late.
            EXPECT_TRUE(killed.killed || (delay_us > 0 && killed.result == "success"));

            const ChildRun rerun = run_child(load.child_arguments);
            EXPECT_EQ(rerun.result, "success");
            EXPECT_TRUE(outcome() == expected) << "the rerun did not converge";
        }
    }
}

// ---- the load abandoned ------------------------------------------------------------

TEST_F(FaultedLoad, AbandonedAtAnyMomentNothingIsRemovedAndTheRerunConverges) {
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        // The last call after which an abandon still stops the load: the
        // one before the last line's progress step.
        restore_start();
        std::int64_t last_abandonable = 0;
        const std::string lines_report = std::string("Processing ") + load.table + " (";
        toolkit::headless::progress_hook() = [&](const std::string& text, std::uint32_t) {
            if (text.rfind(lines_report, 0) == 0) last_abandonable = practice::fault_point_calls();
        };
        toolkit::headless::reset();
        ASSERT_TRUE(practice::install_fault_points());
        ASSERT_EQ(run_in_process(load), "success");
        ASSERT_TRUE(toolkit::headless::dialogs().empty()) << "the files hold a line the database rejects";
        ASSERT_GT(last_abandonable, 0);
        const LoadOutcome expected = outcome();
        toolkit::headless::progress_hook() = nullptr;

        for (int round = 0; round < practice::fault_rounds(4); ++round) {
            const std::int64_t at = pick(1, last_abandonable);
            SCOPED_TRACE("abandoned at call " + std::to_string(at) + " of " + std::to_string(last_abandonable));
            restore_start();
            toolkit::headless::reset();
            ASSERT_TRUE(practice::install_fault_points());
            practice::at_fault_point(at, [] { toolkit::panel::abort_requested = true; });
            EXPECT_EQ(run_in_process(load), "abort");
            expect_catalogue_rows_kept();
            if (std::string(load.name) == "table load") {
                // The state the installer reads is still the one before the
                // update, so that the next run loads again.
                EXPECT_EQ(call_export(exec_get_data_upd, {"acc_catalogo", ""}).at(0), base);
            }
            EXPECT_EQ(toolkit::headless::busy_depth(), 0);
            EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);

            ASSERT_TRUE(practice::install_fault_points());
            EXPECT_EQ(run_in_process(load), "success");
            EXPECT_TRUE(outcome() == expected) << "the rerun did not converge";
        }
    }
}

// ---- the database server stopped -----------------------------------------------------

void server(const char* what) {
    const std::string command = std::string("bash -c 'source \"") + TN_SOURCE_DIR + "/scripts/postgres.sh\" && " + what + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(FaultedLoad, ServerStoppedMidLoadIsAnErrorAndTheRerunConverges) {
    if (db.kind() != DbKind::postgresql) GTEST_SKIP() << "the embedded database has no server to stop";
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        restore_start();
        toolkit::headless::reset();
        ASSERT_TRUE(practice::install_fault_points());
        ASSERT_EQ(run_in_process(load), "success");
        ASSERT_TRUE(toolkit::headless::dialogs().empty()) << "the files hold a line the database rejects";
        const std::int64_t calls = practice::fault_point_calls();
        const LoadOutcome expected = outcome();

        for (int round = 0; round < std::max(1, practice::fault_rounds(4) / 2); ++round) {
            const std::int64_t at = pick(1, calls);
            SCOPED_TRACE("server stopped at call " + std::to_string(at) + " of " + std::to_string(calls));
            restore_start();
            toolkit::headless::reset();
            ASSERT_TRUE(practice::install_fault_points());
            bool closing = false;       // the table load has read the whole file
            bool file_was_read = false;  // ... when the server went
            toolkit::headless::progress_hook() = [&](const std::string& text, std::uint32_t) {
                if (text.rfind("Elimino i cancellati", 0) == 0) closing = true;
            };
            practice::at_fault_point(at, [&] {
                file_was_read = closing;
                server("pg_halt");
            });
            EXPECT_EQ(run_in_process(load), "error");
            toolkit::headless::progress_hook() = nullptr;
            // Bounded: the load stops at the next statement or commit that
            // finds the server gone, not at the end of the file.
            const std::int64_t after = practice::fault_point_calls() - at;
            EXPECT_LE(after, 210) << "calls after the server went";
            std::cout << "[ stopped  ] at call " << at << " of " << calls << (file_was_read ? " (closing steps)" : "")
                      << "; the load ended " << after << " calls later" << std::endl;
            for (const auto& dialog : toolkit::headless::dialogs())
                EXPECT_NE(dialog.caption, "Errore SQL") << "a lost server is no rejected line: " << dialog.text;
            EXPECT_EQ(toolkit::headless::busy_depth(), 0);
            EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);

            server("pg_resume");
            db.reconnect();
            if (!file_was_read) expect_catalogue_rows_kept();
            toolkit::headless::reset();
            ASSERT_TRUE(practice::install_fault_points());
            EXPECT_EQ(run_in_process(load), "success");
            EXPECT_TRUE(outcome() == expected) << "the rerun did not converge";
        }
    }
}

}  // namespace
