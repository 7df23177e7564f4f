// Synonym loads on a real exam catalogue: what the clean-up removes, the rows
// that a load writes, and what the next load does with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"
#include "update/load_frame.h"

namespace {

using practice::call_export;
using practice::crlf_bytes;
using practice::dialogs_shown;
using practice::DbKind;
using practice::Row;
using practice::Rows;
using toolkit::headless::DialogKind;
using Texts = practice::Lines;

// Eight columns, in this order: the loader reads them from syscolumns, so a
// complete new row in a data file has 4 + 8 fields.
const char* const catalogue_columns = "rowid, acc_cod, acc_descr, acc_status, acc_short, acc_orig, acc_prn, acc_costo";

class SynonymLoad : public practice::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        // The catalogue of this test, whatever the sample schema holds.
        db.exec(db.kind() == DbKind::postgresql ? "DROP TABLE IF EXISTS tab_acc CASCADE"
                                                : "DROP TABLE IF EXISTS tab_acc");
        db.exec("CREATE TABLE tab_acc (rowid varchar(40) NOT NULL PRIMARY KEY, acc_cod varchar(10), "
                "acc_descr varchar(120), acc_status char(1), acc_short varchar(10), acc_orig varchar(120), "
                "acc_prn char(1), acc_costo integer)");
        db.exec("INSERT INTO tab_acc VALUES ('R001', 'EMO', 'Emocromo', 'A', 'EMO', 'Emocromo orig', 'S', 12)");
        db.exec("INSERT INTO tab_acc VALUES ('R002', 'GLI', 'Glicemia', 'A', 'GLI', NULL, 'S', 5)");
    }

    // A data file of CR LF lines, followed by empty lines, which a load passes
    // over.
    static std::string data_file(const Texts& lines) {
        return synonym_file(practice::crlf_bytes(lines) + std::string(130, '\n'));
    }
    static std::string synonym_file(const std::string& bytes) { return practice::write_file("sinonimi.txt", bytes); }

    std::string load(const std::string& set_code, const Texts& lines) { return load_file(set_code, data_file(lines)); }
    std::string load_file(const std::string& set_code, const std::string& path) {
        return practice::sole_result(call_export(exec_load_sinonimi, {set_code, path, "1"}));
    }

    Rows catalogue() { return db.rows(std::string("SELECT ") + catalogue_columns + " FROM tab_acc ORDER BY rowid"); }
};

Row row(std::initializer_list<const char*> values) {
    Row r;
    for (const char* v : values) r.push_back(v ? practice::Value(v) : std::nullopt);
    return r;
}

TEST_F(SynonymLoad, CopiesTheCatalogueRowUnderItsSetAndKey) {
    EXPECT_EQ(load("A", {"7,'R001','Emocromo completo',x", "8,'R002','Glicemia',x"}), "success");
    EXPECT_EQ(catalogue(), (Rows{
                               row({"R001", "EMO", "Emocromo", "A", "EMO", "Emocromo orig", "S", "12"}),
                               row({"R002", "GLI", "Glicemia", "A", "GLI", nullptr, "S", "5"}),
                               // acc_orig and every other column come from the source row.
                               row({"TNA7_R001", "EMO", "Emocromo completo", "O", "(*)", "Emocromo orig", "S", "12"}),
                           }));
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
}

TEST_F(SynonymLoad, CleanUpTakesThisSetAndEarlierCompleteRowsOnly) {
    db.exec("INSERT INTO tab_acc (rowid, acc_descr, acc_orig, acc_prn) VALUES "
            "('TNA7_R001', 'old A', 'x', 'S'), ('TNB7_R001', 'set B', 'x', 'S'), "
            "('N001', '   earlier', '   earlier', 'S'), "  // an earlier complete row
            "('N002', '   kept', '   kept', 'N'), "         // acc_prn N: the practice's own
            "('N0003', '   long id', '   long id', 'S'), "  // not 4 characters
            "('N004', 'no blanks', 'no blanks', 'S')");
    // The one line repeats a description, and writes nothing.
    const Texts nothing_new = {"8,'R002','Glicemia',x"};
    EXPECT_EQ(load("A", nothing_new), "success");
    Texts ids;
    for (const auto& r : db.rows("SELECT rowid FROM tab_acc ORDER BY rowid")) ids.push_back(*r[0]);
    EXPECT_EQ(ids, (Texts{"N0003", "N002", "N004", "R001", "R002", "TNB7_R001"}));

    // No set code: every copied row of every set goes.
    EXPECT_EQ(load("", nothing_new), "success");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM tab_acc WHERE rowid LIKE 'TN%'"), "0");
}

TEST_F(SynonymLoad, CompleteRowsAreReplacedByTheNextLoad) {
    const Texts lines = {
        "9,'N001','Visita oculistica',x,'N001','OCU','ignored','Z','Z','ignored','S',40",
    };
    for (int pass = 1; pass <= 2; ++pass) {
        EXPECT_EQ(load("A", lines), "success") << pass;
        EXPECT_EQ(db.rows("SELECT " + std::string(catalogue_columns) + " FROM tab_acc WHERE rowid LIKE 'N%'"),
                  (Rows{row({"N001", "OCU", "   Visita oculistica", "O", "(*)", "   Visita oculistica", "S", "40"})}))
            << pass;
        // The second load removed the row before writing it again: no
        // duplicate key.
        EXPECT_TRUE(toolkit::headless::dialogs().empty()) << pass;
    }
}

// A line short of values cannot be a synonym, and a last line without its
// line end means a file cut short: the load reads the whole file before its
// clean-up, so such a file removes and writes nothing and answers "error".
TEST_F(SynonymLoad, ADamagedFileChangesNothing) {
    db.exec("INSERT INTO tab_acc (rowid, acc_descr, acc_orig, acc_prn) VALUES "
            "('TNA7_R001', 'sinonimo di prima', 'x', 'S'), ('N001', '   completa', '   completa', 'S')");
    const Rows before = catalogue();
    const std::string whole = crlf_bytes({"7,'R001','Emocromo completo',x", "8,'R002','Glicemia a digiuno',x",
                                          "9,'N001','Visita oculistica',x,'N001','OCU','ignored','Z','Z','ignored','S',40"});
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"short lines", crlf_bytes({"7,'R001','tre campi'", "", "8,'R002'", "9,'R001','Un sinonimo nuovo',x"}),
         "contiene 2 righe non utilizzabili, non caricate; la prima, riga 1 (numero di valori errato)"},
        {"cut inside its last line", whole.substr(0, whole.size() - 12), "termina nel mezzo della riga 3"},
        {"cut inside a quoted text", whole.substr(0, whole.find("Glicemia")), "termina nel mezzo della riga 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit::headless::reset();
        EXPECT_EQ(load_file("A", synonym_file(c.bytes)), "error");
        EXPECT_NE(dialogs_shown().find(c.message), std::string::npos) << dialogs_shown();
        EXPECT_EQ(catalogue(), before);
    }
    // The whole file replaces them.
    EXPECT_EQ(load_file("A", synonym_file(whole)), "success");
    EXPECT_EQ(db.value("SELECT acc_descr FROM tab_acc WHERE rowid = 'TNA7_R001'"), "Emocromo completo");
    EXPECT_EQ(db.value("SELECT acc_descr FROM tab_acc WHERE rowid = 'N001'"), "   Visita oculistica");
}

// The synonym load ends as the table load does where a file or the table is
// missing, a file holds no line, or the person abandons it early; in each
// case nothing is removed.
TEST_F(SynonymLoad, FailuresBeforeTheCleanUpRemoveNothing) {
    db.exec("INSERT INTO tab_acc (rowid, acc_descr, acc_orig, acc_prn) VALUES ('TNA7_R001', 'di prima', 'x', 'S')");
    const Rows before = catalogue();
    const std::string missing = practice::working_path("manca.txt");
    EXPECT_EQ(load_file("A", missing), "error");
    EXPECT_EQ(dialogs_shown().rfind("Impossibile aprire il file " + missing, 0), 0u) << dialogs_shown();

    for (const std::string& bytes : {std::string(), std::string("\r\n\r\n\n")}) {
        toolkit::headless::reset();
        EXPECT_EQ(load_file("A", synonym_file(bytes)), "error");
        EXPECT_NE(
            dialogs_shown().find("non contiene nessuna riga da caricare: la tabella tab_acc non e' stata aggiornata"),
            std::string::npos)
            << dialogs_shown();
        EXPECT_EQ(catalogue(), before);
    }

    // Abandoned while the load prepares: the press comes with its first status line.
    toolkit::headless::reset();
    toolkit::headless::progress_hook() = [](const std::string& text, std::uint32_t) {
        if (text.rfind("Inizializzazione", 0) == 0) toolkit::panel::abort_requested = true;
    };
    EXPECT_EQ(load("A", {"7,'R001','Emocromo completo',x"}), "abort");
    EXPECT_EQ(catalogue(), before);

    toolkit::headless::reset();
    toolkit::headless::progress_hook() = nullptr;
    db.exec(db.kind() == DbKind::postgresql ? "DROP TABLE tab_acc CASCADE" : "DROP TABLE tab_acc");
    EXPECT_EQ(load("A", {"7,'R001','Emocromo completo',x"}), "error");
    EXPECT_NE(dialogs_shown().find("La tabella tab_acc non esiste nel database"), std::string::npos) << dialogs_shown();
}

TEST_F(SynonymLoad, EightBitDescriptionsArriveByteExact) {
    EXPECT_EQ(load("A", {"7,'R001','Ecografia dell''addome \xE8 completa',x"}), "success");
    EXPECT_EQ(db.value("SELECT " + db.hex_of("acc_descr") + " FROM tab_acc WHERE rowid = 'TNA7_R001'"),
              "45636F6772616669612064656C6C276164646F6D6520E820636F6D706C657461");
}

TEST_F(SynonymLoad, OnlyTheFirstRefusedInsertIsShown) {
    // The second and third lines give the key of the first once more: the
    // database refuses them, and the load says so at its end.
    EXPECT_EQ(load("B", {"1,'R001','uno',x", "1,'R001','uno',x", "1,'R001','uno',x"}), "error");
    ASSERT_EQ(toolkit::headless::dialogs().size(), 2u);
    EXPECT_EQ(toolkit::headless::dialogs()[1].text, tn::refused_statements_text("tab_acc"));
    const auto& box = toolkit::headless::dialogs()[0];
    EXPECT_EQ(box.kind, DialogKind::message_box);
    EXPECT_EQ(box.caption, "Errore SQL");
    const std::string statement_tail = "FROM tab_acc WHERE rowid = 'R001'";
    EXPECT_NE(box.text.find("\r\n\r\nINSERT INTO tab_acc( rowid,acc_cod,"), std::string::npos) << box.text;
    EXPECT_EQ(box.text.substr(box.text.size() - statement_tail.size()), statement_tail);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM tab_acc WHERE rowid = 'TNB1_R001'"), "1");
}

}  // namespace
