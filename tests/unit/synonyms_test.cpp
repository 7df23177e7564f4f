// The synonym load through the recording data-connection library: the exact
// statements, their order, commits, progress, pause and abandon.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "export_stack.h"
#include "knob_set.h"
#include "plugin/nsis.h"
#include "update/load_frame.h"
#include "db/binding.h"
#include "recording_library.h"
#include "shown_dialogs.h"
#include "temp_file.h"
#include "toolkit/headless/headless.h"
#include "toolkit/test_knobs.h"
#include "toolkit/toolkit.h"
#include "update/synonyms.h"

TN_EXPORT(exec_load_sinonimi);

namespace {

using testing_support::RecordingLibrary;
using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;
using Texts = std::vector<std::string>;

const Texts columns = {"rowid", "acc_cod", "acc_descr", "acc_status", "acc_short", "acc_orig", "acc_prn"};

const std::string clean_complete_rows =
    "exec: DELETE FROM tab_acc WHERE length(rowid)=4 AND acc_prn <> 'N' AND length(acc_orig) > 3 AND "
    "left(acc_orig,3)='   '";

// The count of the rows that the two clean-ups remove, asked before them for
// the load's details line; `code` as it stands inside the literal.
std::string count_removed(const std::string& code) {
    return "into: SELECT COUNT(*) FROM tab_acc WHERE rowid like 'TN" + code +
           "%' OR (length(rowid)=4 AND acc_prn <> 'N' AND length(acc_orig) > 3 AND left(acc_orig,3)='   ')";
}

std::string exists(const std::string& rowid) { return "select '1' FROM tab_acc WHERE rowid=" + rowid; }

// The column list, read before anything changes.
Texts column_reads(std::size_t count) {
    Texts reads = {"into: SELECT COUNT(*) FROM syscolumns where tname = 'tab_acc'"};
    for (std::size_t k = 1; k <= count; ++k)
        reads.push_back("into: select cname from syscolumns where tname = 'tab_acc' and colno=" + std::to_string(k));
    return reads;
}

// The count of the rows they remove, then the two clean-ups, each with its
// error read, commit and the commit's error read.
Texts clean_ups(const std::string& code) {
    return {count_removed(code), "exec: DELETE FROM tab_acc WHERE rowid like 'TN" + code + "%'", "last_error",
            "exec: commit", "last_error", clean_complete_rows, "last_error", "exec: commit", "last_error"};
}

Texts joined(Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A fresh file per test, its lines ended by CR LF.
std::string write_file(const Texts& lines, const std::string& name = "synonyms.txt") {
    const std::string path = testing_support::temp_path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << line << "\r\n";
    return path;
}

// Adds empty lines to a file: neither counted nor written.
Texts padded(Texts lines) {
    lines.insert(lines.end(), 65, "");
    return lines;
}

struct SynonymLoad : ::testing::Test {
    RecordingLibrary lib;
    std::vector<std::pair<std::string, std::uint32_t>> reports;

    SynonymLoad() {
        toolkit::headless::set_local_time_ms(1'000'000);
        lib.answers["SELECT COUNT(*) FROM syscolumns where tname = 'tab_acc'"] = std::to_string(columns.size());
        for (std::size_t k = 0; k < columns.size(); ++k)
            lib.answers["select cname from syscolumns where tname = 'tab_acc' and colno=" + std::to_string(k + 1)] =
                columns[k];
        toolkit::panel::paused = false;
        toolkit::panel::abort_requested = false;
        toolkit::headless::progress_hook() = [this](const std::string& text, std::uint32_t done) {
            reports.emplace_back(text, done);
        };
    }
    ~SynonymLoad() override {
        toolkit::headless::progress_hook() = nullptr;
        toolkit::panel::paused = false;
        toolkit::panel::abort_requested = false;
    }

    // The calls between the clean-ups and the final commit.
    Texts line_calls() const {
        auto begin = std::find(lib.calls.begin(), lib.calls.end(), clean_complete_rows);
        EXPECT_LE(begin + 4, lib.calls.end());
        if (begin + 4 > lib.calls.end()) return {};
        Texts out(begin + 4, lib.calls.end());
        EXPECT_GE(out.size(), 2u);
        EXPECT_EQ(out.back(), "destroy");
        out.pop_back();
        // The last error after the final commit: a database that is gone
        // makes the load an error, never a success.
        EXPECT_EQ(out.back(), "last_error");
        out.pop_back();
        EXPECT_EQ(out.back(), "exec: commit");
        out.pop_back();
        return out;
    }

    Texts statuses() const {
        Texts out;
        for (const auto& r : reports) out.push_back(r.first);
        return out;
    }

    std::size_t count_calls(const std::string& call) const {
        return static_cast<std::size_t>(std::count(lib.calls.begin(), lib.calls.end(), call));
    }
};

TEST_F(SynonymLoad, WritesCopiedAndCompleteRowsWithTheirExactStatements) {
    lib.answers[exists("'R001'")] = "1";
    lib.answers[exists("'R001'") + " AND acc_descr <> 'Emocromo'"] = "1";
    lib.answers[exists("'R002'")] = "1";  // same description: nothing to write
    const std::string path = write_file({
        "7,'R001','Emocromo',x",
        "8,'R002','Glicemia',x",
        "",
        "9,'N001','Nuovo esame',x,'N001','C9','ignored','Z','Z','ignored','S'",
        "10,'N003','Un sinonimo di un esame che lo studio non ha',x",
    });
    const std::string copied =
        "INSERT INTO tab_acc( rowid,acc_cod,acc_descr,acc_status,acc_short,acc_orig,acc_prn) SELECT 'TNS1' || '7'|| "
        "'_' || rowid,acc_cod,'Emocromo','O','(*)',acc_orig,acc_prn FROM tab_acc WHERE rowid = 'R001'";
    const std::string complete =
        "INSERT INTO tab_acc( rowid,acc_cod,acc_descr,acc_status,acc_short,acc_orig,acc_prn) VALUES( 'N001','C9','   "
        "' || 'Nuovo esame','O','(*)','   ' || 'Nuovo esame','S')";

    EXPECT_EQ(tn::load_synonym_data("S1", path), "success");

    // The kind and the instance id come first: the load's claim on tab_acc
    // needs them (its own statements are left out of the record).  The
    // clean-ups wait until the whole file has been read.
    const Texts head(lib.calls.begin(), lib.calls.begin() + 21);
    EXPECT_EQ(head, joined(joined({"create", "into: SELECT dbmstype()", "last_error", "GetGUid"}, column_reads(7)),
                           clean_ups("S1")));
    EXPECT_EQ(line_calls(), (Texts{
                                "into: " + exists("'R001'"),
                                "into: " + exists("'R001'") + " AND acc_descr <> 'Emocromo'",
                                "exec: " + copied,
                                "last_error",
                                "into: " + exists("'R002'"),
                                "into: " + exists("'R002'") + " AND acc_descr <> 'Glicemia'",
                                "into: " + exists("'N001'"),
                                "exec: " + complete,
                                "last_error",
                                "into: " + exists("'N003'"),
                            }));
    // The empty line does not count.
    EXPECT_EQ(statuses(), (Texts{"Inizializzazione per tab_acc", "Processing tab_acc",
                                 "Processing tab_acc (1) @ 0 secondi al termine",
                                 "Processing tab_acc (2) @ 0 secondi al termine",
                                 "Processing tab_acc (3) @ 0 secondi al termine",
                                 "Processing tab_acc (4) @ 0 secondi al termine"}));
    EXPECT_EQ(reports[2].second, 23u);  // the first line and its CR LF
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
    EXPECT_EQ(toolkit::headless::busy_depth(), 0);
    EXPECT_EQ(toolkit::headless::busy_count(), 1);
}

TEST_F(SynonymLoad, SetCodeMarksTheRowsOfItsSet) {
    struct Case {
        std::string code, clean_up, rowid_expression, literal_code;
    };
    const Case cases[] = {
        {"S1", "DELETE FROM tab_acc WHERE rowid like 'TNS1%'", "'TNS1' || '7'|| '_' || rowid", "S1"},
        // No code: the clean-up takes every copied row of every set.
        {"", "DELETE FROM tab_acc WHERE rowid like 'TN%'", "'TN' || '7'|| '_' || rowid", ""},
        // An apostrophe stays inside the literal instead of ending it.
        {"O'K", "DELETE FROM tab_acc WHERE rowid like 'TNO''K%'", "'TNO''K' || '7'|| '_' || rowid", "O''K"},
    };
    lib.answer = [](const std::string& q) { return q.rfind("select '1'", 0) == 0 ? std::string("1") : std::string(); };
    const std::string path = write_file(padded({"7,'R001','Emocromo',x"}));
    for (const auto& c : cases) {
        lib.calls.clear();
        EXPECT_EQ(tn::load_synonym_data(c.code, path), "success") << c.code;
        EXPECT_EQ(lib.calls.at(12), count_removed(c.literal_code)) << c.code;
        EXPECT_EQ(lib.calls.at(13), "exec: " + c.clean_up) << c.code;
        const std::string insert_start = "exec: INSERT INTO tab_acc( rowid,acc_cod,acc_descr,acc_status,acc_short,"
                                         "acc_orig,acc_prn) SELECT " + c.rowid_expression + ",";
        EXPECT_EQ(std::count_if(lib.calls.begin(), lib.calls.end(),
                                [&](const std::string& call) { return call.rfind(insert_start, 0) == 0; }),
                  1)
            << c.code;
    }
}

TEST_F(SynonymLoad, CommitsEveryHundredCountedLines) {
    const testing_support::KnobSet one_batch_groups(toolkit::test_knobs::group_lines, "100");
    Texts lines;
    for (int i = 1; i <= 250; ++i) {
        lines.push_back("a,b,c,d");  // a synonym of a row that is not there: nothing written
        if (i % 30 == 0) lines.push_back("");  // empty lines do not count
    }
    int counted_at_commit = -1;
    std::vector<int> commits_after;
    lib.on_exec = [&](const std::string& statement) {
        if (statement == "commit") commits_after.push_back(counted_at_commit);
    };
    toolkit::headless::progress_hook() = [&](const std::string& text, std::uint32_t) {
        const auto open = text.find('(');
        if (open != std::string::npos) counted_at_commit = std::stoi(text.substr(open + 1));
    };
    EXPECT_EQ(tn::load_synonym_data("S1", write_file(lines)), "success");
    // Two after the clean-ups, at 100 and 200 (reported afterwards), one at the end.
    EXPECT_EQ(commits_after, (std::vector<int>{-1, -1, 99, 199, 250}));
}

// Nothing reaches the database without a file that has a line to load; a
// file that is missing says so, as for the table load.
TEST_F(SynonymLoad, NothingHappensWithoutAUsableFile) {
    struct Case {
        std::string path, shown;
    };
    const std::string missing = testing_support::temp_path("no-such-synonyms.txt");
    const std::string empty = write_file({}, "empty.txt");
    const std::string blank = write_file({"", "", ""}, "blank.txt");
    const Case cases[] = {
        {"", "Nessun file di aggiornamento indicato: i sinonimi S1 non vengono caricati"},
        {missing, "Impossibile aprire il file " + missing + ": il file non esiste"},
        {empty, "Il file " + empty + " non contiene nessuna riga da caricare: la tabella tab_acc non e' stata "
                                     "aggiornata.\r\nRipetere l'aggiornamento con il file completo"},
        {blank, "Il file " + blank + " non contiene nessuna riga da caricare"},
    };
    for (const auto& c : cases) {
        toolkit::headless::dialogs().clear();
        EXPECT_EQ(tn::load_synonym_data("S1", c.path), "error") << c.path;
        EXPECT_TRUE(lib.calls.empty()) << c.path;
        EXPECT_TRUE(toolkit::headless::library_log().empty()) << c.path;
        if (c.shown.empty()) {
            EXPECT_TRUE(toolkit::headless::dialogs().empty()) << c.path;
        } else {
            ASSERT_EQ(toolkit::headless::dialogs().size(), 1u) << c.path;
            EXPECT_EQ(toolkit::headless::dialogs()[0].text.rfind(c.shown, 0), 0u) << toolkit::headless::dialogs()[0].text;
        }
    }
    // A file of one short line loads like any other.
    lib.answer = [](const std::string& q) { return q.rfind("select '1'", 0) == 0 ? std::string("1") : std::string(); };
    EXPECT_EQ(tn::load_synonym_data("S1", write_file({"7,'R001','E',x"}, "short.txt")), "success");
    EXPECT_EQ(std::count_if(lib.calls.begin(), lib.calls.end(),
                            [](const std::string& call) { return call.rfind("exec: INSERT INTO tab_acc", 0) == 0; }),
              1);
}

TEST_F(SynonymLoad, LibraryFailuresShowTheirErrorAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(RecordingLibrary&)> arrange;
        Texts errors;
        Texts calls;
    };
    const std::string no_vorovuro = "Impossibile caricare la libreria vorovuro.dll(3)" + tn::library_folder_hint;
    const Case cases[] = {
        {"no vorovuro", [](RecordingLibrary& l) { l.vorovuro_missing = true; }, {no_vorovuro}, {}},
        {"no velt", [](RecordingLibrary& l) { l.velt_missing = true; },
         {"Impossibile caricare la libreria velt32w0.dll(3)" + tn::library_folder_hint}, {}},
        {"neither", [](RecordingLibrary& l) { l.vorovuro_missing = l.velt_missing = true; },
         {no_vorovuro, "Impossibile caricare la libreria velt32w0.dll(3)" + tn::library_folder_hint}, {}},
        {"no exec", [](RecordingLibrary& l) { l.missing_functions = {"API_IU_sql_exec"}; },
         {"Impossibile creare default data connection"}, {}},
        {"no last error", [](RecordingLibrary& l) { l.missing_functions = {"API_DCN_get_last_error"}; },
         {"Impossibile creare default data connection"}, {}},
        {"no GetGUid", [](RecordingLibrary& l) { l.missing_functions = {"GetGUid"}; },
         {"Impossibile creare default data connection"}, {}},
        {"no connection", [](RecordingLibrary& l) { l.handle = 0; },
         {"Creazione default data connection Non riuscita"}, {"create"}},
    };
    const std::string path = write_file(padded({"7,'R001','Emocromo',x"}));
    for (const auto& c : cases) {
        RecordingLibrary fresh;
        c.arrange(fresh);
        fresh.install();
        EXPECT_EQ(tn::load_synonym_data("S1", path), "error") << c.what;
        EXPECT_EQ(fresh.calls, c.calls) << c.what;
        Texts shown;
        for (const auto& d : toolkit::headless::dialogs()) {
            EXPECT_EQ(d.kind, DialogKind::error) << c.what;
            shown.push_back(d.text);
        }
        EXPECT_EQ(shown, c.errors) << c.what;
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.what;
        EXPECT_EQ(toolkit::headless::busy_depth(), 0) << c.what;
    }
}

TEST_F(SynonymLoad, ColumnCountThatIsNoNumberStopsTheLoad) {
    lib.answers["SELECT COUNT(*) FROM syscolumns where tname = 'tab_acc'"] = "many";
    EXPECT_EQ(tn::load_synonym_data("S1", write_file(padded({"7,'R001','Emocromo',x"}))), "error");
    ASSERT_EQ(toolkit::headless::dialogs().size(), 1u);
    EXPECT_EQ(toolkit::headless::dialogs()[0].kind, DialogKind::message);
    EXPECT_NE(toolkit::headless::dialogs()[0].text.find("many"), std::string::npos);
    // Nothing removed: the columns are read before the clean-ups.
    EXPECT_EQ(lib.calls, (Texts{"create", "into: SELECT dbmstype()", "last_error", "GetGUid",
                                "into: SELECT COUNT(*) FROM syscolumns where tname = 'tab_acc'", "destroy"}));
    EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
    EXPECT_EQ(toolkit::headless::busy_depth(), 0);
}

TEST_F(SynonymLoad, OnlyTheFirstFailingInsertIsShown) {
    lib.answer = [](const std::string& q) { return q.rfind("select '1'", 0) == 0 ? std::string("1") : std::string(); };
    lib.errors = {"", "", "", "", "", "duplicate key R001", "duplicate key R002"};  // after the kind and the clean-ups
    int parent = 0;
    nsis::plugin_enter(&parent, 1024, nullptr, nullptr);
    const std::string path = write_file(padded({"7,'R001','Emocromo',x", "8,'R002','Glicemia',x"}));

    // Refused inserts end the load with "error" and its one message, after
    // the box.
    EXPECT_EQ(tn::load_synonym_data("S1", path), "error");
    ASSERT_EQ(toolkit::headless::dialogs().size(), 2u);
    EXPECT_EQ(toolkit::headless::dialogs()[1].text, tn::refused_statements_text("tab_acc"));
    const Dialog& box = toolkit::headless::dialogs()[0];
    EXPECT_EQ(box.kind, DialogKind::message_box);
    EXPECT_EQ(box.caption, "Errore SQL");
    EXPECT_EQ(box.owner, &parent);
    EXPECT_EQ(box.type, 0u);
    EXPECT_EQ(box.text,
              "duplicate key R001\r\n\r\nINSERT INTO tab_acc( rowid,acc_cod,acc_descr,acc_status,acc_short,acc_orig,"
              "acc_prn) SELECT 'TNS1' || '7'|| '_' || rowid,acc_cod,'Emocromo','O','(*)',acc_orig,acc_prn FROM "
              "tab_acc WHERE rowid = 'R001'");
    // The second failure is read, not shown; the last read follows the final
    // commit (one more follows the kind, four the clean-ups).
    EXPECT_EQ(count_calls("last_error"), 8u);
    nsis::plugin_enter(nullptr, 0, nullptr, nullptr);
}

// A file whose reads fail part-way: the load reads the whole file before its
// clean-ups, so it shows the failure once, removes and writes nothing, and
// answers "error", never "success".
TEST_F(SynonymLoad, AReadErrorGivesErrorAfterItsBox) {
    lib.answers[exists("'R001'")] = "1";
    lib.answers[exists("'R001'") + " AND acc_descr <> 'Emocromo'"] = "1";
    lib.answers[exists("'R002'")] = "1";
    lib.answers[exists("'R002'") + " AND acc_descr <> 'Glicemia'"] = "1";
    const std::string first = "7,'R001','Emocromo',x";
    const std::string path = write_file(padded({first, "8,'R002','Glicemia',x"}));
    toolkit::headless::fail_reads_after(first.size() + 2 + 5);  // inside the second line

    EXPECT_EQ(tn::load_synonym_data("S1", path), "error");
    toolkit::headless::fail_reads_after(std::nullopt);

    ASSERT_EQ(toolkit::headless::dialogs().size(), 1u);
    const Dialog& box = toolkit::headless::dialogs()[0];
    EXPECT_EQ(box.kind, DialogKind::message);
    EXPECT_EQ(box.text, "Impossibile leggere il file " + path + ": Input/output error");
    for (const auto& call : lib.calls) {
        EXPECT_NE(call.rfind("exec: INSERT INTO tab_acc", 0), 0u) << call;
        EXPECT_NE(call.rfind("exec: DELETE FROM tab_acc", 0), 0u) << call;
    }
    EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
}

// The load's line in the installer's details list counts the rows the two
// clean-ups removed and the inserts that the database took.
TEST_F(SynonymLoad, OneDetailsLineWithTheRowsWrittenAndRemoved) {
    lib.answer = [](const std::string& q) { return q.rfind("select '1'", 0) == 0 ? std::string("1") : std::string(); };
    lib.answers[count_removed("S1").substr(6)] = "5";
    lib.errors = {"", "", "", "", "", "duplicate key R002", ""};  // the second of three inserts is refused
    reports.clear();
    toolkit::headless::progress_hook() = [](const std::string& text, std::uint32_t) {
        if (text.rfind("Processing tab_acc (3)", 0) == 0) toolkit::headless::set_local_time_ms(1'000'000 + 1'250);
    };
    const std::string path =
        write_file(padded({"7,'R001','Emocromo',x", "8,'R002','Glicemia',x", "9,'R003','Sodio',x"}));

    EXPECT_EQ(tn::load_synonym_data("S1", path), "error");

    EXPECT_EQ(toolkit::headless::details(),
              (std::vector<toolkit::headless::DetailLine>{
                  {nullptr, "Tabella tab_acc: righe inserite 2, aggiornate 0, eliminate 5, tempo 1,2 s (errore)"}}));
}

// A database that goes away in the middle of a load ends it as an error at
// the next commit, within a group (here of 100 lines), with one message that
// says so.
TEST_F(SynonymLoad, ALostConnectionEndsTheLoadAsAnError) {
    const testing_support::KnobSet one_batch_groups(toolkit::test_knobs::group_lines, "100");
    const std::string lost = "no connection to the server";
    struct Case {
        const char* name;
        int lines;
        std::string goes_at;  // the call it goes with
        std::size_t queries;  // existence queries sent in all
    };
    const Case cases[] = {
        {"in the middle of the lines", 250, "into: " + exists("'R130'"), 200},
        {"at the last commit", 20, "exec: commit", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary fresh;
        fresh.answers = lib.answers;
        Texts lines;
        for (int i = 0; i < c.lines; ++i) lines.push_back(std::to_string(i) + ",'R" + std::to_string(i) + "','Sinonimo',x");
        int commits = 0;
        const auto check = [&] {
            const std::string& call = fresh.calls.back();
            if (call == "exec: commit" && ++commits < 3) return;  // the clean-up's two
            if (!fresh.gone && call == c.goes_at) fresh.gone = lost;
        };
        fresh.on_exec = [&](const std::string&) { check(); };
        fresh.answer = [&](const std::string&) {
            check();
            return std::string();
        };
        EXPECT_EQ(tn::load_synonym_data("S1", write_file(padded(lines))), "error");
        ASSERT_TRUE(fresh.gone) << "the database never went";
        EXPECT_EQ(toolkit::headless::dialogs(),
                  (std::vector<Dialog>{{DialogKind::message, "Connessione al database interrotta\r\n\r\n" + lost, "",
                                        nullptr, 0}}));
        EXPECT_EQ(std::count_if(fresh.calls.begin(), fresh.calls.end(),
                                [](const std::string& call) { return call.rfind("into: " + exists("'R"), 0) == 0; }),
                  static_cast<long>(c.queries));
        EXPECT_EQ(fresh.calls.back(), "destroy");
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
    }
}

TEST_F(SynonymLoad, AbandonStopsAtTheNextTestAfterAFinalCommit) {
    struct Case {
        const char* what;
        std::string press_at;  // the status line at which the person presses
        bool via_pause;        // paused first, abandoned from inside the pause wait
        bool columns_read;
        Texts line_calls;  // after the column list, the clean-ups included
    };
    const Case cases[] = {
        // Before the clean-ups: nothing is removed.
        {"during the preparation", "Inizializzazione per tab_acc", false, true, {}},
        {"after line 1", "Processing tab_acc (1) @ 0 secondi al termine", false, true,
         joined(clean_ups("S1"), {"into: " + exists("'R001'")})},
        // A pause holds no transaction open: what the lines wrote is
        // committed before the wait.
        {"while paused after line 1", "Processing tab_acc (1) @ 0 secondi al termine", true, true,
         joined(clean_ups("S1"),
                {"into: " + exists("'R001'"), "exec: commit", "last_error", "AspettaEvento: LoadTable 500"})},
    };
    const std::string path = write_file(padded({"7,'R001','Emocromo',x", "8,'R002','Glicemia',x"}));
    for (const auto& c : cases) {
        RecordingLibrary fresh;
        toolkit::headless::set_local_time_ms(1'000'000);
        toolkit::panel::abort_requested = false;
        toolkit::panel::paused = false;
        fresh.answers = lib.answers;
        Texts seen;
        toolkit::headless::progress_hook() = [&](const std::string& text, std::uint32_t) {
            seen.push_back(text);
            if (text != c.press_at) return;
            if (c.via_pause)
                toolkit::panel::paused = true;
            else
                toolkit::panel::abort_requested = true;
        };
        toolkit::headless::on_process_messages() = [&] {
            // The abandon button releases the pause.
            toolkit::panel::paused = false;
            toolkit::panel::abort_requested = true;
        };

        EXPECT_EQ(tn::load_synonym_data("S1", path), "abort") << c.what;
        EXPECT_EQ(seen.back(), c.press_at) << c.what;
        EXPECT_EQ(fresh.calls.size() >= 3 ? fresh.calls[fresh.calls.size() - 3] : "", "exec: commit") << c.what;
        EXPECT_EQ(fresh.calls.size() >= 2 ? fresh.calls[fresh.calls.size() - 2] : "", "last_error") << c.what;
        EXPECT_EQ(fresh.calls.back(), "destroy") << c.what;
        const bool columns_read =
            std::find(fresh.calls.begin(), fresh.calls.end(),
                      "into: SELECT COUNT(*) FROM syscolumns where tname = 'tab_acc'") != fresh.calls.end();
        EXPECT_EQ(columns_read, c.columns_read) << c.what;
        if (c.columns_read) {
            auto begin = std::find(fresh.calls.begin(), fresh.calls.end(),
                                   "into: select cname from syscolumns where tname = 'tab_acc' and colno=7");
            EXPECT_EQ(Texts(begin + 1, fresh.calls.end() - 3), c.line_calls) << c.what;
        }
    }
    toolkit::headless::on_process_messages() = nullptr;
}

TEST_F(SynonymLoad, ExportPopsThreeParametersWhateverTheFlag) {
    lib.answer = [](const std::string& q) { return q.rfind("select '1'", 0) == 0 ? std::string("1") : std::string(); };
    const std::string path = write_file(padded({"7,'R001','Emocromo',x"}));
    Texts first_statements;
    for (const char* flag : {"1", "0", "", "01"}) {
        lib.calls.clear();
        testing_support::ExportStack stack;
        EXPECT_EQ(stack.call(exec_load_sinonimi, {"S1", path, flag, "below"}), (Texts{"success", "below"})) << flag;
        if (first_statements.empty()) first_statements = lib.statements();
        EXPECT_EQ(lib.statements(), first_statements) << flag;
    }
    EXPECT_FALSE(first_statements.empty());
    // Without parameters the path is empty: nothing is loaded.
    lib.calls.clear();
    testing_support::ExportStack empty;
    EXPECT_EQ(empty.call(exec_load_sinonimi, {}), (Texts{"error"}));
    EXPECT_TRUE(lib.calls.empty());
}

}  // namespace

namespace {

// Damaged synonym files answer "error" with one message.  Whatever the file
// shows of its damage (a line short of values, an open quote, a NUL, a cut
// last line, the UTF-8 mark) stops the load before its clean-ups; a complete
// row short of values, which only the database tells, after the usable lines
// are written.
TEST_F(SynonymLoad, DamagedFilesAnswerError) {
    const std::string copy = "7,'R001','Emocromo',x";
    struct Case {
        const char* name;
        std::string bytes;
        std::string result;
        std::string shown;  // a piece of the one message; empty: none
        bool cleaned;       // the clean-ups ran
        bool copied;        // the usable line's row was written
    };
    const std::string pad = std::string(130, '\n');
    const Case cases[] = {
        {"three values", copy + "\r\n7,'R002','tre'\r\n" + pad, "error",
         "contiene 1 riga non utilizzabile, non caricata; la prima, riga 2 (numero di valori errato)", false, false},
        {"a complete row short of values", copy + "\r\n9,'N001','Nuovo',x,'N001','C9'\r\n" + pad, "error",
         "riga 2 (numero di valori errato)", true, true},
        {"an unterminated quote", copy + "\r\n7,'R002','senza fine,x\r\n" + pad, "error", "riga 2 (apice non chiuso)",
         false, false},
        {"a NUL byte", copy + "\r\n" + std::string("7,'R002','Nul\0lo',x", 19) + "\r\n" + pad, "error",
         "riga 2 (carattere NUL)", false, false},
        {"a last line cut", pad + copy + "\r\n8,'R002','Glic", "error", "termina nel mezzo della riga 132", false, false},
        {"a usable last line without its line end", pad + copy, "success", "", true, true},
        {"the UTF-8 mark", "\xEF\xBB\xBF" + copy + "\r\n" + pad, "error", "mentre questo usa UTF-8", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary fresh;
        fresh.answers = lib.answers;
        fresh.answer = [](const std::string& q) {
            return q.rfind("select '1' FROM tab_acc WHERE rowid='R001'", 0) == 0 ? std::string("1") : std::string();
        };
        const std::string path = testing_support::temp_path("damaged.txt");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;

        EXPECT_EQ(tn::load_synonym_data("S1", path), c.result);

        ASSERT_NO_FATAL_FAILURE(testing_support::expect_message_holding(c.shown));
        const auto sent = [&](const std::string& head) {
            return std::any_of(fresh.calls.begin(), fresh.calls.end(),
                               [&](const std::string& call) { return call.rfind(head, 0) == 0; });
        };
        EXPECT_EQ(sent("exec: DELETE FROM tab_acc WHERE rowid like 'TNS1%'"), c.cleaned);
        EXPECT_EQ(sent("exec: INSERT INTO tab_acc( rowid,acc_cod,acc_descr,acc_status,acc_short,acc_orig,acc_prn) "
                       "SELECT 'TNS1' || '7'"),
                  c.copied);
        for (const auto& call : fresh.calls) EXPECT_EQ(call.find("Nul"), std::string::npos) << call;
        toolkit::headless::dialogs().clear();
    }
}

// The database that takes no writes: a clean-up it refuses, or a commit
// after the lines that it refuses, ends the load with "error".
TEST_F(SynonymLoad, ChangesTheDatabaseDidNotTakeEndTheLoad) {
    struct Case {
        const char* name;
        std::deque<std::string> errors;
        bool lines_read;
        std::string message;  // the last one shown
    };
    const std::string not_taken = "Il database non ha registrato le modifiche di tab_acc: il caricamento viene interrotto\r\n\r\n";
    const Case cases[] = {
        // The first error read is the kind's.
        {"the first clean-up refused", {"", "attempt to write a readonly database"}, false,
         not_taken + "attempt to write a readonly database"},
        // A refused statement: the "Errore SQL" box, then the load's message.
        {"the last commit refused", {"", "", "", "", "", "database or disk is full"}, true,
         tn::refused_statements_text("tab_acc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLibrary fresh;
        fresh.answers = lib.answers;
        fresh.errors = c.errors;
        EXPECT_EQ(tn::load_synonym_data("S1", write_file(padded({"7,'R009','Emocromo',x"}))), "error");
        ASSERT_FALSE(toolkit::headless::dialogs().empty());
        EXPECT_EQ(toolkit::headless::dialogs().back().text, c.message);
        EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "into: " + exists("'R009'")),
                  c.lines_read ? 1 : 0);
        toolkit::headless::dialogs().clear();
    }
}

}  // namespace
