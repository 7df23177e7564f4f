// Damaged update files and a database that refuses writes, on both database
// kinds: whatever the damage, the load answers "error", the table still holds
// every row that the whole file keeps, the registry row stays under way (or,
// for a file refused before anything changes, as it was), and a rerun with
// the whole file leaves the table and its registry row exactly as one
// uninterrupted load does.
//
// The update is comu_diz in two versions, as the update server sends them:
// v1 stamped 2013, then v2 stamped 2014 with every description changed, 1 %
// of the keys gone and 1 % new.  TN_DAMAGE_LINES sets the lines of v1
// (default 1000); each case prints the rows it cost and its answer.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"
#include "update/load_frame.h"
#include "update/loader.h"

namespace {

using practice::call_export;
using practice::crlf_bytes;
using practice::dialogs_shown;
using practice::working_path;
using practice::write_companion;
using practice::write_file;
using practice::DbKind;
using practice::LoadOutcome;
using practice::Rows;
using toolkit::headless::DialogKind;

int lines_of_v1() {
    const char* named = std::getenv("TN_DAMAGE_LINES");
    const int n = named ? std::atoi(named) : 0;
    return n >= 200 ? n : 1000;
}

std::string key(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "C%07d", i);
    return text;
}

std::string comu_line(int i, const std::string& version, const std::string& stamp) {
    return key(i) + ",'Comune " + std::to_string(i) + " " + version + ", citt\xE0','XX','" +
           std::to_string(10000 + i % 90000) + "',S,'" + stamp + "'";
}

const std::string v1_state = "2013-01-01 00:00:00.000000";
const std::string v2_state = "2014-01-01 00:00:00.000000";

class DamagedFile : public practice::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        ASSERT_TRUE(practice::install_fault_points());
        n = lines_of_v1();
        for (int i = 0; i < n; ++i) v1.push_back(comu_line(i, "v1", v1_state));
        for (int i = 0; i < n + n / 100; ++i) {
            if (i < n && i % 100 == 50) continue;  // gone from v2
            v2.push_back(comu_line(i, "v2 rivisto", v2_state));
            if (i < n) kept_by_v2.push_back(key(i));
        }
        write_file("v1.txt", crlf_bytes(v1));
        whole = crlf_bytes(v2);
        std::filesystem::remove(working_path("v2.txt.sha256"));  // a companion an earlier test wrote

        // The reference: v1, then the whole v2, without a fault.
        ASSERT_EQ(load("v1.txt"), "success");
        after_v1 = outcome();
        ASSERT_EQ(load_bytes(whole), "success") << dialogs_shown();
        reference = outcome();
    }
    // The stand-in's fault points go with the test: the next test's own
    // libraries are the files again.
    void TearDown() override {
        LoadTest::TearDown();
        practice::at_fault_point(0, nullptr);
        toolkit::headless::reset();
        std::filesystem::remove(working_path("v2.txt.sha256"));
    }


    // A load of file `name`; with `action`, that runs just before the load's
    // database call number `at`.
    std::string load(const std::string& name, std::int64_t at = 0, std::function<void()> action = nullptr) {
        toolkit::headless::reset();
        practice::install_fault_points();
        practice::at_fault_point(at, std::move(action));
        return practice::load_table("comu_diz", working_path(name));
    }
    std::string load_bytes(const std::string& bytes, std::int64_t at = 0, std::function<void()> action = nullptr) {
        write_file("v2.txt", bytes);
        return load("v2.txt", at, std::move(action));
    }

    // Back to the practice after v1: the table and the registry row idle.
    void restore_after_v1() {
        std::filesystem::remove(working_path("v2.txt.sha256"));
        db.exec("DELETE FROM comu_diz");
        db.exec("DELETE FROM tables");
        db.exec("DELETE FROM temp_cartella");
        ASSERT_EQ(load("v1.txt"), "success");
        ASSERT_EQ(outcome(), after_v1);
        // No free pages left for a database that must run out of room.
        if (db.kind() == DbKind::sqlite) db.exec("VACUUM");
    }

    LoadOutcome outcome() { return practice::load_outcome(db, "comu_diz", "comu_cod"); }

    // Rows of v1 that the whole v2 keeps and that are gone.
    int rows_lost() {
        int lost = 0;
        for (const auto& k : kept_by_v2)
            if (db.value("SELECT COUNT(*) FROM comu_diz WHERE comu_cod = '" + k + "'") != "1") ++lost;
        return lost;
    }

    // After a damaged load: "error", the message, no row lost or removed,
    // the registry row under way; then the whole file converges.
    // `whole_file_read`: the whole file was read, so the rows it no longer
    // holds may have gone before the database stopped taking changes.
    void expect_error_and_convergence(const std::string& what, const std::string& result,
                                      const std::string& message_piece, bool whole_file_read = false) {
        SCOPED_TRACE(what);
        std::cout << "[ damage   ] " << practice::kind_name(db.kind()) << " " << what << ": result " << result
                  << ", rows the whole file keeps lost " << rows_lost() << ", vanished rows removed "
                  << (n / 100 - countv("SELECT COUNT(*) FROM comu_diz WHERE comu_cod < '" + key(n) +
                                       "' AND substr(comu_cod, 7, 2) = '50'"))
                  << ", registry chiave1 '" << db.value("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'").value_or("NULL") << "'"
                  << std::endl;
        EXPECT_EQ(result, "error");
        EXPECT_NE(dialogs_shown().find(message_piece), std::string::npos) << dialogs_shown();
        EXPECT_EQ(rows_lost(), 0);
        if (!whole_file_read) {
            EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz WHERE comu_cod < '" + key(n) + "'"), n)
                << "no row of v1 removed";
        }
        EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'"), v1_state) << "under way";
        EXPECT_EQ(load_bytes(whole), "success");
        EXPECT_EQ(outcome(), reference);
    }

    // After a file refused before anything changed.
    void expect_refused(const std::string& what, const std::string& result, const std::string& message_piece) {
        SCOPED_TRACE(what);
        std::cout << "[ damage   ] " << practice::kind_name(db.kind()) << " " << what << ": result " << result
                  << ", rows lost " << rows_lost() << ", table and registry as before: "
                  << (outcome() == after_v1 ? "yes" : "no") << std::endl;
        EXPECT_EQ(result, "error");
        EXPECT_NE(dialogs_shown().find(message_piece), std::string::npos) << dialogs_shown();
        EXPECT_EQ(outcome(), after_v1);
    }

    int countv(const std::string& query) { return std::atoi(db.value(query).value_or("-1").c_str()); }

    int n = 0;
    std::vector<std::string> v1, v2, kept_by_v2;
    std::string whole;
    LoadOutcome after_v1, reference;
};

// A download that stopped: cut inside a line at 30, 60 and 90 % of its bytes.
TEST_F(DamagedFile, ACutFileRemovesNothingAndIsAnError) {
    for (int percent : {30, 60, 90}) {
        restore_after_v1();
        std::size_t cut = whole.size() * percent / 100;
        while (whole[cut - 1] == '\n' || whole[cut - 1] == '\r') ++cut;  // inside a line
        expect_error_and_convergence("cut at " + std::to_string(percent) + " %", load_bytes(whole.substr(0, cut)),
                                     "termina nel mezzo della riga");
    }
}

// Cut exactly at a line end: no loader can tell from the lines.  The
// companion digest refuses the copy before anything changes; without one, the
// rows that would vanish are too many, and the load deletes none of them.
TEST_F(DamagedFile, ACutAtALineEndDeletesNothing) {
    struct Cut {
        std::string what;
        std::string bytes;
    };
    std::vector<Cut> cuts;
    for (int percent : {30, 60, 90})
        cuts.push_back({std::to_string(percent) + " %", whole.substr(0, whole.find("\r\n", whole.size() * percent / 100) + 2)});
    cuts.push_back({"2 lines", crlf_bytes({v2[0], v2[1]})});
    for (const auto& cut : cuts) {
        restore_after_v1();
        write_companion(working_path("v2.txt"), whole);
        expect_refused("cut at a line end at " + cut.what + ", with its companion", load_bytes(cut.bytes),
                       "non corrisponde alla sua impronta SHA-256");

        restore_after_v1();
        expect_error_and_convergence("cut at a line end at " + cut.what + ", no companion", load_bytes(cut.bytes),
                                     "Aggiornamento di comu_diz interrotto: con il file " + working_path("v2.txt") +
                                         " sparirebbero ");
    }

    // With its own digest the whole file loads, and so does a file that
    // really drops most rows.
    restore_after_v1();
    write_companion(working_path("v2.txt"), whole);
    EXPECT_EQ(load_bytes(whole), "success");
    EXPECT_EQ(outcome(), reference);
    restore_after_v1();
    write_companion(working_path("v2.txt"), cuts.back().bytes);
    EXPECT_EQ(load_bytes(cuts.back().bytes), "success");
    EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz"), 2);
}

// The bound without a companion: 5 % of the rows the load found, at least
// 20, unless the installer raises it for the loads that follow.
TEST_F(DamagedFile, TheDeletionBoundWithoutACompanion) {
    const int bound = std::max(20, n * 5 / 100);
    const auto without_first = [&](int gone) {
        return crlf_bytes(std::vector<std::string>(v1.begin() + gone, v1.end()));
    };
    struct Case {
        int gone;
        std::string percent;  // for exec_set_delete_bound; empty: the default
        std::string result;
    };
    const Case cases[] = {
        {n / 100, "", "success"},  // an ordinary update
        {bound, "", "success"},
        {bound + 1, "", "error"},
        {n / 2, "", "error"},
        {n / 2, "50", "success"},
        {n / 2 + 1, "50", "error"},
        {n - 2, "100", "success"},  // lifted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gone) + " rows gone, bound " + (c.percent.empty() ? "default" : c.percent));
        restore_after_v1();
        if (!c.percent.empty()) {
            EXPECT_EQ(call_export(exec_set_delete_bound, {c.percent}), (std::vector<std::string>{"success"}));
        }
        const std::string result = load_bytes(without_first(c.gone));
        EXPECT_EQ(call_export(exec_set_delete_bound, {"5"}), (std::vector<std::string>{"success"}));
        EXPECT_EQ(result, c.result) << dialogs_shown();
        EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz"), c.result == "success" ? n - c.gone : n);
        if (c.result == "error") {
            EXPECT_NE(dialogs_shown().find("sparirebbero " + std::to_string(c.gone) + " delle " + std::to_string(n) +
                                   " righe della tabella"),
                      std::string::npos)
                << dialogs_shown();
            EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'"), v1_state) << "under way";
        }
    }
    // A percent that is none is refused, and the bound stays.
    for (const std::string bad : {"", "101", "-1", "5%", "cinque"}) {
        toolkit::headless::reset();
        EXPECT_EQ(call_export(exec_set_delete_bound, {bad}), (std::vector<std::string>{"error"})) << bad;
        EXPECT_NE(dialogs_shown().find("non e' una percentuale valida"), std::string::npos) << dialogs_shown();
    }
    restore_after_v1();
    EXPECT_EQ(load_bytes(without_first(bound + 1)), "error");
}

// A file without one line to load changes nothing; a file of one line loads.
TEST_F(DamagedFile, EmptyAndOneLineFiles) {
    for (const std::string& bytes : {std::string(), std::string("\r\n"), std::string("\n\n\r\n\n")}) {
        restore_after_v1();
        expect_refused("a file of " + std::to_string(bytes.size()) + " bytes and no line", load_bytes(bytes),
                       "non contiene nessuna riga da caricare: la tabella comu_diz non e' stata aggiornata");
    }
    // One new row, 60-odd bytes, with the companion that says it is all.
    restore_after_v1();
    const std::string one = crlf_bytes({comu_line(n + 7, "nuovo", v2_state)});
    ASSERT_LT(one.size(), 128u);
    write_companion(working_path("v2.txt"), one);
    EXPECT_EQ(load_bytes(one), "success");
    EXPECT_EQ(db.value("SELECT comu_descr FROM comu_diz WHERE comu_cod = '" + key(n + 7) + "'"),
              "Comune " + std::to_string(n + 7) + " nuovo, citt\xE0");
    EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz"), 1);
    EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'"), "");
}

TEST_F(DamagedFile, LinesThatCannotBeUsedCostNoRow) {
    struct Case {
        const char* what;
        std::function<std::string(std::vector<std::string>)> damage;  // the damaged file's bytes
        std::string message;
    };
    const int at = static_cast<int>(v2.size()) / 2;
    const Case cases[] = {
        {"a value short", [&](auto lines) { lines[at] = lines[at].substr(0, lines[at].rfind(',')); return crlf_bytes(lines); },
         "contiene 1 riga non utilizzabile"},
        {"a value too many", [&](auto lines) { lines[at] += ",x"; return crlf_bytes(lines); },
         "contiene 1 riga non utilizzabile"},
        {"an unterminated quote", [&](auto lines) { lines[at] = key(at) + ",'Comune senza fine,XX,10001,S,2014"; return crlf_bytes(lines); },
         "(apice non chiuso)"},
        {"three lines ended by a bare CR",
         [&](auto lines) {
             std::string bytes = crlf_bytes(lines);
             std::size_t p = bytes.find(lines[at]);
             for (int i = 0; i < 3; ++i) {
                 p = bytes.find("\r\n", p);
                 bytes.erase(p + 1, 1);
             }
             return bytes;
         },
         "contiene 1 riga non utilizzabile"},
        {"a value ending in a backslash where the session reads escapes",
         [&](auto lines) {
             if (db.kind() != DbKind::postgresql) return std::string();
             lines[at].insert(lines[at].find("','XX'"), "\\");
             return crlf_bytes(lines);
         },
         "(barra rovesciata prima dell'apice di chiusura)"},
        {"a NUL in a text",
         [&](auto lines) {
             const auto quote = lines[at].find('\'');
             lines[at].insert(quote + 1, std::string("Nul\0lo ", 7));
             return crlf_bytes(lines);
         },
         "(carattere NUL)"},
    };
    for (const auto& c : cases) {
        const std::string damaged = c.damage(v2);
        if (damaged.empty()) continue;  // a damage only where the database reads it so
        restore_after_v1();
        expect_error_and_convergence(c.what, load_bytes(damaged), c.message);
        // The details line counts them.
    }
}

TEST_F(DamagedFile, AUtf8FileIsRefusedBeforeAnythingChanges) {
    restore_after_v1();
    expect_refused("UTF-8 mark", load_bytes("\xEF\xBB\xBF" + whole), "mentre questo usa UTF-8");
}

// The database runs out of room, or takes no writes at all, early or late in
// the load: the batch that did not commit ends it.
TEST_F(DamagedFile, ABatchThatDidNotCommitEndsTheLoad) {
    // One clean load of v2, to place the moments by what the load does there.
    restore_after_v1();
    ASSERT_EQ(load_bytes(whole), "success");
    const auto starts = [](const std::string& head) {
        return [head](const std::string& statement) { return statement.rfind(head, 0) == 0; };
    };
    // The batches of lines: each holds its lines' snapshot removals.
    const std::vector<std::int64_t> batches = practice::fault_points_where([](const std::string& statement) {
        return statement.find("DELETE FROM temp_cartella WHERE ") != std::string::npos &&
               statement.find("indice_cartella = '0' AND ") != std::string::npos;
    });
    const std::vector<std::int64_t> vanished_count = practice::fault_points_where(starts("SELECT COUNT(*) FROM comu_diz"));
    const bool sqlite = db.kind() == DbKind::sqlite;
    const std::vector<std::int64_t> first_write =
        practice::fault_points_where(starts("INSERT INTO tables(tableid,tabella,chiave1,chiave2"));
    ASSERT_GE(batches.size(), 3u);
    ASSERT_EQ(vanished_count.size(), 1u);
    ASSERT_FALSE(first_write.empty());
    struct Case {
        std::string what;
        std::int64_t at;
        std::string sql;
        tn::BatchForm form = tn::BatchForm::set_statements;
    };
    // No page beyond those in use: the disk is full.  (A database that
    // refuses writes late, and at the removal of the vanished rows, stands
    // for a disk that fills late.)
    const std::string no_room = "PRAGMA max_page_count = 1";
    const std::string read_only =
        sqlite ? "PRAGMA query_only = 1" : "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
    // From the start: before the load's first write, its claim row.  On
    // PostgreSQL a session turned read-only holds from its next transaction
    // on: there the setting comes with the load's second call, whose
    // transaction writes nothing.
    const std::int64_t start = sqlite ? first_write.front() : 2;
    std::vector<Case> cases = {
        {"read-only from the start", start, read_only},
        {"read-only late", batches[batches.size() * 9 / 10], read_only},
        {"read-only at the removal of the vanished rows", vanished_count.front(), read_only},
    };
    // Full right before the first batch, after the registry mark: later, the
    // pages that the batches free in the key snapshot would leave the load
    // room enough.  As set statements, a batch strikes all its keys before
    // it writes its rows, and the pages that frees may already be enough:
    // the load may then succeed, but only with every row (a disk that
    // really fills: ADiskThatFillsEndsTheLoadWithoutLosingRows).
    if (sqlite) {
        cases.push_back({"full early", batches[0], no_room});
        cases.push_back({"full early, the lines' own statements", batches[0], no_room, tn::BatchForm::line_statements});
    }
    for (const auto& c : cases) {
        restore_after_v1();
        tn::set_batch_form(c.form);
        const std::string result = load_bytes(whole, c.at, [&c] { practice::run_on_load_connection(c.sql); });
        tn::set_batch_form(tn::BatchForm::set_statements);
        practice::at_fault_point(0, nullptr);
        if (c.sql == no_room && c.form == tn::BatchForm::set_statements && result == "success") {
            std::cout << "[ damage   ] sqlite " << c.what << ", as set statements: the freed pages sufficed" << std::endl;
            EXPECT_EQ(outcome(), reference) << c.what;
            continue;
        }
        if (c.at == start) {
            // Not even the registry row could be marked: nothing changed.
            expect_refused(c.what, result, "");
            EXPECT_EQ(load_bytes(whole), "success");
            EXPECT_EQ(outcome(), reference);
        } else {
            expect_error_and_convergence(c.what, result, "", c.at == vanished_count.front());
        }
    }
}

// Backslashes elsewhere in a value keep their meaning in the session: an
// even run before the closing quote, one inside the text.
TEST_F(DamagedFile, BackslashesThatCloseNoQuoteLoadAsEver) {
    restore_after_v1();
    std::vector<std::string> lines = v2;
    lines[3].insert(lines[3].find("','XX'"), "\\\\");
    lines[4].insert(lines[4].find(" v2 rivisto"), "\\n");
    EXPECT_EQ(load_bytes(crlf_bytes(lines)), "success");
    const bool escapes = db.kind() == DbKind::postgresql;
    EXPECT_EQ(db.value("SELECT comu_descr FROM comu_diz WHERE comu_cod = '" + key(3) + "'"),
              "Comune 3 v2 rivisto, citt\xE0" + std::string(escapes ? "\\" : "\\\\"));
    EXPECT_EQ(db.value("SELECT comu_descr FROM comu_diz WHERE comu_cod = '" + key(4) + "'"),
              "Comune 4" + std::string(escapes ? "\n" : "\\n") + " v2 rivisto, citt\xE0");
}

// The practice's own rule (a trigger) refuses the data statements of the
// 1st, the 50th and the 100th line of the first batch.  Every other
// statement of that batch takes effect, as if each had been sent alone; the
// load goes on through its lines, shows the first refusal once, removes no
// vanished row, ends with "error" and its message, and leaves its registry
// row under way: once the rule is gone, a rerun converges.
//
// The load's groups grow from one batch while they are quick: 1, 2, 4
// batches, so that lines 1 to 100 are the first group, 301 to 700 the third.
// Refused: the first, 50th and 100th line of the first group (one batch),
// and the first line of the third group's first batch, the last line of its
// second batch and its very last line.
TEST_F(DamagedFile, RefusedStatementsCostNoOtherStatementOfTheirBatch) {
    const practice::ScopedEnv quick_groups("TN_TEST_GROUP_MS", std::string("600000"));
    std::string refused_keys;
    const std::vector<int> refused_lines = {1, 50, 100, 301, 500, 700};
    ASSERT_GE(v2.size(), 700u);
    for (const int line : refused_lines)
        refused_keys += (refused_keys.empty() ? "'" : ",'") + v2[line - 1].substr(0, v2[line - 1].find(',')) + "'";
    const int refused = static_cast<int>(refused_lines.size());
    // On PostgreSQL, once with the data-connection library that runs a failed
    // message once more statement by statement, once with one that leaves it
    // undone as a whole: the load then sends the batch again, statement by
    // statement.
    for (const bool as_unit : {false, true}) {
        if (as_unit && db.kind() != DbKind::postgresql) break;
        SCOPED_TRACE(as_unit ? "a failed message undone as a whole" : "a failed message run again statement by statement");
        practice::ScopedEnv unit("TN_STANDIN_MESSAGE_AS_UNIT", as_unit ? std::optional<std::string>("1") : std::nullopt);
        restore_after_v1();
        if (db.kind() == DbKind::sqlite) {
            db.exec("CREATE TRIGGER tn_refuse BEFORE UPDATE ON comu_diz WHEN NEW.comu_cod IN (" + refused_keys +
                    ") BEGIN SELECT RAISE(ABORT, 'riga rifiutata dalla regola dello studio'); END");
        } else {
            db.exec("CREATE OR REPLACE FUNCTION tn_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "RAISE EXCEPTION 'riga rifiutata dalla regola dello studio'; END $$");
            db.exec("DROP TRIGGER IF EXISTS tn_refuse ON comu_diz");
            db.exec("CREATE TRIGGER tn_refuse BEFORE UPDATE ON comu_diz FOR EACH ROW WHEN (NEW.comu_cod IN (" +
                    refused_keys + ")) EXECUTE FUNCTION tn_refuse()");
        }
        const std::string result = load_bytes(whole);
        EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE '% v2 rivisto%'"),
                  static_cast<int>(v2.size()) - refused);
        EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz WHERE comu_cod IN (" + refused_keys +
                         ") AND comu_descr LIKE '% v1%'"),
                  refused);
        ASSERT_FALSE(toolkit::headless::dialogs().empty());
        EXPECT_EQ(toolkit::headless::dialogs()[0].caption, "Errore SQL");
        EXPECT_NE(toolkit::headless::dialogs()[0].text.find("riga rifiutata dalla regola dello studio"), std::string::npos);
        db.exec(db.kind() == DbKind::sqlite ? "DROP TRIGGER tn_refuse" : "DROP TRIGGER tn_refuse ON comu_diz");
        expect_error_and_convergence("lines at the start, middle and end of groups refused", result,
                                     "Il database ha rifiutato istruzioni dell'aggiornamento di comu_diz");
    }
}

// A small file system of the test's own, mounted (tmpfs) for as long as the
// object lives, owned by `owner`: where a database keeps its data when the
// disk fills.  Mounting needs root; mounted() says whether it worked.
class SmallDisk {
public:
    SmallDisk(const std::string& owner, std::uint64_t bytes) {
        char name[] = "/tmp/tn-small-disk.XXXXXX";
        if (!mkdtemp(name)) return;
        dir_ = name;
        const passwd* user = getpwnam(owner.c_str());
        const std::string ids = user ? ",uid=" + std::to_string(user->pw_uid) + ",gid=" + std::to_string(user->pw_gid)
                                     : std::string();
        mounted_ = std::system(("mount -t tmpfs -o size=" + std::to_string(bytes) + ",mode=0700" + ids +
                                " tmpfs '" + dir_ + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) std::system(("umount '" + dir_ + "'").c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& dir() const { return dir_; }

    // Fills the file system with a file of its own until `bytes` are left.
    void leave_free(std::uint64_t bytes) {
        struct statvfs fs {};
        statvfs(dir_.c_str(), &fs);
        const std::uint64_t free_now = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (free_now <= bytes) return;
        std::ofstream filler(dir_ + "/filler", std::ios::binary | std::ios::app);
        const std::string block(4096, '\0');
        for (std::uint64_t left = free_now - bytes; left >= block.size(); left -= block.size()) filler << block;
    }
    void make_room() { std::filesystem::remove(dir_ + "/filler"); }

private:
    std::string dir_;
    bool mounted_ = false;
};

// The disk of the database fills during the load, early (a few tens of
// kilobytes left) or late: the statements that need room are refused while
// others, such as the key snapshot's strikes, still go through.  The load
// ends "error", removes no row, leaves its registry row under way, and once
// there is room again a rerun converges.  On the embedded database the
// database file lives on the small disk; on PostgreSQL the table does (a
// tablespace there).
TEST_F(DamagedFile, ADiskThatFillsEndsTheLoadWithoutLosingRows) {
    const bool sqlite = db.kind() == DbKind::sqlite;
    SmallDisk disk(sqlite ? "root" : "postgres", 8 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted (the test needs root)";
    const auto home = std::filesystem::current_path();
    struct Back {
        std::function<void()> go;
        ~Back() { go(); }
    } back{[&] {
        if (sqlite) {
            std::filesystem::current_path(home);
            db.reconnect();
        } else {
            try {
                db.exec("ALTER TABLE comu_diz SET TABLESPACE pg_default");
            } catch (...) {
            }
            try {
                db.exec("DROP TABLESPACE tn_small");
            } catch (...) {
            }
        }
    }};
    if (sqlite) {
        std::filesystem::copy_file(home / "tarvenix.db", disk.dir() + "/tarvenix.db");
        for (const char* name : {"v1.txt"}) std::filesystem::copy_file(home / name, disk.dir() + "/" + name);
        std::filesystem::current_path(disk.dir());
        db.reconnect();
    } else {
        db.exec("CREATE TABLESPACE tn_small LOCATION '" + disk.dir() + "'");
        db.exec("ALTER TABLE comu_diz SET TABLESPACE tn_small");
    }
    // One clean load, to place the late moment by what the load does.
    restore_after_v1();
    ASSERT_EQ(load_bytes(whole), "success");
    // The requests of the load's commit groups (one batch, then more: at
    // least three for the file's ten batches).
    const std::vector<std::int64_t> batches = practice::fault_points_where([](const std::string& statement) {
        return statement.find("DELETE FROM temp_cartella WHERE ") != std::string::npos &&
               statement.find("indice_cartella = '0' AND ") != std::string::npos;
    });
    ASSERT_GE(batches.size(), 3u);
    // 40 KB left when the load starts: the load may stop before it changes
    // anything (its key snapshot needs room too) or part-way.
    restore_after_v1();
    disk.leave_free(40 << 10);
    std::string result = load_bytes(whole);
    disk.make_room();
    if (db.value("SELECT chiave1 FROM tables") == v1_state) {
        expect_error_and_convergence("40 KB left", result, "");
    } else {
        expect_refused("40 KB left", result, "");
        EXPECT_EQ(load_bytes(whole), "success");
        EXPECT_EQ(outcome(), reference);
    }
    // The disk fills right before the first group, and before the group
    // under way at 80 % of the file.
    for (const std::int64_t at : {batches.front(), batches[batches.size() * 4 / 5]}) {
        restore_after_v1();
        result = load_bytes(whole, at, [&disk] { disk.leave_free(0); });
        practice::at_fault_point(0, nullptr);
        disk.make_room();
        expect_error_and_convergence(at == batches.front() ? "full early" : "full late", result, "");
    }
}

// Another session holds a row of the table, or the whole database or table,
// locked (a workstation left inside a transaction).  The load waits a bounded
// time, says who holds it up, and ends with "error" and the message that
// tells what to do; once the lock is gone, a rerun converges.
TEST_F(DamagedFile, ALockHeldByAnotherSessionNeverHangsTheLoad) {
    practice::ScopedEnv lock_timeout("TN_TEST_LOCK_TIMEOUT_MS", std::string("300"));
    practice::ScopedEnv lock_wait("TN_TEST_LOCK_WAIT_MS", std::string("1500"));
    struct Case {
        const char* what;
        std::vector<std::string> hold;  // on the test's own connection, inside a transaction
    };
    const bool sqlite = db.kind() == DbKind::sqlite;
    std::vector<Case> cases;
    if (sqlite) {
        cases.push_back({"the database's write lock held", {"BEGIN IMMEDIATE"}});
    } else {
        cases.push_back({"a row held FOR UPDATE",
                         {"BEGIN", "SELECT comu_cod FROM comu_diz WHERE comu_cod = '" + key(150) + "' FOR UPDATE"}});
        cases.push_back({"the table locked", {"BEGIN", "LOCK TABLE comu_diz IN EXCLUSIVE MODE"}});
        cases.push_back({"the table locked for reads too", {"BEGIN", "LOCK TABLE comu_diz"}});
    }
    const std::string lock_message = tn::lock_wait_failure_text("comu_diz");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restore_after_v1();
        bool told = false;
        practice::PracticeDb other;
        for (const auto& statement : c.hold) other.exec(statement);
        const auto begun = std::chrono::steady_clock::now();
        const std::string result = load_bytes(whole, 1, [&told] {
            toolkit::headless::progress_hook() = [&told](const std::string& text, std::uint32_t) {
                told = told || text == tn::lock_waiting_text("comu_diz");
            };
        });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        other.exec("ROLLBACK");
        practice::at_fault_point(0, nullptr);
        toolkit::headless::progress_hook() = nullptr;
        std::cout << "[ lock     ] " << practice::kind_name(db.kind()) << " " << c.what << ": " << result << " after "
                  << took.count() << " ms, rows lost " << rows_lost() << ", status told " << told
                  << ", shown: " << dialogs_shown() << std::endl;
        EXPECT_EQ(result, "error");
        EXPECT_NE(dialogs_shown().find(lock_message), std::string::npos) << dialogs_shown();
        EXPECT_EQ(rows_lost(), 0);
        EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz WHERE comu_cod < '" + key(n) + "'"), n) << "nothing removed";
        // Under way, or never marked when the lock kept the load out from
        // the start.
        const auto registry = db.value("SELECT chiave1 FROM tables");
        EXPECT_TRUE(registry == v1_state || outcome() == after_v1) << registry.value_or("NULL");
        EXPECT_EQ(load_bytes(whole), "success");
        EXPECT_EQ(outcome(), reference);
    }
}

}  // namespace
