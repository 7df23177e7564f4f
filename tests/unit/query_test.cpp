// Single-value queries: every piece through the query call, the last value
// kept, the empty text for any failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/query.h"
#include "export_stack.h"
#include "db/binding.h"
#include "recording_library.h"
#include "temp_file.h"
#include "toolkit/headless/headless.h"

namespace {

using testing_support::RecordingLibrary;
using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;
using Calls = std::vector<std::string>;

// One success case: the query text, the values the library returns for each piece, the calls it
// should record and the value left in the result.
struct QueryCase {
    const char* name;
    std::string query;
    std::map<std::string, std::string> answers;
    Calls calls;
    std::string result;
};

// The query is split at every ';' and each piece runs through the query call untrimmed, in order;
// the result is what the last piece returned. The recorded calls show `last_error` after each
// non-empty piece and none after an empty one, then one commit and the connection destroyed.
TEST(RunQueryInto, KeepsTheValueOfTheLastPiece) {
    const QueryCase cases[] = {
        {"one query", "SELECT nome FROM users", {{"SELECT nome FROM users", "Rossi"}},
         {"create", "into: SELECT nome FROM users", "last_error", "exec: commit", "destroy"}, "Rossi"},
        {"a change, then the query that reads it",
         "UPDATE t SET x=1; SELECT x FROM t",
         {{"UPDATE t SET x=1", "ignored"}, {" SELECT x FROM t", "1"}},
         {"create", "into: UPDATE t SET x=1", "last_error", "into:  SELECT x FROM t", "last_error", "exec: commit",
          "destroy"},
         "1"},
        {"a NULL value or no row", "SELECT NULL", {}, {"create", "into: SELECT NULL", "last_error", "exec: commit", "destroy"}, ""},
        {"a closing separator runs an empty piece last",
         "SELECT 1;",
         {{"SELECT 1", "1"}, {"", "from the empty piece"}},
         {"create", "into: SELECT 1", "last_error", "into: ", "exec: commit", "destroy"},
         "from the empty piece"},
        {"a separator inside a literal splits there too",
         "SELECT 'a;b'",
         {{"b'", "tail"}},
         {"create", "into: SELECT 'a", "last_error", "into: b'", "last_error", "exec: commit", "destroy"},
         "tail"},
        {"only the separator", ";", {}, {"create", "into: ", "into: ", "exec: commit", "destroy"}, ""},
    };
    for (const auto& c : cases) {
        RecordingLibrary lib;
        lib.answers = c.answers;
        // Records the busy depth while a query runs; every case expects 1, so the queries run
        // inside exactly one busy scope.
        int busy_while_querying = -1;
        lib.answer = [&](const std::string&) {
            busy_while_querying = toolkit::headless::busy_depth();
            return std::string();
        };
        // Starts from a non-empty text to show that the call always overwrites the result, also
        // with the empty text.
        std::string result = "stale";
        tn::run_query_into(c.query, result);
        EXPECT_EQ(lib.calls, c.calls) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(busy_while_querying, 1) << c.name;
        // After returning, the busy scope is closed, the library freed and no dialog shown.
        EXPECT_EQ(toolkit::headless::busy_depth(), 0) << c.name;
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.name;
        EXPECT_TRUE(toolkit::headless::dialogs().empty()) << c.name;
    }
}

// An empty query returns at once: no library load, no connection and no busy indicator.
TEST(RunQueryInto, EmptyQueryLoadsNothing) {
    RecordingLibrary lib;
    std::string result = "stale";
    tn::run_query_into("", result);
    EXPECT_EQ(result, "");
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_TRUE(toolkit::headless::library_log().empty());
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    EXPECT_EQ(toolkit::headless::busy_count(), 0);
}

// One failure case: how the library is broken, the calls recorded, the dialogs shown and how many
// times the busy indicator was entered.
struct FailureCase {
    const char* name;
    std::function<void(RecordingLibrary&)> arrange;
    Calls calls;
    std::vector<Dialog> dialogs;
    int busy_count;
};

// Failures before a connection exists (missing library or functions) show an error with no calls
// and no busy indicator; later failures still destroy the connection. A missing query, statement,
// create or destroy function all give the same message.
TEST(RunQueryInto, FailuresGiveTheEmptyTextAndReleaseEverything) {
    const FailureCase cases[] = {
        {"vorovuro.dll missing", [](RecordingLibrary& l) { l.vorovuro_missing = true; }, {},
         {{DialogKind::error, "Impossibile caricare la libreria vorovuro.dll (1)" + tn::library_folder_hint, "", nullptr, 0}}, 0},
        {"the query function missing", [](RecordingLibrary& l) { l.missing_functions = {"API_IU_sql_into"}; }, {},
         {{DialogKind::error, "Impossibile creare default data connection", "", nullptr, 0}}, 0},
        {"the statement function missing", [](RecordingLibrary& l) { l.missing_functions = {"API_IU_sql_exec"}; },
         {}, {{DialogKind::error, "Impossibile creare default data connection", "", nullptr, 0}}, 0},
        {"no connection", [](RecordingLibrary& l) { l.handle = 0; }, {"create"},
         {{DialogKind::error, "Creazione default Data connection non riuscita", "", nullptr, 0}}, 1},
        {"a failing statement stops the rest and the commit",
         [](RecordingLibrary& l) {
             // Fails on the second piece, so "c" and the commit never run and no `last_error`
             // follows "b".
             l.answer = [](const std::string& q) -> std::string {
                 if (q == "b") throw std::runtime_error("Violazione di accesso");
                 return "value of " + q;
             };
         },
         {"create", "into: a", "last_error", "into: b", "destroy"},
         {{DialogKind::message, "Violazione di accesso", "", nullptr, 0}}, 1},
        {"a failing commit",
         [](RecordingLibrary& l) {
             // Every piece succeeds and only the commit throws; its text is shown as a message
             // dialog.
             l.on_exec = [](const std::string&) { throw std::runtime_error("commit rifiutato"); };
         },
         {"create", "into: a", "last_error", "into: b", "last_error", "into: c", "last_error", "exec: commit",
          "destroy"},
         {{DialogKind::message, "commit rifiutato", "", nullptr, 0}}, 1},
        {"a failure without a text",
         [](RecordingLibrary& l) {
             // A thrown value with no text ends the run after the first piece with no dialog at
             // all.
             l.answer = [](const std::string&) -> std::string { throw 42; };
         },
         {"create", "into: a", "destroy"}, {}, 1},
    };
    for (const auto& c : cases) {
        RecordingLibrary lib;
        c.arrange(lib);
        lib.install();
        std::string result = "stale";
        // Three pieces, so the recorded calls show where each failure stopped the run.
        tn::run_query_into("a;b;c", result);
        EXPECT_EQ(result, "") << c.name;
        EXPECT_EQ(lib.calls, c.calls) << c.name;
        EXPECT_EQ(toolkit::headless::dialogs(), c.dialogs) << c.name;
        EXPECT_EQ(toolkit::headless::busy_count(), c.busy_count) << c.name;
        EXPECT_EQ(toolkit::headless::busy_depth(), 0) << c.name;
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.name;
    }
}

// The helper pushes the arguments top first, runs the export and returns the stack top first. The
// second call pops its empty query and pushes the empty result above what the first call left.
TEST(ExecSqlInto, PushesTheValue) {
    RecordingLibrary lib;
    lib.answers = {{"SELECT 42", "42"}};
    testing_support::ExportStack stack;
    EXPECT_EQ(stack.call(exec_sql_into, {"SELECT 42", "below"}), (std::vector<std::string>{"42", "below"}));
    EXPECT_EQ(stack.call(exec_sql_into, {""}), (std::vector<std::string>{"", "42", "below"}));
}

class ExecSqlFileInto : public ::testing::Test {
protected:
    // Removes the temporary SQL file after each test so no run sees a file from another.
    void TearDown() override { std::remove(path.c_str()); }
    std::string path = testing_support::temp_path("exec_sql_file_into.sql");
};

TEST_F(ExecSqlFileInto, RunsTheFilesPiecesAndPushesTheLastValue) {
    // Written in binary so the "\r\n" stays as is; the split leaves it at the start of the second
    // piece, and the non-ASCII byte reaches the library unchanged.
    std::ofstream(path, std::ios::binary) << "UPDATE t SET x='\xe9';\r\nSELECT x FROM t";
    RecordingLibrary lib;
    lib.answers = {{"\r\nSELECT x FROM t", "\xe9"}};
    testing_support::ExportStack stack;
    EXPECT_EQ(stack.call(exec_sql_file_into, {path}), (std::vector<std::string>{"\xe9"}));
    EXPECT_EQ(lib.statements(), (std::vector<std::string>{"UPDATE t SET x='\xe9'", "\r\nSELECT x FROM t", "commit"}));
}

// A file that cannot be opened pushes the empty text without loading the library or showing a
// dialog.
TEST_F(ExecSqlFileInto, MissingFilePushesTheEmptyTextSilently) {
    RecordingLibrary lib;
    testing_support::ExportStack stack;
    EXPECT_EQ(stack.call(exec_sql_file_into, {path + ".missing"}), (std::vector<std::string>{""}));
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_TRUE(toolkit::headless::library_log().empty());
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
}

}  // namespace
