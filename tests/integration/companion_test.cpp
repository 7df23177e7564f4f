// tn_sql_exec on the practice database, both kinds: its dry run decides as
// the load decides and leaves the database as it was, its load is the
// plug-in's, Ctrl-C abandons as "Abbandona" does, and a wrong call says how.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "companion/commands.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"
#include "update/loader.h"

namespace {

using practice::exam_line;
using practice::Rows;
using Texts = practice::Lines;

// What one command printed, and its exit code.
struct Said {
    // Stays -1 unless run() stores the command's exit code, so a Said that never went through
    // run() shows no success code.
    int code = -1;
    Texts out;
    Texts err;  // the program's complaints and the operations' messages
    // Ends every line with "\n", so the substring and regex searches below can span the whole
    // printout; an empty output gives "".
    std::string all_out() const {
        std::string text;
        for (const auto& line : out) text += line + "\n";
        return text;
    }
};

// run() points this at its local Said only while the command runs; a message that arrives while it
// is null is dropped.
Said* said_now = nullptr;  // the command under way, for the operations' messages

// Appends each console line to the Said it was built with; it holds a reference, so that Said must
// outlive it, as it does in run().
class Recording final : public tn::companion::Console {
public:
    explicit Recording(Said& said) : said_(said) {}
    void out(const std::string& line) override { said_.out.push_back(line); }
    void err(const std::string& line) override { said_.err.push_back(line); }

private:
    Said& said_;
};

// Routes the toolkit's messages into the running command's Said for each test, and undoes that and
// any changed deletion bound afterwards.
class Companion : public practice::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        // The lambda reads the global said_now at each call, not when it is installed, so one
        // setting serves every run() of the test.
        toolkit::set_console([](const std::string& line) {
            if (said_now) said_now->err.push_back(line);
        });
    }
    void TearDown() override {
        // Cleared before the base teardown, so no later message can reach a Said pointer from this
        // test.
        toolkit::set_console(nullptr);
        tn::set_deletion_percent(std::to_string(tn::default_deletion_percent));  // a test's --delete-bound
        LoadTest::TearDown();
    }

    // The Said collects the program's complaints from the Recording and the operations' messages
    // from the toolkit console, both in its err, in the order they arrive.
    Said run(const Texts& arguments) {
        Said said;
        Recording console(said);
        said_now = &said;
        // said_now is set before this call and cleared after it, so only this command's messages
        // are recorded.
        said.code = tn::companion::run(arguments, console);
        said_now = nullptr;
        return said;
    }

    // Every row of every table of the practice's database, each table's rows
    // in order: what a dry run must leave as it found it.
    Rows whole_database() {
        // The list of tables comes from each engine's own catalog, ordered by name, so two
        // snapshots line up table by table.
        const std::string tables_query =
            db.kind() == practice::DbKind::sqlite
                ? "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"
                : "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename";
        Rows all;
        for (const auto& table : db.rows(tables_query)) {
            // Rows come back in no set order, so they are sorted before comparing; an unchanged
            // table then gives equal snapshots.
            Rows rows = db.rows("SELECT * FROM " + *table[0]);
            std::sort(rows.begin(), rows.end());
            // A one-cell row holding the table's name marks where each table starts, so rows that
            // move between tables still change the snapshot.
            all.push_back({table[0]});
            all.insert(all.end(), rows.begin(), rows.end());
        }
        return all;
    }
};

// The figures of a line of the plan's output, by their words.
std::string figure(const std::string& text, const std::string& words) {
    // `words` goes into the regex as it stands, so its characters are read as regex syntax. The
    // first number after it is returned: "da inserire 5" gives "5".
    std::smatch match;
    // The marker names the words, so a figure missing on both sides still fails when different
    // words are compared, as plan and load words are.
    if (!std::regex_search(text, match, std::regex(words + " ([0-9]+)"))) return "(none: " + words + ")";
    return match[1];
}

// Keys run from 1001 to 1000+rows, each stamped 2010, so a file line stamped 2013 counts as newer.
void seed_comuni(practice::PracticeDb& db, int rows) {
    for (int i = 1; i <= rows; ++i) {
        const std::string code = std::to_string(1000 + i);
        db.exec("INSERT INTO comu_diz VALUES ('" + code + "', 'Comune " + code + "', 'RM', '00100', 'N', " +
                "'2010-01-01 00:00:00')");
    }
}

std::string comune_line(int i, const std::string& name, const std::string& stamp = "2013-01-01 00:00:00.000000") {
    // Uses the same 1000+i key as seed_comuni, so line i names the seeded row i; the default 2013
    // stamp is newer than the seed's.
    const std::string code = std::to_string(1000 + i);
    return code + ",'" + name + "','RM','00100',N,'" + stamp + "'";
}

// The practice's exams (seed_practice_exams) and R9, which the file leaves out.
void seed_exams(practice::PracticeDb& db) {
    // The practice's exam rows come first, and R9 is then added directly to tab_acc.
    practice::seed_practice_exams(db);
    db.exec("INSERT INTO tab_acc (rowid, acc_cod, acc_descr, acc_prn, acc_tipo, acc_norma, acc_costo, acc_status, "
            "acc_orig, acc_costo_orig, acc_tipo_orig, acc_prn_orig, data_upd, acc_short) VALUES "
            "('R9', 'C9', 'Esame R9', 'S', 'LAB', NULL, 10, 'O', 'Esame R9', 10, 'LAB', 'S', "
            "'2010-01-01 00:00:00', NULL)");
}

void seed_vaccines(practice::PracticeDb& db) {
    // Three vaccine rows, V1 to V3; the vaccine case's file names V1, V2 and a new V4, leaving V3
    // out.
    db.exec("INSERT INTO tab_vac VALUES ('V1', 'G', 'Antitetanica (mia)', 'T', 3, 1, 0, NULL, '2010-01-01 00:00:00', "
            "'A', 'Antitetanica')");
    db.exec("INSERT INTO tab_vac VALUES ('V2', 'G', 'Mia', 'T', 3, 1, 0, NULL, '2010-01-01 00:00:00', 'O', 'Orig')");
    db.exec("INSERT INTO tab_vac VALUES ('V3', 'G', 'Vecchia', 'T', 3, 1, 0, NULL, '2010-01-01 00:00:00', 'O', 'V')");
}

// ---- plan -------------------------------------------------------------------------

// Each file is planned, the database compared with itself before, and then
// loaded for real: the plan's figures are the load's details line, and its
// predicted result the load's.
TEST_F(Companion, PlanSaysWhatTheFollowingLoadDoesAndChangesNothing) {
    // Of the 40 seeded rows, 1001 is kept, 1002 to 1030 are rewritten (29 rows), 1031 to 1040
    // vanish (10 rows), and 1041 to 1045 are inserted (5 rows).
    Texts comuni;
    comuni.push_back(comune_line(1, "Comune 1001", "2009-01-01 00:00:00.000000"));  // not newer: kept
    for (int i = 2; i <= 30; ++i) comuni.push_back(comune_line(i, "Rinominato " + std::to_string(i)));
    for (int i = 41; i <= 45; ++i) comuni.push_back(comune_line(i, "Nuovo"));  // new rows; 31..40 vanish
    // Only 1001 to 1005 remain in this file, so 35 of the 40 seeded rows would be deleted.
    Texts few_comuni(comuni.begin(), comuni.begin() + 5);  // 35 of 40 rows would vanish: past the bound
    std::string cut = practice::crlf_bytes(comuni);
    // The text ends with "\r\n" after a 2013 stamp, so dropping 12 bytes cuts the last line inside
    // its stamp.
    cut.resize(cut.size() - 12);  // the last line stops in its middle

    // Each case is planned and then loaded on the same freshly reset and seeded database, and the
    // two outcomes are compared.
    struct Case {
        const char* name;
        std::function<void(practice::PracticeDb&)> seed;
        std::string table;
        std::string bytes;
        bool published;        // with its companion digest
        std::string filter;
        std::string result;    // what plan predicts and load gives
        std::string kept;      // rewritten rows that keep the practice's values
    };
    const auto comuni40 = [](practice::PracticeDb& d) { seed_comuni(d, 40); };
    // G1 has two rows and G2 one; with the filter on lnk_gru = 'G1', the file's G2 line lies
    // outside it.
    const auto groups = [](practice::PracticeDb& d) {
        d.exec("INSERT INTO lnk_acc VALUES ('G1', 'A1', 1, 'uno', '2010-01-01 00:00:00')");
        d.exec("INSERT INTO lnk_acc VALUES ('G1', 'A2', 2, 'due', '2010-01-01 00:00:00')");
        d.exec("INSERT INTO lnk_acc VALUES ('G2', 'A1', 1, 'altro gruppo', '2010-01-01 00:00:00')");
    };
    // A table whose key the file names twice, in two spellings ('012' and
    // '12' for a number; 'F12 ' and 'F12' for a char(8), one key on
    // PostgreSQL, two on SQLite): 40 rows, the file names 36 of them.
    const auto two_spellings = [](const char* create, std::string (*spelt)(int, bool)) {
        // Recreates prova_chiave from the given CREATE and seeds keys 1 to 40 in their plain
        // spelling, all stamped 2010.
        return [create, spelt](practice::PracticeDb& d) {
            d.exec("DROP TABLE IF EXISTS prova_chiave");
            d.exec(create);
            for (int k = 1; k <= 40; ++k)
                d.exec("INSERT INTO prova_chiave VALUES (" + spelt(k, false) + ", 'v1', '2010-01-01 00:00:00')");
        };
    };
    const auto number = [](int k, bool padded) {
        char text[16];
        // With padded, 5 gives '000005'; without it, '5'.
        std::snprintf(text, sizeof text, padded ? "'%06d'" : "'%d'", k);
        return std::string(text);
    };
    // With blank, 12 gives 'F12 ' and without it 'F12', a second spelling of the same char(8)
    // value.
    const auto fixed = [](int k, bool blank) { return "'F" + std::to_string(k) + (blank ? " '" : "'"); };
    // Lines name keys 1 to 36 plainly, then 5, 17 and 30 again in the other spelling: 39 lines,
    // and keys 37 to 40 are left out.
    const auto spelt_twice = [](std::string (*spelt)(int, bool)) {
        Texts lines;
        for (int k = 1; k <= 36; ++k) lines.push_back(spelt(k, false) + ",'v2','2013-01-01 00:00:00.000000'");
        for (int k : {5, 17, 30}) lines.push_back(spelt(k, true) + ",'v3','2013-01-01 00:00:00.000000'");
        return practice::crlf_bytes(lines);
    };
    const char* intero = "CREATE TABLE prova_chiave (num_cod integer NOT NULL PRIMARY KEY, descr varchar(40), "
                         "data_upd timestamp)";
    const char* fisso = "CREATE TABLE prova_chiave (fis_cod char(8) NOT NULL PRIMARY KEY, descr varchar(40), "
                        "data_upd timestamp)";
    const Case cases[] = {
        {"a number spelt two ways", two_spellings(intero, number), "prova_chiave", spelt_twice(number), false, "",
         "success", "0"},
        {"a fixed-width text spelt two ways", two_spellings(fisso, fixed), "prova_chiave", spelt_twice(fixed), false,
         "", "success", "0"},
        {"inserts, rewrites and deletions", comuni40, "comu_diz", practice::crlf_bytes(comuni), false, "", "success",
         "0"},
        {"a published file past the bound", comuni40, "comu_diz", practice::crlf_bytes(few_comuni), true, "",
         "success", "0"},
        {"past the deletion bound", comuni40, "comu_diz", practice::crlf_bytes(few_comuni), false, "", "error", "0"},
        {"a cut file", comuni40, "comu_diz", cut, false, "", "error", "0"},
        {"the practice's exams", seed_exams, "acc_catalogo",
         practice::crlf_bytes({exam_line("R1", {{3, "'Visita dell''anca destra'"}}), exam_line("R2", {{7, "'N.9'"}}),
                               exam_line("R3", {}), exam_line("R4", {})}),
         false, "", "success", "3"},
        {"the practice's vaccines", seed_vaccines, "tab_vac",
         practice::crlf_bytes({"V1,G,'Antitetanica nuova','T',5,2,30,,'2013-01-01 00:00:00.000000','O','Nuova'",
                               "V2,G,'Antipolio','T',4,2,30,,'2013-01-01 00:00:00.000000','O','Antipolio'",
                               "V4,G,'Nuovo','T',4,2,30,,'2013-01-01 00:00:00.000000','O','Nuovo'"}),
         false, "", "success", "1"},
        {"a filter", groups, "lnk_acc",
         practice::crlf_bytes({"G1,A1,1,'uno rivisto','2011-01-01 00:00:00.000000'",
                               "G2,A9,9,'fuori dal filtro, ma nuovo','2011-01-01 00:00:00.000000'"}),
         false, "WHERE lnk_gru = 'G1'", "success", "0"},
    };
    // The same dati.txt serves every case, so each case rewrites it and the database is reset and
    // reseeded first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.reset();
        c.seed(db);
        // For an unpublished case, a digest left by an earlier published case is removed before
        // writing, so the file is not taken as published.
        const std::string path = c.published ? practice::write_published("dati.txt", c.bytes)
                                             : (std::remove((practice::working_path("dati.txt") + ".sha256").c_str()),
                                                practice::write_file("dati.txt", c.bytes));
        Texts filter;
        // The filter goes on both the plan call and the load call, so both work on the same rows.
        if (!c.filter.empty()) filter = {"--filter", c.filter};
        Texts plan_call = {"plan", c.table, path};
        plan_call.insert(plan_call.end(), filter.begin(), filter.end());

        const Rows before = whole_database();
        const Said plan = run(plan_call);
        // The plan must leave every row of every table as it found it.
        EXPECT_EQ(whole_database(), before) << "the dry run changed the database";
        const std::string printed = plan.all_out();
        // Exit code 0 goes with the predicted result "success" and 1 with any other result.
        EXPECT_EQ(plan.code, c.result == "success" ? 0 : 1) << printed;
        EXPECT_NE(printed.find("Esito previsto: " + c.result), std::string::npos) << printed;
        EXPECT_EQ(figure(printed, "mantenuti"), c.kept) << printed;

        // Cleared before the load so that back() below is this load's own details line and no
        // earlier one.
        toolkit::headless::details().clear();
        Texts load_call = {"load", c.table, path};
        load_call.insert(load_call.end(), filter.begin(), filter.end());
        const Said load = run(load_call);
        ASSERT_EQ(load.out, Texts{c.result});
        // The details list holds the messages too (the program runs as a
        // silent installer); the load's own line comes last.
        ASSERT_FALSE(toolkit::headless::details().empty());
        const std::string& details = toolkit::headless::details().back().text;
        // rfind at 0 checks that the line starts with "Tabella <table>: ".
        ASSERT_EQ(details.rfind("Tabella " + c.table + ": ", 0), 0u) << details;
        // The plan and the load word the same figure differently, so each pair below matches a
        // plan word to its load word.
        EXPECT_EQ(figure(printed, "da inserire"), figure(details, "inserite")) << printed << details;
        EXPECT_EQ(figure(printed, "da riscrivere"), figure(details, "aggiornate")) << printed << details;
        EXPECT_EQ(figure(printed, "da eliminare"), figure(details, "eliminate")) << printed << details;
        // The messages are the load's, word for word; the dry run prints no
        // details line.
        ASSERT_FALSE(load.err.empty());
        // Drops the load's last err line, its details line; the rest must equal the plan's
        // messages one for one.
        EXPECT_EQ(plan.err, Texts(load.err.begin(), load.err.end() - 1));
    }
}

TEST_F(Companion, PlanOfABoundStoppedLoadSaysHowManyRowsWouldVanish) {
    // The file keeps only 1001 and 1002, so 38 of the 40 rows would vanish, more than the 20 that
    // the output expects as the bound.
    seed_comuni(db, 40);
    const Said plan = run({"plan", "comu_diz", practice::write_file("dati.txt", practice::crlf_bytes({
                                                                                  comune_line(1, "Uno"),
                                                                                  comune_line(2, "Due"),
                                                                              }))});
    EXPECT_NE(plan.all_out().find("Limite di eliminazione: 20 righe: superato, sparirebbero 38 righe"),
              std::string::npos)
        << plan.all_out();
    EXPECT_EQ(figure(plan.all_out(), "presenti"), "40");
    // A bound raised for the plan as for the load: 38 of 40 rows may go.
    const Said raised = run({"plan", "comu_diz", practice::working_path("dati.txt"), "--delete-bound", "100"});
    EXPECT_EQ(raised.code, 0) << raised.all_out();
    EXPECT_EQ(figure(raised.all_out(), "da eliminare"), "38");
}

// The words after "Chiavi WORDS: " on the plan's output, one key each.
Texts listed_keys(const Said& said, const std::string& words) {
    const std::string head = "Chiavi " + words + ": ";
    for (const auto& line : said.out) {
        if (line.rfind(head, 0) != 0) continue;
        // "nessuna" is printed for an empty list and gives no keys.
        if (line == head + "nessuna") return {};
        Texts keys;
        // The scan splits on ", ": "2300, 2301" gives "2300", then find fails, comma becomes size,
        // "2301" is taken, and at becomes size+2, which ends the loop.
        for (std::size_t at = head.size(), comma; at <= line.size(); at = comma + 2) {
            comma = std::min(line.find(", ", at), line.size());
            keys.push_back(line.substr(at, comma - at));
        }
        return keys;
    }
    return {"(no line: " + words + ")"};
}

// --rows N lists the first N keys of each kind, those to delete in key order
// and past the first page of a thousand rows; with N past the counts it lists
// exactly the rows that the following load deletes.
TEST_F(Companion, PlanListsUpToNKeysOfEachKind) {
    // Seeds keys 1001 to 2200.
    seed_comuni(db, 1200);  // 1001..2200
    Texts comuni;
    comuni.push_back(comune_line(1, "Comune 1001", "2009-01-01 00:00:00.000000"));  // not newer
    for (int i = 2; i <= 1200; ++i) {
        // Jumping from 1101 to 1151 skips keys 2101 to 2150, so 50 rows vanish, and keys 1002 to
        // 2100 and 2151 to 2200 are rewritten.
        if (i == 1101) i = 1151;  // 2101..2150 vanish, within the bound (60)
        comuni.push_back(comune_line(i, "Rinominato"));
    }
    comuni.push_back(comune_line(1300, "Nuovo"));
    comuni.push_back(comune_line(1301, "Nuovo"));
    const std::string path = practice::write_file("dati.txt", practice::crlf_bytes(comuni));

    const Said three = run({"plan", "comu_diz", path, "--rows", "3"});
    ASSERT_EQ(three.code, 0) << three.all_out();
    // Only two keys are to be inserted, so fewer than the three asked for are listed.
    EXPECT_EQ(listed_keys(three, "da inserire"), (Texts{"2300", "2301"}));
    // Key 1001 is older in the file and not rewritten, so the first three rewrites in key order
    // start at 1002.
    EXPECT_EQ(listed_keys(three, "da riscrivere"), (Texts{"1002", "1003", "1004"}));
    EXPECT_EQ(listed_keys(three, "con valori dello studio mantenuti"), Texts{});
    EXPECT_EQ(listed_keys(three, "da eliminare"), (Texts{"2101", "2102", "2103"}));
    // Without --rows the plan prints no "Chiavi " line at all.
    EXPECT_EQ(run({"plan", "comu_diz", path}).all_out().find("Chiavi "), std::string::npos);

    // 500 is more than the 50 deletions, so the list holds every key that the load below must
    // remove.
    const Said all = run({"plan", "comu_diz", path, "--rows", "500"});
    const Texts deleted = listed_keys(all, "da eliminare");
    EXPECT_EQ(deleted.size(), 50u);
    ASSERT_EQ(run({"load", "comu_diz", path}).out, Texts{"success"});
    for (const std::string& key : deleted)
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM comu_diz WHERE comu_cod = '" + key + "'"), "0") << key;
    // 1200 seeded, less 50 deleted, plus 2 inserted, gives 1152.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM comu_diz"), "1152");
}

// Microseconds of a "N,MMM s" that follows `words` on the plan's output.
long long microseconds_after(const std::string& text, const std::string& words) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(words + " ([0-9]+),([0-9]{3}) s"))) return -1;
    return (std::stoll(match[1]) * 1000 + std::stoll(match[2])) * 1000;
}

// The load's time, estimated from what the dry run measured: printed, at
// least the dry run's own (the load does all that it did, and writes), and
// longer for a file ten times as long.
TEST_F(Companion, PlanEstimatesTheLoadsTime) {
    seed_comuni(db, 40);
    long long estimates[2] = {};
    for (const int lines : {100, 1000}) {
        SCOPED_TRACE(lines);
        Texts comuni;
        for (int i = 1; i <= lines; ++i) comuni.push_back(comune_line(i, "Nuovo " + std::to_string(i)));
        const Said plan = run({"plan", "comu_diz", practice::write_file("dati.txt", practice::crlf_bytes(comuni))});
        const std::string printed = plan.all_out();
        const long long estimate = microseconds_after(printed, "Tempo del caricamento, stimato: circa");
        const long long dry_run = microseconds_after(printed, "questa prova");
        ASSERT_GE(dry_run, 0) << printed;
        EXPECT_GT(estimate, 0) << printed;
        EXPECT_GE(estimate, dry_run) << printed;
        // The index is 0 for the 100-line file and 1 for the 1000-line file.
        estimates[lines == 1000] = estimate;
    }
    EXPECT_GT(estimates[1], estimates[0]);
}

// The practice's own values are listed by their keys, a two-column key as
// "first / second".
TEST_F(Companion, PlanListsThePracticesRowsAndTwoColumnKeys) {
    // The file names R1, R2 and R4, so R3 and the added R9 are to be deleted.
    seed_exams(db);
    const Said exams = run({"plan", "acc_catalogo",
                            practice::write_file("dati.txt", practice::crlf_bytes({exam_line("R1", {}),
                                                                                   exam_line("R2", {}),
                                                                                   exam_line("R4", {})})),
                            "--rows", "5"});
    EXPECT_EQ(listed_keys(exams, "con valori dello studio mantenuti"), (Texts{"R1", "R2"})) << exams.all_out();
    EXPECT_EQ(listed_keys(exams, "da inserire"), Texts{"R4"});
    EXPECT_EQ(listed_keys(exams, "da eliminare"), (Texts{"R3", "R9"}));

    // The file below names only G1/A1, so one of the two rows vanishes; --delete-bound 100 lets
    // that half go.
    db.exec("INSERT INTO lnk_acc VALUES ('G1', 'A1', 1, 'uno', '2010-01-01 00:00:00')");
    db.exec("INSERT INTO lnk_acc VALUES ('G1', 'A2', 2, 'due', '2010-01-01 00:00:00')");
    const Said links = run({"plan", "lnk_acc",
                            practice::write_file("dati.txt", practice::crlf_bytes({
                                                                 "G1,A1,1,'uno rivisto','2011-01-01 00:00:00.000000'",
                                                             })),
                            "--rows", "5", "--delete-bound", "100"});
    EXPECT_EQ(listed_keys(links, "da riscrivere"), Texts{"G1 / A1"}) << links.all_out();
    EXPECT_EQ(listed_keys(links, "da eliminare"), Texts{"G1 / A2"});
}

// ---- load and state ----------------------------------------------------------------

TEST_F(Companion, LoadLeavesWhatTheExportLeaves) {
    // The same file is loaded once through practice::load_table and once through the companion,
    // each from the same seeded state.
    const std::string path = practice::write_file(
        "dati.txt", practice::crlf_bytes({exam_line("R1", {{3, "'Visita dell''anca destra'"}}),
                                          exam_line("R2", {{7, "'N.9'"}}), exam_line("R4", {})}));
    seed_exams(db);
    EXPECT_EQ(practice::load_table("acc_catalogo", path), "success");
    const practice::LoadOutcome by_export = practice::load_outcome(db, "tab_acc", "rowid");

    // Resetting and reseeding gives the second load the same start as the first.
    db.reset();
    seed_exams(db);
    const Said load = run({"load", "acc_catalogo", path});
    EXPECT_EQ(load.code, 0);
    EXPECT_EQ(load.out, Texts{"success"});
    EXPECT_EQ(practice::load_outcome(db, "tab_acc", "rowid"), by_export);
}

TEST_F(Companion, StateSaysWhereEachTableStands) {
    seed_comuni(db, 3);
    // A registry row for upd_comu_diz with chiave1 and data_upd set; the output checked below
    // names both dates.
    db.exec("INSERT INTO tables(tableid,tabella,chiave1,descrizione,data_upd) VALUES "
            "('RUPDF16','upd_comu_diz','2009-05-05 00:00:00.000000','Update comu_diz','2013-03-03 10:00:00')");
    const Rows before = whole_database();
    const Said all = run({"state"});
    EXPECT_EQ(all.code, 0) << testing::PrintToString(all.err);
    ASSERT_FALSE(all.out.empty());
    // rfind at 0 checks only the start of the first line; the rest of that line is free.
    EXPECT_EQ(all.out[0].rfind("comu_diz (comu_diz): stato 2009-05-05 00:00:00.000000, caricamento in corso dal 2013-03-03", 0), 0u)
        << all.all_out();
    const Said one = run({"state", "tab_vac"});
    EXPECT_EQ(one.code, 0);
    // tab_vac has no registry row, and its expected line says so.
    EXPECT_EQ(one.out.at(0), "tab_vac (tab_vac): stato 1980-01-01 00:00:00.000000, mai aggiornata (nessuna riga di "
                             "registro)");
    EXPECT_EQ(whole_database(), before);
    // A table name the program does not know gives exit code 1.
    EXPECT_EQ(run({"state", "non_una_tabella"}).code, 1);
}

// ---- sql ---------------------------------------------------------------------------

TEST_F(Companion, SqlRunsAScriptAsTheExportsDoAndPrintsEachRefusal) {
    // The statements are joined by "GO" with no whitespace around it; the second names a table
    // that does not exist.
    const std::string script = "INSERT INTO comu_diz (comu_cod, comu_descr) VALUES ('901', 'a')GO"
                               "INSERT INTO tabella_che_non_esiste VALUES (1)GO"
                               "UPDATE comu_diz SET comu_descr = 'b' WHERE comu_cod = '901'";
    const Said by_file = run({"sql", practice::write_file("script.sql", script), "--separator", "GO"});
    // The refused statement does not change the exit code, and the statement after it still runs,
    // as the value "b" shows.
    EXPECT_EQ(by_file.code, 0);
    EXPECT_EQ(by_file.out, Texts{"0"});
    EXPECT_EQ(db.value("SELECT comu_descr FROM comu_diz WHERE comu_cod = '901'"), "b");
    // The refusal must be printed exactly once, numbered as the second statement.
    const auto refused = std::count_if(by_file.err.begin(), by_file.err.end(), [](const std::string& line) {
        return line.rfind("Istruzione 2 rifiutata dal database: INSERT INTO tabella_che_non_esiste", 0) == 0;
    });
    EXPECT_EQ(refused, 1) << testing::PrintToString(by_file.err);

    const Said by_text = run({"sql", "--text", "DELETE FROM comu_diz WHERE comu_cod = '901'"});
    EXPECT_EQ(by_text.code, 0);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM comu_diz"), "0");
    // A script file that does not exist prints -1; its exit code is not checked.
    EXPECT_EQ(run({"sql", practice::working_path("manca.sql")}).out, Texts{"-1"});

    // --log: the support log gets what the console got.
    const std::string log = practice::working_path("supporto.log");
    std::remove(log.c_str());
    // --log comes before the command name.
    EXPECT_EQ(run({"--log", log, "sql", "--text", "SELECT 1 FROM nessuna_tabella"}).code, 0);
    std::ifstream written(log);
    const std::string logged((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Istruzione 1 rifiutata dal database: SELECT 1 FROM nessuna_tabella"), std::string::npos)
        << logged;
    // No script, or both a file and --text, counts as a wrong call.
    EXPECT_EQ(run({"sql"}).code, 2);
    EXPECT_EQ(run({"sql", "a.sql", "--text", "SELECT 1"}).code, 2);
}

// ---- verify ------------------------------------------------------------------------

TEST_F(Companion, VerifyChecksTheFileWithoutADatabase) {
    struct Case {
        const char* name;
        std::string bytes;
        bool published;
        int code;
        std::string says;
    };
    // Two whole lines, each ending in "\r\n".
    const std::string whole = practice::crlf_bytes({comune_line(1, "Uno"), comune_line(2, "Due")});
    const Case cases[] = {
        {"whole", whole, false, 0, "Troncato: no"},
        {"published", whole, true, 0, "Impronta SHA-256: verificata"},
        {"cut", whole.substr(0, whole.size() - 10), false, 1, "Troncato: si'"},
        {"a damaged line", whole + "1003,'aperta\r\n", false, 1, "Righe danneggiate: 1"},
        {"UTF-8", "\xEF\xBB\xBF" + whole, false, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Done for every case, so a digest written for the published case does not make a later
        // file look published.
        std::remove((practice::working_path("v.txt") + ".sha256").c_str());
        const std::string path =
            c.published ? practice::write_published("v.txt", c.bytes) : practice::write_file("v.txt", c.bytes);
        const Said said = run({"verify", path});
        EXPECT_EQ(said.code, c.code);
        EXPECT_NE(said.all_out().find(c.says), std::string::npos) << said.all_out();
        // A failing check must also print at least one complaint on err.
        if (c.code != 0) {
            EXPECT_FALSE(said.err.empty());
        }
    }
}

// ---- usage -------------------------------------------------------------------------

TEST_F(Companion, WrongCallsExitWithTwoAndHelpWithZero) {
    // Among these are missing or extra arguments, an unknown option, an option without its value,
    // a bound of 101 or -1, and a count that is negative or not a number.
    const std::vector<Texts> wrong = {
        {}, {"nessuno"}, {"plan", "comu_diz"}, {"plan", "a", "b", "c"}, {"load", "a", "b", "--nuova"},
        {"load", "a", "b", "--filter"}, {"load", "a", "b", "--delete-bound", "101"},
        {"plan", "a", "b", "--delete-bound", "-1"}, {"plan", "a", "b", "--rows", "-1"},
        {"plan", "a", "b", "--rows", "tre"}, {"verify"},
    };
    for (const Texts& call : wrong) {
        const Said said = run(call);
        EXPECT_EQ(said.code, 2) << testing::PrintToString(call);
        EXPECT_FALSE(said.err.empty());
    }
    for (const Texts& call : std::vector<Texts>{{"--help"}, {"plan", "--help"}, {"--version"}}) {
        const Said said = run(call);
        EXPECT_EQ(said.code, 0);
        EXPECT_FALSE(said.out.empty());
    }
    // The literal and the macro are joined at compile time into the one expected line.
    EXPECT_EQ(run({"--version"}).out, Texts{"tn_sql_exec " TN_RELEASE_VERSION});
}

// ---- Ctrl-C ------------------------------------------------------------------------

// The program itself, with SIGINT sent once its load has committed rows:
// it ends with 3, the registry row under way, and the rerun completes it.
TEST_F(Companion, CtrlCAbandonsAndTheRerunConverges) {
    Texts lines;
    // A file of 40000 lines, keys 1001 to 41000.
    for (int i = 1; i <= 40000; ++i) lines.push_back(comune_line(i, "Comune"));
    const std::string path = practice::write_file("grande.txt", practice::crlf_bytes(lines));
    // Runs the built program in a child process, not through run(), so that SIGINT reaches a real
    // process.
    const auto run_program = [&](bool interrupt) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(TN_COMPANION, TN_COMPANION, "load", "comu_diz", path.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails; exit code 127 then matches none of the codes expected
            // below.
            _exit(127);
        }
        if (interrupt) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Polls every 5 ms for up to 60 seconds until a committed row shows, then sends SIGINT
            // either way.
            while (db.value("SELECT COUNT(*) FROM comu_diz") == "0" && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(pid, SIGINT);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, not an exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run_program(true), 3);
    // A non-empty chiave1 in the registry row marks the load as still under way.
    EXPECT_NE(db.value("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'").value_or(""), "");
    // The count must show that the load stopped before its last row.
    EXPECT_NE(db.value("SELECT COUNT(*) FROM comu_diz"), "40000");
    EXPECT_EQ(run_program(false), 0);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM comu_diz"), "40000");
    // After the rerun, chiave1 must be empty again.
    EXPECT_EQ(db.value("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'"), "");
    // The rerun must also leave no temp_cartella row with indice_cartella '0'.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM temp_cartella WHERE indice_cartella = '0'"), "0");
}

}  // namespace
