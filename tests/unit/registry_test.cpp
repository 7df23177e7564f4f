// The update registry: update ids, frequency stamps, and the statements of
// the state query.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_stack.h"
#include "db/binding.h"
#include "recording_library.h"
#include "toolkit/headless/headless.h"
#include "update/registry.h"

namespace {

using testing_support::RecordingLibrary;
using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;
using Calls = std::vector<std::string>;

// Each query of the state read is followed by its error read: a query that
// the connection reports as failed is a failure, never "no value".
Calls with_error_reads(const Calls& calls) {
    // Expects one "last_error" after every query except the closing "SELECT 1" probe; exec lines
    // get none. For example, {"create", "into: SELECT dbmstype()", "destroy"} becomes {"create",
    // "into: SELECT dbmstype()", "last_error", "destroy"}. The failure cases spell out their calls
    // instead, because a query that throws is followed by no error read.
    Calls out;
    for (const auto& call : calls) {
        out.push_back(call);
        // The closing probe of a database that may be gone reads no error.
        if (call.rfind("into: ", 0) == 0 && call != "into: SELECT 1") out.push_back("last_error");
    }
    return out;
}


// The mapping is exact: an empty name, a name in capitals, one with a trailing blank, a longer
// name and the load target tab_acc all give RUPDERR.
TEST(UpdateIdForTable, MapsEveryReferenceTableAndNothingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"mn_v_prodotti", "RUPDF01"},
        {"mn_prodotti_fast", "RUPDF02"},
        {"mn_v_unipos_cap_gram", "RUPDF03"},
        {"mn_v_mono_testi", "RUPDF04"},
        {"mn_v_interazioni", "RUPDF05"},
        {"mn_v_tbl_descrizione_interazioni", "RUPDF06"},
        {"mn_v_tbl_generica", "RUPDF07"},
        {"mn_v_tbl_note_prescrizione", "RUPDF08"},
        {"mn_v_tbl_prescrivibilita", "RUPDF09"},
        {"mn_v_tbl_regime_ssn", "RUPDF10"},
        {"tarve_testi", "RUPDF11"},
        {"tarve_formule_testi", "RUPDF12"},
        {"gru_acc", "RUPDF13"},
        {"lnk_acc", "RUPDF14"},
        {"mot_ese", "RUPDF15"},
        {"comu_diz", "RUPDF16"},
        {"cprobl", "RUPDF17"},
        {"tab_atc", "RUPDF18"},
        {"acc_ric_pre", "RUPDF19"},
        {"acc_catalogo", "RUPDF20"},
        {"tab_vac", "RUPDF21"},
        {"tab_inc", "RUPDF22"},
        {"", "RUPDERR"},
        {"foo", "RUPDERR"},
        {"CPROBL", "RUPDERR"},
        {"tab_acc", "RUPDERR"},
        {"cprobl ", "RUPDERR"},
        {"mn_v_prodotti_x", "RUPDERR"},
    };
    for (const auto& [table, id] : cases) EXPECT_EQ(tn::update_id_for_table(table), id) << "table: " << table;
}

// The registry keeps the name exactly as given. Only acc_ric_pre and acc_catalogo, in lower case,
// load into tab_acc, and an empty name maps to empty.
TEST(LoadTargetFor, OnlyTheTwoCatalogueNamesLoadIntoTabAcc) {
    const std::pair<const char*, const char*> cases[] = {
        {"acc_ric_pre", "tab_acc"}, {"acc_catalogo", "tab_acc"}, {"ACC_CATALOGO", "ACC_CATALOGO"},
        {"tab_acc", "tab_acc"},     {"cprobl", "cprobl"},         {"", ""},
    };
    for (const auto& [table, data] : cases) {
        const tn::LoadTarget target = tn::load_target_for(table);
        EXPECT_EQ(target.registry_name, table);
        EXPECT_EQ(target.data_table, data) << "table: " << table;
    }
}

// Each value counts minutes after 2000-01-01 00:00. For example, 90 gives 01:30, and 84960 = 59 ×
// 1440 gives 29 February (31 January days plus 28). Quotes and a plus sign are accepted. Empty,
// NULL in either case, zero and negatives give an empty state with no dialog.
TEST(Frequenza2Dataupd, CountsMinutesFromTheStartOf2000) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "2000-01-01 00:01:00.000000"},
        {"1440", "2000-01-02 00:00:00.000000"},
        {"90", "2000-01-01 01:30:00.000000"},
        {"'1440'", "2000-01-02 00:00:00.000000"},
        {"+59", "2000-01-01 00:59:00.000000"},
        {"84960", "2000-02-29 00:00:00.000000"},       // 2000 is a leap year
        {"527040", "2001-01-01 00:00:00.000000"},      // 366 days
        {"6260159", "2011-11-26 07:59:00.000000"},
        {"52596000", "2100-01-01 00:00:00.000000"},
        {"52680960", "2100-03-01 00:00:00.000000"},    // 2100 is not
        {"2147483647", "6083-01-23 02:07:00.000000"},  // the largest frequency
        {"", ""},
        {"NULL", ""},
        {"null", ""},
        {"0", ""},
        {"-5", ""},
        {"'0'", ""},
        {"-2147483648", ""},
    };
    for (const auto& [value, state] : cases) {
        // Dialogs collect across calls, so each value starts from a reset desktop and its own
        // dialogs can be checked.
        toolkit::headless::reset();
        const std::string result = tn::frequenza2dataupd(value);
        EXPECT_TRUE(toolkit::headless::dialogs().empty()) << "value: " << value;
        EXPECT_EQ(result, state) << "value: " << value;
    }
}

// Text that does not parse as a 32-bit integer gives an empty state and one message dialog.
// Examples are 2147483648, one past the largest, and an empty pair of quotes. The dialog shows the
// value between "->" and "<-" exactly as passed, quotes and blanks included.
TEST(Frequenza2Dataupd, TextThatIsNoInt32ShowsItAsReceived) {
    const char* cases[] = {"abc", "'abc'", "2147483648", "-2147483649", "99999999999999999999",
                           "1.5", "0x10", "12a", "+", "-", "'NULL'", "''", "1 2", "'12",
                           " ' 1440' "};  // the blank inside the quotes stays
    for (const char* value : cases) {
        toolkit::headless::reset();
        EXPECT_EQ(tn::frequenza2dataupd(value), "") << "value: " << value;
        EXPECT_EQ(toolkit::headless::dialogs(),
                  (std::vector<Dialog>{{DialogKind::message,
                                        std::string("frequenza2dataupd: eccezione ->") + value + "<-", "", nullptr, 0}}))
            << "value: " << value;
    }
}

// The registry query of table T, and the chiave2 query.
std::string registry_query(const std::string& id, const std::string& table) {
    // The query appends '0' to chiave1, so "0" scripts a row whose chiave1 is empty. An unscripted
    // query answers "", which plays a table with no row; the acc_catalogo case then expects the
    // row to be deleted and inserted anew.
    return "SELECT chiave1 || '0' FROM tables WHERE tableid='" + id + "' AND tabella='upd_" + table + "'";
}
std::string chiave2_query(const std::string& id, const std::string& table) {
    return "SELECT chiave2 FROM tables WHERE tableid='" + id + "' AND tabella='upd_" + table + "'";
}

// One read: the table and filter passed in, the scripted answers, the calls expected before error
// reads are added, and the chiave2, state and dialogs it must leave.
struct StateCase {
    const char* name;
    std::string table, filter;
    std::map<std::string, std::string> answers;
    Calls calls;
    std::string chiave2, state;
    std::vector<Dialog> dialogs;
};

TEST(ReadUpdateState, RunsTheRegistryStatementsOfEachCase) {
    // The two stamp queries differ only in their format mask; the kind answered by SELECT
    // dbmstype() decides which one runs.
    const std::string sybase_pattern = "SELECT DATEFORMAT(max(data_upd),'yyyy-mm-dd hh:MM:ss.sss000') FROM ";
    const std::string pg_pattern = "SELECT DATEFORMAT(max(data_upd),'YYYY-MM-DD HH24:MI:SS.MS000') FROM ";
    // A cprobl read on the default kind that works the state out from the
    // frequency column, finds none, and checks that the database still answers.
    const Calls cprobl_from_frequency = {"create",
                                         "into: SELECT dbmstype()",
                                         "into: " + registry_query("RUPDF17", "cprobl"),
                                         "into: SELECT max(frequenza) FROM cprobl ",
                                         "into: " + chiave2_query("RUPDF17", "cprobl"),
                                         "exec: commit",
                                         "into: SELECT 1",
                                         "destroy"};
    // A kind of "postgresql" adds the prepara_ambiente_tn() query and the second mask, while
    // "PostgreSQL" in capitals is read as the default kind. Only cprobl with a chiave1 answer of
    // "0" reads max(frequenza). The others read the data table's stamp (tab_acc for acc_catalogo),
    // with a blank and then the filter after the name. The SELECT 1 probe follows only where the
    // reads end with no state.
    const StateCase cases[] = {
        {"cprobl on PostgreSQL by its frequency, with a filter",
         "cprobl",
         "WHERE x=1",
         {{"SELECT dbmstype()", "postgresql"},
          {registry_query("RUPDF17", "cprobl"), "0"},
          {"SELECT max(frequenza) FROM cprobl WHERE x=1", "1440"},
          {chiave2_query("RUPDF17", "cprobl"), "K2"}},
         {"create", "into: SELECT dbmstype()", "into: SELECT prepara_ambiente_tn()",
          "into: " + registry_query("RUPDF17", "cprobl"), "into: SELECT max(frequenza) FROM cprobl WHERE x=1",
          "into: " + chiave2_query("RUPDF17", "cprobl"), "exec: commit", "destroy"},
         "K2",
         "2000-01-02 00:00:00.000000",
         {}},
        {"acc_catalogo without a registry row, on the default kind",
         "acc_catalogo",
         "",
         {},
         {"create", "into: SELECT dbmstype()", "into: " + registry_query("RUPDF20", "acc_catalogo"),
          "exec: DELETE FROM tables WHERE tabella='upd_acc_catalogo'",
          "exec: INSERT INTO tables(tableid,tabella,chiave1,descrizione) VALUES "
          "('RUPDF20','upd_acc_catalogo','','Update tab_acc')",
          "into: " + sybase_pattern + "tab_acc ", "into: " + chiave2_query("RUPDF20", "acc_catalogo"), "exec: commit", "into: SELECT 1",
          "destroy"},
         "",
         tn::no_update_state,
         {}},
        {"an unknown name on PostgreSQL",
         "foo",
         "",
         {{"SELECT dbmstype()", "postgresql"},
          {registry_query("RUPDERR", "foo"), "0"},
          {pg_pattern + "foo ", "2012-03-04 05:06:07.890000"}},
         {"create", "into: SELECT dbmstype()", "into: SELECT prepara_ambiente_tn()",
          "into: " + registry_query("RUPDERR", "foo"), "into: " + pg_pattern + "foo ",
          "into: " + chiave2_query("RUPDERR", "foo"), "exec: commit", "destroy"},
         "",
         "2012-03-04 05:06:07.890000",
         {}},
        {"a name in capitals, and a kind in capitals",
         "CPROBL",
         "",
         {{"SELECT dbmstype()", "PostgreSQL"}, {registry_query("RUPDERR", "CPROBL"), "0"}},
         {"create", "into: SELECT dbmstype()", "into: " + registry_query("RUPDERR", "CPROBL"),
          "into: " + sybase_pattern + "CPROBL ", "into: " + chiave2_query("RUPDERR", "CPROBL"), "exec: commit", "into: SELECT 1",
          "destroy"},
         "",
         tn::no_update_state,
         {}},
        {"an unfinished load keeps the state it started from",
         "cprobl",
         "WHERE x=1",
         {{registry_query("RUPDF17", "cprobl"), "2011-05-02 10:00:00.0000000"},
          {chiave2_query("RUPDF17", "cprobl"), "abc"}},
         {"create", "into: SELECT dbmstype()", "into: " + registry_query("RUPDF17", "cprobl"),
          "into: " + chiave2_query("RUPDF17", "cprobl"), "exec: commit", "destroy"},
         "abc",
         "2011-05-02 10:00:00.000000",
         {}},
        {"a chiave1 of one character",
         "tab_vac",
         "",
         {{registry_query("RUPDF21", "tab_vac"), "X0"}},
         {"create", "into: SELECT dbmstype()", "into: " + registry_query("RUPDF21", "tab_vac"),
          "into: " + chiave2_query("RUPDF21", "tab_vac"), "exec: commit", "destroy"},
         "",
         "X0",
         {}},
        {"a frequency that is no number",
         "cprobl",
         "",
         {{registry_query("RUPDF17", "cprobl"), "0"}, {"SELECT max(frequenza) FROM cprobl ", "abc"}},
         cprobl_from_frequency,
         "",
         tn::no_update_state,
         {{DialogKind::message, "frequenza2dataupd: eccezione ->abc<-", "", nullptr, 0}}},
        {"a frequency of 0",
         "cprobl",
         "",
         {{registry_query("RUPDF17", "cprobl"), "0"}, {"SELECT max(frequenza) FROM cprobl ", "0"}},
         cprobl_from_frequency,
         "",
         tn::no_update_state,
         {}},
    };
    // Each case gets its own library, so one case's calls and dialogs never reach the next.
    for (const auto& c : cases) {
        RecordingLibrary lib;
        lib.answers = c.answers;
        // Starting both outputs at "stale" proves the read overwrites them, with "" where it found
        // nothing.
        std::string chiave2 = "stale", state = "stale";
        tn::read_update_state(c.table, c.filter, chiave2, state);
        EXPECT_EQ(lib.calls, with_error_reads(c.calls)) << c.name;
        EXPECT_EQ(chiave2, c.chiave2) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
        EXPECT_EQ(toolkit::headless::dialogs(), c.dialogs) << c.name;
        // Afterwards no library stays loaded, and exactly one busy section was entered and left.
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.name;
        EXPECT_EQ(toolkit::headless::busy_count(), 1) << c.name;
        EXPECT_EQ(toolkit::headless::busy_depth(), 0) << c.name;
    }
}

// A chiave1 holding a stamp marks a load that did not finish. The read takes that stamp as the
// state and drops the appended '0' (seven fractional digits become six). It must not rewrite the
// row or read the frequency.
TEST(ReadUpdateState, RowStillHeldByAnUnfinishedLoadIsLeftAlone) {
    RecordingLibrary lib;
    lib.answers = {{registry_query("RUPDF17", "cprobl"), "2011-05-02 10:00:00.0000000"}};
    std::string chiave2, state;
    tn::read_update_state("cprobl", "", chiave2, state);
    for (const auto& statement : lib.statements()) {
        EXPECT_EQ(statement.find("DELETE"), std::string::npos) << statement;
        EXPECT_EQ(statement.find("INSERT"), std::string::npos) << statement;
        EXPECT_EQ(statement.find("frequenza"), std::string::npos) << statement;
    }
}

// A read that must fail. arrange sets up the library. busy_count is 0 where the read stops before
// entering any busy section, as when a library or function is missing.
struct FailureCase {
    const char* name;
    std::function<void(RecordingLibrary&)> arrange;
    Calls calls;
    std::string chiave2;
    std::vector<Dialog> dialogs;
    int busy_count;
};

TEST(ReadUpdateState, FailuresGiveNoStateAndReleaseEverything) {
    // throw_on(text) makes the query or statement with exactly that text throw, and the
    // exception's text becomes the message dialog. Every other query answers "", except chiave2,
    // which answers "K2", so a chiave2 read before the failure would show in the result.
    auto throw_on = [](const std::string& text) {
        return [text](RecordingLibrary& l) {
            l.answer = [text](const std::string& query) -> std::string {
                if (query == text) throw std::runtime_error("Errore di rete");
                return query == chiave2_query("RUPDF17", "cprobl") ? "K2" : "";
            };
            l.on_exec = [text](const std::string& statement) {
                if (statement == text) throw std::runtime_error("Errore di rete");
            };
        };
    };
    // A missing library, query function or statement function stops the read before create and
    // shows an error dialog. The error-text function is not required (see
    // NoErrorTextFunctionNeeded). A create that answers 0 stops right after create.
    const FailureCase cases[] = {
        {"vorovuro.dll missing",
         [](RecordingLibrary& l) { l.vorovuro_missing = true; },
         {},
         "",
         {{DialogKind::error, "Impossibile caricare la libreria vorovuro.dll (1)" + tn::library_folder_hint, "", nullptr, 0}},
         0},
        {"the query function missing",
         [](RecordingLibrary& l) { l.missing_functions = {"API_IU_sql_into"}; },
         {},
         "",
         {{DialogKind::error, "Impossibile creare default data connection", "", nullptr, 0}},
         0},
        {"the statement function missing",
         [](RecordingLibrary& l) { l.missing_functions = {"API_IU_sql_exec"}; },
         {},
         "",
         {{DialogKind::error, "Impossibile creare default data connection", "", nullptr, 0}},
         0},
        {"no connection",
         [](RecordingLibrary& l) { l.handle = 0; },
         {"create"},
         "",
         {{DialogKind::error, "Creazione default Data connection non riuscita", "", nullptr, 0}},
         1},
        {"the registry query fails",
         throw_on(registry_query("RUPDF17", "cprobl")),
         {"create", "into: SELECT dbmstype()", "last_error", "into: " + registry_query("RUPDF17", "cprobl"),
          "destroy"},
         "",
         {{DialogKind::message, "Errore di rete", "", nullptr, 0}},
         1},
        {"the commit fails after chiave2 was read",
         throw_on("commit"),
         {"create", "into: SELECT dbmstype()", "last_error", "into: " + registry_query("RUPDF17", "cprobl"),
          "last_error",
          "exec: DELETE FROM tables WHERE tabella='upd_cprobl'",
          "exec: INSERT INTO tables(tableid,tabella,chiave1,descrizione) VALUES "
          "('RUPDF17','upd_cprobl','','Update cprobl')",
          "into: SELECT max(frequenza) FROM cprobl ", "last_error", "into: " + chiave2_query("RUPDF17", "cprobl"),
          "last_error", "exec: commit", "destroy"},
         "",  // a failed call hands on no chiave2 either, though it was read
         {{DialogKind::message, "Errore di rete", "", nullptr, 0}},
         1},
        // The database answers nothing and says why: no state of 1980.
        {"the stamp query reports a failure",
         [](RecordingLibrary& l) {
             // The first two error reads belong to the kind and registry queries and the third to
             // the frequency query. That third error makes the empty frequency answer a failure,
             // so no chiave2 read and no commit follow, only the SELECT 1 probe.
             l.answers = {{registry_query("RUPDF17", "cprobl"), "0"}};
             l.errors = {"", "", "file is not a database"};
         },
         {"create", "into: SELECT dbmstype()", "last_error", "into: " + registry_query("RUPDF17", "cprobl"),
          "last_error", "into: SELECT max(frequenza) FROM cprobl ", "last_error", "into: SELECT 1", "destroy"},
         "",
         {{DialogKind::message, "file is not a database", "", nullptr, 0}},
         1},
        // A data table the database lacks, named in any letter case: the
        // loaders' message, which says what to do; another table's absence
        // keeps the database's own text.
        {"the data table is missing",
         [](RecordingLibrary& l) {
             // The error names the data table in different letter case, and the read replaces it
             // with the loaders' own message.
             l.answers = {{registry_query("RUPDF17", "cprobl"), "0"}};
             l.errors = {"", "", "no such table: CPROBL"};
         },
         {"create", "into: SELECT dbmstype()", "last_error", "into: " + registry_query("RUPDF17", "cprobl"),
          "last_error", "into: SELECT max(frequenza) FROM cprobl ", "last_error", "into: SELECT 1", "destroy"},
         "",
         {{DialogKind::message,
           "La tabella cprobl non esiste nel database: lo stato di aggiornamento non viene letto; aggiornare prima "
           "il programma Tarvenix e poi ripetere l'aggiornamento",
           "", nullptr, 0}},
         1},
        {"another table is missing",
         [](RecordingLibrary& l) {
             // An error naming a different table keeps the database's text unchanged.
             l.answers = {{registry_query("RUPDF17", "cprobl"), "0"}};
             l.errors = {"", "", "relation \"cprobl_old\" does not exist"};
         },
         {"create", "into: SELECT dbmstype()", "last_error", "into: " + registry_query("RUPDF17", "cprobl"),
          "last_error", "into: SELECT max(frequenza) FROM cprobl ", "last_error", "into: SELECT 1", "destroy"},
         "",
         {{DialogKind::message, "relation \"cprobl_old\" does not exist", "", nullptr, 0}},
         1},
    };
    for (const auto& c : cases) {
        RecordingLibrary lib;
        c.arrange(lib);
        // Runs again so the missing-library and missing-function settings take effect; the other
        // settings are read at call time through current.
        lib.install();
        std::string chiave2 = "stale", state = "stale";
        tn::read_update_state("cprobl", "", chiave2, state);
        EXPECT_EQ(lib.calls, c.calls) << c.name;
        // Every failure leaves an empty state. chiave2 stays empty even in the commit case, where
        // "K2" had already been read.
        EXPECT_EQ(state, "") << c.name;
        EXPECT_EQ(chiave2, c.chiave2) << c.name;
        EXPECT_EQ(toolkit::headless::dialogs(), c.dialogs) << c.name;
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.name;
        EXPECT_EQ(toolkit::headless::busy_count(), c.busy_count) << c.name;
        EXPECT_EQ(toolkit::headless::busy_depth(), 0) << c.name;
    }
}

// A database that went away answers nothing, which must not read as a table
// that was never updated; a state of its own is kept as it was read.
TEST(ReadUpdateState, ADatabaseThatWentAwayGivesNoState) {
    {
        // With gone set, every query answers nothing and every error read gives the text, so the
        // read ends in a dialog instead of no_update_state.
        RecordingLibrary lib;
        lib.gone = "server closed the connection unexpectedly";
        std::string chiave2, state = "stale";
        tn::read_update_state("tab_vac", "", chiave2, state);
        EXPECT_EQ(state, "");
        ASSERT_EQ(toolkit::headless::dialogs().size(), 1u);
        // The database's own text follows, where the library gives one.
        EXPECT_EQ(toolkit::headless::dialogs()[0].text.rfind("Connessione al database interrotta", 0), 0u)
            << toolkit::headless::dialogs()[0].text;
    }
    {
        // A state taken from the registry row is kept without the SELECT 1 probe, which runs only
        // when the reads found nothing.
        RecordingLibrary lib;
        lib.answers = {{registry_query("RUPDF21", "tab_vac"), "2011-05-02 10:00:00.0000000"}};
        std::string chiave2, state;
        tn::read_update_state("tab_vac", "", chiave2, state);
        EXPECT_EQ(state, "2011-05-02 10:00:00.000000");
        EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "into: SELECT 1"), 0);
    }
}

// The function is removed after construction, so install() must run a second time. The read then
// works from the answers alone and gives no_update_state for an unscripted table, with no dialog.
TEST(ReadUpdateState, NoErrorTextFunctionNeeded) {
    RecordingLibrary lib;
    lib.missing_functions = {"API_DCN_get_last_error"};
    lib.install();
    std::string chiave2, state;
    tn::read_update_state("tab_vac", "", chiave2, state);
    EXPECT_EQ(state, tn::no_update_state);
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
}

// The result lists the stack top first: the state, then chiave2, then the untouched "below" that
// lay under the two arguments.
TEST(ExecGetDataUpd, PushesChiave2ThenTheStateOnTop) {
    RecordingLibrary lib;
    // The stamp query reads tab_acc with the filter, because acc_catalogo loads into it. The
    // registry and chiave2 queries keep the name acc_catalogo.
    lib.answers = {{registry_query("RUPDF20", "acc_catalogo"), "0"},
                   {"SELECT DATEFORMAT(max(data_upd),'yyyy-mm-dd hh:MM:ss.sss000') FROM tab_acc WHERE x=1",
                    "2015-01-01 00:00:00.000000"},
                   {chiave2_query("RUPDF20", "acc_catalogo"), "chiave"}};
    testing_support::ExportStack stack;
    EXPECT_EQ(stack.call(exec_get_data_upd, {"acc_catalogo", "WHERE x=1", "below"}),
              (std::vector<std::string>{"2015-01-01 00:00:00.000000", "chiave", "below"}));
}

// An empty name is answered before any library is loaded or busy section entered: two empty
// results replace the arguments.
TEST(ExecGetDataUpd, EmptyNamePushesTwoEmptyResultsAndTouchesNothing) {
    RecordingLibrary lib;
    testing_support::ExportStack stack;
    EXPECT_EQ(stack.call(exec_get_data_upd, {"", "WHERE x=1", "below"}),
              (std::vector<std::string>{"", "", "below"}));
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_TRUE(toolkit::headless::library_log().empty());
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    EXPECT_EQ(toolkit::headless::busy_count(), 0);
}

}  // namespace
