// Splitting scripts into statements.
#include <gtest/gtest.h>

#include "db/script.h"
#include "db/binding.h"
#include "recording_library.h"
#include "toolkit/headless/headless.h"

#include <functional>
#include <stdexcept>

namespace {

using tn::StrArray;

// Each case pins how string2array cuts text: an empty text gives no pieces, every separator ends a
// piece (so "a;b;" gives "a", "b" and an empty last piece), quotes do not protect a separator, and
// an empty separator leaves the text whole.
TEST(String2Array, SplitsAsTheInstallerScriptsExpect) {
    struct Case {
        const char* text;
        const char* separator;
        StrArray pieces;
    };
    const Case cases[] = {
        {"", ";", {}},
        {"select 1", ";", {"select 1"}},
        {" a \r\n b ", ";", {" a \r\n b "}},
        {";", ";", {"", ""}},
        {"a;b;", ";", {"a", "b", ""}},
        {"a;;b", ";", {"a", "", "b"}},
        {"insert into t values('x;y')", ";", {"insert into t values('x", "y')"}},
        {"a;\r\nb;\r\n", ";", {"a", "\r\nb", "\r\n"}},
        {"a;b", "", {"a;b"}},
        {"a GO b GO ", " GO ", {"a", "b", ""}},
        {"aGOGOb", "GO", {"a", "", "b"}},
        {"x\x80\x9f\xe9;y", ";", {"x\x80\x9f\xe9", "y"}},
    };
    for (const auto& c : cases) {
        // The list starts with a stale entry, so every case also checks that string2array replaces
        // the list's contents instead of appending to them.
        StrArray list{"stale"};
        tn::string2array(c.text, c.separator, list);
        EXPECT_EQ(list, c.pieces) << "text: " << c.text << " separator: " << c.separator;
    }
}

}  // namespace

namespace {

using testing_support::RecordingLibrary;
using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;

TEST(RunStatements, RunsEveryPieceThenCommitsAndReleasesEverything) {
    RecordingLibrary lib;
    // Splitting "insert a;insert b;" yields three pieces, the last one empty; each is executed in
    // turn, then one commit, and the connection is destroyed.
    EXPECT_EQ(tn::run_statements("insert a;insert b;", ";"), 0);
    // The error of each statement is read after it (a blank piece reads none).
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"create", "exec: insert a", "last_error", "exec: insert b",
                                                   "last_error", "exec: ", "exec: commit", "destroy"}));
    EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    EXPECT_EQ(toolkit::headless::busy_count(), 0);  // scripts leave the cursor alone
}

// An empty script has no statement to run, so the run answers -1 before the library is created,
// loaded or asked anything.
TEST(RunStatements, EmptyTextFailsWithoutLoadingAnything) {
    RecordingLibrary lib;
    EXPECT_EQ(tn::run_statements("", ";"), -1);
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_TRUE(toolkit::headless::library_log().empty());
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
}

// Each case breaks the library in one way before install; the run answers -1 with one error dialog
// and no library left loaded. A missing function fails before "create", so no call is recorded; a
// zero handle fails just after it, and no destroy follows.
TEST(RunStatements, LibraryFailuresShowTheirMessage) {
    struct Case {
        std::function<void(RecordingLibrary&)> arrange;
        std::string message;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {[](RecordingLibrary& l) { l.vorovuro_missing = true; }, "Impossibile caricare la libreria vorovuro.dll (1)" + tn::library_folder_hint, {}},
        {[](RecordingLibrary& l) { l.missing_functions = {"API_IU_sql_exec"}; },
         "Impossibile creare default data connection", {}},
        {[](RecordingLibrary& l) { l.missing_functions = {"API_DCN_destroy"}; },
         "Impossibile creare default data connection", {}},
        {[](RecordingLibrary& l) { l.handle = 0; }, "Creazione default data connection non riuscita", {"create"}},
    };
    for (const auto& c : cases) {
        RecordingLibrary lib;
        c.arrange(lib);
        lib.install();
        EXPECT_EQ(tn::run_statements("select 1", ";"), -1) << c.message;
        EXPECT_EQ(toolkit::headless::dialogs(), (std::vector<Dialog>{{DialogKind::error, c.message, "", nullptr, 0}}));
        EXPECT_EQ(lib.calls, c.calls) << c.message;
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.message;
    }
}

// Neither of the removed functions is needed to run a script, so their absence still lets it
// succeed.
TEST(RunStatements, FunctionsNotUsedMayBeMissing) {
    RecordingLibrary lib;
    lib.missing_functions = {"API_IU_sql_into", "API_DCN_get_last_error"};
    lib.install();
    EXPECT_EQ(tn::run_statements("select 1", ";"), 0);
}

// The exception thrown for "boom" stops the run: "c" is never executed and no commit follows.
// Destroy is still called, and the exception's text is shown as a plain message.
TEST(RunStatements, FailureInsideTheRunShowsItsTextAndStillDestroys) {
    RecordingLibrary lib;
    lib.on_exec = [](const std::string& statement) {
        if (statement == "boom") throw std::runtime_error("library failed");
    };
    EXPECT_EQ(tn::run_statements("a;boom;c", ";"), -1);
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"create", "exec: a", "last_error", "exec: boom", "destroy"}));
    EXPECT_EQ(toolkit::headless::dialogs(),
              (std::vector<Dialog>{{DialogKind::message, "library failed", "", nullptr, 0}}));
}

}  // namespace
