// The practice database as the integration tests see it: a direct ODBC
// connection of the test's own (the same database that the stand-in
// vorovuro reaches), a reset to the practice schema, and a way to call the
// plug-in's exports as an installer does.
//
// tests/integration/run.sh runs every test twice: TN_PRACTICE_KIND=sqlite in a
// fresh working directory (the embedded tarvenix.db), and
// TN_PRACTICE_KIND=postgresql with TN_DATA_CONNECTION and PGHOST/PGPORT/
// PGUSER/PGDATABASE naming its private server.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace practice {

enum class DbKind { sqlite, postgresql };
const char* kind_name(DbKind kind);

// The kind that runs now, from TN_PRACTICE_KIND (sqlite when unset).
DbKind db_kind();

// The ODBC connection string of the test's own connection: the database that
// the stand-in uses by default.
std::string connection_string();

using Value = std::optional<std::string>;  // nullopt is NULL
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

class PracticeDb {
public:
    PracticeDb();  // connects, autocommit on; throws when it cannot
    ~PracticeDb();
    PracticeDb(const PracticeDb&) = delete;
    PracticeDb& operator=(const PracticeDb&) = delete;

    DbKind kind() const { return kind_; }

    // Drops everything and applies the practice schema file of this kind,
    // as a user would (sqlite3 or psql).
    void reset();

    // A new connection in place of one that broke (a server that was
    // stopped and started again).
    void reconnect() { connect(); }

    // Runs one statement; throws std::runtime_error with the database's
    // message when it fails.
    void exec(const std::string& sql);
    // Every row of a query, each value as the database's text (bytes as they
    // come), NULL as nullopt.
    Rows rows(const std::string& query);
    // First column of the first row; nullopt for no row or NULL.
    Value value(const std::string& query);

    // An SQL expression giving the stored bytes of a text expression as
    // upper-case hex, in Windows-1252 on both kinds (E9 for e acute).
    std::string hex_of(const std::string& expression) const;

private:
    void connect();
    void disconnect();
    struct Odbc;
    std::unique_ptr<Odbc> odbc_;
    DbKind kind_;
};

// Calls an export the way the installer does: pushes `parameters` so that
// the first one is on top, runs the export, and gives back what it left on
// the stack, top first.
using Export = void (*)(void* parent_window, int string_size, void* variables, void* stack_top, void* extra);
std::vector<std::string> call_export(Export function, const std::vector<std::string>& parameters,
                                     int string_size = 8192);

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// What a load leaves that another load must reproduce: every row of `table`
// ordered by `order_by`, and the registry rows but for the times of their
// loads (a row under way gives no data_upd, which is its load's start).
struct LoadOutcome {
    Rows table;
    Rows registry;
    bool operator==(const LoadOutcome&) const = default;
};
LoadOutcome load_outcome(PracticeDb& db, const std::string& table, const std::string& order_by);

// A line of the exam catalogue tab_acc: its 27 values, those given (by
// column number, from 1) in place of the usual ones of an exam `rowid`.
std::string exam_line(const std::string& rowid, const std::vector<std::pair<int, std::string>>& values = {});

// The practice's own exams in tab_acc, as an update finds them: R1 changed by
// the practice (status A), R2 left to the updates (O) with a short name of
// its own, R3 with no status and no short name.
void seed_practice_exams(PracticeDb& db);

// A test on a freshly reset practice database.
class PracticeTest : public ::testing::Test {
protected:
    void SetUp() override { db.reset(); }
    PracticeDb db;
};

// ---- update data files and the loads that read them --------------------------

using Lines = std::vector<std::string>;

// The bytes of a data file as the update server writes it: CR LF after every
// line.
std::string crlf_bytes(const Lines& lines);
// The path of file `name` in the working directory, where the tests write
// their files.
std::string working_path(const std::string& name);
// Writes `bytes` as file `name` of the working directory, replacing it, and
// gives its path.
std::string write_file(const std::string& name, const std::string& bytes);
// Beside the data file at `path`, its companion digest as the update server
// publishes it: "<SHA-256 of bytes>  <file name>" in `path` + ".sha256".
void write_companion(const std::string& path, const std::string& bytes);
// A data file written with its companion digest: a load then deletes the rows
// that its file no longer holds without a bound.  Gives its path.
std::string write_published(const std::string& name, const std::string& bytes);

// What an export pushed as its one result, or how many results it pushed
// instead.
std::string sole_result(const std::vector<std::string>& pushed);
// exec_load_table of `path` into registry name `table`.
std::string load_table(const std::string& table, const std::string& path, bool force = false);
// The texts of the dialogs shown since the headless desktop's last reset,
// joined by " | ".
std::string dialogs_shown();

// A test of loads on a freshly reset practice database and a reset headless
// desktop, which gathers the status lines the loads show (and hands each to
// `on_status` when set).
class LoadTest : public PracticeTest {
protected:
    void SetUp() override;
    void TearDown() override;
    Lines statuses;
    std::function<void(const std::string&)> on_status;
};

}  // namespace practice

// The plug-in's exports, as the installer finds them.
extern "C" {
void exec_sql_string(void*, int, void*, void*, void* extra = nullptr);
void exec_sql_file(void*, int, void*, void*, void* extra = nullptr);
void exec_sql_file_ter(void*, int, void*, void*, void* extra = nullptr);
void exec_sql_into(void*, int, void*, void*, void* extra = nullptr);
void exec_sql_file_into(void*, int, void*, void*, void* extra = nullptr);
void exec_login(void*, int, void*, void*, void* extra = nullptr);
void exec_get_data_upd(void*, int, void*, void*, void* extra = nullptr);
void exec_load_table(void*, int, void*, void*, void* extra = nullptr);
void exec_load_table_where(void*, int, void*, void*, void* extra = nullptr);
void exec_load_sinonimi(void*, int, void*, void*, void* extra = nullptr);
void exec_set_delete_bound(void*, int, void*, void*, void* extra = nullptr);
}
