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

#include <algorithm>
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
#include "toolkit/sha256.h"
#include "toolkit/toolkit.h"

namespace {

using practice::call_export;
using practice::DbKind;
using practice::LoadOutcome;
using practice::PracticeTest;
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

// The bytes of a whole file, CR LF after every line.
std::string file_bytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& line : lines) bytes += line + "\r\n";
    return bytes;
}

const std::string v1_state = "2013-01-01 00:00:00.000000";
const std::string v2_state = "2014-01-01 00:00:00.000000";

class DamagedFile : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        toolkit::headless::reset();
        ASSERT_TRUE(practice::install_fault_points());
        n = lines_of_v1();
        for (int i = 0; i < n; ++i) v1.push_back(comu_line(i, "v1", v1_state));
        for (int i = 0; i < n + n / 100; ++i) {
            if (i < n && i % 100 == 50) continue;  // gone from v2
            v2.push_back(comu_line(i, "v2 rivisto", v2_state));
            if (i < n) kept_by_v2.push_back(key(i));
        }
        write("v1.txt", file_bytes(v1));
        whole = file_bytes(v2);
        std::filesystem::remove(path("v2.txt.sha256"));  // a companion an earlier test wrote

        // The reference: v1, then the whole v2, without a fault.
        ASSERT_EQ(load("v1.txt"), "success");
        after_v1 = outcome();
        ASSERT_EQ(load_bytes(whole), "success") << shown();
        reference = outcome();
    }
    // The stand-in's fault points go with the test: the next test's own
    // libraries are the files again.
    void TearDown() override {
        practice::at_fault_point(0, nullptr);
        toolkit::headless::reset();
        std::filesystem::remove(path("v2.txt.sha256"));
    }

    std::string path(const std::string& name) { return (std::filesystem::current_path() / name).string(); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
    }

    // A load of file `name`; with `action`, that runs just before the load's
    // database call number `at`.
    std::string load(const std::string& name, std::int64_t at = 0, std::function<void()> action = nullptr) {
        toolkit::headless::reset();
        practice::install_fault_points();
        practice::at_fault_point(at, std::move(action));
        const auto pushed = call_export(exec_load_table, {"comu_diz", path(name), "0"});
        return pushed.size() == 1 ? pushed[0] : "pushed " + std::to_string(pushed.size());
    }
    std::string load_bytes(const std::string& bytes, std::int64_t at = 0, std::function<void()> action = nullptr) {
        write("v2.txt", bytes);
        return load("v2.txt", at, std::move(action));
    }

    // Back to the practice after v1: the table and the registry row idle.
    void restore_after_v1() {
        std::filesystem::remove(path("v2.txt.sha256"));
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

    std::string shown() {
        std::string text;
        for (const auto& d : toolkit::headless::dialogs()) text += (text.empty() ? "" : " | ") + d.text;
        return text;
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
        EXPECT_NE(shown().find(message_piece), std::string::npos) << shown();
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
        EXPECT_NE(shown().find(message_piece), std::string::npos) << shown();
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
    toolkit::Sha256 digest;
    digest.update(whole.data(), whole.size());
    const std::string companion = digest.hex_digest() + "  v2.txt\n";
    struct Cut {
        std::string what;
        std::string bytes;
    };
    std::vector<Cut> cuts;
    for (int percent : {30, 60, 90})
        cuts.push_back({std::to_string(percent) + " %", whole.substr(0, whole.find("\r\n", whole.size() * percent / 100) + 2)});
    cuts.push_back({"2 lines", file_bytes({v2[0], v2[1]})});
    for (const auto& cut : cuts) {
        restore_after_v1();
        write("v2.txt.sha256", companion);
        expect_refused("cut at a line end at " + cut.what + ", with its companion", load_bytes(cut.bytes),
                       "non corrisponde alla sua impronta SHA-256");

        restore_after_v1();
        expect_error_and_convergence("cut at a line end at " + cut.what + ", no companion", load_bytes(cut.bytes),
                                     "Aggiornamento di comu_diz interrotto: con il file " + path("v2.txt") +
                                         " sparirebbero ");
    }

    // With its own digest the whole file loads, and so does a file that
    // really drops most rows.
    restore_after_v1();
    write("v2.txt.sha256", companion);
    EXPECT_EQ(load_bytes(whole), "success");
    EXPECT_EQ(outcome(), reference);
    restore_after_v1();
    digest = toolkit::Sha256();
    digest.update(cuts.back().bytes.data(), cuts.back().bytes.size());
    write("v2.txt.sha256", digest.hex_digest() + "  v2.txt\n");
    EXPECT_EQ(load_bytes(cuts.back().bytes), "success");
    EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz"), 2);
}

// The bound without a companion: 5 % of the rows the load found, at least
// 20, unless the installer raises it for the loads that follow.
TEST_F(DamagedFile, TheDeletionBoundWithoutACompanion) {
    const int bound = std::max(20, n * 5 / 100);
    const auto without_first = [&](int gone) {
        return file_bytes(std::vector<std::string>(v1.begin() + gone, v1.end()));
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
        EXPECT_EQ(result, c.result) << shown();
        EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz"), c.result == "success" ? n - c.gone : n);
        if (c.result == "error") {
            EXPECT_NE(shown().find("sparirebbero " + std::to_string(c.gone) + " delle " + std::to_string(n) +
                                   " righe della tabella"),
                      std::string::npos)
                << shown();
            EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'"), v1_state) << "under way";
        }
    }
    // A percent that is none is refused, and the bound stays.
    for (const std::string bad : {"", "101", "-1", "5%", "cinque"}) {
        toolkit::headless::reset();
        EXPECT_EQ(call_export(exec_set_delete_bound, {bad}), (std::vector<std::string>{"error"})) << bad;
        EXPECT_NE(shown().find("non e' una percentuale valida"), std::string::npos) << shown();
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
    const std::string one = file_bytes({comu_line(n + 7, "nuovo", v2_state)});
    ASSERT_LT(one.size(), 128u);
    toolkit::Sha256 digest;
    digest.update(one.data(), one.size());
    write("v2.txt.sha256", digest.hex_digest() + "  v2.txt\n");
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
        {"a value short", [&](auto lines) { lines[at] = lines[at].substr(0, lines[at].rfind(',')); return file_bytes(lines); },
         "contiene 1 riga non utilizzabile"},
        {"a value too many", [&](auto lines) { lines[at] += ",x"; return file_bytes(lines); },
         "contiene 1 riga non utilizzabile"},
        {"an unterminated quote", [&](auto lines) { lines[at] = key(at) + ",'Comune senza fine,XX,10001,S,2014"; return file_bytes(lines); },
         "(apice non chiuso)"},
        {"three lines ended by a bare CR",
         [&](auto lines) {
             std::string bytes = file_bytes(lines);
             std::size_t p = bytes.find(lines[at]);
             for (int i = 0; i < 3; ++i) {
                 p = bytes.find("\r\n", p);
                 bytes.erase(p + 1, 1);
             }
             return bytes;
         },
         "contiene 1 riga non utilizzabile"},
        {"a NUL in a text",
         [&](auto lines) {
             const auto quote = lines[at].find('\'');
             lines[at].insert(quote + 1, std::string("Nul\0lo ", 7));
             return file_bytes(lines);
         },
         "(carattere NUL)"},
    };
    for (const auto& c : cases) {
        restore_after_v1();
        expect_error_and_convergence(c.what, load_bytes(c.damage(v2)), c.message);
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
    // The batches of lines: each begins with its first line's snapshot removal.
    const std::vector<std::int64_t> batches = practice::fault_points_where([](const std::string& statement) {
        return statement.rfind("DELETE FROM temp_cartella WHERE istanza = '", 0) == 0 &&
               statement.find("' AND indice_cartella = '0' AND codice = ") != std::string::npos;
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
    // room enough.
    if (sqlite) cases.push_back({"full early", batches[0], no_room});
    for (const auto& c : cases) {
        restore_after_v1();
        const std::string result = load_bytes(whole, c.at, [&c] { practice::run_on_load_connection(c.sql); });
        practice::at_fault_point(0, nullptr);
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

}  // namespace
