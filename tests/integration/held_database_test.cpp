// Locks that the practice meets beside the fixtures, on both database kinds:
// a reader left open on the embedded database, a load frozen inside its
// closing deletion, a table held in SHARE mode, a constraint that refuses a
// row only at the commit.  The load says what holds it up, keeps its bound
// on lock waits, loses only what the database refused, and its details line
// counts only what the database committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "update/load_frame.h"
#include "update/outcome.h"
#include "update/table_claim.h"

namespace {

using practice::crlf_bytes;
using practice::dialogs_shown;
using practice::DbKind;
using practice::Lines;
using practice::write_file;

std::string key(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "H%07d", i);
    return text;
}

std::string comu_line(int i, const std::string& version, const std::string& stamp) {
    return key(i) + ",'Comune " + std::to_string(i) + " " + version + "','XX','" + std::to_string(10000 + i) +
           "',S,'" + stamp + "'";
}

const std::string v1_stamp = "2013-01-01 00:00:00.000000";
const std::string v2_stamp = "2014-01-01 00:00:00.000000";

class HeldDatabase : public practice::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Lines v1, v2;
        for (int i = 0; i < rows; ++i) {
            v1.push_back(comu_line(i, "v1", v1_stamp));
            v2.push_back(comu_line(i, "v2", v2_stamp));
        }
        v1_path = write_file("held_v1.txt", crlf_bytes(v1));
        v2_path = write_file("held_v2.txt", crlf_bytes(v2));
        ASSERT_EQ(load(v1_path), "success") << dialogs_shown();
    }
    void TearDown() override {
        practice::refuse_queries(nullptr);
        LoadTest::TearDown();
    }

    std::string load(const std::string& path) {
        toolkit::headless::reset();
        practice::install_fault_points();
        statuses.clear();
        return practice::load_table("comu_diz", path);
    }
    int count(const std::string& query) { return std::atoi(db.value(query).value_or("-1").c_str()); }
    int rows_of_v2() { return count("SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE '% v2'"); }
    bool shown(const std::string& status) const {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
    std::string details() const {
        const auto& lines = toolkit::headless::details();
        return lines.empty() ? std::string() : lines.back().text;
    }
    // "righe inserite i, aggiornate u," as the details line begins.
    static std::string written(int inserted, int updated) {
        return "Tabella comu_diz: righe inserite " + std::to_string(inserted) + ", aggiornate " +
               std::to_string(updated) + ",";
    }

    const int rows = 300;
    std::string v1_path, v2_path;
};

// A reader left open on the embedded database (another workstation's read
// transaction) before the load: the load is held up by a lock, not by a
// claim of another load, says so, and stops within its bound on lock waits.
TEST_F(HeldDatabase, AReaderLeftOpenIsALockNotALoad) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "a reader blocks writers on the embedded database only";
    practice::ScopedEnv lock_timeout("TN_TEST_LOCK_TIMEOUT_MS", std::string("300"));
    practice::ScopedEnv lock_wait("TN_TEST_LOCK_WAIT_MS", std::string("1500"));
    practice::PracticeDb reader;
    reader.exec("BEGIN");
    ASSERT_EQ(reader.value("SELECT COUNT(*) FROM comu_diz"), std::to_string(rows));
    const std::string result = load(v2_path);
    reader.exec("ROLLBACK");
    std::cout << "[ reader   ] before the load: " << result << ", " << details() << std::endl;
    EXPECT_EQ(result, "error");
    EXPECT_TRUE(shown(tn::lock_waiting_text("comu_diz")));
    EXPECT_FALSE(shown(tn::claim_waiting_text("comu_diz"))) << "no load holds the claim";
    EXPECT_NE(dialogs_shown().find(tn::lock_wait_failure_text("comu_diz")), std::string::npos) << dialogs_shown();
    EXPECT_EQ(count("SELECT COUNT(*) FROM tables WHERE tableid='RUPDLCK'"), 0) << "no claim row left";
    EXPECT_EQ(rows_of_v2(), 0);
    EXPECT_EQ(load(v2_path), "success") << dialogs_shown();
    EXPECT_EQ(rows_of_v2(), rows);
}

// The reader opens in the middle of the load: the batches that follow, and
// the claim's own beats, wait on it; the waits count, the load stops within
// its bound, and its details line counts only the batches committed before.
TEST_F(HeldDatabase, AReaderOpenedMidLoadCountsEveryWait) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "a reader blocks writers on the embedded database only";
    practice::ScopedEnv lock_timeout("TN_TEST_LOCK_TIMEOUT_MS", std::string("300"));
    practice::ScopedEnv lock_wait("TN_TEST_LOCK_WAIT_MS", std::string("1500"));
    practice::PracticeDb reader;
    bool open = false;
    // Once the first batch went: the second batch's existence query names
    // the key of line 150.
    toolkit::headless::reset();
    practice::install_fault_points();
    practice::refuse_queries([&reader, &open](const std::string& q) {
        if (!open && q.find(key(150)) != std::string::npos) {
            open = true;
            reader.exec("BEGIN");
            reader.value("SELECT COUNT(*) FROM comu_diz");
        }
        return false;
    });
    const std::string result = practice::load_table("comu_diz", v2_path);
    practice::refuse_queries(nullptr);
    reader.exec("ROLLBACK");
    std::cout << "[ reader   ] mid-load: " << result << ", " << details() << ", rows written " << rows_of_v2()
              << std::endl;
    ASSERT_TRUE(open);
    EXPECT_EQ(result, "error");
    EXPECT_TRUE(shown(tn::lock_waiting_text("comu_diz")));
    EXPECT_NE(dialogs_shown().find(tn::lock_wait_failure_text("comu_diz")), std::string::npos) << dialogs_shown();
    // What the database committed, and what the details line says.
    EXPECT_EQ(rows_of_v2(), 100);
    EXPECT_EQ(details().rfind(written(0, 100), 0), 0u) << details();
    EXPECT_EQ(load(v2_path), "success") << dialogs_shown();
    EXPECT_EQ(rows_of_v2(), rows);
}

// A load frozen inside its closing deletion keeps the embedded database
// locked, and its claim row stands still: the next load cannot take the
// claim over (it cannot write), and gives up within its bound on lock waits,
// saying why, rather than after the claim's 5 minutes.
TEST_F(HeldDatabase, ALoadFrozenInsideItsWriteTransactionIsALock) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "PostgreSQL's claim is a lock of the session";
    practice::ScopedEnv lock_timeout("TN_TEST_LOCK_TIMEOUT_MS", std::string("300"));
    practice::ScopedEnv lock_wait("TN_TEST_LOCK_WAIT_MS", std::string("1500"));
    practice::PracticeDb frozen;
    frozen.exec("INSERT INTO tables(tableid,tabella,chiave1,chiave2,descrizione,data_upd,time_last) VALUES ('" +
                std::string(tn::claim_update_id) + "','lock_comu_diz','FERMA','7','Update comu_diz in corso',"
                "now(),now())");
    frozen.exec("BEGIN IMMEDIATE");
    frozen.exec("DELETE FROM comu_diz WHERE comu_cod = '" + key(7) + "'");
    const std::string result = load(v2_path);
    frozen.exec("ROLLBACK");
    std::cout << "[ frozen   ] " << result << ", " << details() << std::endl;
    EXPECT_EQ(result, "error");
    EXPECT_TRUE(shown(tn::lock_waiting_text("comu_diz")));
    EXPECT_NE(dialogs_shown().find(tn::lock_wait_failure_text("comu_diz")), std::string::npos) << dialogs_shown();
    EXPECT_EQ(dialogs_shown().find(tn::claim_timed_out_text("comu_diz", tn::claim_wait_limit_ms)), std::string::npos);
    EXPECT_EQ(rows_of_v2(), 0);
    // Once the frozen load is gone for good, its stale row is taken over.
    EXPECT_EQ(load(v2_path), "success") << dialogs_shown();
    EXPECT_EQ(rows_of_v2(), rows);
}

// PostgreSQL: a table held in SHARE mode lets the existence test through
// and holds up every write: nothing changes, and the details line says so.
TEST_F(HeldDatabase, ATableHeldInShareModeCountsNoRow) {
    if (db.kind() != DbKind::postgresql) GTEST_SKIP() << "the embedded database has no table locks";
    practice::ScopedEnv lock_timeout("TN_TEST_LOCK_TIMEOUT_MS", std::string("300"));
    practice::ScopedEnv lock_wait("TN_TEST_LOCK_WAIT_MS", std::string("1500"));
    practice::PracticeDb other;
    other.exec("BEGIN");
    other.exec("LOCK TABLE comu_diz IN SHARE MODE");
    const std::string result = load(v2_path);
    other.exec("ROLLBACK");
    std::cout << "[ share    ] " << result << ", " << details() << std::endl;
    EXPECT_EQ(result, "error");
    EXPECT_EQ(rows_of_v2(), 0);
    EXPECT_EQ(details().rfind(written(0, 0), 0), 0u) << details();
    EXPECT_EQ(load(v2_path), "success") << dialogs_shown();
    EXPECT_EQ(details().rfind(written(0, rows), 0), 0u) << details();
}

// PostgreSQL: a constraint that refuses one row only when its transaction
// commits.  The batch goes again as its lines' own statements, each
// committed alone: only the refused line is missing, the box shows it once,
// and the details line counts the rows that went in.
TEST_F(HeldDatabase, ARefusalAtCommitCostsItsLineAlone) {
    if (db.kind() != DbKind::postgresql)
        GTEST_SKIP() << "the embedded database's connection checks no deferred constraint (foreign keys off)";
    db.exec("DELETE FROM comu_diz");
    db.exec("DELETE FROM tables WHERE tabella = 'upd_comu_diz'");
    db.exec("CREATE FUNCTION tn_refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.comu_cod = '" +
            key(150) + "' THEN RAISE EXCEPTION 'riga rifiutata al commit'; END IF; RETURN NULL; END $$");
    db.exec("CREATE CONSTRAINT TRIGGER tn_refuse_at_commit AFTER INSERT OR UPDATE ON comu_diz DEFERRABLE INITIALLY "
            "DEFERRED FOR EACH ROW EXECUTE FUNCTION tn_refuse_at_commit()");
    const std::string result = load(v2_path);
    std::cout << "[ commit   ] " << result << ", " << details() << std::endl;
    EXPECT_EQ(result, "error");
    EXPECT_EQ(rows_of_v2(), rows - 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM comu_diz WHERE comu_cod = '" + key(150) + "'"), 0);
    const auto& dialogs = toolkit::headless::dialogs();
    ASSERT_EQ(dialogs.size(), 2u) << dialogs_shown();
    EXPECT_NE(dialogs[0].text.find("riga rifiutata al commit"), std::string::npos) << dialogs[0].text;
    EXPECT_EQ(dialogs[1].text, tn::refused_statements_text("comu_diz"));
    EXPECT_EQ(details().rfind(written(rows - 1, 0), 0), 0u) << details();
}

}  // namespace
