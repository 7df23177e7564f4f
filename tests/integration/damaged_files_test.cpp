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

        // The reference: v1, then the whole v2, without a fault.
        ASSERT_EQ(load("v1.txt"), "success");
        after_v1 = outcome();
        ASSERT_EQ(load_bytes(whole), "success");
        reference = outcome();
    }
    // The stand-in's fault points go with the test: the next test's own
    // libraries are the files again.
    void TearDown() override {
        practice::at_fault_point(0, nullptr);
        toolkit::headless::reset();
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
                  << ", registry chiave1 '" << db.value("SELECT chiave1 FROM tables").value_or("NULL") << "'"
                  << std::endl;
        EXPECT_EQ(result, "error");
        EXPECT_NE(shown().find(message_piece), std::string::npos) << shown();
        EXPECT_EQ(rows_lost(), 0);
        if (!whole_file_read) {
            EXPECT_EQ(countv("SELECT COUNT(*) FROM comu_diz WHERE comu_cod < '" + key(n) + "'"), n)
                << "no row of v1 removed";
        }
        EXPECT_EQ(db.value("SELECT chiave1 FROM tables"), v1_state) << "under way";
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

// Cut exactly at a line end: no loader can tell; the companion digest can.
TEST_F(DamagedFile, ACutAtALineEndIsCaughtByTheCompanionDigest) {
    restore_after_v1();
    const std::string cut = whole.substr(0, whole.find("\r\n", whole.size() / 2) + 2);
    toolkit::Sha256 digest;
    digest.update(whole.data(), whole.size());
    write("v2.txt.sha256", digest.hex_digest() + "  v2.txt\n");
    expect_refused("cut at a line end, with its companion", load_bytes(cut), "non corrisponde alla sua impronta SHA-256");
    // With its own digest the whole file loads.
    EXPECT_EQ(load_bytes(whole), "success");
    EXPECT_EQ(outcome(), reference);

    // Without a companion the cut passes for a complete file, as it always has.
    restore_after_v1();
    const std::string result = load_bytes(cut);
    std::cout << "[ damage   ] " << practice::kind_name(db.kind())
              << " cut at a line end, no companion: result " << result << ", rows the whole file keeps lost "
              << rows_lost() << std::endl;
    EXPECT_EQ(result, "success");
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
    const std::vector<std::int64_t> first_write =
        practice::fault_points_where(starts("INSERT INTO tables(tableid,tabella,chiave1,chiave2"));
    ASSERT_GE(batches.size(), 3u);
    ASSERT_EQ(vanished_count.size(), 1u);
    const bool sqlite = db.kind() == DbKind::sqlite;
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
    // From the start: before the load's first write (its claim on the
    // table where it takes one by a row, else the registry row).
    const std::int64_t start = first_write.empty() ? 2 : first_write.front();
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
