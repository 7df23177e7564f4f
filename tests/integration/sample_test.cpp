// The larger sample that keeps the progress panel on screen
// (scripts/make-sample.sh): every generated exam is a line the loader takes,
// byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "practice_db.h"
#include "toolkit/headless/headless.h"

namespace {

using SampleData = practice::PracticeTest;

// The script gets 300, and the checks below expect 300 rows whose rowid starts with S, the last
// being S000300.
TEST_F(SampleData, TheGeneratedCatalogueLoadsWhole) {
    toolkit::headless::reset();
    const auto folder = std::filesystem::current_path() / "sample";
    // Both paths are put in single quotes so the shell keeps each as one argument; the script's
    // output is dropped and only its exit status is checked.
    const std::string command =
        std::string("'") + TN_SOURCE_DIR + "/scripts/make-sample.sh' 300 '" + folder.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto pushed =
        practice::call_export(exec_load_table, {"acc_catalogo", (folder / "acc_catalogo.txt").string(), "0"});
    EXPECT_EQ(pushed, (std::vector<std::string>{"success"}));
    // The text after << is built only when the check fails, so dialogs()[0] is read only when a
    // dialog was shown.
    EXPECT_TRUE(toolkit::headless::dialogs().empty()) << toolkit::headless::dialogs()[0].text;
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM tab_acc WHERE rowid LIKE 'S%'"), "300");
    EXPECT_EQ(db.value("SELECT " + db.hex_of("acc_descr") + " FROM tab_acc WHERE rowid = 'S000300'"),
              "446F73616767696F206E2E203030303330302C2061747469766974E0206469206C61626F7261746F72696F");
    EXPECT_EQ(db.value("SELECT DATEFORMAT(max(data_upd), 'YYYY-MM-DD HH24:MI:SS.MS000') FROM tab_acc"),
              "2014-01-01 00:00:00.000000");
}

}  // namespace
