// A batch of an ordinary table's lines as set statements: their texts on each
// database, which lines they write, and which batches must go as the lines'
// own statements instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/batch_statements.h"

namespace {

using tn::StrArray;

// Each literal in a group must give its group's first key: numeric spellings with leading zeros, a
// sign on zero, exponents, spaces or decimals, an unquoted 12, letter case, surrounding spaces, a
// doubled quote, and blank text. The apart list is checked pair by pair (12 literals, 66
// comparisons), so '1.2', '-12', 'e1' and an accented letter must each stay distinct.
TEST(LooseKey, LiteralsThatAColumnCouldTakeAsOneKeyMeet) {
    const std::vector<std::vector<const char*>> same = {
        {"'12'", "'012'", "'+12.0'", "'1.2e1'", "' 12 '", "'120E-1'", "12"},
        {"'0'", "'-0'", "'000'", "'0.0e5'"},
        {"'ab'", "'AB'", "'ab  '", "' Ab'"},
        {"'O''Brien'", "'o''brien'"},
        {"''", "'   '"},
    };
    for (const auto& group : same)
        for (const char* literal : group) {
            SCOPED_TRACE(literal);
            EXPECT_EQ(tn::loose_key(literal), tn::loose_key(group[0]));
        }
    const std::vector<const char*> apart = {"'12'", "'13'", "'1.2'", "'12a'", "'a b'", "'ab'", "'ab.'", "'e1'", "'1e'",
                                            "'-12'", "'citt\xE0'", "'citta'"};
    for (std::size_t i = 0; i < apart.size(); ++i)
        for (std::size_t j = i + 1; j < apart.size(); ++j) {
            SCOPED_TRACE(std::string(apart[i]) + " " + apart[j]);
            EXPECT_NE(tn::loose_key(apart[i]), tn::loose_key(apart[j]));
        }
}

// entries holds one SQL literal per column, in the order of the column names. applied false means
// the line only strikes its key. exists true sends the line's row to an UPDATE instead of DELETE
// plus INSERT.
struct BatchLine {
    StrArray entries;
    bool applied;
    bool exists;
};

// SetBatch builds a batch for the whole primary key on either a one-column table (comu_diz) or a
// two-column one (lnk_acc), always under instance GUID-1.
class SetBatch : public ::testing::Test {
protected:
    // Gives the batch's statements, or "(lines)" when it must go as its
    // lines' own.
    std::string statements(const std::string& kind, const tn::TableKeys& keys, const StrArray& columns,
                           const std::vector<BatchLine>& lines, bool update_from = false) {
        set.start(kind, keys.two_columns() ? "lnk_acc" : "comu_diz", columns, keys, "GUID-1", update_from);
        // Setting upsert to false calls no_upsert() before any line is added.
        if (!upsert) set.no_upsert();
        for (const BatchLine& line : lines) set.add(line.entries, line.applied, line.exists);
        // When fits() is false the batch must go as its lines' own statements, and nothing is
        // appended.
        if (!set.fits()) return "(lines)";
        std::string batch;
        set.append_to(batch);
        return batch;
    }

    tn::SetStatements set;
    bool upsert = true;
    const tn::TableKeys one_column{"cod", "", 0, 0, 2};
    const StrArray one_column_names{"cod", "descr", "data_upd"};
    const tn::TableKeys two_columns{"grp", "acc", 0, 1, 3};
    const StrArray two_column_names{"grp", "acc", "descr", "data_upd"};
    const std::string stamp = "'2011-01-01 00:00:00.000000'";
};

// A key that a later line repeats is written by that line alone; a NULL key
// matches nothing, so both of its lines' rows are written; a line older than
// the table's state only strikes its key.
TEST_F(SetBatch, OneColumnKeyOnEachDatabase) {
    const std::vector<BatchLine> lines = {
        {{"'A'", "'primo'", stamp}, true, false},    {{"'B'", "'esiste'", stamp}, true, true},
        {{"'C'", "'vecchio'", "NULL"}, false, false}, {{"'A'", "'ultimo'", stamp}, true, false},
        {{"NULL", "'senza'", stamp}, true, false},   {{"NULL", "'chiave'", stamp}, true, false},
        {{"'D''E'", "'ancora'", stamp}, true, true},
    };
    const std::string new_rows =
        "DELETE FROM comu_diz WHERE cod IN ('A','A',NULL,NULL);\r\n"
        "INSERT INTO comu_diz VALUES('A','ultimo'," + stamp + "),(NULL,'senza'," + stamp + "),(NULL,'chiave'," +
        stamp + ");\r\n";
    // On SQLite each existing row gets its own UPDATE, and the doubled quote in D''E is kept in
    // every place it appears.
    EXPECT_EQ(statements("sqlite", one_column, one_column_names, lines),
              "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND rowid = '1' AND codice "
              "IN (SELECT CAST(d.cod AS varchar(255)) FROM comu_diz d WHERE d.cod IN ('A','B','C','A',NULL,NULL,"
              "'D''E'));\r\n" + new_rows + "UPDATE comu_diz SET cod='B',descr='esiste',data_upd=" + stamp + " WHERE cod='B' ;\r\n" +
                  "UPDATE comu_diz SET cod='D''E',descr='ancora',data_upd=" + stamp + " WHERE cod='D''E' ;\r\n");
    // The snapshot has no statistics yet: each key of a row that the lines
    // find finds its snapshot row by the whole primary key.
    EXPECT_EQ(statements("postgresql", one_column, one_column_names, lines),
              "DELETE FROM temp_cartella WHERE ctid = ANY(ARRAY(SELECT (SELECT t.ctid FROM temp_cartella t WHERE "
              "t.istanza = 'GUID-1' AND t.indice_cartella = '0' AND t.codice = k.column1 AND t.rowid = '1') FROM "
              "(SELECT CAST(d.cod AS text) AS column1 FROM comu_diz d WHERE d.cod IN ('A','B','C','A',NULL,NULL,"
              "'D''E')) k));\r\n" + new_rows +
                  "UPDATE comu_diz SET cod=v.column1,descr=v.column2,data_upd=v.column3 FROM (VALUES ((SELECT cod FROM "
                  "comu_diz WHERE 1=0),(SELECT descr FROM comu_diz WHERE 1=0),(SELECT data_upd FROM comu_diz WHERE "
                  "1=0)),('B','esiste'," + stamp + "),('D''E','ancora'," + stamp +
                  ")) v WHERE comu_diz.cod=v.column1;\r\n");
}

// Each key its own condition, joined by OR: one index lookup each.
TEST_F(SetBatch, TwoColumnKeyOnEachDatabase) {
    // Key (G1,A1) exists twice, and only the later 'uno bis' is updated. (G1,A2) and (G2,NULL) are
    // inserted. The DELETE's acc=NULL condition matches no row, so the NULL key deletes nothing.
    const std::vector<BatchLine> lines = {
        {{"'G1'", "'A1'", "'uno'", stamp}, true, true},
        {{"'G1'", "'A2'", "'due'", stamp}, true, false},
        {{"'G1'", "'A1'", "'uno bis'", stamp}, true, true},
        {{"'G2'", "NULL", "'nulla'", stamp}, true, false},
    };
    const std::string new_rows = "DELETE FROM lnk_acc WHERE (grp='G1' AND acc='A2') OR (grp='G2' AND acc=NULL);\r\n"
                                 "INSERT INTO lnk_acc VALUES('G1','A2','due'," + stamp + "),('G2',NULL,'nulla'," +
                                 stamp + ");\r\n";
    EXPECT_EQ(statements("sqlite", two_columns, two_column_names, lines),
              "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND (codice, rowid) IN "
              "(SELECT CAST(d.grp AS varchar(255)), CAST(d.acc AS varchar(255)) FROM lnk_acc d WHERE (d.grp='G1' AND "
              "d.acc='A1') OR (d.grp='G1' AND d.acc='A2') OR (d.grp='G1' AND d.acc='A1') OR (d.grp='G2' AND "
              "d.acc=NULL));\r\n" + new_rows +
                  "UPDATE lnk_acc SET grp='G1',acc='A1',descr='uno bis',data_upd=" + stamp +
                  " WHERE grp='G1'  AND acc='A1' ;\r\n");
    EXPECT_EQ(statements("postgresql", two_columns, two_column_names, lines),
              "DELETE FROM temp_cartella WHERE ctid = ANY(ARRAY(SELECT (SELECT t.ctid FROM temp_cartella t WHERE "
              "t.istanza = 'GUID-1' AND t.indice_cartella = '0' AND t.codice = k.column1 AND t.rowid = k.column2) FROM "
              "(SELECT CAST(d.grp AS text) AS column1, CAST(d.acc AS text) AS column2 FROM lnk_acc d WHERE (d.grp='G1' "
              "AND d.acc='A1') OR (d.grp='G1' AND d.acc='A2') OR (d.grp='G1' AND d.acc='A1') OR (d.grp='G2' AND "
              "d.acc=NULL)) k));\r\n" + new_rows +
              "UPDATE lnk_acc SET grp=v.column1,acc=v.column2,descr=v.column3,data_upd=v.column4 FROM (VALUES "
              "((SELECT grp FROM lnk_acc WHERE 1=0),(SELECT acc FROM lnk_acc WHERE 1=0),(SELECT descr FROM lnk_acc "
              "WHERE 1=0),(SELECT data_upd FROM lnk_acc WHERE 1=0)),('G1','A1','uno bis'," + stamp +
              ")) v WHERE lnk_acc.grp=v.column1 AND lnk_acc.acc=v.column2;\r\n");
}

// SQLite from 3.33 takes the updates as one statement too: an INSERT that
// updates the rows its keys find, and, once that was refused (a table without
// a unique index on the key), an UPDATE ... FROM, whose VALUES columns have
// no affinity, so they need no typed first row.
TEST_F(SetBatch, UpdatesAsOneStatementOnSqlite) {
    // Passing update_from true with upsert allowed gives a single INSERT ... ON CONFLICT over the
    // whole key. A NULL stamp passes through as NULL.
    const std::vector<BatchLine> lines = {
        {{"'G1'", "'A1'", "'uno'", stamp}, true, true},
        {{"'G1'", "'A2'", "'due'", "NULL"}, true, true},
    };
    const std::string strikes =
        "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND (codice, rowid) IN "
        "(SELECT CAST(d.grp AS varchar(255)), CAST(d.acc AS varchar(255)) FROM lnk_acc d WHERE (d.grp='G1' AND "
        "d.acc='A1') OR (d.grp='G1' AND d.acc='A2'));\r\n";
    EXPECT_EQ(statements("sqlite", two_columns, two_column_names, lines, true),
              strikes + "INSERT INTO lnk_acc VALUES('G1','A1','uno'," + stamp + "),('G1','A2','due',NULL) "
              "ON CONFLICT(grp,acc) DO UPDATE SET grp=excluded.grp,acc=excluded.acc,descr=excluded.descr,"
              "data_upd=excluded.data_upd;\r\n");
    // Once upsert is refused, the same lines give UPDATE ... FROM without the typed first row that
    // PostgreSQL needs.
    upsert = false;
    EXPECT_EQ(statements("sqlite", two_columns, two_column_names, lines, true),
              strikes + "UPDATE lnk_acc SET grp=v.column1,acc=v.column2,descr=v.column3,data_upd=v.column4 FROM (VALUES "
              "('G1','A1','uno'," + stamp + "),('G1','A2','due',NULL)) v WHERE lnk_acc.grp=v.column1 AND "
              "lnk_acc.acc=v.column2;\r\n");
    // The versions are compared as numbers, not text, so 3.100.2 and 4.0 pass. Anything below
    // 3.33.0, and any empty, non-numeric or incomplete version, gives false.
    const struct {
        const char* version;
        bool update_from;
    } versions[] = {{"3.40.1", true}, {"3.33.0", true}, {"3.100.2", true}, {"4.0", true}, {"3.32.3", false},
                    {"3.8.11", false}, {"2.99.0", false}, {"", false}, {"x.y", false}, {"3", false}, {"3.", false}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        EXPECT_EQ(tn::sqlite_updates_from(v.version), v.update_from);
    }
}

// When no line is applied, only the strike statement is produced, with no DELETE, INSERT or UPDATE
// of the table.
TEST_F(SetBatch, OnlyStrikesWhenNoLinePassedTheStampTest) {
    EXPECT_EQ(statements("sqlite", one_column, one_column_names,
                         {{{"'A'", "'x'", stamp}, false, false}, {{"'B'", "'y'", stamp}, false, false}}),
              "DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella = '0' AND rowid = '1' AND codice "
              "IN (SELECT CAST(d.cod AS varchar(255)) FROM comu_diz d WHERE d.cod IN ('A','B'));\r\n");
}

TEST_F(SetBatch, BatchesThatGoAsTheirLinesOwnStatements) {
    struct Case {
        const char* name;
        const char* kind;
        std::vector<BatchLine> lines;
    };
    // Each case must fall back to the lines: a database kind other than these two, keys that
    // loose_key treats as one key, a key that is not a quoted literal (even on a line that only
    // strikes), or a backslash in a key on PostgreSQL.
    const Case cases[] = {
        {"another database", "sybase", {{{"'A'", "'x'", stamp}, true, false}}},
        {"a key written apart that may be one key", "sqlite",
         {{{"'12'", "'x'", stamp}, true, true}, {{"'012'", "'y'", stamp}, true, true}}},
        {"keys that differ in case only", "postgresql",
         {{{"'ab'", "'x'", stamp}, true, false}, {{"'AB'", "'y'", stamp}, true, false}}},
        {"a key that is no plain literal", "sqlite", {{{"12", "'x'", stamp}, true, false}}},
        {"a key that is no plain literal, on a line not applied", "sqlite", {{{"cod", "'x'", stamp}, false, false}}},
        {"a backslash in a key on PostgreSQL", "postgresql", {{{"'a\\b'", "'x'", stamp}, true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statements(c.kind, one_column, one_column_names, c.lines), "(lines)");
    }
    // Written apart, but only one of them is written: the other only strikes.
    EXPECT_NE(statements("sqlite", one_column, one_column_names,
                         {{{"'12'", "'x'", stamp}, false, false}, {{"'012'", "'y'", stamp}, true, true}}),
              "(lines)");
}

}  // namespace
