// The existence test of a batch's lines asked in one query gives every line
// the answer its own query gives.  Each load here runs twice on the same
// starting rows: once as it runs, once with that query refused, so that
// every line of every batch asks alone; both must leave every table the same,
// byte for byte, and show the same "Errore SQL" box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "update/existence.h"

namespace {

using practice::PracticeTest;
using practice::Rows;
using practice::exam_line;
using Texts = std::vector<std::string>;

const std::string filler(120, '-');

// Either form of a batch's query: the key list or the condition chain.
bool is_batch_query(const std::string& query) {
    for (const char* start : {"SELECT CASE WHEN EXISTS(", "SELECT string_agg(CASE WHEN EXISTS(",
                              "SELECT '[' || COALESCE(group_concat("})
        if (query.rfind(start, 0) == 0) return true;
    return false;
}
bool is_key_list(const std::string& query) {
    return is_batch_query(query) && (query.find(" FROM (VALUES ") != std::string::npos ||
                                     query.find(" FROM json_each('[") != std::string::npos);
}

struct Outcome {
    std::string result;
    std::vector<Rows> tables;
    std::vector<std::string> boxes;
    int batch_queries = 0;
    int key_lists = 0;  // of the batch queries

    bool operator==(const Outcome& other) const {
        return result == other.result && tables == other.tables && boxes == other.boxes;
    }
};

void PrintTo(const Outcome& o, std::ostream* out) {
    *out << o.result << ", " << o.boxes.size() << " boxes";
    for (const auto& box : o.boxes) *out << "\n  box: " << box;
    for (const auto& rows : o.tables) {
        *out << "\n  table:";
        for (const auto& row : rows) {
            *out << "\n   ";
            for (const auto& value : row) *out << " " << value.value_or("(NULL)");
        }
    }
}

class BatchExistence : public PracticeTest {
protected:
    // Commit groups of fixed sizes (1, 2, 4 ... batches: a group time that
    // no load reaches), so that the loads compared here group their lines
    // alike and their boxes name the same statement.
    const practice::ScopedEnv fixed_groups_{"TN_TEST_GROUP_MS", std::string("600000")};

    // Every row of the tables a load touches, as the database gives them; the
    // registry row without its time columns (now()).
    std::vector<Rows> tables_now() {
        std::vector<Rows> tables;
        for (const char* query : {
                 "SELECT * FROM comu_diz ORDER BY comu_cod",
                 "SELECT * FROM lnk_acc ORDER BY lnk_gru, lnk_acc",
                 "SELECT * FROM tab_acc ORDER BY rowid",
                 "SELECT * FROM tab_vac ORDER BY vac_cod",
                 "SELECT * FROM cprobl ORDER BY cpr_cod",
                 "SELECT riga_id, contatore FROM contatori ORDER BY riga_id",
                 "SELECT * FROM notessn ORDER BY ID",
                 "SELECT * FROM tab_atc ORDER BY atc_cod",
                 "SELECT * FROM mn_v_tbl_note_prescrizione ORDER BY nota_id",
                 "SELECT * FROM mn_v_tbl_generica ORDER BY gen_tipo, gen_cod",
                 "SELECT tableid, tabella, chiave1, descrizione FROM tables ORDER BY tabella",
                 "SELECT COUNT(*) FROM temp_cartella",
             })
            tables.push_back(db.rows(query));
        return tables;
    }

    // The load of `lines` into `table` on the rows that `seed` makes, with the
    // batch query refused where `refuse` says so (its argument counts the
    // batch queries from 1).
    Outcome load(const std::function<void()>& seed, const std::string& table, const Texts& lines, bool force,
                 const std::function<bool(int)>& refuse) {
        db.reset();
        seed();
        toolkit::headless::reset();
        EXPECT_TRUE(practice::install_fault_points());
        Outcome outcome;
        practice::refuse_queries([&](const std::string& query) {
            if (!is_batch_query(query)) return false;
            outcome.key_lists += is_key_list(query);
            return refuse(++outcome.batch_queries);
        });
        const std::string path = practice::write_file("aggiornamento.txt", practice::crlf_bytes(lines));
        outcome.result = practice::load_table(table, path, force);
        practice::refuse_queries(nullptr);
        outcome.tables = tables_now();
        for (const auto& dialog : toolkit::headless::dialogs()) outcome.boxes.push_back(dialog.text);
        return outcome;
    }

    // The load as it runs, against the load whose batches all ask line by
    // line, and against one whose second batch alone does.
    // `asking`: some batch has two or more lines that pass the stamp test.
    // `result`: what the load answers ("error" when the database refuses a
    // statement of it).
    void expect_same_as_line_by_line(const std::function<void()>& seed, const std::string& table, const Texts& lines,
                                     bool force, bool asking = true, const std::string& result = "success") {
        const Outcome batched = load(seed, table, lines, force, [](int) { return false; });
        EXPECT_EQ(batched.batch_queries > 0, asking);
        // Both databases here ask with the key list.
        EXPECT_EQ(batched.key_lists, batched.batch_queries);
        EXPECT_EQ(batched.result, result) << testing::PrintToString(batched);
        const Outcome line_by_line = load(seed, table, lines, force, [](int) { return true; });
        EXPECT_EQ(batched, line_by_line);
        if (batched.batch_queries > 1) {
            const Outcome second_alone = load(seed, table, lines, force, [](int n) { return n == 2; });
            EXPECT_EQ(batched, second_alone);
        }
    }
};

// ---- an ordinary table: the five cases ----------------------------------------------

std::string code(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", i);
    return text;
}

std::string comune(const std::string& key, const std::string& descr, const std::string& stamp) {
    return key + ",'" + descr + "','XX','00000',N,'" + stamp + "'";
}

// 250 lines, three batches: a key twice within the first batch and once more
// in the third, a NULL key (the insert path, which NOT NULL refuses: a batch
// with a rejected statement, which makes the load an error).  (A line the
// loader cannot use makes the load an error too: the damaged files' tests have
// those.)
Texts comuni_file(const std::string& stamp) {
    Texts lines;
    for (int i = 0; i < 250; ++i) {
        if (i == 20 || i == 160) {
            lines.push_back(comune(code(5), "di nuovo " + std::to_string(i), stamp));
        } else if (i == 130) {
            lines.push_back(comune("", "senza codice", stamp));
        } else {
            lines.push_back(comune(code(i), "Comune n. " + code(i) + ", citt\xE0 dell'anno", stamp));
        }
    }
    return lines;
}

const std::string older = "2012-01-01 00:00:00.000000";
const std::string newer = "2013-01-01 00:00:00.000000";

TEST_F(BatchExistence, AnOrdinaryTableInTheFiveCases) {
    const Texts file = comuni_file(newer);
    const auto empty = [] {};
    // Every other key of the file, older; and keys the file no longer holds.
    const auto older_rows = [this] {
        for (int i = 0; i < 260; i += 2)
            db.exec("INSERT INTO comu_diz VALUES ('" + code(i) + "', 'vecchio', 'YY', '11111', 'S', '2012-01-01 00:00:00')");
    };
    // What the file holds, already loaded once (but for the line that the
    // database refuses).
    const auto same_rows = [&] {
        toolkit::headless::reset();
        ASSERT_TRUE(practice::install_fault_points());
        Texts loaded;
        for (const auto& line : file)
            if (line.rfind(",'senza codice'", 0) != 0) loaded.push_back(line);
        const std::string path = practice::write_file("prima.txt", practice::crlf_bytes(loaded));
        ASSERT_EQ(practice::load_table("comu_diz", path), "success");
    };
    struct Case {
        const char* name;
        std::function<void()> seed;
        bool force;
        bool asking = true;
        const char* result = "error";  // the NULL key's insert is refused
    };
    const Case cases[] = {
        {"empty", empty, false},
        {"forced", empty, true},
        {"newer", older_rows, false},
        {"same forced", same_rows, true},
        // No line newer than the table: nothing to ask, nothing refused.
        {"same", same_rows, false, false, "success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_line_by_line(c.seed, "comu_diz", file, c.force, c.asking, c.result);
    }
}

// SQLite asks with one JSON text where it has json_each; a database without
// it refuses the first such query, and the load asks with VALUES rows from
// then on and leaves the same rows.
TEST_F(BatchExistence, SqliteWithoutJsonAsksWithValuesRows) {
    if (db.kind() != practice::DbKind::sqlite) GTEST_SKIP() << "only SQLite asks with a JSON text";
    Texts file;
    for (int i = 0; i < 250; ++i) file.push_back(comune("'" + code(i) + "'", "Comune n. " + code(i), newer));
    const auto seed = [this] {
        for (int i = 0; i < 260; i += 2)
            db.exec("INSERT INTO comu_diz VALUES ('" + code(i) + "', 'vecchio', 'YY', '11111', 'S', '2012-01-01 00:00:00')");
    };
    struct Asked {
        int json = 0;
        int values = 0;
        std::vector<Rows> tables;
    };
    const auto run = [&](bool json_refused) {
        Asked asked;
        db.reset();
        seed();
        toolkit::headless::reset();
        EXPECT_TRUE(practice::install_fault_points());
        practice::refuse_queries([&](const std::string& query) {
            if (!is_key_list(query)) return false;
            const bool json = query.find(" FROM json_each('[") != std::string::npos;
            ++(json ? asked.json : asked.values);
            return json && json_refused;
        });
        const std::string path = practice::write_file("senza_json.txt", practice::crlf_bytes(file));
        EXPECT_EQ(practice::load_table("comu_diz", path), "success") << practice::dialogs_shown();
        practice::refuse_queries(nullptr);
        asked.tables = tables_now();
        return asked;
    };
    const Asked with_json = run(false);
    EXPECT_GT(with_json.json, 1);
    EXPECT_EQ(with_json.values, 0);
    const Asked without_json = run(true);
    EXPECT_EQ(without_json.json, 1);
    EXPECT_GT(without_json.values, 0);
    EXPECT_TRUE(without_json.tables == with_json.tables);
}

TEST_F(BatchExistence, ATwoColumnKey) {
    const auto seed = [this] {
        for (int i = 0; i < 150; i += 3)
            db.exec("INSERT INTO lnk_acc VALUES ('G" + std::to_string(i % 2) + "', 'A" + code(i) +
                    "', 1, 'vecchio', '2012-01-01 00:00:00')");
    };
    Texts lines;
    for (int i = 0; i < 150; ++i)
        lines.push_back(std::string("G").append(std::to_string(i % 2)).append(",A").append(code(i)).append(",")
                            .append(std::to_string(i)).append(",'nota ").append(code(i)).append("','")
                            .append(newer).append("'"));
    expect_same_as_line_by_line(seed, "lnk_acc", lines, false);
}

// ---- the special tables ----------------------------------------------------------

TEST_F(BatchExistence, TheSpecialTables) {
    {
        SCOPED_TRACE("tab_acc");
        const auto seed = [this] {
            const std::string insert =
                "INSERT INTO tab_acc (rowid, acc_cod, acc_descr, acc_prn, acc_tipo, acc_norma, acc_costo, acc_status, "
                "acc_orig, acc_costo_orig, acc_tipo_orig, acc_prn_orig, data_upd, acc_short) VALUES ";
            for (int i = 0; i < 120; i += 2) {
                const std::string r = "'R" + code(i) + "'";
                db.exec(insert + "(" + r + ", 'C', 'Visita dell''anca', 'N', 'AMB', 'N.1', 25, '" +
                        (i % 4 == 0 ? "A" : "O") + "', 'Visita anca', 10, 'LAB', 'S', '2010-01-01 00:00:00', " +
                        (i % 3 == 0 ? "'MIO'" : "NULL") + ")");
            }
        };
        Texts lines;
        for (int i = 0; i < 120; ++i) lines.push_back(exam_line(std::string("R").append(code(i)), {{7, i % 5 == 0 ? "'N.9'" : ""}}));
        expect_same_as_line_by_line(seed, "acc_catalogo", lines, false);
    }
    {
        SCOPED_TRACE("tab_vac");
        const auto seed = [this] {
            db.exec("INSERT INTO tab_vac VALUES ('V1', 'G', 'Antitetanica (mia)', 'T', 3, 1, 0, NULL, "
                    "'2010-01-01 00:00:00', 'A', 'Antitetanica')");
            db.exec("INSERT INTO tab_vac VALUES ('V2', 'G', 'Mia', 'T', 3, 1, 0, NULL, '2010-01-01 00:00:00', 'O', "
                    "'Orig')");
        };
        const Texts lines = {
            "V1,G,'Antitetanica nuova','T',5,2,30,'nota, con virgola','2013-01-01 00:00:00.000000','O','Antitetanica "
            "nuova'",
            "V2,G,'Antipolio','T',4,2,30,,'2013-01-01 00:00:00.000000','O','Antipolio'",
            "V3,G,'Antirosolia','T',1,1,0,,'2013-01-01 00:00:00.000000','O','Antirosolia'",
        };
        expect_same_as_line_by_line(seed, "tab_vac", lines, true);
    }
    {
        SCOPED_TRACE("cprobl");
        const auto seed = [this] { db.exec("INSERT INTO cprobl VALUES ('001.0', 'Colera', '01', 1000)"); };
        const Texts lines = {
            "001.0,'Colera (rivisto)','01',3000",
            "250.00,'Diabete mellito, senza complicanze','03',2000",
            "401.9,'Ipertensione essenziale','07',2000",
        };
        expect_same_as_line_by_line(seed, "cprobl", lines, false);
    }
    {
        SCOPED_TRACE("notes");
        const auto seed = [this] {
            db.exec("INSERT INTO notessn VALUES ('13', 'vecchia', 'N', '1')");
            db.exec("INSERT INTO notessn VALUES ('99', 'sparita', 'N', '9')");
            db.exec("INSERT INTO mn_v_tbl_note_prescrizione VALUES ('13', 'T', 'x', 'vecchia', 'N', '1', "
                    "'2010-01-01 00:00:00')");
            db.exec("INSERT INTO mn_v_tbl_note_prescrizione VALUES ('99', 'T', 'x', 'sparita', 'N', '9', "
                    "'2010-01-01 00:00:00')");
        };
        const Texts lines = {
            "13,'T','Nota 13','Ipolipemizzanti: statine, fibrati','S','13','2013-01-01 00:00:00.000000'",
            "1,'T','Nota 1','Gastroprotettori','N',,'2013-01-01 00:00:00.000000'",
        };
        expect_same_as_line_by_line(seed, "mn_v_tbl_note_prescrizione", lines, false);
    }
    {
        SCOPED_TRACE("generica");
        const auto seed = [this] {
            db.exec("INSERT INTO tab_atc VALUES ('Z99', 'sparito')");
            db.exec("INSERT INTO mn_v_tbl_generica VALUES ('ATC', 'Z99', 'sparito', '2010-01-01 00:00:00')");
            db.exec("INSERT INTO mn_v_tbl_generica VALUES ('ATC', 'B01AC', 'vecchio', '2010-01-01 00:00:00')");
        };
        const Texts lines = {
            "ATC,B01AC,'Antiaggreganti piastrinici, esclusa eparina','2013-01-01 00:00:00.000000'",
            "UM,MG,'milligrammi','2013-01-01 00:00:00.000000'",
            // Enough bytes for a load (a file under 128 bytes holds nothing).
            "UM,G,'" + filler + "','2013-01-01 00:00:00.000000'",
        };
        expect_same_as_line_by_line(seed, "mn_v_tbl_generica", lines, false);
    }
}

// ---- the key list against each line's own query ------------------------------------

// A line's key entries as a data line gives them: quoted literals or NULL.
struct KeyCase {
    std::string first;
    std::string second = {};  // for a two-column key
};

class KeyList : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        // The loader's session on PostgreSQL.
        if (db.kind() == practice::DbKind::postgresql) {
            db.value("SELECT prepara_ambiente_tn()");
            db.exec("set standard_conforming_strings to off");
        }
    }

    std::string kind() const { return db.kind() == practice::DbKind::postgresql ? "postgresql" : "sqlite"; }

    // The answer of every line's own query, and the flags of the batch's key
    // list for the same lines: they must agree line by line.
    void expect_own_answers(const std::string& table, const std::string& first_key, const std::string& second_key,
                            const std::vector<KeyCase>& lines) {
        tn::BatchExistence batch;
        batch.start(kind(), table, first_key, second_key);
        std::vector<bool> own;
        for (const auto& line : lines) {
            std::string where = " WHERE " + first_key + "=" + line.first + " ";
            if (!second_key.empty()) where += " AND " + second_key + "=" + line.second + " ";
            batch.add(where, line.first, line.second);
            own.push_back(db.value(tn::existence_query(table, where)) == "1");
        }
        // SQLite's one-column keys travel as a JSON text, then, once that was
        // refused, as VALUES rows: both must answer as the lines' own queries.
        const bool json = kind() == "sqlite" && second_key.empty();
        for (const char* form : {"json_each", "VALUES"}) {
            SCOPED_TRACE(form);
            if (form == std::string("VALUES")) {
                if (!json) break;
                batch.query_refused();
            }
            const std::string query = batch.query();
            ASSERT_NE(query.find(json && form == std::string("json_each") ? " FROM json_each('[" : " FROM (VALUES "),
                      std::string::npos)
                << query;
            const practice::Value answer = db.value(query);
            ASSERT_TRUE(answer.has_value()) << query;
            std::vector<bool> flags;
            ASSERT_TRUE(batch.read(*answer, flags)) << *answer;
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(flags[i], own[i]) << "line " << i + 1 << ": " << lines[i].first << " " << lines[i].second;
        }
        EXPECT_NE(std::find(own.begin(), own.end(), true), own.end()) << "no line finds its row: a weak case";
        EXPECT_NE(std::find(own.begin(), own.end(), false), own.end()) << "every line finds its row: a weak case";
    }
};

TEST_F(KeyList, ATextKeyAsEachLineComparesIt) {
    for (const char* key : {"'A01'", "'a01'", "'O''Brien'", "'citt\xE0'", "'12'", "''", "'B 2'"})
        db.exec(std::string("INSERT INTO comu_diz (comu_cod) VALUES (") + key + ")");
    // Case, blanks, quotes, an accented letter, NULL and the text (NULL),
    // a key twice and a key three times.
    expect_own_answers("comu_diz", "comu_cod", "",
                       {{"'A01'"}, {"'a01'"}, {"'A01 '"}, {"' A01'"}, {"NULL"}, {"'O''Brien'"}, {"'O'''"},
                        {"'citt\xE0'"}, {"'CITT\xC0'"}, {"'12'"}, {"'012'"}, {"''"}, {"'B 2'"}, {"'A01'"},
                        {"'(NULL)'"}, {"'NULL'"}, {"'assente'"}, {"'A01'"}, {"'assente'"}});
}

// A fixed-width key compares without its trailing blanks on PostgreSQL, as
// the column's own type does, and not as text would.
TEST_F(KeyList, AFixedWidthKey) {
    db.exec("CREATE TABLE prova_fisso (fis_cod char(6) NOT NULL PRIMARY KEY, descr varchar(20))");
    for (const char* key : {"'A01'", "'B02  '", "'C 3'"})
        db.exec(std::string("INSERT INTO prova_fisso VALUES (") + key + ", 'x')");
    expect_own_answers("prova_fisso", "fis_cod", "",
                       {{"'A01'"}, {"'A01 '"}, {"'A01   '"}, {"'B02'"}, {"'B02  '"}, {"'C 3'"}, {"'C'"}, {"NULL"}});
}

TEST_F(KeyList, NumericKeysTakeTheColumnsType) {
    db.exec("CREATE TABLE prova_intero (num_cod integer NOT NULL PRIMARY KEY, descr varchar(20))");
    db.exec("CREATE TABLE prova_importo (imp_cod numeric(10,2) NOT NULL PRIMARY KEY, descr varchar(20))");
    for (const char* value : {"12", "7", "-3", "100000"})
        db.exec(std::string("INSERT INTO prova_intero VALUES (") + value + ", 'x')");
    for (const char* value : {"12", "7.5", "0.01"})
        db.exec(std::string("INSERT INTO prova_importo VALUES (") + value + ", 'x')");
    // Each literal converts as the line's own comparison converts it: '012'
    // names the row 12, as '12.00' does for a numeric key.
    expect_own_answers("prova_intero", "num_cod", "",
                       {{"'12'"}, {"'012'"}, {"'7'"}, {"'-3'"}, {"'+7'"}, {"'100000'"}, {"'8'"}, {"NULL"}, {"'12'"}});
    expect_own_answers("prova_importo", "imp_cod", "",
                       {{"'12'"}, {"'12.00'"}, {"'12.001'"}, {"'7.50'"}, {"'7.5'"}, {"'.01'"}, {"'0.010'"},
                        {"'1.2e1'"}, {"NULL"}, {"'13'"}});
    if (db.kind() == practice::DbKind::sqlite) {
        // SQLite compares what does not read as a whole number as it is: no row, no error.
        expect_own_answers("prova_intero", "num_cod", "", {{"'12'"}, {"'12.0'"}, {"'abc'"}, {"'12.5'"}, {"' 12'"}});
    }
}

TEST_F(KeyList, ATwoColumnKey) {
    for (const char* pair : {"'G1','A1'", "'G1','A2'", "'G2','A1'", "'G''3','A''1'", "'g1','A1'"})
        db.exec(std::string("INSERT INTO lnk_acc (lnk_gru, lnk_acc) VALUES (") + pair + ")");
    expect_own_answers("lnk_acc", "lnk_gru", "lnk_acc",
                       {{"'G1'", "'A1'"}, {"'G1'", "'A3'"}, {"'G2'", "'A1'"}, {"'G2'", "'A2'"}, {"'G''3'", "'A''1'"},
                        {"NULL", "'A1'"}, {"'G1'", "NULL"}, {"NULL", "NULL"}, {"'G1'", "'A1'"}, {"'G1 '", "'A1'"},
                        {"'g1'", "'A1'"}, {"'G1'", "'A2'"}, {"'A1'", "'G1'"}});
}

// A literal that a line's own query refuses (a text for an integer key on
// PostgreSQL) fails the batch's query as a whole, so the batch asks line by
// line: no line gets an answer that its own query would not give.
TEST_F(KeyList, ALiteralThatALineRefusesFailsTheWholeBatch) {
    if (db.kind() != practice::DbKind::postgresql) GTEST_SKIP() << "SQLite compares such a literal as text";
    db.exec("CREATE TABLE prova_intero (num_cod integer NOT NULL PRIMARY KEY, descr varchar(20))");
    db.exec("INSERT INTO prova_intero VALUES (12, 'x')");
    tn::BatchExistence batch;
    batch.start(kind(), "prova_intero", "num_cod", "");
    batch.add(" WHERE num_cod='12' ", "'12'", {});
    batch.add(" WHERE num_cod='abc' ", "'abc'", {});
    EXPECT_THROW(db.value(batch.query()), std::exception);
    EXPECT_THROW(db.value(tn::existence_query("prova_intero", " WHERE num_cod='abc' ")), std::exception);
}

}  // namespace
