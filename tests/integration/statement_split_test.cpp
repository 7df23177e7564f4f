// How the practice's data connection cuts a batch into statements, and the
// one rewrite it makes for SQLite's grammar.  Pure text work: no database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statements.h"

namespace {

// Gathers the pieces in the order the callback receives them, copying each view into a string so
// the result owns its text.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> pieces;
    standin::for_each_statement(text, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

TEST(StatementSplit, CutsAtSemicolonsOutsideQuotesAndComments) {
    using Pieces = std::vector<std::string>;
    struct Case {
        const char* text;
        Pieces pieces;
    };
    const Case cases[] = {
        {"", {}},
        {" ;\r\n; ;", {}},
        {"select 1", {"select 1"}},
        {"  insert a;\r\ninsert b;\r\ncommit;\r\n", {"insert a", "insert b", "commit"}},
        {"DELETE FROM t WHERE k='1' ;INSERT INTO t VALUES('1')", {"DELETE FROM t WHERE k='1'", "INSERT INTO t VALUES('1')"}},
        {"insert 'a;b';x", {"insert 'a;b'", "x"}},
        {"insert 'it''s;';x", {"insert 'it''s;'", "x"}},
        {"insert '';x", {"insert ''", "x"}},
        {"select \"a;b\" from t;x", {"select \"a;b\" from t", "x"}},
        {"select \"a\"\";b\";x", {"select \"a\"\";b\"", "x"}},
        {"a -- c;d\n b;x", {"a -- c;d\n b", "x"}},
        {"-- only;\n;x -- trailing;", {"x"}},
        {"a /* c;d */ b;x", {"a /* c;d */ b", "x"}},
        {"/* lead; */ a;/* unclosed;", {"a"}},
        {"a '--;' b;x", {"a '--;' b", "x"}},
        {"a '/*;' b;x", {"a '/*;' b", "x"}},
        {"a - b / c;x", {"a - b / c", "x"}},
        {"insert 'unclosed;x", {"insert 'unclosed;x"}},
        {"x\xe0\x80;\xe9", {"x\xe0\x80", "\xe9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text), c.pieces) << c.text;
}

TEST(StatementSplit, RecognisesWordsInAnyCase) {
    // is_word matches the whole text against the word ignoring case, never a prefix in either
    // direction.
    EXPECT_TRUE(standin::is_word("commit", "commit"));
    EXPECT_TRUE(standin::is_word("CoMmIt", "commit"));
    EXPECT_FALSE(standin::is_word("commit work", "commit"));
    EXPECT_FALSE(standin::is_word("commi", "commit"));
}

// The statements between two of these may go to the server in one message.
TEST(StatementSplit, TellsTransactionStatementsByTheirFirstWord) {
    // Only the first word counts, and it must end at a space or at the text's end, so commit work
    // qualifies but committed, ending and releases do not.
    for (const char* control : {"commit", "COMMIT", "commit work", "Rollback", "rollback to savepoint s", "begin",
                                "START TRANSACTION", "end", "abort", "savepoint s", "release savepoint s"})
        EXPECT_TRUE(standin::is_transaction_control(control)) << control;
    for (const char* other : {"", "committed", "UPDATE t SET x=1", "DELETE FROM temp_cartella", "select 'commit'",
                              "ending", "set standard_conforming_strings to off", "releases"})
        EXPECT_FALSE(standin::is_transaction_control(other)) << other;
}

TEST(StatementSplit, QuotesLeftCallsOnly) {
    struct Case {
        const char* statement;
        const char* rewritten;  // null: left unchanged
    };
    // Only a left followed, after any spaces, by an opening parenthesis is quoted, keeping its
    // case; LEFT JOIN, text in quotes or comments, an already quoted name and longer names stay as
    // they are.
    const Case cases[] = {
        {"SELECT left('abc',2)", "SELECT \"left\"('abc',2)"},
        {"select LEFT (x, 3) = '   ' and left(y,1)='a'", "select \"LEFT\" (x, 3) = '   ' and \"left\"(y,1)='a'"},
        {"SELECT * FROM a LEFT JOIN b ON a.k = b.k", nullptr},
        {"SELECT 'left(' FROM t", nullptr},
        {"SELECT \"left\"(x,1) FROM t", nullptr},
        {"SELECT bleft(x), left_col FROM t -- left(", nullptr},
    };
    for (const auto& c : cases) {
        // Presetting out shows that a statement left unchanged leaves out untouched.
        std::string out = "untouched";
        const bool changed = standin::quote_left_calls(c.statement, out);
        EXPECT_EQ(changed, c.rewritten != nullptr) << c.statement;
        EXPECT_EQ(out, c.rewritten ? c.rewritten : "untouched") << c.statement;
    }
}

}  // namespace
