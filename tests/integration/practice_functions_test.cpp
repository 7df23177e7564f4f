// The stand-in data connection refuses a database on which the practice's
// functions (dbmstype, DATEFORMAT, now...) are missing, and says why: a load
// on such a database would quietly read every table as one without updates.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "db/binding.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"

namespace {

using practice::DbKind;
using practice::PracticeTest;
using practice::ScopedEnv;
using toolkit::headless::DialogKind;

class PracticeFunctions : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        toolkit::headless::reset();
        ASSERT_TRUE(library);
        ASSERT_TRUE(tn::resolve_vorovuro(library, tn::need_exec | tn::need_into | tn::need_last_error, api));
    }

    // Creates a connection as a work function does; gives its handle (0 when
    // refused) and what the library wrote on the error stream.
    std::pair<bool, std::string> connect() {
        testing::internal::CaptureStderr();
        bool connected;
        {
            tn::Connection connection(api);
            connected = static_cast<bool>(connection);
            if (connected) {
                EXPECT_FALSE(connection.into("SELECT dbmstype()").empty());
            }
        }
        return {connected, testing::internal::GetCapturedStderr()};
    }

    tn::Library library{"vorovuro.dll"};
    tn::VorovuroApi api;
};

TEST_F(PracticeFunctions, TheEmbeddedDatabaseNeedsItsExtension) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "the extension belongs to the embedded database";
    const std::string not_an_extension = (std::filesystem::current_path() / "practice_sqlite.txt").string();
    std::ofstream(not_an_extension) << "not a library\n";
    struct Case {
        const char* what;
        std::optional<std::string> named;  // TN_PRACTICE_EXTENSION
        bool connects;
        std::vector<std::string> said;  // pieces of the refusal
    };
    const Case cases[] = {
        // practice_sqlite.so lies beside the stand-in library in the build.
        {"found beside the library", std::nullopt, true, {}},
        {"named, missing", "/nonexistent/practice_sqlite.so", false,
         {"TN_PRACTICE_EXTENSION", "/nonexistent/practice_sqlite.so", "did not load"}},
        {"named, not an extension", not_an_extension, false, {"TN_PRACTICE_EXTENSION", not_an_extension}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv extension("TN_PRACTICE_EXTENSION", c.named);
        const auto [connected, said] = connect();
        EXPECT_EQ(connected, c.connects);
        if (c.connects) {
            EXPECT_EQ(said, "");
        }
        for (const auto& piece : c.said) EXPECT_NE(said.find(piece), std::string::npos) << said;
    }
}

TEST_F(PracticeFunctions, NoExtensionFoundNamesThePlacesLookedAt) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "the extension belongs to the embedded database";
    // A copy of the stand-in in a folder of its own, with nothing beside it.
    const char* standin_dir = std::getenv("TN_STANDIN_DIR");
    ASSERT_TRUE(standin_dir);
    const auto alone = std::filesystem::current_path() / "alone";
    std::filesystem::create_directories(alone);
    std::filesystem::copy_file(std::filesystem::path(standin_dir) / "libvorovuro.so", alone / "libvorovuro.so",
                               std::filesystem::copy_options::overwrite_existing);
    void* copy = dlopen((alone / "libvorovuro.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(copy) << dlerror();
    const auto create =
        reinterpret_cast<API_create_default_data_connection_fn>(dlsym(copy, "API_create_default_data_connection"));
    const auto destroy = reinterpret_cast<API_DCN_destroy_fn>(dlsym(copy, "API_DCN_destroy"));
    ASSERT_TRUE(create && destroy);
    ScopedEnv extension("TN_PRACTICE_EXTENSION", std::nullopt);
    testing::internal::CaptureStderr();
    const DataConnection handle = create();
    const std::string said = testing::internal::GetCapturedStderr();
    if (handle) destroy(handle);
    dlclose(copy);
    EXPECT_EQ(handle, 0);
    for (const std::string& piece : std::vector<std::string>{"TN_PRACTICE_EXTENSION", (alone / "practice_sqlite.so").string(),
                                    (alone / ".." / "linux" / "practice_sqlite.so").string()})
        EXPECT_NE(said.find(piece), std::string::npos) << piece << " in: " << said;
}

TEST_F(PracticeFunctions, ADatabaseWithoutThePracticeObjectsIsRefused) {
    // The server's own maintenance database holds none of them.
    std::string text = practice::connection_string();
    if (db.kind() == DbKind::sqlite) {
        const auto empty = std::filesystem::current_path() / "empty.db";
        std::ofstream(empty.string()).close();  // an empty file is an empty SQLite database
        text = "Driver=SQLite3;Database=" + empty.string() + ";";
    } else {
        const auto at = text.find("Database=tarvenix");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 17, "Database=postgres");
    }
    ScopedEnv connection("TN_DATA_CONNECTION", text);
    const auto [connected, said] = connect();
    EXPECT_FALSE(connected);
    EXPECT_NE(said.find("TN_DATA_CONNECTION"), std::string::npos) << said;
}

// What the installer sees: the connection failure, and no state at all
// rather than 1980-01-01.
TEST_F(PracticeFunctions, TheExportsReportTheRefusedConnection) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "the extension belongs to the embedded database";
    ScopedEnv extension("TN_PRACTICE_EXTENSION", std::string("/nonexistent/practice_sqlite.so"));
    testing::internal::CaptureStderr();
    const auto pushed = practice::call_export(exec_get_data_upd, {"comu_diz", ""});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pushed, (std::vector<std::string>{"", ""}));
    ASSERT_EQ(toolkit::headless::dialogs().size(), 1u);
    EXPECT_EQ(toolkit::headless::dialogs()[0].kind, DialogKind::error);
    EXPECT_EQ(toolkit::headless::dialogs()[0].text, "Creazione default Data connection non riuscita");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM tables"), "0");
}

// The embedded database as a practice may find it after a disk or a copy went
// wrong: missing, garbage, cut short, or a database of someone else.  The
// stand-in refuses each, naming the file, and never leaves a new file where
// the database was missing; the state read gives no state at all.
TEST_F(PracticeFunctions, AnEmbeddedDatabaseThatIsNotThePracticesIsRefused) {
    if (db.kind() != DbKind::sqlite) GTEST_SKIP() << "the embedded database";
    const auto file = std::filesystem::current_path() / "tarvenix.db";
    std::string whole;
    {
        std::ifstream in(file, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(whole.size(), 8192u);
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nullopt: no file
        std::string said;                  // a piece of the refusal
    };
    const Case cases[] = {
        {"missing", std::nullopt, "the practice database " + file.string() + " does not exist"},
        {"garbage", std::string(20000, 'x'), ""},
        {"cut to 8 KB", whole.substr(0, 8192), ""},
        {"an empty database", std::string(), "the database " + file.string() + " lacks the practice's objects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.bytes) std::ofstream(file, std::ios::binary) << *c.bytes;
        const auto [connected, said] = connect();
        EXPECT_FALSE(connected);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;

        toolkit::headless::reset();
        testing::internal::CaptureStderr();
        const auto pushed = practice::call_export(exec_get_data_upd, {"comu_diz", ""});
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(pushed, (std::vector<std::string>{"", ""}));
        EXPECT_EQ(std::filesystem::exists(file), c.bytes.has_value());
    }
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << whole;
}

}  // namespace
