// The support log (exec_log_file): what a silent or an interactive update
// leaves in it, and an unwritable file that stops nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "export_stack.h"
#include "plugin/exports.h"
#include "recording_library.h"
#include "temp_file.h"
#include "toolkit/headless/headless.h"

TN_EXPORT(exec_log_file);
TN_EXPORT(exec_sql_string);
TN_EXPORT(exec_sql_file);
TN_EXPORT(exec_sql_file_ter);
TN_EXPORT(exec_sql_into);
TN_EXPORT(exec_get_data_upd);
TN_EXPORT(exec_load_table);
TN_EXPORT(exec_load_table_where);
TN_EXPORT(exec_load_sinonimi);
TN_EXPORT(exec_login);

namespace {

using testing_support::RecordingLibrary;
using Texts = std::vector<std::string>;

using testing_support::Flags;
Texts call(testing_support::Export run, void* window, nsis::ExtraParameters* extra, const Texts& parameters) {
    return testing_support::call_with(run, window, extra, parameters);
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The log's lines after the first `skip` bytes, without their date and
// time; every line must carry one and end in CR LF.
Texts log_lines(const std::string& path, std::size_t skip = 0) {
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)\r$)");
    Texts lines;
    std::istringstream in(read(path).substr(skip));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, stamped)) lines.push_back(m[1]);
        else ADD_FAILURE() << "a line without date and time or CR LF: " << line;
    }
    return lines;
}

// The second line of the box of a library that cannot be loaded.
const std::string folder_hint =
    "Il programma di installazione deve indicare la cartella delle librerie dello studio "
    "(TN_PRACTICE_LIBRARY_FOLDER) prima di chiamare il plug-in.";

Texts detail_texts() {
    Texts out;
    for (const auto& line : toolkit::headless::details()) out.push_back(line.text);
    return out;
}

class SupportLog : public ::testing::Test {
protected:
    void SetUp() override { toolkit::headless::reset(); }
    void TearDown() override { toolkit::headless::reset(); }
};

// The same lines whether the failure was a box or, silent, a details line;
// what was in the file before stays.
TEST_F(SupportLog, KeepsMessagesDetailsAndResultsSilentOrNot) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        toolkit::headless::reset();
        const std::string path = testing_support::temp_path(silent ? "silent.log" : "shown.log");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "earlier run\r\n";
        RecordingLibrary lib;
        lib.vorovuro_missing = true;
        lib.install();
        Flags flags(silent);
        int window = 0;
        EXPECT_EQ(call(exec_log_file, &window, &flags.extra, {path, "below"}), (Texts{"below"}));
        EXPECT_EQ(call(exec_sql_string, &window, &flags.extra, {"UPDATE t SET a = 1"}), (Texts{"-1"}));
        nsis::plugin_enter(&window, 1024, nullptr, nullptr, &flags.extra);  // as inside a load
        toolkit::message_box(&window, "duplicate key\r\n\r\nINSERT INTO t", "Errore SQL", 0);
        toolkit::detail_print("Tabella comu_diz: righe inserite 3, aggiornate 0, eliminate 0, tempo 0,1 s");
        EXPECT_EQ(toolkit::headless::dialogs().size(), silent ? 0u : 2u);
        const std::string before = "earlier run\r\n";
        EXPECT_TRUE(read(path).starts_with(before));
        EXPECT_EQ(log_lines(path, before.size()),
                  (Texts{"Registro di aggiornamento: " + path,
                         "Errore: Impossibile caricare la libreria vorovuro.dll (1)", folder_hint, "exec_sql_string: -1",
                         "Errore SQL: duplicate key", "INSERT INTO t",
                         "Tabella comu_diz: righe inserite 3, aggiornate 0, eliminate 0, tempo 0,1 s"}));
    }
}

// Results in the order the script pops them; an empty name ends the log.
TEST_F(SupportLog, ResultsInPopOrderAndAnEmptyNameEndsIt) {
    const std::string path = testing_support::temp_path("order.log");
    RecordingLibrary lib;
    lib.vorovuro_missing = true;
    lib.install();
    call(exec_log_file, nullptr, nullptr, {path});
    EXPECT_EQ(call(exec_get_data_upd, nullptr, nullptr, {"comu_diz", ""}), (Texts{"", ""}));
    call(exec_log_file, nullptr, nullptr, {""});
    toolkit::detail_print("after the end");
    const Texts lines = log_lines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "exec_get_data_upd (comu_diz):  | ");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "after the end"), 0);
}

// A log that cannot be written: one details line says so, once; the calls
// answer as without a log, and no dialog is added.
TEST_F(SupportLog, AnUnwritableFileStopsNothing) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        toolkit::headless::reset();
        const std::string path = testing_support::temp_path("no_such_folder") + "/sub/supporto.log";
        RecordingLibrary lib;
        lib.vorovuro_missing = true;
        lib.install();
        Flags flags(silent);
        int window = 0;
        call(exec_log_file, &window, &flags.extra, {path});
        EXPECT_EQ(call(exec_sql_string, &window, &flags.extra, {"UPDATE t SET a = 1"}), (Texts{"-1"}));
        EXPECT_EQ(call(exec_sql_string, &window, &flags.extra, {"UPDATE t SET a = 2"}), (Texts{"-1"}));
        Texts expected{"Impossibile scrivere il registro " + path + ": No such file or directory"};
        if (silent)
            for (int i = 0; i < 2; ++i) {
                expected.push_back("Errore: Impossibile caricare la libreria vorovuro.dll (1)");
                expected.push_back(folder_hint);
            }
        EXPECT_EQ(detail_texts(), expected);
        EXPECT_EQ(toolkit::headless::dialogs().size(), silent ? 0u : 2u);
    }
}

// Each result's line names what the call worked on (its file or table, and
// its filter), so that support can tell which of an installer's calls failed;
// a script's or a query's text and the login's password never reach the log.
TEST_F(SupportLog, ResultsNameTheFileTableAndFilterNeverATextOrPassword) {
    const std::string path = testing_support::temp_path("subject.log");
    const std::string missing = testing_support::temp_path("assente.sql");
    const std::string data = testing_support::temp_path("comu_diz.txt");
    struct Case {
        testing_support::Export run;
        Texts parameters;
        std::string line;
    };
    const Case cases[] = {
        {exec_sql_file, {missing}, "exec_sql_file (" + missing + "): -1"},
        {exec_sql_file_ter, {missing, "GO"}, "exec_sql_file_ter (" + missing + "): -1"},
        {exec_sql_string, {"UPDATE users SET parola = 'segreto'"}, "exec_sql_string: -1"},
        {exec_get_data_upd, {"comu_diz", "WHERE comu_prov = 'ZZ'"},
         "exec_get_data_upd (comu_diz, WHERE comu_prov = 'ZZ'):  | "},
        {exec_load_table, {"comu_diz", data, "1"}, "exec_load_table (comu_diz, " + data + "): error"},
        {exec_load_table_where, {"comu_diz", data, "WHERE comu_prov = 'ZZ'\r\n AND 1 = 1", "0"},
         "exec_load_table_where (comu_diz, " + data + ", WHERE comu_prov = 'ZZ'   AND 1 = 1): error"},
        {exec_load_sinonimi, {"S01", data, "0"}, "exec_load_sinonimi (S01, " + data + "): error"},
        {exec_login, {"medico"}, "exec_login: "},
    };
    RecordingLibrary lib;
    lib.vorovuro_missing = true;
    lib.install();
    toolkit::headless::login_answers().push_back(std::pair<std::string, std::string>("medico", "segreto"));
    Flags flags(false);  // the login dialog is shown and answered
    call(exec_log_file, nullptr, &flags.extra, {path});
    for (const auto& c : cases) {
        toolkit::headless::details().clear();
        call(c.run, nullptr, &flags.extra, c.parameters);
        const Texts lines = log_lines(path);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
    }
    EXPECT_TRUE(toolkit::headless::login_answers().empty()) << "the password was typed";
    EXPECT_EQ(read(path).find("segreto"), std::string::npos);
}

// A statement the database refuses leaves the script's result as it is (an
// update script relies on that: its ALTER is refused on every later run),
// but the log names each one (number, first line cut at 100 characters, the
// database's message on one line) and the details list counts them, once
// per script.  A piece without a statement (blanks, a comment) counts for
// nothing: a ";" inside a comment shows as the refusal of what follows it.
TEST_F(SupportLog, RefusedScriptStatementsAreNamedAndCountedTheResultStays) {
    const std::string path = testing_support::temp_path("refused.log");
    const std::string script = testing_support::temp_path("aggiornamento.sql");
    const std::string long_line = "UPDATE t SET a = '" + std::string(120, 'x') + "'";
    std::ofstream(script, std::ios::binary) << "-- columns of 1.1\r\nALTER TABLE users ADD nota varchar(20);\r\n"
                                               "-- the ; of a comment\r\nINSERT INTO t VALUES (1);\r\n"
                                            << long_line << "\r\n WHERE b = 1;\r\nDELETE FROM t;\r\n-- end\r\n";
    RecordingLibrary lib;
    // One error read per statement, in turn: the blank and comment pieces
    // are run and read nothing.
    lib.errors = {"duplicate column name: nota", "near \"of\": syntax error", "disk I/O error\r\nStatement 1 of 1", ""};
    lib.install();
    call(exec_log_file, nullptr, nullptr, {path});
    EXPECT_EQ(call(exec_sql_file, nullptr, nullptr, {script}), (Texts{"0"}));
    EXPECT_EQ(lib.statements(),
              (Texts{"-- columns of 1.1\r\nALTER TABLE users ADD nota varchar(20)", "\r\n-- the ",
                     " of a comment\r\nINSERT INTO t VALUES (1)", "\r\n" + long_line + "\r\n WHERE b = 1",
                     "\r\nDELETE FROM t", "\r\n-- end\r\n", "commit"}));
    const std::string counted = "Script " + script + ": istruzioni 4, rifiutate dal database 3";
    EXPECT_EQ(detail_texts(), (Texts{counted}));
    EXPECT_EQ(log_lines(path),
              (Texts{"Registro di aggiornamento: " + path,
                     "Istruzione 1 rifiutata dal database: ALTER TABLE users ADD nota varchar(20): duplicate column "
                     "name: nota",
                     "Istruzione 3 rifiutata dal database: of a comment: near \"of\": syntax error",
                     "Istruzione 4 rifiutata dal database: " + long_line.substr(0, 100) +
                         "...: disk I/O error  Statement 1 of 1",
                     counted, "exec_sql_file (" + script + "): 0"}));
    EXPECT_TRUE(toolkit::headless::dialogs().empty());

    // A script given as text, and a query: the same lines; the query's
    // value stays what it always was.
    toolkit::headless::details().clear();
    lib.errors = {"", "no such column: b"};
    EXPECT_EQ(call(exec_sql_string, nullptr, nullptr, {"DELETE FROM t;UPDATE t SET b = 1"}), (Texts{"0"}));
    EXPECT_EQ(detail_texts(), (Texts{"Script: istruzioni 2, rifiutate dal database 1"}));
    lib.errors = {"no such table: nowhere"};
    EXPECT_EQ(call(exec_sql_into, nullptr, nullptr, {"SELECT a FROM nowhere"}), (Texts{""}));
    const Texts lines = log_lines(path);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(Texts(lines.end() - 5, lines.end()),
              (Texts{"Istruzione 2 rifiutata dal database: UPDATE t SET b = 1: no such column: b",
                     "Script: istruzioni 2, rifiutate dal database 1", "exec_sql_string: 0",
                     "Istruzione 1 rifiutata dal database: SELECT a FROM nowhere: no such table: nowhere",
                     "exec_sql_into: "}));
    EXPECT_EQ(detail_texts().size(), 1u) << "a query writes no details line";
}

// A script file that runs nothing says why, in the details list and so in
// the log, before its -1: no name, no file, no statement.  The library is
// not even loaded.
TEST_F(SupportLog, AScriptFileThatRunsNothingSaysWhy) {
    const std::string missing = testing_support::temp_path("assente.sql");
    const std::string empty = testing_support::temp_path("vuoto.sql");
    std::ofstream(empty, std::ios::binary) << "";
    struct Case {
        std::string file;
        std::string line;
    };
    const Case cases[] = {
        {"", "Nessuno script indicato: nulla da eseguire"},
        {missing, "Impossibile leggere lo script " + missing +
                      ": il file non esiste; controllare il percorso e che l'aggiornamento sia stato copiato per "
                      "intero, poi ripetere l'aggiornamento"},
        {empty, "Lo script " + empty + " non contiene istruzioni: nulla da eseguire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        toolkit::headless::reset();
        RecordingLibrary lib;
        for (const auto run : {exec_sql_file, exec_sql_file_ter}) {
            toolkit::headless::details().clear();
            const Texts parameters = run == exec_sql_file ? Texts{c.file} : Texts{c.file, "GO"};
            EXPECT_EQ(call(run, nullptr, nullptr, parameters), (Texts{"-1"}));
            EXPECT_EQ(detail_texts(), (Texts{c.line}));
        }
        EXPECT_TRUE(lib.calls.empty());
        EXPECT_TRUE(toolkit::headless::dialogs().empty());
    }
}

}  // namespace
