// The existence test of a batch's lines in one query: its texts for one- and
// two-column keys on each database (the statement is the contract), which form
// a batch asks in, and how its answer is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/existence.h"

namespace {

TEST(BatchExistence, OneQueryWrapsEachLinesOwnQueryInLineOrder) {
    EXPECT_EQ(tn::existence_query("comu_diz", " WHERE cod='A01' "), "select '1' FROM comu_diz WHERE cod='A01' ");
    EXPECT_EQ(tn::batch_existence_query("comu_diz", {" WHERE cod='A01' ", " WHERE cod=NULL ", " WHERE cod='l''a' "}),
              "SELECT CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='A01' ) THEN '1' ELSE '0' END"
              " || CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod=NULL ) THEN '1' ELSE '0' END"
              " || CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='l''a' ) THEN '1' ELSE '0' END");
    // A two-column key: the double blank before AND is the per-line condition's own.
    EXPECT_EQ(tn::batch_existence_query("lnk_acc", {" WHERE grp='G1'  AND acc='A1' ", " WHERE grp='G1'  AND acc='A2' "}),
              "SELECT CASE WHEN EXISTS(select '1' FROM lnk_acc WHERE grp='G1'  AND acc='A1' ) THEN '1' ELSE '0' END"
              " || CASE WHEN EXISTS(select '1' FROM lnk_acc WHERE grp='G1'  AND acc='A2' ) THEN '1' ELSE '0' END");
}

TEST(BatchExistence, AnAnswerCountsOnlyWithOneFlagPerLine) {
    std::vector<bool> flags;
    EXPECT_TRUE(tn::existence_flags("101", 3, flags));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
    for (const char* wrong : {"", "10", "1010", "1 1", "10x", "1\n0"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(tn::existence_flags(wrong, 3, flags));
    }
}

// The key list: the keys as rows of a VALUES list, one index probe each.  On
// PostgreSQL its first row, the key column itself and empty, gives every
// literal the column's type; the row numbers order the flags.
TEST(BatchExistence, TheKeyListOnPostgresql) {
    tn::BatchExistence batch;
    batch.start("postgresql", "comu_diz", "cod", "");
    batch.add(" WHERE cod='A01' ", "'A01'", {});
    batch.add(" WHERE cod=NULL ", "NULL", {});
    batch.add(" WHERE cod='l''a' ", "'l''a'", {});
    EXPECT_EQ(batch.query(),
              "SELECT string_agg(CASE WHEN EXISTS(SELECT 1 FROM comu_diz t WHERE t.cod=k.column2) "
              "THEN '1' ELSE '0' END,'' ORDER BY k.column1) "
              "FROM (VALUES (0,(SELECT cod FROM comu_diz WHERE 1=0)),(1,'A01'),(2,NULL),(3,'l''a')) k "
              "WHERE k.column1>0");

    batch.start("postgresql", "lnk_acc", "grp", "acc");
    batch.add(" WHERE grp='G1'  AND acc='A1' ", "'G1'", "'A1'");
    batch.add(" WHERE grp='G1'  AND acc='A2' ", "'G1'", "'A2'");
    EXPECT_EQ(batch.query(),
              "SELECT string_agg(CASE WHEN EXISTS(SELECT 1 FROM lnk_acc t WHERE t.grp=k.column2 AND "
              "t.acc=k.column3) THEN '1' ELSE '0' END,'' ORDER BY k.column1) "
              "FROM (VALUES (0,(SELECT grp FROM lnk_acc WHERE 1=0),(SELECT acc FROM lnk_acc WHERE 1=0)),"
              "(1,'G1','A1'),(2,'G1','A2')) k WHERE k.column1>0");
}

// SQLite 3.40 has no ordered aggregate: it answers the numbers of the lines
// whose rows exist, in brackets.
TEST(BatchExistence, TheKeyListOnSqlite) {
    tn::BatchExistence batch;
    batch.start("sqlite", "lnk_acc", "grp", "acc");
    batch.add(" WHERE grp='G1'  AND acc='A1' ", "'G1'", "'A1'");
    batch.add(" WHERE grp=NULL  AND acc='A\\' ", "NULL", "'A\\'");
    batch.add(" WHERE grp='G1'  AND acc='A1' ", "'G1'", "'A1'");
    EXPECT_EQ(batch.query(),
              "SELECT '[' || COALESCE(group_concat(k.column1),'') || ']' "
              "FROM (VALUES (1,'G1','A1'),(2,NULL,'A\\'),(3,'G1','A1')) k "
              "WHERE EXISTS(SELECT 1 FROM lnk_acc t WHERE t.grp=k.column2 AND t.acc=k.column3)");

    std::vector<bool> flags;
    EXPECT_TRUE(batch.read("[3,1]", flags));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(batch.read("[]", flags));
    EXPECT_EQ(flags, (std::vector<bool>{false, false, false}));
    // A line out of range or twice, a number written otherwise, an answer cut
    // short or none at all: the batch asks line by line.
    for (const char* wrong : {"", "[", "[1,3", "1,3]", "[4]", "[0]", "[1,1]", "[01]", "[1,]", "[,1]", "[1 ,3]",
                              "[+1]", "[1;3]", "101", "[9999999999]"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(batch.read(wrong, flags));
    }
    // The flags of the condition chain where the key list does not serve.
    batch.add(" WHERE grp='x'y'  AND acc='A' ", "'x'y'", "'A'");
    EXPECT_TRUE(batch.read("0101", flags));
    EXPECT_FALSE(batch.read("[2,4]", flags));
}

// SQLite takes a one-column key's list as one JSON text: each key's bytes as
// its literal holds them (its doubled quotes stand inside the query's own
// literal), '"', '\\' and control characters escaped, NULL as null.  Once
// the database refused it (no json_each), the load asks with VALUES rows.
TEST(BatchExistence, TheKeyListOnSqliteIsOneJsonText) {
    tn::BatchExistence batch;
    batch.start("sqlite", "comu_diz", "cod", "");
    for (const char* key : {"'A01'", "NULL", "'l''a'", "'q\"b\\c'", "'x\ty\x01'", "'citt\xE0'", "''"})
        batch.add(std::string(" WHERE cod=") + key + " ", key, {});
    EXPECT_EQ(batch.query(),
              "SELECT '[' || COALESCE(group_concat(j.key + 1),'') || ']' FROM json_each('[\"A01\",null,\"l''a\","
              "\"q\\\"b\\\\c\",\"x\\u0009y\\u0001\",\"citt\xE0\",\"\"]') j "
              "WHERE EXISTS(SELECT 1 FROM comu_diz t WHERE t.cod=j.value)");
    std::vector<bool> flags;
    EXPECT_TRUE(batch.read("[7,1]", flags));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, false, false, false, false, true}));

    batch.query_refused();
    EXPECT_EQ(batch.query().rfind("SELECT '[' || COALESCE(group_concat(k.column1),'') || ']' FROM (VALUES (1,'A01'),"
                                  "(2,NULL),(3,'l''a'),", 0),
              0u);
    // A refused VALUES list changes nothing: it stays the form.
    batch.query_refused();
    EXPECT_NE(batch.query().find(" FROM (VALUES "), std::string::npos);
}

// Which form a batch asks in: the key list only where its comparison is the
// line's own (PostgreSQL, SQLite) and every key entry is one plain literal;
// the condition chain elsewhere; line by line for a single line, and on
// PostgreSQL for a backslash anywhere in the batch's conditions.
TEST(BatchExistence, TheFormFollowsTheDatabaseAndTheKeys) {
    const std::string chain_of_two =
        "SELECT CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='A' ) THEN '1' ELSE '0' END || "
        "CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod=";
    struct Case {
        const char* kind;
        std::vector<std::string> second_keys;  // after a first line with the key 'A'
        const char* form;                      // "key list", "chain" or "line by line"
    };
    const Case cases[] = {
        {"postgresql", {"'B'"}, "key list"},
        {"sqlite", {"'B'"}, "key list"},
        {"sybase", {"'B'"}, "chain"},
        {"", {"'B'"}, "chain"},
        {"postgresql", {}, "line by line"},
        {"sqlite", {}, "line by line"},
        {"postgresql", {"'B\\'"}, "line by line"},
        {"sqlite", {"'B\\'"}, "key list"},
        {"sybase", {"'B\\'"}, "chain"},
        // Entries that are no single literal: an unquoted value with a quote
        // inside, a quote left open, a condition of its own.
        {"postgresql", {"'x'y'"}, "chain"},
        {"sqlite", {"'x'y'"}, "chain"},
        {"sqlite", {"'B' OR 'a'='a'"}, "chain"},
        {"postgresql", {"'B", "'C'"}, "chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.second_keys.empty() ? "" : c.second_keys[0]));
        tn::BatchExistence batch;
        batch.start(c.kind, "comu_diz", "cod", "");
        batch.add(" WHERE cod='A' ", "'A'", {});
        for (const auto& key : c.second_keys) batch.add(" WHERE cod=" + key + " ", key, {});
        const std::string query = batch.query();
        const std::string form = query.empty() ? "line by line"
                                 : query.find(" FROM (VALUES ") != std::string::npos ||
                                         query.find(" FROM json_each(") != std::string::npos
                                     ? "key list"
                                 : query.rfind(chain_of_two, 0) == 0                 ? "chain"
                                                                                     : query;
        EXPECT_EQ(form, c.form);
    }
}

TEST(BatchExistence, APlainLiteralIsNullOrOneQuotedText) {
    struct Case {
        const char* entry;
        bool plain;
        bool plain_where_backslash_escapes;
    };
    const Case cases[] = {
        {"NULL", true, true},        {"''", true, true},        {"'A01'", true, true},
        {"'O''Brien'", true, true},  {"''''", true, true},      {"'a\\b'", true, false},
        {"'\\'", true, false},       {"'x'y'", false, false},   {"'''", false, false},
        {"'", false, false},         {"", false, false},        {"null", false, false},
        {"A01", false, false},       {"'a' || 'b'", false, false}, {"'a''", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(tn::is_plain_literal(c.entry, false), c.plain);
        EXPECT_EQ(tn::is_plain_literal(c.entry, true), c.plain_where_backslash_escapes);
    }
}

}  // namespace
