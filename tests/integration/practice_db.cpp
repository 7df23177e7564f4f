/*
 * Gives the integration tests their own view of the practice database and a way to call the
 * plug-in's exports. PracticeDb holds an ODBC environment and connection in Odbc, picks sqlite or
 * postgresql from TN_PRACTICE_KIND, and reset rebuilds the schema with the sqlite3 or psql tool,
 * reconnecting for sqlite because the file itself is replaced. exec, rows and value each use a
 * short-lived Statement on that connection. call_export builds the installer's linked string stack
 * in toolkit-allocated entries, runs the export and drains what it left. The remaining helpers
 * write data files with SHA-256 companions, build tab_acc lines, seed rows and gather load status
 * texts through the headless progress hook.
 */
#include "practice_db.h"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "odbc_diagnostics.h"
#include "plugin/nsis.h"
#include "toolkit/headless/headless.h"
#include "toolkit/sha256.h"
#include "toolkit/toolkit.h"

namespace practice {

const char* kind_name(DbKind kind) { return kind == DbKind::postgresql ? "postgresql" : "sqlite"; }

DbKind db_kind() {
    const char* kind = std::getenv("TN_PRACTICE_KIND");
    // Unset or empty means sqlite; any other unknown value throws below instead of quietly running
    // the embedded kind.
    if (!kind || !*kind || std::string_view(kind) == "sqlite") return DbKind::sqlite;
    if (std::string_view(kind) == "postgresql") return DbKind::postgresql;
    throw std::runtime_error(std::string("TN_PRACTICE_KIND is neither sqlite nor postgresql: ") + kind);
}

std::string connection_string() {
    // A non-empty TN_DATA_CONNECTION is used unchanged, which is how the postgresql runs reach
    // their server.
    if (const char* configured = std::getenv("TN_DATA_CONNECTION"); configured && *configured) return configured;
    // The test's own writes (fixtures) need no disk flushes; the stand-in
    // keeps its own settings.
    std::string text = "Driver=SQLite3;Database=" + (std::filesystem::current_path() / "tarvenix.db").string() +
                       ";SyncPragma=OFF;";
    if (const char* dir = std::getenv("TN_STANDIN_DIR"); dir && *dir) {
        // With TN_STANDIN_DIR "/b" this appends "LoadExt=/b/practice_sqlite.so;", so the SQLite
        // ODBC driver loads that extension into the test's connection.
        text += std::string("LoadExt=") + dir + "/practice_sqlite.so;";
    }
    return text;
}

namespace {

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) { return odbc_diagnostics(type, handle, "; "); }

void run_tool(const std::string& command) {
    // A non-zero status covers both the tool's error exit and a shell failure; the whole command
    // goes into the message.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

// The destructor frees in reverse order of creation: disconnect, then the connection handle, then
// the environment; connected stays false when SQLDriverConnect failed, so no disconnect is
// attempted then.
struct PracticeDb::Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    ~Odbc() {
        if (connected) SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// A statement handle of the test's connection, freed with its owner.
class Statement {
public:
    explicit Statement(SQLHDBC dbc) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle_))) throw std::runtime_error("no statement");
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT get() const { return handle_; }

    void run(const std::string& sql) {
        const SQLRETURN rc = SQLExecDirect(handle_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                           static_cast<SQLINTEGER>(sql.size()));
        // SQL_NO_DATA is accepted because an UPDATE or DELETE that touches no row returns it under
        // ODBC 3.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            throw std::runtime_error(sql + ": " + diagnostics(SQL_HANDLE_STMT, handle_));
        }
    }

private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

PracticeDb::PracticeDb() : kind_(db_kind()) { connect(); }
PracticeDb::~PracticeDb() = default;

void PracticeDb::connect() {
    // Replacing odbc_ frees any previous connection once the new holder is in place; this is all
    // reconnect relies on.
    odbc_ = std::make_unique<Odbc>();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &odbc_->env);
    // The ODBC version must be set on the environment before a connection handle is allocated from
    // it.
    SQLSetEnvAttr(odbc_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, odbc_->env, &odbc_->dbc);
    const std::string text = connection_string();
    const SQLRETURN rc =
        SQLDriverConnect(odbc_->dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        throw std::runtime_error("cannot connect with " + text + ": " + diagnostics(SQL_HANDLE_DBC, odbc_->dbc));
    }
    odbc_->connected = true;
}

void PracticeDb::disconnect() { odbc_.reset(); }

void PracticeDb::reset() {
    const std::string schema = std::string(TN_PRACTICE_SQL_DIR) + "/practice_" + kind_name(kind_) + ".sql";
    if (kind_ == DbKind::sqlite) {
        // The sqlite file is deleted and written anew, so the connection is closed first and
        // opened again afterwards; removing the journal keeps a leftover rollback journal from
        // being applied to the new file.
        disconnect();
        const auto file = std::filesystem::current_path() / "tarvenix.db";
        std::filesystem::remove(file);
        std::filesystem::remove(file.string() + "-journal");
        // One transaction without syncing: a fresh test database needs no
        // durability, and each synced statement costs a disk flush.
        run_tool("sqlite3 -bail -cmd 'PRAGMA synchronous=OFF' -cmd 'BEGIN' '" + file.string() + "' '.read " + schema +
                 "' 'COMMIT'");
        connect();
    } else {
        // On postgresql the connection stays open; CASCADE drops every object in public, and psql
        // reaches the server through the PG variables, stopping with a non-zero exit at the first
        // error because of ON_ERROR_STOP.
        exec("DROP SCHEMA public CASCADE");
        exec("CREATE SCHEMA public");
        run_tool("psql -q -X -v ON_ERROR_STOP=1 -f '" + schema + "' >/dev/null");
    }
}

void PracticeDb::exec(const std::string& sql) {
    Statement statement(odbc_->dbc);
    statement.run(sql);
}

Rows PracticeDb::rows(const std::string& query) {
    Statement statement(odbc_->dbc);
    statement.run(query);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(statement.get(), &columns);
    Rows result;
    // Ends when SQLFetch returns SQL_NO_DATA after the last row.
    while (SQL_SUCCEEDED(SQLFetch(statement.get()))) {
        Row row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            std::string text;
            bool null = false;
            char buffer[4096];
            // Reads a long value in pieces: a truncated call (SQL_SUCCESS_WITH_INFO) fills 4095
            // bytes plus the terminator, and the last call returns SQL_SUCCESS with the remaining
            // length in indicator; a 5000-byte value gives 4095 then 905.
            for (;;) {
                SQLLEN indicator = 0;
                const SQLRETURN rc = SQLGetData(statement.get(), c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
                // A failing call, including SQL_NO_DATA once the value is used up, keeps what was
                // gathered so far.
                if (!SQL_SUCCEEDED(rc)) break;
                if (indicator == SQL_NULL_DATA) {
                    null = true;
                    break;
                }
                const bool whole = rc == SQL_SUCCESS;
                text.append(buffer, whole ? static_cast<std::size_t>(indicator) : sizeof buffer - 1);
                if (whole) break;
            }
            // Only SQL NULL becomes nullopt; an empty text stays "".
            row.push_back(null ? Value() : Value(text));
        }
        result.push_back(std::move(row));
    }
    return result;
}

Value PracticeDb::value(const std::string& query) {
    Rows all = rows(query);
    // No row, or a row without columns, reads the same as NULL.
    if (all.empty() || all[0].empty()) return std::nullopt;
    return all[0][0];
}

std::string PracticeDb::hex_of(const std::string& expression) const {
    if (kind_ == DbKind::sqlite) return "hex(" + expression + ")";
    // convert_to re-encodes the server's text as Windows-1252 bytes, and upper matches the
    // upper-case output of sqlite's hex; 'ab' gives 6162 on both kinds.
    return "upper(encode(convert_to(" + expression + ", 'WIN1252'), 'hex'))";
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // saved_ stays empty when the variable was unset, so the destructor unsets it rather than
    // setting an empty value.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
    else unsetenv(name_.c_str());
}

std::vector<std::string> call_export(Export function, const std::vector<std::string>& parameters, int string_size) {
    using Entry = nsis::BasicStackEntry<char>;
    Entry* top = nullptr;
    auto push = [&](const std::string& text) {
        // Each entry has room for string_size characters past the struct; every entry left on the
        // stack, whether pushed here or by the export, is freed with global_free below.
        auto* entry = static_cast<Entry*>(toolkit::global_alloc(sizeof(Entry) + static_cast<std::size_t>(string_size)));
        // Longer texts are cut so the terminator fits: with 8192 at most 8191 bytes are kept.
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(string_size - 1));
        std::memcpy(entry->text, text.data(), n);
        entry->text[n] = '\0';
        entry->next = top;
        top = entry;
    };
    // Pushing in reverse puts parameters[0] on top: {"a","b"} pushes "b" and then "a".
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) push(*it);
    // The export gets the address of top, so it can pop and push; the other arguments are null.
    function(nullptr, string_size, nullptr, &top, nullptr);
    std::vector<std::string> left;
    while (top) {
        Entry* next = top->next;
        left.emplace_back(top->text);
        toolkit::global_free(top);
        top = next;
    }
    return left;
}

LoadOutcome load_outcome(PracticeDb& db, const std::string& table, const std::string& order_by) {
    // A row under way holds the time its load started in data_upd; a
    // finished one, the state that its load stamped.
    return {db.rows("SELECT * FROM " + table + " ORDER BY " + order_by),
            db.rows("SELECT tableid, tabella, chiave1, chiave2, descrizione, "
                    "CASE WHEN chiave1 = '' THEN data_upd END FROM tables ORDER BY tabella")};
}

// Column numbers in values run from 1 to 27; {3, "'x'"} replaces v[2].
std::string exam_line(const std::string& rowid, const std::vector<std::pair<int, std::string>>& values) {
    std::vector<std::string> v(27, "");
    v[0] = rowid;
    v[1] = "'C" + rowid + "'";
    v[2] = "'Esame " + rowid + "'";
    v[4] = "S";
    v[5] = "'LAB'";
    v[7] = "10";
    v[8] = "A";
    v[9] = "'Esame " + rowid + "'";
    v[10] = "10";
    v[11] = "'LAB'";
    v[12] = "S";
    v[25] = "'2013-01-01 00:00:00.000000'";
    v[26] = "'E" + rowid + "'";
    for (const auto& [column, text] : values) v[static_cast<std::size_t>(column - 1)] = text;
    std::string line;
    // Unset columns stay empty between commas: exam_line("5") begins "5,'C5','Esame
    // 5',,S,'LAB',,10,A".
    for (std::size_t i = 0; i < v.size(); ++i) line += (i ? "," : "") + v[i];
    return line;
}

void seed_practice_exams(PracticeDb& db) {
    const std::string insert =
        "INSERT INTO tab_acc (rowid, acc_cod, acc_descr, acc_prn, acc_tipo, acc_norma, acc_costo, acc_status, acc_orig, "
        "acc_costo_orig, acc_tipo_orig, acc_prn_orig, data_upd, acc_short) VALUES ";
    // The doubled apostrophe stores "Visita dell'anca".
    db.exec(insert +
            "('R1', 'C1', 'Visita dell''anca', 'N', 'AMB', 'N.1', 25, 'A', 'Visita anca', 10, 'LAB', 'S', "
            "'2010-01-01 00:00:00', 'ANCA')");
    db.exec(insert +
            "('R2', 'C2', 'Mia descrizione', 'N', 'AMB', 'N.2', 25, 'O', 'Esame R2', 10, 'LAB', 'S', "
            "'2010-01-01 00:00:00', 'MIO')");
    db.exec(insert +
            "('R3', 'C3', 'Esame R3', 'S', 'LAB', NULL, 10, NULL, 'Esame R3', 10, 'LAB', 'S', "
            "'2010-01-01 00:00:00', NULL)");
}

std::string crlf_bytes(const Lines& lines) {
    std::string bytes;
    // Every line, the last included, ends in CR LF; no lines give no bytes.
    for (const auto& line : lines) bytes.append(line).append("\r\n");
    return bytes;
}

std::string working_path(const std::string& name) { return (std::filesystem::current_path() / name).string(); }

std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = working_path(name);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete on return; binary mode keeps the bytes untranslated.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

void write_companion(const std::string& path, const std::string& bytes) {
    toolkit::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    // Two spaces separate the digest from the bare file name, without its directory, as sha256sum
    // writes.
    std::ofstream(path + ".sha256", std::ios::binary | std::ios::trunc)
        << digest.hex_digest() << "  " << std::filesystem::path(path).filename().string() << "\n";
}

std::string write_published(const std::string& name, const std::string& bytes) {
    const std::string path = write_file(name, bytes);
    write_companion(path, bytes);
    return path;
}

std::string sole_result(const std::vector<std::string>& pushed) {
    // Two results give "pushed 2 results", which no expected value matches.
    return pushed.size() == 1 ? pushed[0] : "pushed " + std::to_string(pushed.size()) + " results";
}

std::string load_table(const std::string& table, const std::string& path, bool force) {
    return sole_result(call_export(exec_load_table, {table, path, force ? "1" : "0"}));
}

std::string dialogs_shown() {
    std::string text;
    // The separator goes only between texts, so no dialogs give "".
    for (const auto& dialog : toolkit::headless::dialogs()) text += (text.empty() ? "" : " | ") + dialog.text;
    return text;
}

void LoadTest::SetUp() {
    PracticeTest::SetUp();
    toolkit::headless::reset();
    // The hook captures this, so TearDown clears it before the fixture goes away; the second
    // argument is ignored.
    toolkit::headless::progress_hook() = [this](const std::string& text, std::uint32_t) {
        statuses.push_back(text);
        if (on_status) on_status(text);
    };
}

void LoadTest::TearDown() { toolkit::headless::progress_hook() = nullptr; }

}  // namespace practice
