// The practice as it is, beside the fixtures: tables keyed by a whole number
// or a fixed-width text, counts that go unanswered, a reader left open on the
// embedded database, a constraint that refuses a row only at the commit.
//
// Whatever the key's type and however a line spells it ('000012' for 12,
// 'F12 ' for a char(8) 'F12'), a line strikes from the key snapshot exactly
// the row that its UPDATE finds: a row the file holds is never deleted, and a
// row it no longer holds still goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "update/load_frame.h"
#include "update/loader.h"
#include "update/outcome.h"
#include "update/table_claim.h"

namespace {

using practice::crlf_bytes;
using practice::dialogs_shown;
using practice::DbKind;
using practice::Lines;
using practice::write_file;
using practice::write_published;

// A table of the practice's own, beside the practice schema, and the ways a
// data line may write one of its keys.
struct KeyTable {
    const char* name;
    const char* key;
    const char* create;
    std::string (*plain)(int);    // as the table holds it
    std::string (*variant)(int);  // another spelling that the column may take as the same key
};

std::string number(int k) { return "'" + std::to_string(k) + "'"; }
std::string zero_padded(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "'%06d'", k);
    return text;
}
std::string fixed(int k) { return "'F" + std::to_string(k) + "'"; }
std::string trailing_blank(int k) { return "'F" + std::to_string(k) + " '"; }

const KeyTable intero{"prova_intero", "num_cod",
                      "CREATE TABLE prova_intero (num_cod integer NOT NULL PRIMARY KEY, descr varchar(40), "
                      "data_upd timestamp)",
                      number, zero_padded};
const KeyTable fisso{"prova_fisso", "fis_cod",
                     "CREATE TABLE prova_fisso (fis_cod char(8) NOT NULL PRIMARY KEY, descr varchar(40), "
                     "data_upd timestamp)",
                     fixed, trailing_blank};

const std::string stamp_2013 = "'2013-01-01 00:00:00.000000'";
const std::string stamp_2014 = "'2014-01-01 00:00:00.000000'";
const std::string stamp_2015 = "'2015-01-01 00:00:00.000000'";
const std::string stamp_2016 = "'2016-01-01 00:00:00.000000'";

std::string line(const std::string& key, const std::string& descr, const std::string& stamp) {
    return key + ",'" + descr + "'," + stamp;
}

class KeyTypes : public practice::LoadTest {
protected:
    void TearDown() override {
        tn::set_batch_form(tn::BatchForm::set_statements);
        practice::refuse_queries(nullptr);
        practice::at_fault_point(0, nullptr);
        LoadTest::TearDown();
    }

    int count(const std::string& query) { return std::atoi(db.value(query).value_or("-1").c_str()); }
    // The rows that `key`, compared as the table compares it, finds.
    int rows_of(const KeyTable& table, const std::string& key) {
        return count(std::string("SELECT COUNT(*) FROM ") + table.name + " WHERE " + table.key + " = " + key);
    }
    std::string details() const {
        const auto& lines = toolkit::headless::details();
        return lines.empty() ? std::string() : lines.back().text;
    }
    // prova_intero loaded with 250 rows; the path of a file that holds only
    // the first half of them, newer.
    std::string loaded_then_cut() {
        db.exec(intero.create);
        Lines first;
        for (int k = 1; k <= 250; ++k) first.push_back(line(intero.plain(k), "v1", stamp_2013));
        EXPECT_EQ(load(intero, write_file("intero_v1.txt", crlf_bytes(first))), "success") << dialogs_shown();
        return write_file("intero_cut.txt", cut_bytes());
    }
    static std::string cut_bytes() {
        Lines cut;
        for (int k = 1; k <= 125; ++k) cut.push_back(line(intero.plain(k), "v2", stamp_2014));
        return crlf_bytes(cut);
    }
    std::string load(const KeyTable& table, const std::string& path) {
        toolkit::headless::reset();
        practice::install_fault_points();
        return practice::load_table(table.name, path);
    }
};

// 250 rows (three batches), then files that name 15 of them in the other
// spelling, in both batch forms, with and without a companion digest: every
// row the file names stays, and a row the file no longer names goes.
TEST_F(KeyTypes, ALineStrikesTheRowItsUpdateFinds) {
    const int rows = 250;
    for (const KeyTable* table : {&intero, &fisso}) {
        for (const tn::BatchForm form : {tn::BatchForm::set_statements, tn::BatchForm::line_statements}) {
            SCOPED_TRACE(std::string(table->name) +
                         (form == tn::BatchForm::set_statements ? ", set statements" : ", lines' own statements"));
            tn::set_batch_form(form);
            db.exec(std::string("DROP TABLE IF EXISTS ") + table->name);
            db.exec(table->create);
            db.exec("DELETE FROM tables");
            db.exec("DELETE FROM temp_cartella");

            Lines first;
            for (int k = 1; k <= rows; ++k) first.push_back(line(table->plain(k), "v1", stamp_2013));
            // The first load, into an empty table.
            ASSERT_EQ(load(*table, write_file("keys_v1.txt", crlf_bytes(first))), "success") << dialogs_shown();
            ASSERT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table->name), rows);

            // A row the line's UPDATE finds is the row it strikes, by the
            // database's comparison: SQLite keeps a trailing blank, so there
            // 'F12 ' is a key of its own and the row 'F12' vanishes.
            const bool same_key_there = !(db.kind() == DbKind::sqlite && table == &fisso);
            Lines second;
            int variants = 0, applied_variants = 0;
            for (int k = 1; k <= rows; ++k) {
                const bool variant = k % 17 == 0;  // 14 keys, in every batch
                const bool applied = variant && k % 2 == 1;
                variants += variant;
                applied_variants += applied;
                // Half of them newer (an UPDATE), the others as old as the
                // table (only the strike).
                second.push_back(line(variant ? table->variant(k) : table->plain(k), variant ? "v2" : "v1",
                                      applied ? stamp_2014 : stamp_2013));
            }
            ASSERT_EQ(load(*table, write_file("keys_v2.txt", crlf_bytes(second))), "success") << dialogs_shown();
            for (int k = 1; k <= rows; ++k) {
                if (k % 17 != 0) {
                    EXPECT_EQ(rows_of(*table, table->plain(k)), 1) << k;
                } else if (same_key_there) {
                    EXPECT_EQ(rows_of(*table, table->variant(k)), 1) << k;
                } else {
                    EXPECT_EQ(rows_of(*table, table->variant(k)), k % 2) << k;
                    EXPECT_EQ(rows_of(*table, table->plain(k)), 0) << k;
                }
            }
            EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table->name),
                      same_key_there ? rows : rows - variants + applied_variants);
            EXPECT_NE(details().find(", eliminate " + std::to_string(same_key_there ? 0 : variants) + ","),
                      std::string::npos)
                << details();

            // Every key in the other spelling, under a companion digest (no
            // bound): still every row the file names is there, once.
            Lines all_variant;
            for (int k = 1; k <= rows; ++k) all_variant.push_back(line(table->variant(k), "v3", stamp_2015));
            ASSERT_EQ(load(*table, write_published("keys_v3.txt", crlf_bytes(all_variant))), "success")
                << dialogs_shown();
            EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table->name), rows);
            for (int k = 1; k <= rows; ++k) EXPECT_EQ(rows_of(*table, table->variant(k)), 1) << k;

            // Six keys gone from the file, the others in either spelling:
            // exactly those six rows go.
            Lines fewer;
            const auto kept = [](int k) { return k % 50 != 17 && k != 34; };
            const auto written = [table](int k) { return k % 3 ? table->variant(k) : table->plain(k); };
            for (int k = 1; k <= rows; ++k)
                if (kept(k)) fewer.push_back(line(written(k), "v4", stamp_2016));
            const int gone = rows - static_cast<int>(fewer.size());
            ASSERT_EQ(gone, 6);
            ASSERT_EQ(load(*table, write_published("keys_v4.txt", crlf_bytes(fewer))), "success") << dialogs_shown();
            EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table->name), rows - gone);
            for (int k = 1; k <= rows; ++k) {
                EXPECT_EQ(rows_of(*table, written(k)), kept(k) ? 1 : 0) << k;
                if (!kept(k)) {
                    EXPECT_EQ(rows_of(*table, table->plain(k)), 0) << k;
                }
            }
            if (same_key_there) {
                EXPECT_NE(details().find(", eliminate " + std::to_string(gone) + ","), std::string::npos) << details();
            }
            std::cout << "[ keys     ] " << practice::kind_name(db.kind()) << " " << table->name << ": " << details()
                      << std::endl;
        }
    }
}

// A table of the practice's with triggers of its own: the set form's
// updates fire them exactly as the lines' own UPDATEs do (on SQLite an
// INSERT ... ON CONFLICT DO UPDATE would fire the INSERT trigger for every
// row it updates), and so do its new rows' INSERTs.
TEST_F(KeyTypes, ThePracticesTriggersFireAsForTheLinesOwnStatements) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "the embedded database's triggers";
    const auto log_after = [this](tn::BatchForm form) {
        tn::set_batch_form(form);
        db.exec("DROP TABLE IF EXISTS prova_intero");
        db.exec("DROP TABLE IF EXISTS prova_log");
        db.exec("DELETE FROM tables");
        db.exec("DELETE FROM temp_cartella");
        db.exec(intero.create);
        db.exec("CREATE TABLE prova_log (evento varchar(40))");
        Lines first, second;
        for (int k = 1; k <= 250; ++k) first.push_back(line(intero.plain(k), "v1", stamp_2013));
        EXPECT_EQ(load(intero, write_file("trigger_v1.txt", crlf_bytes(first))), "success") << dialogs_shown();
        db.exec("CREATE TRIGGER prova_ins BEFORE INSERT ON prova_intero BEGIN INSERT INTO prova_log "
                "VALUES ('ins ' || NEW.num_cod); END");
        db.exec("CREATE TRIGGER prova_upd AFTER UPDATE ON prova_intero BEGIN INSERT INTO prova_log "
                "VALUES ('upd ' || NEW.num_cod); END");
        for (int k = 1; k <= 260; ++k) second.push_back(line(intero.plain(k), "v2", stamp_2014));
        EXPECT_EQ(load(intero, write_file("trigger_v2.txt", crlf_bytes(second))), "success") << dialogs_shown();
        return db.rows("SELECT evento, COUNT(*) FROM prova_log GROUP BY evento ORDER BY evento");
    };
    const practice::Rows by_sets = log_after(tn::BatchForm::set_statements);
    const practice::Rows by_lines = log_after(tn::BatchForm::line_statements);
    EXPECT_EQ(by_sets, by_lines);
    EXPECT_EQ(by_lines.size(), 260u) << "an update of each of 250 rows and an insert of each of 10 new ones";
}

// A query whose answer decides what a load deletes, or whether the load
// succeeded, never reads as a value when the database gives none: the
// closing count of the vanished rows, the count of the key snapshot.
TEST_F(KeyTypes, AnUnansweredCountDeletesNothing) {
    std::string cut_path;
    ASSERT_NO_FATAL_FAILURE(cut_path = loaded_then_cut());
    struct Case {
        const char* what;
        const char* query_start;
    };
    const Case cases[] = {
        {"the count of the vanished rows", "SELECT COUNT(*) FROM prova_intero WHERE EXISTS("},
        {"the count of the key snapshot", "SELECT COUNT(*) FROM temp_cartella WHERE istanza"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string start = c.query_start;
        // Half the file cut away: past the bound, which only an answered
        // count can tell.
        toolkit::headless::reset();
        practice::install_fault_points();
        practice::refuse_queries([&start](const std::string& q) { return q.rfind(start, 0) == 0; });
        const std::string result = practice::load_table(intero.name, cut_path);
        practice::refuse_queries(nullptr);
        EXPECT_EQ(result, "error");
        EXPECT_NE(dialogs_shown().find(tn::unanswered_query_text("prova_intero", "")), std::string::npos)
            << dialogs_shown();
        EXPECT_EQ(count("SELECT COUNT(*) FROM prova_intero"), 250) << "nothing deleted";
    }
    // Answered, the same file stops at the bound, as ever.
    EXPECT_EQ(load(intero, cut_path), "error");
    EXPECT_NE(dialogs_shown().find("sparirebbero 125 delle 250 righe"), std::string::npos) << dialogs_shown();
}

// PostgreSQL: a lock held on the table between the last batch's commit and
// the count makes the count wait in vain.  Read as 0 it would let the DELETE
// through once the lock was gone: the load ends "error" instead, nothing
// deleted, and a rerun converges.
TEST_F(KeyTypes, ALockAtTheCountDeletesNothing) {
    if (db.kind() != DbKind::postgresql) GTEST_SKIP() << "a lock of the table alone is PostgreSQL's";
    practice::ScopedEnv lock_timeout("TN_TEST_LOCK_TIMEOUT_MS", std::string("1000"));
    std::string cut_path;
    ASSERT_NO_FATAL_FAILURE(cut_path = loaded_then_cut());
    // The lock is taken just before the count goes (the test's hand on the
    // load's queries lets every query through) and let go while the count
    // has already given up (TN_TEST_LOCK_TIMEOUT_MS) and a DELETE after it
    // would still be waiting: read as 0, the count would let the DELETE
    // through.
    practice::PracticeDb other;
    std::thread releaser;
    toolkit::headless::reset();
    practice::install_fault_points();
    practice::refuse_queries([&other, &releaser](const std::string& q) {
        if (q.rfind("SELECT COUNT(*) FROM prova_intero WHERE EXISTS(", 0) != 0 || releaser.joinable()) return false;
        other.exec("BEGIN");
        other.exec("SET LOCAL lock_timeout = 3000");  // a lock the load itself held would fail the test, not hang it
        other.exec("LOCK TABLE prova_intero IN ACCESS EXCLUSIVE MODE");
        releaser = std::thread([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            other.exec("ROLLBACK");
        });
        return false;
    });
    const std::string result = practice::load_table(intero.name, cut_path);
    practice::refuse_queries(nullptr);
    ASSERT_TRUE(releaser.joinable()) << "the count never came";
    releaser.join();
    EXPECT_EQ(result, "error");
    EXPECT_NE(dialogs_shown().find(tn::lock_wait_failure_text("prova_intero")), std::string::npos) << dialogs_shown();
    EXPECT_EQ(count("SELECT COUNT(*) FROM prova_intero"), 250) << "nothing deleted";
    EXPECT_EQ(load(intero, write_published("intero_cut_published.txt", cut_bytes())), "success") << dialogs_shown();
    EXPECT_EQ(count("SELECT COUNT(*) FROM prova_intero"), 125);
}

}  // namespace
