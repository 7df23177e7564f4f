// The practice's data-connection library (the stand-in vorovuro) as the
// plug-in uses it: batches of statements, the last error, queries, commit
// and rollback, on a real database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <vector>
#include <set>
#include <string>

#include "db/binding.h"
#include "practice_db.h"

namespace {

using practice::DbKind;
using practice::PracticeTest;
using practice::Rows;

class StandinConnection : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        db.exec("CREATE TABLE t_batch (id integer PRIMARY KEY, txt varchar(100))");
        // A fatal assertion in SetUp makes gtest skip the test body, so every test below can
        // assume the table exists and that api holds the requested entry points.
        ASSERT_TRUE(library) << "vorovuro.dll (libvorovuro.so in TN_STANDIN_DIR) not loaded";
        // The needed entry points are combined as bit flags; resolution fails, and the fixture
        // stops, if any one of exec, into or last_error is not found in the library.
        ASSERT_TRUE(tn::resolve_vorovuro(library, tn::need_exec | tn::need_into | tn::need_last_error, api));
    }
    // Ordering by id keeps the comparison with expected Rows independent of the database's row
    // order.
    Rows table() { return db.rows("SELECT id, txt FROM t_batch ORDER BY id"); }

    // Members are built before SetUp runs, so the library is already loaded or not when SetUp
    // checks it.
    tn::Library library{"vorovuro.dll"};
    tn::VorovuroApi api;
};

// Sets TN_DATA_CONNECTION for one scope.
class ConnectionStringOverride {
public:
    // An empty text leaves the variable as it was, so an empty entry means the connection string
    // already in the environment.
    explicit ConnectionStringOverride(const std::string& text) {
        if (const char* old = std::getenv("TN_DATA_CONNECTION")) saved_ = old;
        if (!text.empty()) setenv("TN_DATA_CONNECTION", text.c_str(), 1);
    }
    // Puts back the saved value, or removes the variable if there was none before, even when the
    // constructor changed nothing.
    ~ConnectionStringOverride() {
        if (saved_) setenv("TN_DATA_CONNECTION", saved_->c_str(), 1);
        else unsetenv("TN_DATA_CONNECTION");
    }

private:
    // Optional, so an unset variable is told apart from one set to an empty string.
    std::optional<std::string> saved_;
};

TEST_F(StandinConnection, BatchWithAFailingStatementKeepsTheOthers) {
    // On PostgreSQL also with the driver told to roll back the whole
    // transaction on an error (7.4-1), or nothing at all (7.4-0).
    std::vector<std::string> connection_strings{""};
    if (db.kind() == DbKind::postgresql) {
        connection_strings.push_back(practice::connection_string() + ";Protocol=7.4-1;");
        connection_strings.push_back(practice::connection_string() + ";Protocol=7.4-0;");
    }
    for (const auto& text : connection_strings) {
        SCOPED_TRACE(text);
        // Each pass inserts the same ids, so the rows of the previous pass are cleared first.
        db.exec("DELETE FROM t_batch");
        // Declared before the connection, the override is in place when the connection is built
        // and, by reverse destruction order, outlives it.
        ConnectionStringOverride use(text);
        tn::Connection connection(api);
        ASSERT_TRUE(connection);
        connection.exec("INSERT INTO t_batch VALUES (1, 'a');\r\n"
                        "INSERT INTO t_batch VALUES (1, 'duplicate');\r\n"
                        "INSERT INTO t_batch VALUES (3, 'c');\r\n"
                        "commit;\r\n");
        // Read now, because the next exec may replace the last error.
        const std::string error = connection.last_error();
        EXPECT_EQ(table(), (Rows{{"1", "a"}, {"3", "c"}}));
        // The database's own message, and which statement of the batch failed.
        EXPECT_NE(error.find("Statement 2 of 4: INSERT INTO t_batch VALUES (1, 'duplicate')"), std::string::npos)
            << error;
        // If "Statement 2" were missing, npos would pass this check too; the check above is what
        // catches absence, this one only rules out position 0.
        EXPECT_GT(error.find("Statement 2"), 0u) << "the database's message comes first: " << error;

        // A later good batch clears the error, and the total is three: ids 1, 3 and 4.
        connection.exec("INSERT INTO t_batch VALUES (4, 'd');commit");
        EXPECT_EQ(connection.last_error(), "");
        EXPECT_EQ(db.value("SELECT count(*) FROM t_batch"), "3");
    }
}

// PostgreSQL gets the statements between two commits in one message (one
// round trip); when one of them fails, they run again one by one from where
// they began, so that the failing one is named and the rest stand.  A
// statement sees in current_query() whether it came alone.
TEST_F(StandinConnection, PostgreSQLGetsABatchInOneMessageAndOneByOneWhenItFails) {
    if (db.kind() != DbKind::postgresql) GTEST_SKIP() << "SQLite runs every statement alone";
    // Each built statement records whether the marker text occurs in current_query(); the marker
    // is written as a concatenation so that it matches another statement's text, not its own.
    const auto came = [](int id, const char* marker) {
        return "INSERT INTO t_batch SELECT " + std::to_string(id) + ", CASE WHEN position(" + marker +
               " in current_query()) > 0 THEN 'together' ELSE 'alone' END;\r\n";
    };
    tn::Connection connection(api);
    // Statements are counted across the whole text: 1, 2, commit as 3, then 4, the duplicate as 5,
    // 6, commit as 7. The first group runs in one message, so row 2 is 'together'; the second
    // fails and is rerun one by one, so row 4 is 'alone' and row 3 still stands.
    connection.exec("INSERT INTO t_batch VALUES (1, 'first');\r\n" + came(2, "'fir' || 'st'") +
                    "commit;\r\n"
                    "INSERT INTO t_batch VALUES (3, 'second');\r\n"
                    "INSERT INTO t_batch VALUES (1, 'duplicate');\r\n" +
                    came(4, "'sec' || 'ond'") + "commit;\r\n");
    EXPECT_EQ(table(), (Rows{{"1", "first"}, {"2", "together"}, {"3", "second"}, {"4", "alone"}}));
    const std::string error = connection.last_error();
    EXPECT_NE(error.find("Statement 5 of 7: INSERT INTO t_batch VALUES (1, 'duplicate')"), std::string::npos) << error;
    // t_batch_pkey is the name PostgreSQL gives the primary key by default, so this checks that
    // the database's own message is kept.
    EXPECT_NE(error.find("t_batch_pkey"), std::string::npos) << error;
}

// The commit that ends the statements travels in their message.  A commit
// that the database refuses (here a deferred key checked only then) leaves
// nothing of them, and says so; the connection goes on.
TEST_F(StandinConnection, PostgreSQLCommitsInTheBatchsMessage) {
    if (db.kind() != DbKind::postgresql) GTEST_SKIP() << "SQLite runs every statement alone";
    // A deferred unique key lets the duplicate insert succeed and fail only at the commit.
    db.exec("CREATE TABLE t_deferred (id integer UNIQUE DEFERRABLE INITIALLY DEFERRED)");
    tn::Connection connection(api);
    connection.exec("INSERT INTO t_batch SELECT 1, CASE WHEN position(';COMMIT' in current_query()) > 0 THEN 'with "
                    "its commit' ELSE 'alone' END;\r\n"
                    "INSERT INTO t_batch VALUES (2, 'two');\r\ncommit;\r\n");
    EXPECT_EQ(connection.last_error(), "");
    EXPECT_EQ(table(), (Rows{{"1", "with its commit"}, {"2", "two"}}));

    // The second 7 is refused only at the commit, so the whole group, including row 3 in t_batch,
    // must be gone afterwards.
    connection.exec("INSERT INTO t_deferred VALUES (7);\r\nINSERT INTO t_batch VALUES (3, 'three');\r\n"
                    "INSERT INTO t_deferred VALUES (7);\r\ncommit;\r\n");
    const std::string error = connection.last_error();
    EXPECT_NE(error.find("t_deferred_id_key"), std::string::npos) << error;
    EXPECT_EQ(db.value("SELECT count(*) FROM t_deferred"), "0");
    EXPECT_EQ(table(), (Rows{{"1", "with its commit"}, {"2", "two"}}));

    {
        // A second connection, destroyed at the end of this block.
        tn::Connection other(api);
        other.exec("INSERT INTO t_batch VALUES (4, 'four');\r\nINSERT INTO t_deferred VALUES (8);\r\ncommit;\r\n");
        EXPECT_EQ(other.last_error(), "");
        // After a commit in a message, what follows is a transaction again:
        // the end of the connection drops what was not committed.
        other.exec("INSERT INTO t_batch VALUES (5, 'dropped');\r\nINSERT INTO t_batch VALUES (6, 'dropped');\r\n");
        EXPECT_EQ(other.last_error(), "");
    }
    // Only 8 remains: the refused 7s left nothing.
    EXPECT_EQ(db.value("SELECT count(*) FROM t_deferred"), "1");
    EXPECT_EQ(table(), (Rows{{"1", "with its commit"}, {"2", "two"}, {"4", "four"}}));
}

TEST_F(StandinConnection, LastErrorOfASingleStatementIsTheDatabaseMessage) {
    tn::Connection connection(api);
    connection.exec("INSERT INTO no_such_table VALUES (1)");
    const std::string error = connection.last_error();
    EXPECT_NE(error.find("no_such_table"), std::string::npos) << error;
    // A lone statement is reported without the "Statement n of m" prefix used for batches.
    EXPECT_EQ(error.find("Statement"), std::string::npos) << error;
    // A successful query after a failure clears the last error and shows that the connection is
    // still usable.
    EXPECT_EQ(connection.into("SELECT count(*) FROM t_batch"), "0");
    EXPECT_EQ(connection.last_error(), "");
}

TEST_F(StandinConnection, StatementsAreCutOnlyAtSeparatorsThatAreSql) {
    tn::Connection connection(api);
    // Separators inside string literals, quoted identifiers, line comments and block comments must
    // not split a statement, and empty statements between semicolons must raise no error.
    connection.exec("INSERT INTO t_batch VALUES (1, 'semi;colon');"
                    "INSERT INTO \"t_batch\" VALUES (2, 'it''s; here') -- a comment; still a comment\n;"
                    "/* block; comment */ INSERT INTO t_batch VALUES (3, '/* not; a comment */');"
                    ";  ; \r\n -- only a comment\n;"
                    "INSERT INTO t_batch VALUES (4, '--not;a comment');commit");
    EXPECT_EQ(connection.last_error(), "");
    EXPECT_EQ(table(), (Rows{{"1", "semi;colon"}, {"2", "it's; here"}, {"3", "/* not; a comment */"},
                             {"4", "--not;a comment"}}));
}

TEST_F(StandinConnection, CommitInAnyCaseAndDestroyRollsBackTheRest) {
    // Each spelling is tried on a fresh connection: lower, upper and mixed case, with and without
    // a semicolon and surrounding whitespace.
    const char* commits[] = {"commit", "COMMIT;", "  Commit  ;\r\n", "\r\ncommit"};
    int id = 0;
    for (const char* commit : commits) {
        tn::Connection connection(api);
        connection.exec("INSERT INTO t_batch VALUES (" + std::to_string(++id) + ", 'kept')");
        connection.exec(commit);
        EXPECT_EQ(connection.last_error(), "") << commit;
        // Ids 101 to 104 are inserted after the commit and must be rolled back when the connection
        // goes out of scope.
        connection.exec("INSERT INTO t_batch VALUES (" + std::to_string(100 + id) + ", 'dropped')");
    }  // destroyed without a commit after the second insert
    EXPECT_EQ(table(), (Rows{{"1", "kept"}, {"2", "kept"}, {"3", "kept"}, {"4", "kept"}}));
}

TEST_F(StandinConnection, QueryGivesFirstColumnOfFirstRowOrEmpty) {
    db.exec("INSERT INTO t_batch VALUES (1, 'one')");
    db.exec("INSERT INTO t_batch VALUES (2, NULL)");
    tn::Connection connection(api);
    struct Case {
        const char* query;
        const char* answer;
    };
    // NULL, no row and a failing query all give an empty answer, so an empty result cannot tell
    // these cases apart.
    const Case cases[] = {
        {"SELECT txt, id FROM t_batch ORDER BY id", "one"},
        {"SELECT id FROM t_batch ORDER BY id DESC", "2"},
        {"SELECT txt FROM t_batch WHERE id = 2", ""},   // NULL
        {"SELECT txt FROM t_batch WHERE id = 9", ""},   // no row
        {"SELECT txt FROM no_such_table", ""},          // failure
        {"SELECT left('abcdef', 3)", "abc"},            // the practice's left() on both kinds
        {"SELECT left(txt, 2) FROM t_batch WHERE id = 1", "on"},
    };
    for (const auto& c : cases) EXPECT_EQ(connection.into(c.query), c.answer) << c.query;
    // A long value comes back whole.
    const std::string long_text(10000, 'x');
    EXPECT_EQ(connection.into("SELECT '" + long_text + "'"), long_text);
}

TEST_F(StandinConnection, PracticeFunctionsAnswerInTheUpdateStateForm) {
    db.exec("CREATE TABLE t_stamp (id integer PRIMARY KEY, data_upd timestamp)");
    db.exec("INSERT INTO t_stamp VALUES (1, '2011-05-02 10:00:00')");
    db.exec("INSERT INTO t_stamp VALUES (2, '2011-05-02 10:00:00.123456')");
    tn::Connection connection(api);
    const bool pg = db.kind() == DbKind::postgresql;
    EXPECT_EQ(connection.into("SELECT dbmstype()"), practice::kind_name(db.kind()));
    // Each kind with the pattern that the updater sends it.
    const std::string pattern = pg ? "'YYYY-MM-DD HH24:MI:SS.MS000'" : "'yyyy-mm-dd hh:MM:ss.sss000'";
    struct Case {
        const char* where;
        const char* answer;
    };
    const Case cases[] = {
        {"id = 1", "2011-05-02 10:00:00.000000"},
        {"id = 2", "2011-05-02 10:00:00.123000"},
        {"id > 0", "2011-05-02 10:00:00.123000"},
        {"id = 9", ""},  // max() of no rows is NULL
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connection.into("SELECT DATEFORMAT(max(data_upd)," + pattern + ") FROM t_stamp WHERE " + c.where),
                  c.answer)
            << c.where;
    }
    // On SQLite the PostgreSQL-style pattern must give the same form as its own.
    if (!pg) {  // the embedded database takes both patterns
        EXPECT_EQ(connection.into("SELECT DATEFORMAT(data_upd,'YYYY-MM-DD HH24:MI:SS.MS000') FROM t_stamp WHERE id=1"),
                  "2011-05-02 10:00:00.000000");
    } else {
        EXPECT_EQ(connection.into("SELECT prepara_ambiente_tn()"), "ok");
    }
    const std::string now = connection.into("SELECT DATEFORMAT(now()," + pattern + ")");
    // The current time must match the same shape: three millisecond digits, then 000.
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}000)"))) << now;
    // now() itself stores into a registry row.
    connection.exec("INSERT INTO tables(tableid,tabella,chiave1,descrizione) VALUES ('RUPDERR','upd_x','','Update x');"
                    "UPDATE tables SET data_upd=now(), time_last=now() WHERE tabella='upd_x';commit");
    EXPECT_EQ(connection.last_error(), "");
    EXPECT_EQ(connection.into("SELECT count(*) FROM tables WHERE data_upd IS NOT NULL"), "1");
}

TEST_F(StandinConnection, HandlesAreDistinctAndUnknownOnesAreRefused) {
    tn::Connection first(api), second(api);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.handle(), second.handle());
    // The test expects this value to name no open connection.
    const DataConnection unknown = first.handle() + second.handle() + 1000;
    // Every entry point refuses the value: exec and destroy give -1, last_error a fixed text, into
    // an empty string.
    EXPECT_EQ(api.exec(unknown, "INSERT INTO t_batch VALUES (1, 'x')"), -1);
    EXPECT_STREQ(api.last_error(unknown), "invalid data connection");
    std::int32_t status = 0;
    EXPECT_STREQ(api.into(unknown, "SELECT 1", &status), "");
    EXPECT_EQ(api.destroy(unknown), -1);
}

TEST(AuxiliaryLibrary, GuidsAreNewEveryCallAndTheWaitReturns) {
    // A second library, loaded on its own without the fixture.
    tn::Library velt("velt32w0.dll");
    ASSERT_TRUE(velt);
    const auto get_guid = velt.function<GetGUid_fn>("GetGUid");
    const auto wait = velt.function<AspettaEvento_fn>("AspettaEvento");
    ASSERT_TRUE(get_guid && wait);
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string guid = tn::library_text(get_guid());
        // The pattern asks for uppercase hex in braces with the version nibble 4 and a variant
        // nibble of 8, 9, A or B, as in a random UUID.
        EXPECT_TRUE(std::regex_match(guid, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
            << guid;
        seen.insert(guid);
    }
    // Every one of the hundred values must be different.
    EXPECT_EQ(seen.size(), 100u);
    // With no signal sent, both a positive and a negative second argument must still return 0.
    EXPECT_EQ(wait("LoadTable", 1), 0);  // nobody signals it
    EXPECT_EQ(wait("LoadTable", -5), 0);
}

}  // namespace
