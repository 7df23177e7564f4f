// The table loader's exact statements through the recording library: the
// generic algorithm for one- and two-column keys, the special tables' rules,
// pause and abandon, SQL errors, and every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "db/binding.h"
#include "recording_library.h"
#include "shown_dialogs.h"
#include "temp_file.h"
#include "toolkit/sha256.h"
#include "knob_set.h"
#include "toolkit/headless/headless.h"
#include "toolkit/test_knobs.h"
#include "toolkit/toolkit.h"
#include "update/catalogue.h"
#include "update/data_file.h"
#include "update/load_frame.h"
#include "update/loader.h"
#include "update/registry.h"
#include "update/special_tables.h"

namespace {

using testing_support::RecordingLibrary;
using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;
using Calls = std::vector<std::string>;

// The registry's base state in these tests. It is the newest stamp a Catalogue answers by default,
// and the chiave1 the mark writes when no earlier load was left unfinished.
const std::string base = "2010-01-01 00:00:00.000000";

// Writes the bytes exactly, in binary with no newline translation, to a temporary path named after
// `name`. Any earlier file of that name is replaced, and the path is returned.
std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = testing_support::temp_path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Lines joined with CR LF, padded with one more line so the file passes the
// 128-byte threshold when the test's own lines are short.
std::string crlf(const std::vector<std::string>& lines) {
    // Every line gets its CR LF, the last one included. An empty entry gives a bare CR LF, which
    // the loader skips without counting it, and an empty vector gives an empty file.
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// A column of the data table, in catalogue order. `key` puts it in the primary key, and key
// columns are taken in the order they appear here.
struct Column {
    std::string name;
    bool key = false;
};

// A practice database as the catalogue and the registry answer it: the
// columns of one data table, the base state, and any further answers.
struct Catalogue {
    // Every syscolumns query must name this table. A query about any other name finds no columns
    // and gets empty answers, which is how the no-such-table case works.
    std::string table;  // D
    std::vector<Column> columns;
    // Left empty, it gives the database kind whose SQL most expectations here are written for.
    // "postgresql" and "sqlite" switch the loader to their own statements.
    std::string kind = "";     // dbmstype()
    // "0" is an empty chiave1 with the query's '0' appended, meaning no load is under way. A
    // longer answer carries the state of an unfinished load, followed by that appended 0.
    std::string chiave1 = "0"; // registry answer
    // An empty stamp means the table holds no state yet; the read-back then answers
    // tn::no_update_state.
    std::string stamp = base;  // newest stamp (or frequency) of the data table
    // Exact query texts with their answers, for row queries the generic branches of answer() do
    // not recognise.
    std::map<std::string, std::string> rows = {};
    // The count the loader reads right after filling the key snapshot. It must be a number for the
    // load to go on past that point.
    std::string snapshot_taken = "2";  // the rows of the key snapshot, counted when it was taken
    // The answer to every later temp_cartella count, which is the check of keys still left in the
    // snapshot after a batch.
    std::string snapshot_left = "0";   // keys of the last batch still in the snapshot
    // Overrides what the chiave1 read-back returns after an error; when empty, the read-back is
    // derived from chiave1 or stamp.
    std::string read_back = "";       // chiave1 read back after an error; empty: as the mark wrote it

    // Answers each query the loader sends. Catalogue and registry queries are matched by exact or
    // leading text. The combined existence test is split into its parts and each part answered.
    // Everything else goes to row(), so an unknown query answers empty.
    std::string answer(const std::string& q) const {
        const std::string where = "syscolumns where tname = '" + table + "'";
        if (q == "SELECT dbmstype()") return kind;
        // rfind(x, 0) == 0 is a starts-with test, used throughout this file.
        if (q.rfind("SELECT chiave1 || '0' FROM tables", 0) == 0) return chiave1;
        // Read back after an error: the registry row as the mark left it.
        if (q.rfind("SELECT chiave1 FROM tables", 0) == 0) {
            if (!read_back.empty()) return read_back;
            // A stored state comes back without the '0' the registry query appends. For example,
            // "2005-05-05 05:05:05.0000000" has 27 characters and its first 26 are "2005-05-05
            // 05:05:05.000000".
            if (chiave1 != "0") return chiave1.substr(0, 26);
            // With no load under way, the mark wrote the table's newest stamp, or the no-update
            // state when the table has no stamp.
            return stamp.empty() ? tn::no_update_state : stamp;
        }
        // The exact query is the count taken right after the snapshot was filled. Any other
        // temp_cartella count, which carries further conditions, is the later check of keys still
        // left.
        if (q == "SELECT COUNT(*) FROM temp_cartella WHERE istanza = 'GUID-1'") return snapshot_taken;
        if (q.rfind("SELECT COUNT(*) FROM temp_cartella", 0) == 0) return snapshot_left;
        // cprobl keeps frequenza where other tables keep data_upd, so its newest state is asked
        // through max(frequenza) and answered by the same stamp.
        if (q.rfind("SELECT DATEFORMAT(max(data_upd)", 0) == 0 || q.rfind("SELECT max(frequenza)", 0) == 0)
            return stamp;
        std::vector<std::string> keys;
        for (const auto& c : columns)
            if (c.key) keys.push_back(c.name);
        // The first key column. A table with no key answers empty here, and the loader takes that
        // as having no primary key.
        if (q == "select cname from " + where + " and in_primary_key = 'Y' order by colno")
            return keys.empty() ? "" : keys[0];
        // The second key column is asked with the first one excluded. Single-key tables answer
        // empty, and the emptiness guard keeps keys[0] from being read when there are no keys.
        if (!keys.empty() &&
            q == "select cname from " + where + " and cname <> '" + keys[0] + "' and in_primary_key = 'Y' order by colno")
            return keys.size() > 1 ? keys[1] : "";
        // The column count the loader uses to walk the columns by number.
        if (q == "SELECT COUNT(*) FROM " + where) return std::to_string(columns.size());
        // Columns are numbered from 1 in vector order. The same numbering answers colno lookups by
        // name and name lookups by colno.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (q == "SELECT colno FROM " + where + " and cname = '" + columns[i].name + "'")
                return std::to_string(i + 1);
            if (q == "select cname from " + where + " and colno=" + std::to_string(i + 1)) return columns[i].name;
        }
        // The existence test of a batch's lines: each line's own query, as
        // rows answers it, gives its flag.
        const std::string open = "CASE WHEN EXISTS(", close = ") THEN '1' ELSE '0' END";
        // A batch's existence test is a SELECT of CASE WHEN EXISTS(...) parts joined by ||, one
        // part per line. Each inner select is answered through row() and its flag appended. For
        // example, A01 present and B02 absent give "10".
        if (q.rfind("SELECT " + open, 0) == 0) {
            std::string flags;
            // `at` moves past each opening so the next search starts after it. The inner query
            // runs up to the next closing, which is also where the next search resumes.
            for (std::size_t at = q.find(open); at != std::string::npos; at = q.find(open, at)) {
                at += open.size();
                const std::size_t end = q.find(close, at);
                flags += row(q.substr(at, end - at)) == "1" ? '1' : '0';
            }
            return flags;
        }
        // The closing count of the vanished rows: none, unless a case says
        // otherwise.
        if (q.rfind("SELECT COUNT(*) FROM " + table + " WHERE EXISTS(", 0) == 0 && rows.find(q) == rows.end())
            return "0";
        return row(q);
    }

    // A query that takes its rows (FOR UPDATE, on PostgreSQL) answers as the
    // same query without.
    std::string row(std::string q) const {
        if (const std::size_t lock = q.rfind("FOR UPDATE"); lock != std::string::npos && lock + 10 == q.size())
            q.resize(lock);
        auto it = rows.find(q);
        return it == rows.end() ? "" : it->second;
    }
};

// Fixes the clock and clears pause and abandon for each test. It records every progress report,
// with its text and bytes done, before passing the text to on_report, through which a test can
// pause or abandon at a chosen line.
class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed local time keeps elapsed times at zero unless a test moves the clock, so
        // remaining times and the details line's time are predictable.
        toolkit::headless::set_local_time_ms(1000000);
        toolkit::panel::paused = false;
        toolkit::panel::abort_requested = false;
        toolkit::headless::progress_hook() = [this](const std::string& text, std::uint32_t done) {
            reports.emplace_back(text, done);
            if (on_report) on_report(text);
        };
    }
    void TearDown() override {
        // Tests that switch to line statements would otherwise leave that form to the tests after
        // them.
        tn::set_batch_form(tn::BatchForm::set_statements);
        toolkit::headless::progress_hook() = nullptr;
        toolkit::panel::paused = false;
        toolkit::panel::abort_requested = false;
    }

    // Writes the lines as a CR LF file named after the table and loads it. The answer lambda holds
    // the catalogue by reference, so the catalogue must outlive the call, and each call replaces
    // the previous answerer.
    std::string load(const Catalogue& catalogue, const std::string& table, const std::vector<std::string>& lines,
                     bool force, const std::string& filter = "") {
        rec.answer = [&catalogue](const std::string& q) { return catalogue.answer(q); };
        const std::string path = write_file("load_" + table + ".txt", crlf(lines));
        return tn::load_table_data(table, path, filter, force);
    }

    // Like load(), but sends the bytes exactly as given, loads the catalogue's own table, and uses
    // no filter and no force flag.
    std::string load_bytes(const Catalogue& catalogue, const std::string& name, const std::string& bytes) {
        rec.answer = [&catalogue](const std::string& q) { return catalogue.answer(q); };
        return tn::load_table_data(catalogue.table, write_file(name, bytes), "", false);
    }

    // The executed batches, in order.
    Calls batches() const {
        Calls out;
        for (const auto& s : rec.statements())
            if (s.find("commit;\r\n") != std::string::npos) out.push_back(s);
        return out;
    }

    // The calls after the registry row was marked under way (the mark, its
    // error, the commit and its error), up to the end.
    Calls calls_after_mark() const {
        for (std::size_t i = 0; i < rec.calls.size(); ++i)
            if (rec.calls[i].rfind("exec: UPDATE tables SET chiave1='2", 0) == 0)
                return Calls(rec.calls.begin() + static_cast<long>(i) + 4, rec.calls.end());
        return {};
    }

    RecordingLibrary rec;
    std::vector<std::pair<std::string, std::uint32_t>> reports;
    std::function<void(const std::string&)> on_report;
};

// Padding for test lines, so that a file of only a few lines is still past 128 bytes.
const std::string pad(70, 'x');
// Long enough that a single line by itself is past 128 bytes.
const std::string wide(150, 'w');

// Two lines, A01 present in the table and B02 absent, traced call by call from the connection to
// the destroy. The trace covers the key snapshot, the mark, one batch with both lines, the removal
// of vanished rows and the final stamp.
TEST_F(Loader, OneColumnKeyRunsEveryStatementInOrder) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    db.stamp = base;
    // A01's existence answers 1, so it becomes an UPDATE in place. B02 gets no answer, so it is
    // deleted and inserted.
    db.rows["select '1' FROM comu_diz WHERE cod='A01' "] = "1";
    // The second line has a doubled quote and a comma inside its quotes, and (NULL) as its stamp,
    // written as NULL in the INSERT.
    const std::vector<std::string> lines = {
        "A01,'Roma " + pad + "','2011-01-01 00:00:00.000000'",
        "B02,'Sant''Angelo, Lodi',(NULL)",
    };
    ASSERT_EQ(load(db, "comu_diz", lines, false), "success");

    // Each line first strikes its own key from the snapshot, so that a row the file still carries
    // is not removed as vanished at the end.
    const std::string snapshot = "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND codice = ";
    const Calls expected = {
        "create",
        "into: SELECT dbmstype()",
        "last_error",  // a registry query that failed is a failure, not "no value"
        "GetGUid",
        "into: SELECT chiave1 || '0' FROM tables WHERE tableid='RUPDF16' AND tabella='upd_comu_diz'",
        "last_error",
        "into: SELECT DATEFORMAT(max(data_upd),'yyyy-mm-dd hh:MM:ss.sss000') FROM comu_diz ",
        "last_error",
        "into: SELECT colno FROM syscolumns where tname = 'comu_diz' and cname = 'data_upd'",
        "into: select cname from syscolumns where tname = 'comu_diz' and in_primary_key = 'Y' order by colno",
        "into: select cname from syscolumns where tname = 'comu_diz' and cname <> 'cod' and in_primary_key = 'Y' "
        "order by colno",
        "into: SELECT colno FROM syscolumns where tname = 'comu_diz' and cname = 'cod'",
        "exec: DELETE FROM temp_cartella WHERE istanza = 'GUID-1'",
        "last_error",
        "exec: commit",
        "last_error",
        "exec: INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) SELECT 'GUID-1','0', CAST(cod AS varchar(255)), '1' FROM "
        "comu_diz ",
        "last_error",
        "exec: commit",
        "last_error",
        "into: SELECT COUNT(*) FROM temp_cartella WHERE istanza = 'GUID-1'",
        "last_error",
        "into: SELECT COUNT(*) FROM syscolumns where tname = 'comu_diz'",
        "into: select cname from syscolumns where tname = 'comu_diz' and colno=1",
        "into: select cname from syscolumns where tname = 'comu_diz' and colno=2",
        "into: select cname from syscolumns where tname = 'comu_diz' and colno=3",
        "exec: UPDATE tables SET chiave1='" + base +
            "', data_upd=now(), time_last=now() WHERE tableid='RUPDF16' AND tabella='upd_comu_diz'",
        "last_error",
        "exec: commit",
        "last_error",  // the mark and its commit went through
        // Both lines' existence tests in one query.
        "into: SELECT CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='A01' ) THEN '1' ELSE '0' END || "
        "CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='B02' ) THEN '1' ELSE '0' END",
        "last_error",
        "exec: " + snapshot + "(SELECT CAST(cod AS varchar(255)) FROM comu_diz WHERE cod='A01' ) AND rowid = '1';\r\n" +
            "UPDATE comu_diz SET cod='A01',descr='Roma " + pad +
            "',data_upd='2011-01-01 00:00:00.000000' WHERE cod='A01' ;\r\n" + snapshot + "(SELECT CAST(cod AS varchar(255)) FROM comu_diz WHERE cod='B02' ) AND rowid = '1';\r\n" +
            "DELETE FROM comu_diz WHERE cod='B02' ;INSERT INTO comu_diz VALUES('B02','Sant''Angelo, Lodi',NULL);\r\n" +
            "commit;\r\n",
        "last_error",
        "into: SELECT COUNT(*) FROM comu_diz WHERE EXISTS( SELECT 1 FROM temp_cartella t  WHERE t.istanza = 'GUID-1' "
        "AND t.indice_cartella = '0' AND t.codice =CAST(comu_diz.cod AS varchar(255)) AND t.rowid='1')",
        "last_error",
        "exec: DELETE FROM comu_diz WHERE EXISTS( SELECT 1 FROM temp_cartella t  WHERE t.istanza = 'GUID-1' AND "
        "t.indice_cartella = '0' AND t.codice =CAST(comu_diz.cod AS varchar(255)) AND t.rowid='1')",
        "last_error",
        "exec: commit",
        "last_error",  // the removal and its commit went through
        "exec: DELETE FROM temp_cartella WHERE istanza = 'GUID-1'",
        "into: SELECT DATEFORMAT(max(data_upd),'yyyy-mm-dd hh:MM:ss.sss000') FROM comu_diz ",
        "last_error",
        "exec: UPDATE tables SET chiave1='', data_upd='" + base +
            "', time_last=now() WHERE tableid='RUPDF16' AND tabella='upd_comu_diz'",
        "last_error",
        "exec: commit",
        "last_error",  // the stamp reached a database that is still there
        "destroy",
    };
    EXPECT_EQ(rec.calls, expected);

    const std::uint32_t first = static_cast<std::uint32_t>(lines[0].size() + 2);
    // The closing reports show the bytes of both lines rounded down to a multiple of 128. For
    // example, 102 + 62 = 164 bytes would show as 128.
    const std::uint32_t total = (first + static_cast<std::uint32_t>(lines[1].size()) + 2) / 128 * 128;
    const std::vector<std::pair<std::string, std::uint32_t>> shown = {
        {"Inizializzazione per comu_diz", 0},
        {"Processing comu_diz", 0},
        {"Processing comu_diz (1) @ 0 secondi al termine", first},
        {"Processing comu_diz (2) @ 0 secondi al termine", total},
        {"Elimino i cancellati di comu_diz", total},
    };
    EXPECT_EQ(reports, shown);
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    EXPECT_EQ(toolkit::headless::busy_depth(), 0);
    // The load shows one busy cursor for its whole run and none is left on afterwards; every
    // library it loaded is released.
    EXPECT_EQ(toolkit::headless::busy_count(), 1);
    EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
}

// The lines' own statements (batch_statements_test.cpp has the same batch as
// set statements).
TEST_F(Loader, TwoColumnKeyOnPostgresqlUnderTheForceFlag) {
    // Line statements give each line its own UPDATE or DELETE plus INSERT, rather than set
    // statements covering the whole batch.
    tn::set_batch_form(tn::BatchForm::line_statements);
    Catalogue db{"lnk_acc", {{"grp", true}, {"acc", true}, {"descr"}, {"data_upd"}}, "postgresql"};
    // Both lines in one query, the key list of PostgreSQL: the first row is there.
    const std::string key_list =
        "SELECT string_agg(CASE WHEN EXISTS(SELECT 1 FROM lnk_acc t WHERE t.grp=k.column2 AND t.acc=k.column3 FOR "
        "UPDATE) THEN '1' ELSE '0' END,'' ORDER BY k.column1) FROM (VALUES (0,(SELECT grp FROM lnk_acc WHERE 1=0),"
        "(SELECT acc FROM lnk_acc WHERE 1=0)),(1,'G1','A1'),(2,'G1','A2')) k WHERE k.column1>0";
    // The flags in line order: G1/A1 exists and G1/A2 does not.
    db.rows[key_list] = "10";
    // Both stamps are older than the base state: only the force flag applies them.
    const std::vector<std::string> lines = {
        "G1,A1,'primo " + pad + "','2001-01-01 00:00:00.000000'",
        "G1,A2,'secondo',(NULL)",
    };
    // The force flag applies both lines despite their old stamps. The filter restricts the
    // newest-stamp query and the snapshot fill to grp='G1'.
    ASSERT_EQ(load(db, "lnk_acc", lines, true, "WHERE grp='G1'"), "success");

    const Calls statements = rec.statements();
    // The first seven statements are: the database kind; the PostgreSQL session setup (lock
    // timeout, commit, environment function, standard strings off); the registry read; and the
    // newest stamp under the filter.
    const Calls head(statements.begin(), statements.begin() + 7);
    EXPECT_EQ(head, (Calls{"SELECT dbmstype()", "SET lock_timeout = 5000", "commit", "SELECT prepara_ambiente_tn()",
                           "set standard_conforming_strings to off",
                           "SELECT chiave1 || '0' FROM tables WHERE tableid='RUPDF14' AND tabella='upd_lnk_acc'",
                           "SELECT DATEFORMAT(max(data_upd),'YYYY-MM-DD HH24:MI:SS.MS000') FROM lnk_acc WHERE "
                           "grp='G1'"}));
    EXPECT_NE(std::find(statements.begin(), statements.end(),
                        "SELECT colno FROM syscolumns where tname = 'lnk_acc' and cname = 'acc'"),
              statements.end());
    EXPECT_NE(std::find(statements.begin(), statements.end(),
                        "INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) SELECT 'GUID-1','0', CAST(grp AS text), "
                        "CAST(acc AS text) FROM lnk_acc WHERE grp='G1'"),
              statements.end());

    // The batch opens with its own mark row in temp_cartella, indice_cartella '1'. The existing
    // G1/A1 is then updated and the absent G1/A2 deleted and inserted, each after striking its
    // two-part key.
    const Calls expected = {
        "into: " + key_list,
        "last_error",
        "exec: INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) VALUES('GUID-1','1','1','1');\r\n"
        "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND codice = (SELECT "
        "CAST(grp AS text) FROM lnk_acc WHERE grp='G1'  AND acc='A1' ) AND rowid = (SELECT CAST(acc AS text) FROM "
        "lnk_acc WHERE grp='G1'  AND acc='A1' );\r\n"
        "UPDATE lnk_acc SET grp='G1',acc='A1',descr='primo " +
            pad +
            "',data_upd='2001-01-01 00:00:00.000000' WHERE grp='G1'  AND acc='A1' ;\r\n"
            "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND codice = (SELECT "
            "CAST(grp AS text) FROM lnk_acc WHERE grp='G1'  AND acc='A2' ) AND rowid = (SELECT CAST(acc AS text) "
            "FROM lnk_acc WHERE grp='G1'  AND acc='A2' );\r\n"
            "DELETE FROM lnk_acc WHERE grp='G1'  AND acc='A2' ;INSERT INTO lnk_acc VALUES('G1','A2','secondo',NULL);"
            "\r\ncommit;\r\n",
        "last_error",
        "into: SELECT COUNT(*) FROM lnk_acc WHERE EXISTS( SELECT 1 FROM temp_cartella t  WHERE t.istanza = 'GUID-1' "
        "AND t.indice_cartella = '0' AND t.codice =CAST(lnk_acc.grp AS text) AND t.rowid=CAST(lnk_acc.acc AS text))",
        "last_error",
        "exec: DELETE FROM lnk_acc WHERE EXISTS( SELECT 1 FROM temp_cartella t  WHERE t.istanza = 'GUID-1' AND "
        "t.indice_cartella = '0' AND t.codice =CAST(lnk_acc.grp AS text) AND t.rowid=CAST(lnk_acc.acc AS text))",
        "last_error",
        "exec: commit",
        "last_error",
        "exec: DELETE FROM temp_cartella WHERE istanza = 'GUID-1'",
        "into: SELECT DATEFORMAT(max(data_upd),'YYYY-MM-DD HH24:MI:SS.MS000') FROM lnk_acc WHERE grp='G1'",
        "last_error",
        "exec: UPDATE tables SET chiave1='', data_upd='" + base +
            "', time_last=now() WHERE tableid='RUPDF14' AND tabella='upd_lnk_acc'",
        "last_error",
        "exec: commit",
        "last_error",
        "destroy",
    };
    // From the end of the mark onwards, the load's calls must match this list exactly.
    EXPECT_EQ(calls_after_mark(), expected);
}

// A set statement's error names no line: the batch goes once more as its
// lines' own statements (with a mark of its own), and only their outcome
// counts.  A lock of another session is a refusal at once.
TEST_F(Loader, ARefusedSetStatementGoesAgainAsTheLinesOwn) {
    struct Case {
        const char* name;
        const char* set_error;
        const char* lines_error;  // for the lines' own statements; empty: they go through
        std::string result;
        std::string shown;  // the "Errore SQL" box
        bool sent_again;
    };
    // The first two cases send the batch again as line statements; the lock case does not. In
    // every case only the outcome of the last sending decides the result and the box.
    const Case cases[] = {
        {"the lines go through", "set refused", "", "success", "", true},
        {"a line refused", "set refused", "line refused", "error", "line refused", true},
        {"a lock", "canceling statement due to lock timeout", "", "error", "canceling statement due to lock timeout",
         false},
    };
    // Sets the lock retry time to 20 ms for the whole test.
    testing_support::KnobSet retry(toolkit::test_knobs::lock_retry_ms, "20");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}, "postgresql"};
        db.rows["SELECT string_agg(CASE WHEN EXISTS(SELECT 1 FROM comu_diz t WHERE t.cod=k.column2 FOR UPDATE) THEN "
                "'1' ELSE '0' END,'' ORDER BY k.column1) FROM (VALUES (0,(SELECT cod FROM comu_diz WHERE 1=0)),"
                "(1,'K0'),(2,'K1')) k WHERE k.column1>0"] = "00";
        db.snapshot_left = "1";  // the mark is there: nothing to send one by one
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        // Only batch requests contain "commit;". A set-form batch, told apart by its " = ANY(",
        // gets set_error; a line-form batch gets lines_error. Pushing to the front makes the error
        // the answer to the last_error that follows this request.
        local.on_exec = [&](const std::string& sql) {
            if (sql.find("commit;") == std::string::npos) return;
            const bool set = sql.find(" = ANY(") != std::string::npos;
            const char* error = set ? c.set_error : c.lines_error;
            if (*error) local.errors.push_front(error);
        };
        const std::vector<std::string> lines = {"'K0','zero','2011-01-01 00:00:00.000000'",
                                                "'K1','uno','2011-01-01 00:00:00.000000'"};
        ASSERT_EQ(tn::load_table_data("comu_diz", write_file("set_refused.txt", crlf(lines)), "", false), c.result);

        Calls batches;
        for (const auto& statement : local.statements())
            if (statement.find("commit;\r\n") != std::string::npos) batches.push_back(statement);
        // The batch's own mark row. Its codice is the number of the sending: '1' the first time,
        // '2' when the batch goes again.
        const std::string mark = "INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) VALUES('GUID-1','1','";
        // The set form strikes the batch's keys through ctid = ANY, then deletes both keys with
        // IN, then inserts both rows in one VALUES list.
        Calls expected = {mark + "1','1');\r\nDELETE FROM temp_cartella WHERE ctid = ANY(ARRAY(SELECT (SELECT "
                                 "t.ctid FROM temp_cartella t WHERE t.istanza = 'GUID-1' AND t.indice_cartella = '0' "
                                 "AND t.codice = k.column1 AND t.rowid = '1') FROM (SELECT CAST(d.cod AS text) AS "
                                 "column1 FROM comu_diz d WHERE d.cod IN ('K0','K1')) k));\r\n"
                                 "DELETE FROM comu_diz WHERE cod IN ('K0','K1');\r\n"
                                 "INSERT INTO comu_diz VALUES('K0','zero','2011-01-01 00:00:00.000000'),"
                                 "('K1','uno','2011-01-01 00:00:00.000000');\r\ncommit;\r\n"};
        const std::string strike = "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND codice = ";
        // The second sending first deletes the first sending's mark (indice_cartella '1', codice
        // '1') and writes mark '2'. Each line then goes as its own strike, DELETE and INSERT.
        if (c.sent_again)
            expected.push_back("WITH first_mark AS (DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND "
                               "indice_cartella = '1' AND codice = '1') " + mark + "2','1');\r\n" + strike + "(SELECT CAST(cod AS text) FROM comu_diz WHERE cod='K0' ) AND rowid = '1';\r\nDELETE FROM comu_diz WHERE "
                               "cod='K0' ;INSERT INTO comu_diz VALUES('K0','zero','2011-01-01 00:00:00.000000');\r\n" +
                               strike + "(SELECT CAST(cod AS text) FROM comu_diz WHERE cod='K1' ) AND rowid = '1';\r\nDELETE FROM comu_diz WHERE cod='K1' ;INSERT INTO "
                               "comu_diz VALUES('K1','uno','2011-01-01 00:00:00.000000');\r\ncommit;\r\n");
        EXPECT_EQ(batches, expected);

        const auto& dialogs = toolkit::headless::dialogs();
        // No box when the lines went through. Otherwise the first dialog is the SQL error box,
        // holding the error that decided the result.
        if (c.shown.empty()) {
            EXPECT_TRUE(dialogs.empty());
        } else {
            ASSERT_FALSE(dialogs.empty());
            EXPECT_EQ(dialogs[0].caption, "Errore SQL");
            EXPECT_EQ(dialogs[0].text, c.shown);
        }
    }
}

// A table loaded for the first time has an empty key snapshot: its batches
// strike nothing, in either form.  Only a count the database gave says so;
// an answer that is no count stops the load before its first line.
TEST_F(Loader, AnEmptyKeySnapshotIsNotStruck) {
    struct Case {
        tn::BatchForm form;
        const char* taken;
        bool strikes;
    };
    // A count of "0" is an empty snapshot, so nothing is struck. "3" is a non-empty snapshot, so
    // keys are struck. "" and "x" are no counts, and the load ends in error before any batch.
    const Case cases[] = {
        {tn::BatchForm::set_statements, "0", false}, {tn::BatchForm::line_statements, "0", false},
        {tn::BatchForm::set_statements, "", true},   {tn::BatchForm::line_statements, "", true},
        {tn::BatchForm::set_statements, "3", true},  {tn::BatchForm::line_statements, "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form == tn::BatchForm::set_statements ? "set" : "line") + " form, counted '" +
                     c.taken + "'");
        RecordingLibrary local;
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}, "postgresql"};
        db.snapshot_taken = c.taken;
        db.rows["SELECT string_agg(CASE WHEN EXISTS(SELECT 1 FROM comu_diz t WHERE t.cod=k.column2 FOR UPDATE) THEN "
                "'1' ELSE '0' END,'' ORDER BY k.column1) FROM (VALUES (0,(SELECT cod FROM comu_diz WHERE 1=0)),"
                "(1,'K0'),(2,'K1')) k WHERE k.column1>0"] = "00";
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        tn::set_batch_form(c.form);
        const std::vector<std::string> lines = {"'K0','zero','2011-01-01 00:00:00.000000'",
                                                "'K1','uno','2011-01-01 00:00:00.000000'"};
        // Only a number the database gave lets the load go on; "" and "x" do not.
        const bool counted = c.taken == std::string("0") || c.taken == std::string("3");
        ASSERT_EQ(tn::load_table_data("comu_diz", write_file("first_load.txt", crlf(lines)), "", false),
                  counted ? "success" : "error");
        Calls batches;
        for (const auto& statement : local.statements())
            if (statement.find("commit;\r\n") != std::string::npos) batches.push_back(statement);
        if (!counted) {
            // The load ended before its first line, so no batch was sent.
            EXPECT_TRUE(batches.empty()) << batches[0];
            continue;
        }
        ASSERT_FALSE(batches.empty());
        EXPECT_NE(batches[0].find("INSERT INTO comu_diz VALUES('K0'"), std::string::npos) << batches[0];
        // A strike is recognised by its condition on indice_cartella = '0'.
        const bool struck = batches[0].find("indice_cartella = '0'") != std::string::npos;
        EXPECT_EQ(struck, c.strikes) << batches[0];
    }
}

// On PostgreSQL a backslash in a key could end its literal elsewhere inside
// the batch's query than inside the line's own: that batch asks line by line.
// (Two of them end the key 'A\\' as its escape of one backslash.)
TEST_F(Loader, ABackslashInAKeyOnPostgresqlAsksLineByLine) {
    for (const std::string kind : {"postgresql", "sybase"}) {
        SCOPED_TRACE(kind);
        rec.calls.clear();
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}, kind};
        // In C++ source the key is written A\\\\, so the file holds A followed by two backslashes,
        // which PostgreSQL reads as one escaped backslash.
        ASSERT_EQ(load(db, "comu_diz", {"A\\\\,'" + pad + "',(NULL)", "B,'" + pad + "',(NULL)"}, false), "success");
        Calls asked;
        // The existence queries are what is left once the vanished-rows count and the stamp query
        // are filtered out of the calls after the mark.
        for (const auto& call : calls_after_mark())
            if (call.rfind("into: ", 0) == 0 && call.find("EXISTS( SELECT 1 FROM temp_cartella") == std::string::npos &&
                call.find("DATEFORMAT") == std::string::npos)
                asked.push_back(call);
        // On PostgreSQL the batch containing the backslash key asks line by line, each with FOR
        // UPDATE. The other kind keeps the single combined query for both lines.
        if (kind == "postgresql")
            EXPECT_EQ(asked, (Calls{"into: select '1' FROM comu_diz WHERE cod='A\\\\' FOR UPDATE",
                                    "into: select '1' FROM comu_diz WHERE cod='B' FOR UPDATE"}));
        else
            EXPECT_EQ(asked, (Calls{"into: SELECT CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='A\\\\' ) THEN '1' "
                                    "ELSE '0' END || CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='B' ) THEN "
                                    "'1' ELSE '0' END"}));
    }
}

// On PostgreSQL, where the load reads backslash escapes, a value whose
// closing quote a backslash escapes would run its literal on into the
// statements after it: the line is passed over, never sent, and named.
TEST_F(Loader, AnEscapedClosingQuoteOnPostgresqlIsAnUnusableLine) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}, "postgresql"};
    const std::vector<std::string> lines = {"A,'prima " + pad + "',(NULL)", "K9,'barra\\',(NULL)",
                                            "B,'seconda\\\\',(NULL)"};
    ASSERT_EQ(load(db, "comu_diz", lines, false), "error");
    for (const auto& call : rec.calls) EXPECT_EQ(call.find("barra"), std::string::npos) << call;
    const auto& dialogs = toolkit::headless::dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // The single dialog names the line by number, gives the reason, and shows the beginning of the
    // line.
    EXPECT_NE(dialogs[0].text.find("riga 2 (barra rovesciata prima dell'apice di chiusura), inizia con: K9,'barra\\'"),
              std::string::npos)
        << dialogs[0].text;
    const Calls b = batches();
    ASSERT_FALSE(b.empty());
    // The usable lines around the bad one are still sent, in the first batch.
    EXPECT_NE(b[0].find("VALUES('A'"), std::string::npos);
    EXPECT_NE(b[0].find("VALUES('B','seconda\\\\'"), std::string::npos) << "an even run closes nothing";
}

TEST_F(Loader, StampTestAndEmptyLines) {
    // The fourth column is named "default", a reserved word in SQL, so the UPDATE writes it in
    // double quotes.
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}, {"default"}}};
    // N exists, so it is updated. E and O are never applied, but their keys are still struck.
    db.rows["select '1' FROM comu_diz WHERE cod='N' "] = "1";
    const std::vector<std::string> lines = {
        "E,'same stamp " + pad + "','" + base + "',1",   // equal to the base: struck off, not applied
        "O,'older','2000-01-01 00:00:00.000000',1",       // older: the same
        "N,'null stamp',,1",                              // NULL is newer than any stamp
        "",                                               // skipped, not counted
    };
    ASSERT_EQ(load(db, "comu_diz", lines, false), "success");
    const std::string snapshot =
        "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND codice = ";
    // All three usable lines fit into one batch.
    ASSERT_EQ(batches().size(), 1u);
    // Every key is struck, because each row stays. Only N is written: its empty stamp becomes NULL
    // and its fourth value 1 is quoted as '1'.
    EXPECT_EQ(batches()[0], snapshot + "(SELECT CAST(cod AS varchar(255)) FROM comu_diz WHERE cod='E' ) AND rowid = '1';\r\n" + snapshot + "(SELECT CAST(cod AS varchar(255)) FROM comu_diz WHERE cod='O' ) AND rowid = '1';\r\n" + snapshot +
                                "(SELECT CAST(cod AS varchar(255)) FROM comu_diz WHERE cod='N' ) AND rowid = '1';\r\n" +
                                "UPDATE comu_diz SET cod='N',descr='null stamp',data_upd=NULL,\"default\"='1' WHERE "
                                "cod='N' ;\r\ncommit;\r\n");
    // The last report is the removal step, whatever byte count it carries.
    EXPECT_EQ(reports.back(), (std::pair<std::string, std::uint32_t>("Elimino i cancellati di comu_diz",
                                                                     reports.back().second)));
    // The report before it counts 3 lines: the empty fourth line is not counted.
    EXPECT_EQ(reports[reports.size() - 2].first, "Processing comu_diz (3) @ 0 secondi al termine");
}

TEST_F(Loader, AnUnfinishedLoadStartsFromItsState) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    // A stored state with the '0' appended: 27 characters whose first 26 are the state the load
    // resumes from.
    db.chiave1 = "2005-05-05 05:05:05.0000000";  // chiave1 || '0'
    db.stamp = "2099-01-01 00:00:00.000000";     // what the table holds now: not the base
    const std::vector<std::string> lines = {"A,'" + pad + "','2006-01-01 00:00:00.000000'",
                                            "B,'" + pad + "','2005-05-05 05:05:05.000000'"};
    ASSERT_EQ(load(db, "comu_diz", lines, false), "success");
    const Calls s = rec.statements();
    // The mark keeps the unfinished load's state, not the table's newest stamp.
    EXPECT_NE(std::find(s.begin(), s.end(),
                        "UPDATE tables SET chiave1='2005-05-05 05:05:05.000000', data_upd=now(), time_last=now() "
                        "WHERE tableid='RUPDF16' AND tabella='upd_comu_diz'"),
              s.end());
    // Only A, newer than the resumed state, is applied. B's stamp equals that state and is not.
    ASSERT_EQ(batches().size(), 1u);
    EXPECT_NE(batches()[0].find("INSERT INTO comu_diz VALUES('A'"), std::string::npos);
    EXPECT_EQ(batches()[0].find("INSERT INTO comu_diz VALUES('B'"), std::string::npos);
}

// ---- special tables ----------------------------------------------------------

std::vector<Column> numbered(const std::string& prefix, int n, std::map<int, std::string> names) {
    // Columns are named prefix plus number unless `names` gives that number a name of its own.
    // Only column 1 is a key.
    std::vector<Column> columns;
    for (int c = 1; c <= n; ++c) {
        auto it = names.find(c);
        columns.push_back({it != names.end() ? it->second : prefix + std::to_string(c), c == 1});
    }
    return columns;
}

// A line of n values: the key, then v2 ... with the stamp at `stamp_col`.
std::vector<std::string> values_line(int n, int stamp_col, std::map<int, std::string> set = {}) {
    // Every value defaults to v<column>; the first is the key K1 and the stamp column gets a
    // quoted 2011 stamp.
    std::vector<std::string> v;
    for (int c = 1; c <= n; ++c) v.push_back("v" + std::to_string(c));
    v[0] = "K1";
    v[stamp_col - 1] = "'2011-01-01 00:00:00.000000'";
    // The `set` values are applied after the key and stamp, so they can override either.
    for (auto& [c, text] : set) v[c - 1] = text;
    return v;
}

// Joins the values with `sep` between them; an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
    return out;
}

// What the rules put into the UPDATE of an existing row: the line's literals
// with the kept ones in their places.
struct MergeCase {
    const char* name;
    std::string table;
    std::vector<Column> columns;
    // Answers keyed by the rule queries' exact text. A query with no answer reads as an empty
    // value, which the rules treat as nothing to keep.
    std::map<std::string, std::string> answers;  // row queries (WHERE cod='K1')
    std::map<int, std::string> line;             // values of the line, by column number
    // The literal each listed column must have in the UPDATE. "''" means kept as empty and
    // "'NULL'" means the text NULL in quotes.
    std::map<int, std::string> kept;             // expected values of the UPDATE, by column number
    // Every statement whose text has the table followed by two spaces and WHERE is counted here,
    // so the list also checks that no other rule query was sent.
    std::vector<std::string> queries;            // the rule's queries, in order
    std::string kind = "";
};

TEST_F(Loader, MergeRulesKeepThePracticesChanges) {
    // The condition the rule queries use. Placed after "FROM table ", it gives two spaces before
    // WHERE.
    const std::string w = " WHERE cod='K1' ";
    const auto vac = numbered("c", 11, {{1, "cod"}, {3, "vac_descr"}, {5, "vac_rich"}, {10, "vac_status"}, {11, "data_upd"}});
    const auto acc = numbered("c", 28, {{1, "cod"}, {3, "acc_descr"}, {5, "acc_prn"}, {6, "acc_tipo"}, {7, "acc_norma"},
                                        {8, "acc_costo"}, {9, "acc_status"}, {27, "acc_short"}, {28, "data_upd"}});
    // The vac rule reads the status first and stops there when the status is O. Otherwise it goes
    // on to the description changed from its original and to rich.
    const std::vector<std::string> vac_queries = {"select vac_status FROM tab_vac " + w,
                                                  "select vac_descr FROM tab_vac " + w + " AND vac_descr <> vac_orig",
                                                  "select vac_rich FROM tab_vac " + w};
    // The acc rule reads the short name and the status, stopping after those two when the status
    // is O. Otherwise each changed value is compared with its _orig column, and the norma is read
    // when it is not empty.
    const std::vector<std::string> acc_queries = {
        "select acc_short FROM tab_acc " + w,
        "select acc_status FROM tab_acc " + w,
        "select acc_descr FROM tab_acc " + w + " AND acc_descr <> acc_orig",
        "select acc_costo FROM tab_acc " + w + " AND acc_costo <> acc_costo_orig",
        "select acc_tipo FROM tab_acc " + w + " AND acc_tipo <> acc_tipo_orig",
        "select acc_prn FROM tab_acc " + w + " AND acc_prn <> acc_prn_orig",
        "select acc_norma FROM tab_acc " + w + " AND COALESCE(acc_norma,'') <> ''"};
    const MergeCase cases[] = {
        {"vac status O: the line entirely", "tab_vac", vac,
         {{vac_queries[0], "O"}, {vac_queries[1], "mio"}, {vac_queries[2], "4"}}, {}, {}, {vac_queries[0]}},
        {"vac other status keeps status, description, rich unquoted", "tab_vac", vac,
         {{vac_queries[0], "X"}, {vac_queries[1], "l'anca"}, {vac_queries[2], "3"}}, {},
         {{10, "'X'"}, {3, "'l''anca'"}, {5, "3"}}, vac_queries},
        {"vac NULL status written back empty; nothing else kept", "tab_vac", vac, {}, {}, {{10, "''"}}, vac_queries},
        {"vac rich that is no number goes back as a literal", "tab_vac", vac,
         {{vac_queries[0], "X"}, {vac_queries[2], "3 volte"}}, {}, {{10, "'X'"}, {5, "'3 volte'"}}, vac_queries},
        {"acc status O keeps only the short name", "tab_acc", acc,
         {{acc_queries[0], "ECG"}, {acc_queries[1], "O"}, {acc_queries[2], "mio"}}, {}, {{27, "'ECG'"}},
         {acc_queries[0], acc_queries[1]}},
        {"acc other status keeps every changed value", "tab_acc", acc,
         {{acc_queries[1], "A"}, {acc_queries[2], "Visita l'anca"}, {acc_queries[3], "12.5"}, {acc_queries[4], "T"},
          {acc_queries[5], "S"}, {acc_queries[6], "N1"}},
         {{7, ""}},
         {{9, "'A'"}, {3, "'Visita l''anca'"}, {8, "'12.5'"}, {6, "'T'"}, {5, "'S'"}, {7, "'N1'"}}, acc_queries},
        {"acc norma kept only when the line brings none", "tab_acc", acc,
         {{acc_queries[1], "A"}, {acc_queries[6], "N1"}}, {{7, "NULL"}}, {{9, "'A'"}, {7, "'NULL'"}}, acc_queries},
        {"acc norma kept for two quotes", "tab_acc", acc, {{acc_queries[1], "A"}, {acc_queries[6], "N1"}},
         {{7, "''"}}, {{9, "'A'"}, {7, "'N1'"}}, acc_queries},
        {"backslash doubled where the session escapes it", "tab_acc", acc,
         {{acc_queries[1], "A"}, {acc_queries[2], "a\\b"}}, {}, {{9, "'A'"}, {3, "'a\\\\b'"}}, acc_queries,
         "postgresql"},
        {"backslash kept single elsewhere", "tab_acc", acc, {{acc_queries[1], "A"}, {acc_queries[2], "a\\b"}}, {},
         {{9, "'A'"}, {3, "'a\\b'"}}, acc_queries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        reports.clear();
        Catalogue db{c.table, c.columns, c.kind};
        db.rows = c.answers;
        // K1 exists in every case, so the line becomes an UPDATE and the merge rules apply.
        db.rows["select '1' FROM " + c.table + w] = "1";
        const int n = static_cast<int>(c.columns.size());
        // The stamp goes in the last column, which is data_upd in both tables.
        std::vector<std::string> line = values_line(n, n, c.line);
        // The line's own literals; quoted where riga2array would quote them.
        std::vector<std::string> file_values = line, literals;
        // A value that already starts with a quote stays as it is; any other value is quoted, and
        // an empty one becomes NULL. For example, v2 becomes 'v2'.
        for (const auto& value : line) {
            if (value.empty()) literals.push_back("NULL");
            else literals.push_back(value[0] == '\'' ? value : "'" + value + "'");
        }
        // Wherever a rule keeps the practice's value, that literal replaces the line's own.
        for (auto& [col, text] : c.kept) literals[col - 1] = text;
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        std::vector<std::string> file_lines{joined(file_values, ",")};
        // Resizing adds 69 empty lines of one CR LF each, 138 bytes in all.
        file_lines.resize(70);  // empty lines past the 128 bytes
        const std::string path = write_file("merge.txt", crlf(file_lines));
        ASSERT_EQ(tn::load_table_data(c.table, path, "", true), "success");

        Calls statements = local.statements();
        Calls rule_queries;
        for (const auto& s : statements)
            if (s.find(" FROM " + c.table + "  WHERE") != std::string::npos) rule_queries.push_back(s);
        EXPECT_EQ(rule_queries, c.queries);
        std::string update = "UPDATE " + c.table + " SET ";
        // The expected UPDATE sets every column in catalogue order, with the kept literals in
        // their places, and ends with the row condition.
        for (int i = 0; i < n; ++i) update += (i ? "," : "") + c.columns[i].name + "=" + literals[i];
        update += w + ";\r\n";
        Calls all;
        for (const auto& s : statements)
            if (s.find("commit;\r\n") != std::string::npos) all.push_back(s);
        ASSERT_FALSE(all.empty());
        EXPECT_NE(all[0].find(update), std::string::npos) << all[0];
    }
}

TEST_F(Loader, NewCproblRowGetsItsCounterRowsWhileNoErrorIsPending) {
    Catalogue db{"cprobl", {{"cod", true}, {"descr"}, {"frequenza"}}};
    // A frequency of 1440 stands as the base state for cprobl.
    db.stamp = "1440";
    // 1441 is newer than the state, 1440 equals it, and abc is no frequency at all.
    const std::vector<std::string> lines = {"A01,'Diabete " + wide + "',1441", "B02,'Asma',1440", "C03,'Gotta',abc"};
    ASSERT_EQ(load(db, "cprobl", lines, false), "success");
    const Calls s = rec.statements();
    ASSERT_GE(s.size(), 4u);
    // Statement 3 asks for the newest frequency and statement 4 for the frequency column's number.
    // A normal table asks for data_upd at those two places.
    EXPECT_EQ(s[2], "SELECT max(frequenza) FROM cprobl ");
    EXPECT_EQ(s[3], "SELECT colno FROM syscolumns where tname = 'cprobl' and cname = 'frequenza'");
    const std::string snapshot =
        "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND codice = ";
    ASSERT_EQ(batches().size(), 1u);
    // Only A01 is applied, as a delete and insert because its row is absent. It is followed by its
    // own counter row in contatori, value 5. B02 and C03 are only struck.
    EXPECT_EQ(batches()[0],
              snapshot + "(SELECT CAST(cod AS varchar(255)) FROM cprobl WHERE cod='A01' ) AND rowid = '1';\r\n" +
                  "DELETE FROM cprobl WHERE cod='A01' ;INSERT INTO cprobl VALUES('A01','Diabete " + wide +
                  "','1441');\r\n" + "DELETE FROM contatori WHERE riga_id='ICD9CM_A01';\r\n" +
                  "INSERT INTO contatori(riga_id,data_upd,contatore) VALUES( 'ICD9CM_A01',NOW(),5);\r\n" + snapshot +
                  "(SELECT CAST(cod AS varchar(255)) FROM cprobl WHERE cod='B02' ) AND rowid = '1';\r\n" + snapshot + "(SELECT CAST(cod AS varchar(255)) FROM cprobl WHERE cod='C03' ) AND rowid = '1';\r\n" +
                  // abc is no frequency: taken as the oldest state, not applied
                  "commit;\r\n");
    // The frequency converter's message for abc, shown once for its line.
    ASSERT_EQ(toolkit::headless::dialogs().size(), 1u);
    // The message for abc is shown once, and the load still ends in success.
    EXPECT_EQ(toolkit::headless::dialogs()[0].text, "frequenza2dataupd: eccezione ->'abc'<-");
}

TEST_F(Loader, NoCounterRowWhileTheLastErrorIsNotEmpty) {
    Catalogue db{"cprobl", {{"cod", true}, {"descr"}, {"frequenza"}}};
    db.stamp = "";
    // Eight empty answers take the load past the kind, the registry reads and the snapshot steps,
    // so the ninth last_error is the one answered with "old failure".
    rec.errors = {"", "", "", "", "", "", "", "", "old failure"};  // the registry mark's error
    ASSERT_EQ(load(db, "cprobl", {"A01,'Diabete " + wide + "',1441"}, false), "success");
    ASSERT_EQ(batches().size(), 1u);
    // The pending error keeps the counter rows out of the batch, while A01 itself is still
    // inserted.
    EXPECT_EQ(batches()[0].find("contatori"), std::string::npos);
    EXPECT_NE(batches()[0].find("INSERT INTO cprobl VALUES('A01'"), std::string::npos);
}

TEST_F(Loader, MirrorsFillAndTrimTheSideTables) {
    struct Case {
        const char* name;
        Catalogue db;
        std::vector<std::string> lines;
        std::string batch_part;      // the side table's statements, in the batch
        std::string query;           // its existence query
        std::string final_deletion;  // after the vanished rows
    };
    // mn_v_tbl_note_prescrizione mirrors its descr, conf and num values into notessn as descr,
    // conferma and num_orig. mn_v_tbl_generica mirrors rows of type ATC into tab_atc; other types
    // are left out.
    const Case cases[] = {
        {"notessn update",
         {"mn_v_tbl_note_prescrizione", {{"id", true}, {"c2"}, {"c3"}, {"descr"}, {"conf"}, {"num"}, {"data_upd"}, {"extra"}}},
         {"N1,x,y,'Nota 1','S',3,'2011-01-01 00:00:00.000000'," + wide},
         "UPDATE notessn  SET descr = 'Nota 1', conferma = 'S', num_orig = '3' WHERE ID = 'N1';\r\n",
         "select '1' FROM notessn WHERE ID = 'N1'",
         "DELETE FROM notessn WHERE EXISTS( SELECT 1 FROM temp_cartella t  WHERE t.istanza = 'GUID-1' AND "
         "t.indice_cartella = '0' AND t.codice = notessn.ID AND t.rowid='1')"},
        {"notessn insert",
         {"mn_v_tbl_note_prescrizione", {{"id", true}, {"c2"}, {"c3"}, {"descr"}, {"conf"}, {"num"}, {"data_upd"}, {"extra"}}},
         {"N2,x,y,'Nota 2',,(NULL),'2011-01-01 00:00:00.000000'," + wide},
         "INSERT INTO  notessn ( id, descr, conferma, num_orig ) VALUES('N2','Nota 2',NULL,NULL);\r\n",
         "select '1' FROM notessn WHERE ID = 'N2'", ""},
        {"tab_atc insert",
         {"mn_v_tbl_generica", {{"tipo", true}, {"cod", true}, {"descr"}, {"data_upd"}}},
         {"'ATC','B01AC','Antiaggreganti " + wide + "','2011-01-01 00:00:00.000000'"},
         "INSERT INTO tab_atc( atc_cod, atc_des ) VALUES('B01AC','Antiaggreganti " + wide + "');\r\n",
         "select '1' FROM tab_atc WHERE atc_cod = 'B01AC'",
         "DELETE FROM tab_atc WHERE EXISTS( SELECT 1 FROM temp_cartella t  WHERE t.istanza = 'GUID-1' AND "
         "t.indice_cartella = '0' AND t.codice = 'ATC' AND t.rowid = tab_atc.atc_cod)"},
        {"tab_atc update",
         {"mn_v_tbl_generica", {{"tipo", true}, {"cod", true}, {"descr"}, {"data_upd"}}},
         {"ATC,A10,'Antidiabetici " + wide + "','2011-01-01 00:00:00.000000'"},
         "UPDATE tab_atc SET atc_des = 'Antidiabetici " + wide + "' WHERE atc_cod = 'A10';\r\n",
         "select '1' FROM tab_atc WHERE atc_cod = 'A10'", ""},
        {"other record types leave tab_atc alone",
         {"mn_v_tbl_generica", {{"tipo", true}, {"cod", true}, {"descr"}, {"data_upd"}}},
         {"'ATX','B01AC','Altro " + wide + "','2011-01-01 00:00:00.000000'"}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        Catalogue db = c.db;
        // N1 and A10 exist in their side tables and are updated there; N2 and B01AC are absent and
        // are inserted.
        db.rows["select '1' FROM notessn WHERE ID = 'N1'"] = "1";
        db.rows["select '1' FROM tab_atc WHERE atc_cod = 'A10'"] = "1";
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        ASSERT_EQ(tn::load_table_data(db.table, write_file("mirror.txt", crlf(c.lines)), "", false), "success");
        const Calls s = local.statements();
        std::string batch;
        for (const auto& t : s)
            if (t.find("commit;\r\n") != std::string::npos) batch += t;
        const auto has = [&s](const std::string& t) { return std::find(s.begin(), s.end(), t) != s.end(); };
        // Without a side part, no batch may mention tab_atc at all.
        if (c.batch_part.empty()) {
            EXPECT_EQ(batch.find("tab_atc"), std::string::npos);
        } else {
            // After the line's own statements, before the commit.
            EXPECT_NE(batch.find(");\r\n" + c.batch_part + "commit;\r\n"), std::string::npos) << batch;
            EXPECT_TRUE(has(c.query));
        }
        // The side table's removal of vanished keys is a step of its own: it comes after a commit,
        // and is followed by its own commit and then the clearing of the snapshot.
        if (!c.final_deletion.empty()) {
            const auto at = std::find(s.begin(), s.end(), c.final_deletion);
            ASSERT_NE(at, s.end());
            EXPECT_EQ(*(at + 1), "commit");
            EXPECT_EQ((at + 2)->rfind("DELETE FROM temp_cartella WHERE istanza = 'GUID-1'", 0), 0u);
            EXPECT_EQ((at - 1)->rfind("commit", 0), 0u);
        }
    }
}

// A long value must reach the database whole: around the sizes at which line
// readers commonly change buffers, and well past them.
TEST_F(Loader, LongLinesReachTheDatabaseWhole) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    // Lengths just under and at 4 KiB, at and just over 64 KiB, and one byte past 1 MiB.
    for (const std::size_t length : {4095u, 4096u, 65536u, 65537u, (1u << 20) + 1}) {
        SCOPED_TRACE(length);
        const std::string descr(length, 'x');
        std::string line = "K1,'";
        line.append(descr).append("','2011-01-01 00:00:00.000000'");
        // The same catalogue is used each round, and the force flag applies both lines whatever
        // their stamps.
        ASSERT_EQ(load(db, "comu_diz", {line, "K2,'b','2011-01-01 00:00:00.000000'"}, true), "success");
        std::string values = "VALUES('K1','";
        values.append(descr).append("','2011-01-01 00:00:00.000000')");
        const Calls done = batches();
        ASSERT_FALSE(done.empty());
        // The last batch must hold the whole value, and also the short second line.
        EXPECT_NE(done.back().find(values), std::string::npos);
        EXPECT_NE(done.back().find("'K2'"), std::string::npos);
    }
}

// ---- pause, abandon, errors --------------------------------------------------

std::vector<std::string> many_lines(int n) {
    // n lines keyed K0 to K(n-1), each padded and stamped newer than base, so every line is
    // applied.
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i)
        lines.push_back("K" + std::to_string(i) + ",'riga " + std::to_string(i) + " " + pad + "','2011-01-01 00:00:00.000000'");
    return lines;
}

// Damaged data files: what the load answers, what it shows, and that a load
// that passed over a line (or met a file cut short) removes no row and leaves
// the registry row under way, while a file refused as a whole changes nothing.
TEST_F(Loader, DamagedFilesRemoveNothing) {
    const std::vector<std::string> good = many_lines(3);
    const auto joined_crlf = [](const std::vector<std::string>& lines) { return crlf(lines); };
    struct Case {
        const char* name;
        std::string bytes;
        std::string result;
        std::string shown;  // a piece of the one dialog; empty: no dialog
        bool applied;       // the good lines reached the database, the registry row was marked
        bool finished;      // vanished rows removed and the registry row stamped
        const char* details;  // a piece of the details line; empty: no details line
    };
    const std::string whole = joined_crlf(good);
    const std::string path_piece = "damaged.txt";
    const Case cases[] = {
        {"a value short", joined_crlf({good[0], "K9,'corta'", good[2]}), "error",
         "contiene 1 riga non utilizzabile, non caricata; la prima, riga 2 (numero di valori errato), inizia con: "
         "K9,'corta'",
         true, false, ", scartate 1"},
        {"a value too many", joined_crlf({good[0], good[1] + ",x", good[2]}), "error",
         "(numero di valori errato), inizia con: K1,'riga 1", true, false, ", scartate 1"},
        {"an unterminated quote", joined_crlf({good[0], "K9,'senza fine,2011", good[2]}), "error",
         "riga 2 (apice non chiuso), inizia con: K9,'senza fine,2011", true, false, ", scartate 1"},
        {"a NUL byte", joined_crlf({good[0], std::string("K9,'Nul\0lo','2011-01-01 00:00:00.000000'", 41), good[2]}),
         "error", "riga 2 (carattere NUL), inizia con: K9,'Nul<NUL>lo'", true, false, ", scartate 1"},
        {"lines ended by a bare CR", good[0] + "\r" + good[1] + "\r" + good[2] + "\r\n" + whole, "error",
         "contiene 1 riga non utilizzabile", true, false, ", scartate 1"},
        {"two lines passed over and an empty one", joined_crlf({good[0], "", "K8", good[1], "K9,'x"}) + good[2] + "\r\n",
         "error", "contiene 2 righe non utilizzabili, non caricate; la prima, riga 3", true, false, ", scartate 2"},
        {"a last line cut", whole + "K9,'riga tagli", "error",
         "damaged.txt termina nel mezzo della riga 4: probabilmente incompleto\r\nRipetere l'aggiornamento con il "
         "file completo",
         true, false, ", scartate 1"},
        {"a last line cut after its CR", whole + good[0] + "\r", "error", "termina nel mezzo della riga 4", true,
         false, ", scartate 1"},
        {"a usable last line without its line end", whole + "K9,'ultima','2011-01-01 00:00:00.000000'", "success", "",
         true, true, ", eliminate 0, tempo"},
        {"the UTF-8 mark", "\xEF\xBB\xBF" + whole, "error", "mentre questo usa UTF-8", false, false, ""},
        // Where the session reads no escapes (this database kind), a value
        // ending in a backslash is text like any other.
        {"a value ending in a backslash", joined_crlf({good[0], "K9,'barra\\','2011-01-01 00:00:00.000000'", good[2]}),
         "success", "", true, true, ", eliminate 0, tempo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        toolkit::headless::details().clear();
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        const std::string path = write_file(path_piece, c.bytes);

        EXPECT_EQ(tn::load_table_data("comu_diz", path, "", false), c.result);

        // An empty `shown` expects no dialog at all.
        ASSERT_NO_FATAL_FAILURE(testing_support::expect_message_holding(c.shown));
        if (!c.shown.empty()) {
            const std::string& text = toolkit::headless::dialogs()[0].text;
            // The one dialog always begins by naming the file's path.
            EXPECT_EQ(text.rfind("Il file " + path, 0), 0u) << text;
        }
        bool marked = false, removed = false, stamped = false, good_sent = false;
        for (const auto& statement : local.statements()) {
            // The mark writes base, the stamp Catalogue answers by default.
            marked |= statement.rfind("UPDATE tables SET chiave1='" + base + "'", 0) == 0;
            removed |= statement.rfind("DELETE FROM comu_diz WHERE EXISTS", 0) == 0;
            stamped |= statement.rfind("UPDATE tables SET chiave1=''", 0) == 0;
            good_sent |= statement.find("INSERT INTO comu_diz VALUES('K2'") != std::string::npos;
            EXPECT_EQ(statement.find("Nul"), std::string::npos) << "a NUL line reached the library";
        }
        // A file refused as a whole sends neither the mark nor any line. A file with a passed-over
        // or cut line sends both, but neither removes rows nor stamps.
        EXPECT_EQ(marked, c.applied);
        EXPECT_EQ(good_sent, c.applied);
        EXPECT_EQ(removed, c.finished);
        EXPECT_EQ(stamped, c.finished);
        // A details line is written only when the load reached the database. Without one, not a
        // single library call may have been made.
        if (*c.details) {
            ASSERT_EQ(toolkit::headless::details().size(), 1u);
            EXPECT_NE(toolkit::headless::details()[0].text.find(c.details), std::string::npos)
                << toolkit::headless::details()[0].text;
        } else {
            EXPECT_TRUE(local.calls.empty()) << "refused before the library was loaded";
        }
    }
}

// A companion digest beside the data file: the file loads when it is its
// digest, and is refused before anything changes when it is not.
TEST_F(Loader, TheCompanionDigestGuardsACutAtALineEnd) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    const std::string whole = crlf(many_lines(4));
    toolkit::Sha256 digest;
    digest.update(whole.data(), whole.size());
    const std::string hex = digest.hex_digest();
    // The cut falls just after the first line end past the middle, so the cut file still ends in
    // CR LF and only the digest shows that it is incomplete.
    const std::string cut = whole.substr(0, whole.find("\r\n", whole.size() / 2) + 2);
    // The companion takes the data file's name plus .sha256, in the sha256sum layout: the hex
    // digest, two spaces, then the file name.
    write_file("digest.txt.sha256", hex + "  digest.txt\n");

    EXPECT_EQ(load_bytes(db, "digest.txt", cut), "error");
    // The mismatch is found before any library call.
    EXPECT_TRUE(rec.calls.empty());
    // The box says what to do; the digests go to the details list (and the
    // support log), for whoever looks into it.
    ASSERT_EQ(toolkit::headless::dialogs().size(), 1u);
    const std::string& box = toolkit::headless::dialogs()[0].text;
    EXPECT_TRUE(box.ends_with("\r\nScaricare di nuovo l'aggiornamento e ripeterlo")) << box;
    // The box shows no digest; both digests are written to the details line.
    EXPECT_EQ(box.find(hex), std::string::npos) << box;
    ASSERT_EQ(toolkit::headless::details().size(), 1u);
    toolkit::Sha256 cut_digest;
    cut_digest.update(cut.data(), cut.size());
    EXPECT_EQ(toolkit::headless::details()[0].text, "Impronta SHA-256 di " + testing_support::temp_path("digest.txt") +
                                                        ": attesa " + hex + ", del file " + cut_digest.hex_digest());

    toolkit::headless::dialogs().clear();
    // The whole file matches its digest and loads with no dialog.
    EXPECT_EQ(load_bytes(db, "digest.txt", whole), "success");
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
}

TEST_F(Loader, AbandonStopsAfterTheLineAndKeepsTheRegistryRowUnderWay) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    on_report = [](const std::string& text) {
        if (text.rfind("Processing comu_diz (2)", 0) == 0) toolkit::panel::abort_requested = true;
    };
    ASSERT_EQ(load(db, "comu_diz", many_lines(5), false), "abort");
    // The one batch holds K0 and K1; nothing from K2 on is sent.
    ASSERT_EQ(batches().size(), 1u);
    EXPECT_NE(batches()[0].find("VALUES('K1'"), std::string::npos);
    EXPECT_EQ(batches()[0].find("'K2'"), std::string::npos);
    const Calls s = rec.statements();
    // No vanished rows are removed and nothing is stamped, so the registry row stays under way.
    for (const auto& t : s) {
        EXPECT_EQ(t.find("DELETE FROM comu_diz WHERE EXISTS"), std::string::npos);
        EXPECT_EQ(t.find("chiave1=''"), std::string::npos);
    }
    EXPECT_EQ(rec.calls.back(), "destroy");
}

TEST_F(Loader, AbandonBeforeTheLinesSkipsTheSnapshotAndTheMark) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    // The abandon comes at the first clearing of the snapshot, before the snapshot is filled or
    // the mark is written.
    rec.on_exec = [](const std::string& s) {
        if (s == "DELETE FROM temp_cartella WHERE istanza = 'GUID-1'") toolkit::panel::abort_requested = true;
    };
    ASSERT_EQ(load(db, "comu_diz", many_lines(5), false), "abort");
    // After the clearing and its commit, the load sends only an empty batch, a bare "commit;", and
    // then destroys the connection.
    const Calls expected_tail = {"exec: DELETE FROM temp_cartella WHERE istanza = 'GUID-1'", "last_error",
                                 "exec: commit", "last_error", "exec: commit;\r\n", "last_error", "destroy"};
    ASSERT_GE(rec.calls.size(), expected_tail.size());
    EXPECT_EQ(Calls(rec.calls.end() - 7, rec.calls.end()), expected_tail);
}

TEST_F(Loader, PauseWaitsUntilResumedThenGoesOn) {
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    // The pause is set at the first line's report.
    on_report = [](const std::string& text) {
        if (text.rfind("Processing comu_diz (1)", 0) == 0) toolkit::panel::paused = true;
    };
    int rounds = 0;
    // The pause waits once per round of messages, and the third round resumes it.
    toolkit::headless::on_process_messages() = [&rounds] {
        if (++rounds == 3) toolkit::panel::paused = false;  // the person presses "Riprendi"
    };
    ASSERT_EQ(load(db, "comu_diz", many_lines(3), false), "success");
    EXPECT_EQ(rounds, 3);
    // Three waits right after the first line's report; nothing of the second line before them.
    Calls waits;
    std::size_t first_wait = 0;
    for (std::size_t i = 0; i < rec.calls.size(); ++i)
        if (rec.calls[i].rfind("AspettaEvento", 0) == 0) {
            if (waits.empty()) first_wait = i;
            waits.push_back(rec.calls[i]);
        }
    // Each wait calls AspettaEvento with the text LoadTable 500.
    EXPECT_EQ(waits, Calls(3, "AspettaEvento: LoadTable 500"));
    // The lines wait for their batch: the waits follow the registry mark, its
    // commit and their check, and the batch's one existence query comes after
    // them.
    EXPECT_EQ(rec.calls[first_wait - 1], "last_error");
    EXPECT_EQ(rec.calls[first_wait - 2], "exec: commit");
    // Right after the three waits comes the batch's existence query covering all three keys, so no
    // line went before the pause ended.
    EXPECT_EQ(rec.calls[first_wait + 3],
              "into: SELECT CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='K0' ) THEN '1' ELSE '0' END || "
              "CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='K1' ) THEN '1' ELSE '0' END || "
              "CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='K2' ) THEN '1' ELSE '0' END");
}

// A pause holds no transaction open: the group under way goes before the
// wait, with the lines of its unfinished batch, and the load goes on after.
TEST_F(Loader, APauseSendsTheGroupUnderWayFirst) {
    // A group time of 60 s keeps groups from being cut short by time during the test.
    const testing_support::KnobSet time(toolkit::test_knobs::group_ms, "60000");
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    // The pause comes with the first report from line 250 on (the panel
    // may leave some out), inside the second group's second batch.
    int paused_at = 0;
    on_report = [&paused_at](const std::string& text) {
        const std::string head = "Processing comu_diz (";
        if (paused_at > 0 || text.rfind(head, 0) != 0) return;
        const int line = std::stoi(text.substr(head.size()));
        if (line < 250) return;
        paused_at = line;
        toolkit::panel::paused = true;
    };
    // The first round of messages resumes the load.
    toolkit::headless::on_process_messages() = [] { toolkit::panel::paused = false; };
    ASSERT_EQ(load(db, "comu_diz", many_lines(350), false), "success");
    ASSERT_GE(paused_at, 250);
    ASSERT_LT(paused_at, 300);
    const auto first_wait = std::find(rec.calls.begin(), rec.calls.end(), "AspettaEvento: LoadTable 500");
    ASSERT_NE(first_wait, rec.calls.end());
    // Within a batch's VALUES, a key K<n> appears as ('K<n>',.
    const auto has = [](const std::string& call, int key) {
        return call.find("('K" + std::to_string(key) + "',") != std::string::npos;
    };
    // The last request before the wait: the second group, from line 101 to
    // the line of the pause, with its commit.
    const auto request = std::find_if(std::make_reverse_iterator(first_wait), rec.calls.rend(),
                                      [](const std::string& call) { return call.rfind("exec: ", 0) == 0; });
    ASSERT_NE(request, rec.calls.rend());
    EXPECT_NE(request->find("commit;\r\n"), std::string::npos);
    EXPECT_TRUE(has(*request, 100) && has(*request, paused_at - 1)) << *request;
    EXPECT_FALSE(has(*request, 99) || has(*request, paused_at));
    const Calls b = batches();
    ASSERT_FALSE(b.empty());
    // The last batch takes the load up again at the next line and runs to the end of the file,
    // K349.
    EXPECT_TRUE(has(b.back(), paused_at) && has(b.back(), 349));
}

TEST_F(Loader, TwoHundredLinesExecuteThreeBatches) {
    // A group of at most 100 lines is one batch.
    const testing_support::KnobSet one_batch_groups(toolkit::test_knobs::group_lines, "100");
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    ASSERT_EQ(load(db, "comu_diz", many_lines(200), false), "success");
    const Calls b = batches();
    // Two batches of 100 lines each, then a final request that is only a commit.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_NE(b[0].find("VALUES('K99'"), std::string::npos);
    EXPECT_EQ(b[0].find("VALUES('K100'"), std::string::npos);
    EXPECT_NE(b[1].find("VALUES('K199'"), std::string::npos);
    EXPECT_EQ(b[2], "commit;\r\n");
}

// A group holds twice the batches of a quick one before it, up to the
// limit, and half those of a slow one: each request carries its group's
// batches (one existence query each) and one commit.
TEST_F(Loader, GroupsGrowAfterQuickGroupsAndShrinkAfterSlowOnes) {
    const testing_support::KnobSet most(toolkit::test_knobs::group_lines, "800");
    // Groups of at most 800 lines, which is eight batches of 100, and at most 1 s each.
    const testing_support::KnobSet time(toolkit::test_knobs::group_ms, "1000");
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
    // The fifth and sixth requests take longer than a group may.
    int requests = 0;
    // The fifth and sixth requests sleep 1.1 s, longer than the 1 s allowed, so the groups after
    // them shrink.
    rec.on_exec = [&requests](const std::string& statement) {
        if (statement.find("commit;\r\n") == std::string::npos) return;
        if (++requests == 5 || requests == 6) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    };
    ASSERT_EQ(load(db, "comu_diz", many_lines(3300), false), "success");
    std::vector<int> batches_per_request;
    int queries = 0;
    for (const std::string& call : rec.calls) {
        if (call.rfind("into: SELECT CASE WHEN EXISTS(", 0) == 0) ++queries;
        if (call.rfind("exec: ", 0) == 0 && call.find("commit;\r\n") != std::string::npos) {
            batches_per_request.push_back(queries);
            queries = 0;
        }
    }
    // The counts double 1, 2, 4, 8 up to the cap of 8. After the slow fifth request the sixth
    // halves to 4, after the slow sixth the seventh halves to 2, and after that quick seventh it
    // doubles to 4. The last request is the closing commit. The batches total 33, which is 3300
    // lines.
    EXPECT_EQ(batches_per_request, (std::vector<int>{1, 2, 4, 8, 8, 4, 2, 4, 0}));
    // Every line went, once.
    const Calls b = batches();
    // The keys at the edges of batches and groups each appear in exactly one request.
    for (const int key : {0, 99, 100, 1499, 1500, 3299})
        EXPECT_EQ(std::count_if(b.begin(), b.end(),
                                [key](const std::string& request) {
                                    return request.find("('K" + std::to_string(key) + "',") != std::string::npos;
                                }),
                  1)
            << key;
}

// SQLite's set form updates rows with INSERT ... ON CONFLICT DO UPDATE, which
// needs a unique index on the key: a practice's table without one refuses
// it; that group goes again as its lines' own statements, and the rest of
// the load updates with UPDATE ... FROM.
TEST_F(Loader, ARefusedUpsertOnSqliteGoesOnWithUpdateFrom) {
    const testing_support::KnobSet per_batch(toolkit::test_knobs::group_lines, "100");
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}, "sqlite"};
    // The version the session reports and a trigger count of 0 for the table.
    db.rows["SELECT sqlite_version()"] = "3.40.1";
    db.rows["SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'comu_diz'"] = "0";
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back("'K" + std::to_string(i) + "','riga " + std::to_string(i) + "','2011-01-01 00:00:00.000000'");
    // Every row is there: the key list (a JSON array) names every line of its batch.
    const std::string key_list = "SELECT '[' || COALESCE(group_concat(j.key + 1),'') || ']' FROM json_each('[";
    // Answers each key-list query with every position from 1 upwards, one for each "K in its JSON
    // array, so every line counts as present. For example, three keys give [1,2,3].
    rec.answer = [&db, &key_list](const std::string& q) {
        if (q.rfind(key_list, 0) != 0) return db.answer(q);
        std::string found = "[";
        int line = 0;
        for (std::size_t at = q.find("\"K"); at != std::string::npos; at = q.find("\"K", at + 1)) {
            if (line++ > 0) found += ',';
            found += std::to_string(line);
        }
        return found + "]";
    };
    // Every request containing ON CONFLICT(cod) DO UPDATE gets this error at the last_error that
    // follows it.
    rec.on_exec = [this](const std::string& sql) {
        if (sql.find(" ON CONFLICT(cod) DO UPDATE SET ") != std::string::npos)
            rec.errors.push_front("ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint");
    };
    ASSERT_EQ(tn::load_table_data("comu_diz", write_file("upsert.txt", crlf(lines)), "", true), "success");
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    // The first batch: refused, then as its lines' own UPDATEs; the others
    // as one UPDATE ... FROM each.
    Calls kinds;
    for (const std::string& request : batches()) {
        if (request.find(" ON CONFLICT(") != std::string::npos)
            kinds.push_back("upsert");
        else if (request.find("UPDATE comu_diz SET cod=v.column1") != std::string::npos)
            kinds.push_back("update from");
        else if (request.find("UPDATE comu_diz SET cod='K0'") != std::string::npos)
            kinds.push_back("lines");
    }
    // Three batches of 100 lines: the first is refused as an upsert and sent again as line
    // statements, and the other two go as UPDATE ... FROM without trying the upsert again.
    EXPECT_EQ(kinds, (Calls{"upsert", "lines", "update from", "update from"}));
}

// On PostgreSQL (and SQLite) a group's lines ask whether their rows exist in
// one query, before the group's request; elsewhere each batch asks (above).
TEST_F(Loader, OnPostgresqlAGroupAsksOneExistenceQuery) {
    const testing_support::KnobSet time(toolkit::test_knobs::group_ms, "600000");
    // A group time of 600 s keeps every group at its full size for this test.
    Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}, "postgresql"};
    ASSERT_EQ(load(db, "comu_diz", many_lines(700), false), "success");
    std::vector<int> queries_per_request;
    int queries = 0;
    for (const std::string& call : rec.calls) {
        if (call.rfind("into: SELECT string_agg(", 0) == 0) ++queries;
        if (call.rfind("exec: ", 0) == 0 && call.find("commit;\r\n") != std::string::npos) {
            queries_per_request.push_back(queries);
            queries = 0;
        }
    }
    // 700 lines go in groups of 1, 2 and 4 batches of 100 lines, each group with one string_agg
    // query, and then the closing commit with none.
    EXPECT_EQ(queries_per_request, (std::vector<int>{1, 1, 1, 0}));
}

TEST_F(Loader, SqlErrorsAreShownOncePerLoad) {
    struct Case {
        const char* name;
        // registry x3, snapshot x5 (each and its commit, its count), mark and its commit, the batch's existence
        // query, then (when that failed) line 1 and line 2 asking alone, and
        // the batch
        std::deque<std::string> errors;
        std::string shown;  // in the "Errore SQL" box; a refused statement also ends the load with "error"
    };
    const std::string insert1 = "INSERT INTO comu_diz VALUES('K0','riga 0 " + pad + "','2011-01-01 00:00:00.000000')";
    // In the first case the batch's existence query (the 11th answer) fails, and the first line
    // asking alone fails too; only that first error is shown, with the line's statement. In the
    // second case the batch itself fails. In the third case the mark fails, which shows nothing
    // and still succeeds.
    const Case cases[] = {
        {"a line's error, then no more",
         {"", "", "", "", "", "", "", "", "", "", "query refused", "bad value", "again", "batch too"},
         "bad value\r\n\r\n" + insert1},
        {"a batch's error", {"", "", "", "", "", "", "", "", "", "", "", "INSERT INTO comu_diz ... rejected"},
         "INSERT INTO comu_diz ... rejected"},
        {"a mark's error before the lines is not shown", {"", "", "", "", "", "", "", "", "mark failed"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        local.errors = c.errors;
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        std::vector<std::string> lines = many_lines(2);
        // 70 empty lines add 140 bytes.
        lines.resize(lines.size() + 70);  // empty lines past the 128 bytes
        ASSERT_EQ(tn::load_table_data("comu_diz", write_file("errors.txt", crlf(lines)), "", false),
                  c.shown.empty() ? "success" : "error");
        const auto& dialogs = toolkit::headless::dialogs();
        if (c.shown.empty()) {
            EXPECT_TRUE(dialogs.empty());
        } else {
            // The SQL box comes first, followed by the refused-statements message for the table.
            ASSERT_EQ(dialogs.size(), 2u);
            EXPECT_EQ(dialogs[1].text, tn::refused_statements_text("comu_diz"));
            EXPECT_EQ(dialogs[0].kind, DialogKind::message_box);
            EXPECT_EQ(dialogs[0].text, c.shown);
            EXPECT_EQ(dialogs[0].caption, "Errore SQL");
            EXPECT_EQ(dialogs[0].type, 0u);
        }
    }
}

// A data file whose reads fail part-way (a network share or a removable
// medium that went away) ends the load in "error" as an abandon would: the
// lines read so far are written, nothing is removed, the registry row stays
// under way, and the failure is shown once in the "Errore SQL" box.
TEST_F(Loader, AReadErrorIsNotTheEndOfTheFile) {
    const std::vector<std::string> lines = many_lines(250);
    std::vector<std::size_t> line_end;  // offset just past each line's CR LF
    // `at` accumulates each line's length plus 2, so line_end[i] is the offset just past line i's
    // CR LF.
    for (std::size_t i = 0, at = 0; i < lines.size(); ++i) line_end.push_back(at += lines[i].size() + 2);
    struct Case {
        const char* name;
        std::uint64_t fail_after;
        std::size_t lines_written;  // lines whose statements reached the database
    };
    // A failure inside a line loses that line. A failure exactly at a line end keeps every line
    // before it. One byte before the end loses only the last line, which is left incomplete.
    const Case cases[] = {
        {"inside the third line", line_end[1] + 10, 2},
        {"right after a line's end", line_end[2], 3},
        {"after the first batch", line_end[119] + 1, 120},
        {"one byte before the end", line_end.back() - 1, 249},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        const std::string path = write_file("unreadable.txt", crlf(lines));
        toolkit::headless::fail_reads_after(c.fail_after);

        EXPECT_EQ(tn::load_table_data("comu_diz", path, "", false), "error");
        // Reset at once, so nothing read later in the test fails.
        toolkit::headless::fail_reads_after(std::nullopt);

        const auto& dialogs = toolkit::headless::dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, DialogKind::message_box);
        EXPECT_EQ(dialogs[0].caption, "Errore SQL");
        EXPECT_EQ(dialogs[0].text, "Impossibile leggere il file " + path + ": Input/output error");

        std::string written;
        bool marked = false;
        for (const auto& s : local.statements()) {
            EXPECT_EQ(s.find("DELETE FROM comu_diz WHERE EXISTS"), std::string::npos);
            EXPECT_EQ(s.find("chiave1=''"), std::string::npos);
            if (s.rfind("UPDATE tables SET chiave1='" + base + "'", 0) == 0) marked = true;
            written += s;
        }
        EXPECT_TRUE(marked);
        // Exactly the first lines_written keys reached the database, and none after them.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const bool found = written.find("VALUES('K" + std::to_string(i) + "'") != std::string::npos;
            EXPECT_EQ(found, i < c.lines_written) << "line " << i;
        }
        EXPECT_EQ(local.calls.back(), "destroy");
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
        EXPECT_EQ(toolkit::headless::busy_depth(), 0);
    }
}

// A database that goes away in the middle of a load: the load ends as an
// error at the first statement that finds it gone, with one message that says
// so, and neither deletes the rows of the unread lines nor stamps the
// registry row.
TEST_F(Loader, ALostConnectionEndsTheLoadAsAnError) {
    const std::string lost = "server closed the connection unexpectedly";
    struct Case {
        const char* name;
        // Tested against the call just recorded, so the database goes at the first call that
        // matches.
        std::function<bool(const std::string&)> goes_at;  // the call ("exec: ..." or "into: ...") it goes with
        bool closing_steps_sent;
        bool line_43_queried = true;  // false: the load stopped before line 43
        bool removal_sent = false;    // the removal of vanished rows went, the stamp did not
    };
    const Case cases[] = {
        {"at the catalogue",
         [](const std::string& c) { return c.rfind("into: SELECT colno FROM syscolumns", 0) == 0; }, false, false},
        {"at the key snapshot",
         [](const std::string& c) { return c.rfind("exec: INSERT INTO temp_cartella", 0) == 0; }, false, false},
        {"at a batch's existence query",
         [](const std::string& c) { return c.rfind("into: SELECT CASE WHEN EXISTS(", 0) == 0; }, false},
        {"at a batch",
         [](const std::string& c) { return c.rfind("exec: DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND", 0) == 0; },
         false, true},
        {"at the removal of vanished rows",
         // found right after the removal: nothing more is sent
         [](const std::string& c) { return c.rfind("exec: DELETE FROM comu_diz WHERE EXISTS", 0) == 0; }, false,
         true, true},
        {"at the last commit",
         [this](const std::string& c) {
             // The stamp's UPDATE, then its last_error, then this commit: the commit three calls
             // after the stamp.
             return c == "exec: commit" && rec.calls.size() >= 3 &&
                    rec.calls[rec.calls.size() - 3].rfind("exec: UPDATE tables SET chiave1=''", 0) == 0;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rec is shared by every case, so its calls, its lost state and the dialogs start empty
        // each time.
        rec.calls.clear();
        rec.gone.reset();
        toolkit::headless::dialogs().clear();
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
        rec.answer = [&](const std::string& q) {
            // Checked both as a query is answered and as a statement is executed; once set, gone
            // stays set for the rest of the case.
            if (!rec.gone && c.goes_at(rec.calls.back())) rec.gone = lost;
            return db.answer(q);
        };
        rec.on_exec = [&](const std::string&) {
            if (!rec.gone && c.goes_at(rec.calls.back())) rec.gone = lost;
        };
        const std::string path = write_file("lost.txt", crlf(many_lines(150)));
        EXPECT_EQ(tn::load_table_data("comu_diz", path, "", false), "error");
        ASSERT_TRUE(rec.gone) << "the database never went";
        // One message, and no "Errore SQL" box for what is no rejected line.
        EXPECT_EQ(toolkit::headless::dialogs(),
                  (std::vector<Dialog>{{DialogKind::message, "Connessione al database interrotta\r\n\r\n" + lost, "",
                                        nullptr, 0}}));
        const auto sent = [&](const std::string& head) {
            return std::any_of(rec.calls.begin(), rec.calls.end(),
                               [&](const std::string& call) { return call.rfind(head, 0) == 0; });
        };
        // The removal went only in the last two cases: at the removal itself and at the last
        // commit.
        EXPECT_EQ(sent("exec: DELETE FROM comu_diz WHERE EXISTS"), c.closing_steps_sent || c.removal_sent);
        EXPECT_EQ(sent("exec: UPDATE tables SET chiave1=''"), c.closing_steps_sent);
        // Stopped where it found the database gone, not at the end of the file.
        const bool line_43_queried =
            std::any_of(rec.calls.begin(), rec.calls.end(), [](const std::string& call) {
                return call.rfind("into: ", 0) == 0 && call.find("FROM comu_diz WHERE cod='K43' ") != std::string::npos;
            });
        EXPECT_EQ(line_43_queried, c.line_43_queried);
        EXPECT_EQ(rec.calls.back(), "destroy");
        EXPECT_EQ(toolkit::headless::busy_depth(), 0);
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
    }
}

TEST_F(Loader, FailuresGiveErrorAndReleaseEverything) {
    struct Case {
        const char* name;
        std::function<void(RecordingLibrary&, Catalogue&)> setup;
        std::string table = "comu_diz";
        // "long" writes five lines to fail.txt; an empty string passes no path at all.
        std::string file = "long";  // "long", "empty", "blank", "missing", ""
        std::string result = "error";
        std::vector<Dialog> dialogs = {};
        bool connected = false;
    };
    const auto error = [](std::string text) { return Dialog{DialogKind::error, std::move(text), "", nullptr, 0}; };
    const auto message = [](std::string text) { return Dialog{DialogKind::message, std::move(text), "", nullptr, 0}; };
    const std::string missing_path = testing_support::temp_path("no_such_file.txt");
    const std::string fail_path = testing_support::temp_path("fail.txt");
    // Ends every message about a table whose structure the file does not fit.
    const std::string unfit_tail =
        " non viene caricato; aggiornare prima il programma Tarvenix e poi ripetere l'aggiornamento";
    const std::string empty_path = write_file("empty.txt", "");
    const std::string blank_path = write_file("blank.txt", "\r\n\n\r\n");
    // The first seven cases, from the empty names to the missing files, fail before any connection
    // is made. The last four find the table unfit only after connecting, so they are marked
    // connected.
    const Case cases[] = {
        // A name left empty: nothing loads, and the message says which.
        {"empty table name", {}, "", "long", "error",
         {message("Nessuna tabella indicata: il file " + fail_path + " non viene caricato")}},
        {"empty file path", {}, "comu_diz", "", "error",
         {message("Nessun file di aggiornamento indicato: la tabella comu_diz non viene caricata")}},
        // Refused before the libraries load: nothing to load.
        {"empty file", {}, "comu_diz", "empty", "error",
         {message("Il file " + empty_path + " non contiene nessuna riga da caricare: la tabella comu_diz non e' "
                  "stata aggiornata.\r\nRipetere l'aggiornamento con il file completo")}},
        {"only empty lines", {}, "comu_diz", "blank", "error",
         {message("Il file " + blank_path + " non contiene nessuna riga da caricare: la tabella comu_diz non e' "
                  "stata aggiornata.\r\nRipetere l'aggiornamento con il file completo")}},
        {"missing file", {}, "comu_diz", "missing", "error",
         {message("Impossibile aprire il file " + missing_path +
                  ": il file non esiste; controllare il percorso e che l'aggiornamento sia stato copiato per "
                  "intero, poi ripetere l'aggiornamento")}},
        {"both libraries missing",
         [](RecordingLibrary& r, Catalogue&) { r.vorovuro_missing = r.velt_missing = true; }, "comu_diz", "long",
         "error",
         {error("Impossibile caricare la libreria vorovuro.dll(3)" + tn::library_folder_hint),
          error("Impossibile caricare la libreria velt32w0.dll(3)" + tn::library_folder_hint)}},
        {"auxiliary library missing", [](RecordingLibrary& r, Catalogue&) { r.velt_missing = true; }, "comu_diz",
         "long", "error", {error("Impossibile caricare la libreria velt32w0.dll(3)" + tn::library_folder_hint)}},
        {"a function missing",
         [](RecordingLibrary& r, Catalogue&) { r.missing_functions = {"AspettaEvento"}; }, "comu_diz", "long",
         "error", {error("Impossibile creare default data connection")}},
        {"no connection", [](RecordingLibrary& r, Catalogue&) { r.handle = 0; }, "comu_diz", "long", "error",
         {error("Creazione default data Connection non riuscita")}},
        // What the catalogue lacks, the file left unloaded and what to do.
        {"no stamp column", [](RecordingLibrary&, Catalogue& db) { db.columns[2].name = "altro"; }, "comu_diz",
         "long", "error",
         {message("La tabella comu_diz non ha la colonna data_upd: il file " + fail_path + unfit_tail)}, true},
        {"no such table", [](RecordingLibrary&, Catalogue& db) { db.table = "comu_dizionario"; }, "comu_diz", "long",
         "error", {message("La tabella comu_diz non esiste nel database: il file " + fail_path + unfit_tail)}, true},
        {"no primary key", [](RecordingLibrary&, Catalogue& db) { db.columns[0].key = false; }, "comu_diz", "long",
         "error", {message("La tabella comu_diz non ha una chiave primaria: il file " + fail_path + unfit_tail)},
         true},
        {"a table too narrow for its rules",
         [](RecordingLibrary&, Catalogue& db) { db.table = "tab_acc"; }, "tab_acc", "long", "error",
         {message("Struttura della tabella tab_acc non adatta all'aggiornamento")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
        // The case changes the library and the catalogue before the library is installed and its
        // answerer set.
        if (c.setup) c.setup(local, db);
        local.install();
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        std::string path;
        if (c.file == "long") path = write_file("fail.txt", crlf(many_lines(5)));
        if (c.file == "empty") path = empty_path;
        if (c.file == "blank") path = blank_path;
        if (c.file == "missing") path = missing_path;
        EXPECT_EQ(tn::load_table_data(c.table, path, "", false), c.result);
        EXPECT_EQ(toolkit::headless::dialogs(), c.dialogs);
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
        EXPECT_EQ(toolkit::headless::busy_depth(), 0);
        // A load that connected destroys its connection last and never writes to the registry; one
        // that did not connect sends no statement at all.
        if (c.connected) {
            EXPECT_EQ(local.calls.back(), "destroy");
            for (const auto& s : local.statements()) EXPECT_EQ(s.find("UPDATE tables"), std::string::npos) << s;
        } else {
            EXPECT_TRUE(local.statements().empty());
        }
    }
}

// ---- the details line ----------------------------------------------------------

// Every load that reached the database leaves one line in the installer's
// details list: what it inserted, updated and removed, and how long it took.
TEST_F(Loader, OneDetailsLinePerLoadWithItsCounts) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> on_report;
        // All ones means the reads never fail.
        std::uint64_t fail_reads_after = ~std::uint64_t{0};
        std::string line;
        std::string result;
        std::int64_t box_open_ms = 0;  // how long each box waits for the person
    };
    // 62450 ms later, at the removal step, the time shows as 62,4 s, with a decimal comma.
    const auto advance_clock_at_removal = [](const std::string& text) {
        if (text == "Elimino i cancellati di comu_diz") toolkit::headless::set_local_time_ms(1000000 + 62450);
    };
    // One line's bytes, CR LF included; 2 * line_bytes + 10 falls inside the third line.
    const std::size_t line_bytes = many_lines(1)[0].size() + 2;
    // In the whole load, K0 exists, so it is updated, while K1 and K2 are inserted; the
    // vanished-rows count answers 4. The abandoned and failed loads write two lines, one insert
    // and one update, and remove nothing.
    const Case cases[] = {
        {"a whole load", advance_clock_at_removal, ~std::uint64_t{0},
         "Tabella comu_diz: righe inserite 2, aggiornate 1, eliminate 4, tempo 62,4 s", "success"},
        {"abandoned after the second line",
         [](const std::string& text) {
             if (text.rfind("Processing comu_diz (2)", 0) == 0) toolkit::panel::abort_requested = true;
         },
         ~std::uint64_t{0}, "Tabella comu_diz: righe inserite 1, aggiornate 1, eliminate 0, tempo 0,0 s (abbandonato)",
         "abort"},
        {"a read that fails inside the third line", {}, 2 * line_bytes + 10,
         "Tabella comu_diz: righe inserite 1, aggiornate 1, eliminate 0, tempo 0,0 s (errore)", "error"},
        // The load's own time: the read failure's box stood open ten
        // minutes before the line was written, and does not count.
        {"a box left open", [](const std::string& text) {
             if (text.rfind("Processing comu_diz (2)", 0) == 0) toolkit::headless::set_local_time_ms(1000000 + 1500);
         },
         2 * line_bytes + 10, "Tabella comu_diz: righe inserite 1, aggiornate 1, eliminate 0, tempo 1,5 s (errore)",
         "error", 600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary local;
        toolkit::headless::set_local_time_ms(1000000);
        toolkit::panel::abort_requested = false;
        Catalogue db{"comu_diz", {{"cod", true}, {"descr"}, {"data_upd"}}};
        db.rows["select '1' FROM comu_diz WHERE cod='K0' "] = "1";
        db.rows["SELECT COUNT(*) FROM comu_diz WHERE EXISTS( SELECT 1 FROM temp_cartella t  WHERE t.istanza = "
                "'GUID-1' AND t.indice_cartella = '0' AND t.codice =CAST(comu_diz.cod AS varchar(255)) AND t.rowid='1')"] = "4";
        local.answer = [&db](const std::string& q) { return db.answer(q); };
        on_report = c.on_report;
        const std::string path = write_file("details.txt", crlf(many_lines(3)));
        if (c.fail_reads_after != ~std::uint64_t{0}) toolkit::headless::fail_reads_after(c.fail_reads_after);
        // Each dialog moves the clock on by the time the case's box stays open.
        toolkit::headless::on_dialog() = [&c] {
            toolkit::headless::set_local_time_ms(toolkit::local_time_ms() + c.box_open_ms);
        };
        EXPECT_EQ(tn::load_table_data("comu_diz", path, "", false), c.result);
        toolkit::headless::on_dialog() = nullptr;
        toolkit::headless::fail_reads_after(std::nullopt);
        ASSERT_EQ(toolkit::headless::details().size(), 1u);
        EXPECT_EQ(toolkit::headless::details()[0].text, c.line);
    }
    on_report = nullptr;
}

TEST_F(Loader, NoDetailsLineWithoutADatabase) {
    RecordingLibrary local;
    local.vorovuro_missing = true;
    local.install();
    EXPECT_EQ(tn::load_table_data("comu_diz", write_file("nodb.txt", crlf(many_lines(3))), "", false), "error");
    EXPECT_TRUE(toolkit::headless::details().empty());
}

// ---- the pieces ----------------------------------------------------------------

TEST(DataFile, SplitsAtLineFeedsWithAnOptionalCarriageReturn) {
    // A line feed ends a line and a CR right before it is dropped. Any other CR stays, as does a
    // NUL byte. An unterminated last line still counts, and an empty file gives no lines.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\rb\r\n", {"a\rb"}},
        {"a\r\r\n", {"a\r"}},
        {"tail\r", {"tail\r"}},
        {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
    };
    for (const auto& [bytes, lines] : cases) {
        tn::DataFile file;
        std::string failure;
        ASSERT_TRUE(file.open(write_file("split.txt", bytes), failure));
        // size() is the file's whole length in bytes.
        EXPECT_EQ(file.size(), bytes.size());
        std::vector<std::string> got;
        std::string_view line;
        while (file.next_line(line)) got.emplace_back(line);
        EXPECT_EQ(got, lines) << bytes;
    }
}

TEST(DataFile, LinesAcrossAndBeyondTheReadBlock) {
    // One line longer than the block, then lines that straddle block edges.
    const std::string long_line(3u << 20, 'L');
    std::string bytes = long_line + "\r\n";
    std::vector<std::string> lines = {long_line};
    for (int i = 0; bytes.size() < (5u << 20); ++i) {
        // Lengths vary with i % 97, so the line ends fall at shifting places across block edges.
        lines.push_back("riga " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'z'));
        bytes += lines.back() + "\r\n";
    }
    tn::DataFile file;
    std::string failure;
    ASSERT_TRUE(file.open(write_file("blocks.txt", bytes), failure));
    std::size_t bytes_read = 0;  // as a load counts them: each line and its CR LF
    std::string_view line;
    std::size_t i = 0;
    while (file.next_line(line)) {
        bytes_read += line.size() + 2;
        ASSERT_LT(i, lines.size());
        ASSERT_EQ(line, lines[i]) << i;
        ++i;
    }
    EXPECT_EQ(i, lines.size());
    // The lines plus 2 bytes each add up to the whole file, so nothing was lost or repeated across
    // blocks.
    EXPECT_EQ(bytes_read, bytes.size());
}

TEST(DataFile, AFailedReadEndsTheLinesAndSaysWhy) {
    const std::string bytes = "uno\r\ndue\r\ntre\r\nquattro";
    struct Case {
        std::uint64_t fail_after;
        std::vector<std::string> lines;
        bool failed;
    };
    // A read that fails after n bytes keeps only the lines ended within them. Even with every byte
    // read, a last line without its line feed is dropped if the read that would find the end
    // fails.
    const Case cases[] = {
        {0, {}, true},
        {4, {}, true},                     // "uno\r" without its line feed is no line
        {5, {"uno"}, true},
        {12, {"uno", "due"}, true},        // "tr" of the third line
        {bytes.size() - 1, {"uno", "due", "tre"}, true},  // the unterminated last line, cut short
        // Every byte came, but the read that would have found the end failed:
        // the unterminated last line may be cut short, so it is no line.
        {bytes.size(), {"uno", "due", "tre"}, true},
        {bytes.size() + 1, {"uno", "due", "tre", "quattro"}, false},
    };
    const std::string path = write_file("failing.txt", bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_after);
        tn::DataFile file;
        std::string failure;
        ASSERT_TRUE(file.open(path, failure));
        toolkit::headless::fail_reads_after(c.fail_after);
        std::vector<std::string> got;
        std::string_view line;
        while (file.next_line(line)) got.emplace_back(line);
        // After the end or a failure, next_line keeps answering false.
        EXPECT_FALSE(file.next_line(line));  // and it stays failed (or ended)
        toolkit::headless::fail_reads_after(std::nullopt);
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(file.read_failed(), c.failed);
        // The failure text is empty when the reads did not fail.
        EXPECT_EQ(file.read_failure(), c.failed ? "Impossibile leggere il file " + path + ": Input/output error" : "");
    }
}

TEST(CatalogueInteger, AcceptsDecimalIntegersOnly) {
    // A sign and leading spaces are accepted, and every 32-bit int is in range; trailing spaces,
    // fractions and anything past 32 bits are not.
    const std::pair<const char*, int> good[] = {{"1", 1}, {"27", 27}, {"-3", -3}, {"+4", 4}, {"  12", 12},
                                                {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& [text, value] : good) EXPECT_EQ(tn::catalogue_integer(text), value) << text;
    for (const char* bad : {"", " ", "x", "1x", "12 ", "1.0", "2147483648", "-", "99999999999999999999"}) {
        try {
            tn::catalogue_integer(bad);
            ADD_FAILURE() << bad;
        } catch (const std::exception& failure) {
            // Each refusal throws, naming the text in quotes.
            EXPECT_EQ(failure.what(), "'" + std::string(bad) + "' is not a valid integer value");
        }
    }
}

TEST(ReadBackLiteral, QuotesDoubledBackslashesOnlyWhereEscaped) {
    struct Case {
        std::string value;
        bool escapes;
        std::string literal;
    };
    // Quotes are always doubled. Backslashes are doubled only when escapes is true. Other bytes,
    // such as a Latin-1 è, pass through unchanged.
    const Case cases[] = {
        {"", false, "''"},
        {"l'anca", false, "'l''anca'"},
        {"''", false, "''''''"},
        {"C:\\dati", false, "'C:\\dati'"},
        {"C:\\dati", true, "'C:\\\\dati'"},
        {"caff\xE8", false, "'caff\xE8'"},
    };
    for (const auto& c : cases) EXPECT_EQ(tn::sql_literal(c.value, c.escapes), c.literal) << c.value;
}

}  // namespace

namespace {

// 5 % of the rows a load found, rounded down, but never under 20 rows.
TEST(DeletionBound, APercentOfTheRowsFoundAndNeverUnderTwentyRows) {
    // The bound is found * percent / 100, rounded down, but never under 20. For example, 420 * 5 /
    // 100 = 21 and 25019 * 5 / 100 = 1250. The 0xFFFFFFFF cases need 64-bit arithmetic: times 5
    // they exceed 32 bits before the division.
    const struct {
        std::uint64_t found;
        std::uint32_t percent;
        std::uint64_t bound;
    } cases[] = {
        {0, 5, 20},       {30, 5, 20},        {419, 5, 20},      {420, 5, 21},
        {25000, 5, 1250}, {25019, 5, 1250},   {25020, 5, 1251},  {1000, 0, 20},
        {1000, 50, 500},  {1001, 50, 500},    {1000, 100, 1000}, {0xFFFFFFFFull, 100, 0xFFFFFFFFull},
        {0xFFFFFFFFull, 5, 214748364},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tn::deletion_bound(c.found, c.percent), c.bound) << c.found << " rows at " << c.percent << " %";
}

TEST(DeletionBound, OnlyAWholePercentChangesIt) {
    ASSERT_EQ(tn::deletion_percent(), tn::default_deletion_percent);
    // Only a whole number from 0 to 100, with no sign, space, unit or fraction, is accepted.
    // 4294967301, which is 2^32 + 5, is refused rather than wrapping to 5, and a refusal leaves
    // the percent unchanged.
    for (const char* bad : {"", "101", "-1", "5%", " 5", "5.0", "cinque", "4294967301"}) {
        EXPECT_FALSE(tn::set_deletion_percent(bad)) << bad;
        EXPECT_EQ(tn::deletion_percent(), tn::default_deletion_percent) << bad;
    }
    for (const char* good : {"0", "100", "37"}) {
        EXPECT_TRUE(tn::set_deletion_percent(good)) << good;
        EXPECT_EQ(std::to_string(tn::deletion_percent()), good);
    }
    // Puts the default back for the tests that follow.
    EXPECT_TRUE(tn::set_deletion_percent(std::to_string(tn::default_deletion_percent)));
}

}  // namespace
