// The practice's data-connection library: the five API_ functions over ODBC
// (odbc32 on Windows and under wine, unixODBC on Linux).
//
// The default data connection is the ODBC connection string in
// TN_DATA_CONNECTION, or, when that is unset, the embedded practice database:
// tarvenix.db in the working directory through the SQLite ODBC driver, with the
// practice's functions (practice_sqlite.so) loaded into it.  A database is the
// practice's only when it holds the practice's objects (the registry `tables`)
// and its functions answer; any other is refused, and so is a SQLite database
// file that is not there (the driver would create an empty one), with the
// reason on the error stream (and in a box on Windows).
//
// A call of API_IU_sql_exec may carry many statements (the table loader sends
// ~300 at a time) on one transaction; a statement that fails neither stops the
// others nor undoes them.  SQLite runs them one by one; PostgreSQL gets those
// between two commits in one message, with the commit that ends them, and one
// by one only when that fails.
// With TN_STANDIN_MESSAGE_AS_UNIT=1 (for tests) a message that fails is left
// undone as a whole instead, as a library that sends it once does.
// Connections are not shared between threads: the plug-in calls from one
// thread at a time.
//
// Several workstations write one embedded database at once: a write
// transaction takes the database's write lock when it begins (BEGIN
// IMMEDIATE), so that two writers queue instead of deadlocking, each waiting
// at most sqlite_busy_timeout_ms(); reads outside a write transaction hold no
// lock between statements.  A statement that still meets a locked database
// fails with "database is locked", and so does the rest of the same call,
// without waiting again.
//
// A PostgreSQL server that stops answering (the network gone, the machine
// off) ends the statement with an error within about half a minute: the
// connection carries a connect timeout, TCP keepalives and a TCP user
// timeout, unless the connection string sets libpq's options itself.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>
#include <vector>

#include "db/api.h"
#include "odbc_diagnostics.h"
#include "statements.h"
#include "toolkit/test_knobs.h"

#ifdef _WIN32
#define STANDIN_EXPORT
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
STANDIN_EXPORT DataConnection TN_STDCALL API_create_default_data_connection(void);
STANDIN_EXPORT std::int32_t TN_STDCALL API_IU_sql_exec(DataConnection connection, const char* statement);
STANDIN_EXPORT const char* TN_STDCALL API_IU_sql_into(DataConnection connection, const char* statement,
                                                      std::int32_t* status);
STANDIN_EXPORT const char* TN_STDCALL API_DCN_get_last_error(DataConnection connection);
STANDIN_EXPORT std::int32_t TN_STDCALL API_DCN_destroy(DataConnection connection);
}

static_assert(std::is_same_v<decltype(&API_create_default_data_connection), API_create_default_data_connection_fn>);
static_assert(std::is_same_v<decltype(&API_IU_sql_exec), API_IU_sql_exec_fn>);
static_assert(std::is_same_v<decltype(&API_IU_sql_into), API_IU_sql_into_fn>);
static_assert(std::is_same_v<decltype(&API_DCN_get_last_error), API_DCN_get_last_error_fn>);
static_assert(std::is_same_v<decltype(&API_DCN_destroy), API_DCN_destroy_fn>);

namespace {

// One ODBC handle, freed with its owner.
class OdbcHandle {
public:
    OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
    }
    ~OdbcHandle() {
        if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    }
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;
    SQLHANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

private:
    SQLSMALLINT type_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The diagnostic messages of a handle, joined by line breaks.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    const std::string text = odbc_diagnostics(type, handle, "\r\n");
    return text.empty() ? std::string("unknown database error") : text;
}

// ---------------------------------------------------------------- where things are

#ifdef _WIN32
// Under wine the ODBC drivers are Linux libraries and take Unix paths; on
// Windows proper the path stays as it is.
std::string driver_path(const std::string& path) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    static const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix || path.empty() || path[0] == '/') return path;
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
    char* unix_path = to_unix(wide.c_str());
    if (!unix_path) return path;
    std::string result(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    return result;
}

std::string library_dir() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&API_create_default_data_connection), &self);
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    std::string dir(path, n);
    const auto slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

std::string working_dir() {
    char path[MAX_PATH * 2];
    const DWORD n = GetCurrentDirectoryA(sizeof path, path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string(".");
}

bool file_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
constexpr char dir_separator = '\\';
#else
std::string driver_path(const std::string& path) { return path; }

std::string library_dir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&API_create_default_data_connection), &info) || !info.dli_fname) return ".";
    std::string dir(info.dli_fname);
    const auto slash = dir.rfind('/');
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

std::string working_dir() {
    char path[4096];
    return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
constexpr char dir_separator = '/';
#endif

// How long a statement on the embedded database waits for the write lock
// that another connection holds: a batch of another workstation's load holds
// it for well under a second.  Tests of locks shorten it with the knob that
// shortens the load's own lock_timeout on PostgreSQL (toolkit/test_knobs.h).
int sqlite_busy_timeout_ms() {
    namespace knobs = toolkit::test_knobs;
    return static_cast<int>(knobs::value(knobs::lock_timeout_ms, 10000));
}

// libpq's settings for a PostgreSQL connection, passed through psqlODBC's
// pqopt: a connection that gets no answer within 10 seconds fails; an idle
// connection probes the server after 5 seconds, every 2 seconds, and gives
// up after 3 unanswered probes; data the server has not acknowledged within
// 20 seconds ends the connection.  Together: a server that stops answering
// ends the statement with an error within about 20-30 seconds.  The tests
// that make a server fall silent shorten these (toolkit/test_knobs.h).
std::string postgres_timeouts() {
    namespace knobs = toolkit::test_knobs;
    return "pqopt={connect_timeout=" + std::to_string(knobs::value(knobs::connect_timeout_s, 10)) +
           " keepalives=1 keepalives_idle=" + std::to_string(knobs::value(knobs::keepalive_idle_s, 5)) +
           " keepalives_interval=" + std::to_string(knobs::value(knobs::keepalive_interval_s, 2)) +
           " keepalives_count=" + std::to_string(knobs::value(knobs::keepalive_count, 3)) +
           " tcp_user_timeout=" + std::to_string(knobs::value(knobs::tcp_user_timeout_ms, 20000)) + "};";
}

// Where the default connection comes from, and what to tell the person when
// the practice's database-side functions or objects turn out to be missing
// there.
struct ConnectionPlan {
    std::string text;               // the ODBC connection string
    std::string if_missing;         // the reason shown when dbmstype() does not answer
    std::string if_no_objects;      // the reason shown when the registry `tables` is not there
    std::string missing_database;   // the embedded database's file, when it is not there
};

// SQLite's driver creates a database file that is not there; a practice's
// database is never new, so a missing one must be refused, not made empty.
void never_create(std::string& connection_string) {
    std::string lower;
    for (char c : connection_string) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.find("sqlite") == std::string::npos) return;
    if (!connection_string.empty() && connection_string.back() != ';') connection_string += ';';
    connection_string += "NoCreat=1;";
}

// The practice extension: the file TN_PRACTICE_EXTENSION names when it is
// set (a named file that is not there is not replaced by another one), else
// practice_sqlite.so beside this library, else in the Linux folder of the
// distribution of this library's width: the SQLite driver that wine reaches
// has the width of the wine that runs this library (dist/standin/linux beside
// dist/standin/amd64, dist/standin/linux-i386 beside dist/standin/x86).
// `tried` lists the places looked at.
std::string practice_extension(std::string& tried) {
    if (const char* named = std::getenv("TN_PRACTICE_EXTENSION"); named && *named) {
        tried = named;
        return driver_path(named);
    }
    const std::string dir = library_dir();
    const std::string candidates[] = {
        dir + dir_separator + "practice_sqlite.so",
        dir + dir_separator + ".." + dir_separator + (sizeof(void*) == 4 ? "linux-i386" : "linux") + dir_separator +
            "practice_sqlite.so",
    };
    tried.clear();
    for (const auto& candidate : candidates) {
        if (!tried.empty()) tried += ", ";
        tried += candidate;
        if (file_exists(candidate)) {
            tried = candidate;
            return driver_path(candidate);
        }
    }
    return {};
}

ConnectionPlan default_connection() {
    if (const char* configured = std::getenv("TN_DATA_CONNECTION"); configured && *configured) {
        const std::string lacks =
            "the database of TN_DATA_CONNECTION lacks the practice's objects (apply practice_sqlite.sql or "
            "practice_postgresql.sql to it)";
        ConnectionPlan plan{configured, lacks, lacks, {}};
        never_create(plan.text);
        return plan;
    }
    // SyncPragma=FULL: the durability that the sqlite3 shell gives by default;
    // the driver's own default would be weaker.  Timeout: how long a statement
    // waits for another connection's write lock.
    ConnectionPlan plan;
    const std::string database = working_dir() + dir_separator + "tarvenix.db";
    if (!file_exists(database)) plan.missing_database = database;
    plan.if_no_objects = "the database " + database +
                         " lacks the practice's objects (apply practice_sqlite.sql to it, or restore it)";
    plan.text = "Driver=SQLite3;Database=" + driver_path(database) + ";SyncPragma=FULL;NoCreat=1;Timeout=" +
                std::to_string(sqlite_busy_timeout_ms()) + ";";
    std::string tried;
    const std::string extension = practice_extension(tried);
    if (!extension.empty()) {
        plan.text += "LoadExt=" + extension + ";";
        plan.if_missing = "the SQLite extension " + tried +
                          " did not load; set TN_PRACTICE_EXTENSION to the path of practice_sqlite.so";
    } else {
        plan.if_missing = "no practice_sqlite.so found (looked at " + tried +
                          "); set TN_PRACTICE_EXTENSION to its path or put it beside the stand-in library";
    }
    return plan;
}

// A connection refused for a reason the person must see: on the error stream,
// and on Windows also in a box, since an installer shows no error stream.
void tell_refusal(const std::string& reason) {
    const std::string text = "vorovuro: connection refused: " + reason;
    std::fprintf(stderr, "%s\n", text.c_str());
#ifdef _WIN32
    MessageBoxA(nullptr, text.c_str(), "vorovuro.dll", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
#endif
}

// ---------------------------------------------------------------- connections

class Session {
public:
    bool open(const std::string& connection_string) {
        if (!env_) return false;
        SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        const std::string text = with_timeouts(connection_string);
        if (!connect(text)) return false;
        // One failing statement aborts a whole PostgreSQL transaction, while
        // the practice's scripts expect the others to stand.  psqlODBC rolls
        // back just the failed statement by default; a connection string that
        // asks it to roll back the whole transaction is overruled, and a
        // driver that does neither gets a savepoint of ours per statement.
        if (postgres_ && !driver_isolates_statements()) {
            disconnect();
            if (!connect(text + ";Protocol=7.4-2;")) return false;
            own_savepoints_ = postgres_ && !driver_isolates_statements();
        }
        const char* as_unit = std::getenv("TN_STANDIN_MESSAGE_AS_UNIT");
        message_as_unit_ = as_unit && std::string_view(as_unit) == "1";
        return true;
    }

    ~Session() { disconnect(); }

    // Without the practice's functions or its registry a state read would
    // quietly take every table for one without updates (1980-01-01), so a
    // database that lacks them is refused rather than used: an empty file,
    // a file that is no database or was cut short, another application's
    // database.
    enum class Practice { complete, no_functions, no_objects };
    Practice practice_objects() {
        std::string kind;
        if (direct("SELECT dbmstype()")) fetch_first_value(kind);
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        const bool registry = !kind.empty() && direct("SELECT COUNT(*) FROM tables WHERE 1 = 0");
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
        if (kind.empty()) return Practice::no_functions;
        return registry ? Practice::complete : Practice::no_objects;
    }

    // Runs every statement of `text`; the first failure is kept as the last
    // error.  With `answer`, also takes the first column of the first row of
    // the first statement that gives rows.  Returns the number of failures.
    //
    // On PostgreSQL the statements between two commits go to the server
    // together, in one message with the commit that ends them: a batch of
    // the table loader is then one round trip, not one per statement.  When that fails, the server is back where
    // it was before them (the driver's savepoint, or ours) and they run once
    // more one by one, so that the failing statement is found and named and
    // the others stand, as if they had gone one by one from the start.
    int run(const char* text, std::string* answer) {
        last_error_.clear();
        lock_failure_.clear();
        pieces_.clear();
        standin::for_each_statement(text, [&](std::string_view piece) { pieces_.push_back(piece); });
        const std::size_t count = pieces_.size();
        int failures = 0;
        bool answered = false;
        std::size_t i = 0;
        while (i < count) {
            std::size_t end = i;
            while (end < count && !standin::is_transaction_control(pieces_[end])) ++end;
            // The commit that ends them travels in their message too.
            const bool committed = end < count && standin::is_word(pieces_[end], "commit");
            std::string together_error;
            if (postgres_ && !answer && end - i > 1 &&
                (run_together(pieces_[i], pieces_[end - 1], committed, together_error) || message_as_unit_)) {
                if (!together_error.empty() && failures++ == 0) last_error_ = together_error;
                i = end;
                if (i == count) break;
                if (committed && together_error.empty()) {
                    ++i;  // committed with them
                    continue;
                }
                ++end;  // the commit or rollback that ends them
            } else if (end == i) {
                ++end;  // a commit, rollback or other transaction statement of its own
            }
            for (; i < end; ++i) {
                std::string error;
                if (run_one(pieces_[i], answer && !answered ? answer : nullptr, answered, error)) continue;
                if (failures++ > 0) continue;
                last_error_ = error;
                if (count > 1) {
                    last_error_ += "\r\nStatement " + std::to_string(i + 1) + " of " + std::to_string(count) + ": ";
                    last_error_.append(pieces_[i].substr(0, 1000));
                }
            }
        }
        return failures;
    }

    const std::string& last_error() const { return last_error_; }
    std::string answer;

private:
    bool end_transaction(SQLSMALLINT completion, std::string& error) {
        if (sqlite_) return end_write(completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK", error);
        if (SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), completion))) return true;
        error = diagnostics(SQL_HANDLE_DBC, dbc_->get());
        return false;
    }

    // A connection string of the PostgreSQL driver with the timeouts added,
    // unless it sets libpq's options itself; any other as it is.
    static std::string with_timeouts(const std::string& connection_string) {
        std::string lower = connection_string;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower.find("postgres") == std::string::npos || lower.find("pqopt") != std::string::npos)
            return connection_string;
        std::string text = connection_string;
        if (!text.empty() && text.back() != ';') text += ';';
        return text + postgres_timeouts();
    }

    // SQLite: the write transaction that a changing statement needs, begun
    // with the write lock.  Once the lock could not be had within the busy
    // timeout, the rest of the call fails at once with the same error.
    bool begin_write(std::string& error) {
        if (in_write_) return true;
        if (!lock_failure_.empty()) {
            error = lock_failure_;
            return false;
        }
        const bool ok = direct("BEGIN IMMEDIATE");
        if (!ok) {
            lock_failure_ = diagnostics(SQL_HANDLE_STMT, stmt_->get()) +
                            " (another connection kept the database locked for more than " +
                            std::to_string(sqlite_busy_timeout_ms()) + " ms)";
            error = lock_failure_;
        }
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        in_write_ = ok;
        return ok;
    }

    bool end_write(const char* statement, std::string& error) {
        if (!in_write_) return true;
        const bool ok = direct(statement);
        if (!ok) error = diagnostics(SQL_HANDLE_STMT, stmt_->get());
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        // A COMMIT that failed (the lock of a reader not released in time)
        // leaves the transaction open: it is rolled back rather than kept
        // holding the write lock.
        if (!ok) direct("ROLLBACK");
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        in_write_ = false;
        return ok;
    }

    // A statement that only reads: it runs outside any write transaction
    // and holds no lock once it is done.
    static bool only_reads(std::string_view piece) {
        std::size_t end = 0;
        while (end < piece.size() && ((piece[end] >= 'a' && piece[end] <= 'z') || (piece[end] >= 'A' && piece[end] <= 'Z')))
            ++end;
        return standin::is_word(piece.substr(0, end), "select");
    }

    bool connect(const std::string& connection_string) {
        dbc_ = std::make_unique<OdbcHandle>(SQL_HANDLE_DBC, env_.get());
        if (!*dbc_) return false;
        SQLCHAR out[1024];
        SQLSMALLINT out_length = 0;
        const SQLRETURN rc = SQLDriverConnect(
            dbc_->get(), nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
            SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            std::fprintf(stderr, "vorovuro: connection failed: %s\n", diagnostics(SQL_HANDLE_DBC, dbc_->get()).c_str());
            return false;
        }
        connected_ = true;
        SQLCHAR dbms[64] = {};
        SQLSMALLINT dbms_length = 0;
        SQLGetInfo(dbc_->get(), SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_length);
        postgres_ = std::string_view(reinterpret_cast<const char*>(dbms)).find("PostgreSQL") != std::string_view::npos;
        sqlite_ = std::string_view(reinterpret_cast<const char*>(dbms)).find("SQLite") != std::string_view::npos;
        // SQLite's transactions are this library's own (begin_write); the
        // driver's would begin without the write lock.
        SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(sqlite_ ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
        in_write_ = false;
        stmt_ = std::make_unique<OdbcHandle>(SQL_HANDLE_STMT, dbc_->get());
        return static_cast<bool>(*stmt_);
    }

    // Ends the connection; what was not committed is rolled back.
    void disconnect() {
        if (connected_ && sqlite_ && in_write_) {
            std::string ignored;
            end_write("ROLLBACK", ignored);
        }
        stmt_.reset();
        if (connected_) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
            SQLDisconnect(dbc_->get());
            connected_ = false;
        }
        dbc_.reset();
    }

    // Marks the transaction, fails a statement, and looks whether the mark
    // survived: only then does a failure leave the earlier work alone.
    bool driver_isolates_statements() {
        direct("SELECT set_config('tn.isolation_probe', 'kept', true)");
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        direct("SELECT 1/0");
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        std::string mark;
        if (direct("SELECT current_setting('tn.isolation_probe', true)")) fetch_first_value(mark);
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
        return mark == "kept";
    }

    bool direct(std::string_view sql) {
        const SQLRETURN rc = SQLExecDirect(stmt_->get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                                           static_cast<SQLINTEGER>(sql.size()));
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }

    // The statements from `first` to `last` (views into one text) in one
    // message, with the commit after them when `commit`.  False when any of
    // them failed, or the commit: nothing of them is left then, and the
    // transaction is where it was before them (or, after a failed commit,
    // gone, as a failed commit leaves it).
    bool run_together(std::string_view first, std::string_view last, bool commit, std::string& error) {
        const std::string_view together(first.data(),
                                        static_cast<std::size_t>(last.data() + last.size() - first.data()));
        batch_.clear();
        if (own_savepoints_) batch_.append("SAVEPOINT tn_batch;");
        batch_.append(together);
        if (own_savepoints_) batch_.append(";RELEASE SAVEPOINT tn_batch");
        if (commit) batch_.append(";COMMIT");
        const bool ok = direct(batch_);
        if (!ok) error = diagnostics(SQL_HANDLE_STMT, stmt_->get());
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        if (!ok && own_savepoints_) {
            direct("ROLLBACK TO SAVEPOINT tn_batch; RELEASE SAVEPOINT tn_batch");
            SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        }
        return ok;
    }

    bool run_one(std::string_view piece, std::string* answer, bool& answered, std::string& error) {
        if (standin::is_word(piece, "commit")) return end_transaction(SQL_COMMIT, error);
        if (standin::is_word(piece, "rollback")) return end_transaction(SQL_ROLLBACK, error);
        if (own_savepoints_) {
            direct("SAVEPOINT tn_statement");
            SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        }
        if (sqlite_ && !only_reads(piece) && !begin_write(error)) return false;
        if (!postgres_ && standin::quote_left_calls(piece, rewritten_)) piece = rewritten_;
        const bool ok = direct(piece);
        if (!ok) {
            error = diagnostics(SQL_HANDLE_STMT, stmt_->get());
        } else if (answer) {
            answered = fetch_first_value(*answer);
        }
        SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        if (own_savepoints_) {
            direct(ok ? "RELEASE SAVEPOINT tn_statement" : "ROLLBACK TO SAVEPOINT tn_statement");
            SQLFreeStmt(stmt_->get(), SQL_CLOSE);
        }
        return ok;
    }

    // True when the statement gave rows (even none); the value is empty for
    // no row and for NULL.
    bool fetch_first_value(std::string& value) {
        value.clear();
        SQLSMALLINT columns = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_->get(), &columns)) || columns < 1) return false;
        if (!SQL_SUCCEEDED(SQLFetch(stmt_->get()))) return true;
        char buffer[4096];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt_->get(), 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
            const std::size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                                        ? sizeof buffer - 1
                                        : static_cast<std::size_t>(indicator);
            value.append(buffer, got);
            if (rc == SQL_SUCCESS) break;
        }
        return true;
    }

    OdbcHandle env_{SQL_HANDLE_ENV, SQL_NULL_HANDLE};
    std::unique_ptr<OdbcHandle> dbc_;
    std::unique_ptr<OdbcHandle> stmt_;  // reused by every statement
    bool connected_ = false;
    bool postgres_ = false;
    bool sqlite_ = false;
    bool in_write_ = false;      // SQLite: a write transaction of ours is open
    std::string lock_failure_;  // SQLite: the write lock was not had in this call
    bool own_savepoints_ = false;  // PostgreSQL without the driver's statement rollback
    bool message_as_unit_ = false;  // a failed message stays undone (TN_STANDIN_MESSAGE_AS_UNIT)
    std::string last_error_;
    std::string rewritten_;  // a statement changed for SQLite's grammar
    std::vector<std::string_view> pieces_;  // the statements of the text being run
    std::string batch_;                     // statements sent together, within our savepoint
};

// Handles are small numbers, since a pointer does not fit in the 32-bit handle
// on amd64.
std::map<DataConnection, std::unique_ptr<Session>>& sessions() {
    static std::map<DataConnection, std::unique_ptr<Session>> table;
    return table;
}

Session* find(DataConnection handle) {
    const auto it = sessions().find(handle);
    return it == sessions().end() ? nullptr : it->second.get();
}

const char* const invalid_handle = "invalid data connection";

}  // namespace

extern "C" {

DataConnection TN_STDCALL API_create_default_data_connection(void) {
    try {
        auto session = std::make_unique<Session>();
        const ConnectionPlan plan = default_connection();
        if (!plan.missing_database.empty()) {
            tell_refusal("the practice database " + plan.missing_database + " does not exist");
            return 0;
        }
        if (!session->open(plan.text)) return 0;
        switch (session->practice_objects()) {
            case Session::Practice::complete: break;
            case Session::Practice::no_functions:
                tell_refusal("the practice's database functions are missing: " + plan.if_missing);
                return 0;
            case Session::Practice::no_objects:
                tell_refusal(plan.if_no_objects);
                return 0;
        }
        static DataConnection next = 0;
        do {
            next = next == INT32_MAX ? 1 : next + 1;
        } while (find(next));
        sessions()[next] = std::move(session);
        return next;
    } catch (...) {
        return 0;
    }
}

std::int32_t TN_STDCALL API_IU_sql_exec(DataConnection connection, const char* statement) {
    try {
        Session* session = find(connection);
        if (!session || !statement) return -1;
        return session->run(statement, nullptr) == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

const char* TN_STDCALL API_IU_sql_into(DataConnection connection, const char* statement, std::int32_t* status) {
    try {
        Session* session = find(connection);
        if (!session || !statement) {
            if (status) *status = -1;
            return "";
        }
        session->answer.clear();
        const int failures = session->run(statement, &session->answer);
        if (status) *status = failures == 0 ? 0 : -1;
        return session->answer.c_str();
    } catch (...) {
        if (status) *status = -1;
        return "";
    }
}

const char* TN_STDCALL API_DCN_get_last_error(DataConnection connection) {
    const Session* session = find(connection);
    return session ? session->last_error().c_str() : invalid_handle;
}

std::int32_t TN_STDCALL API_DCN_destroy(DataConnection connection) {
    try {
        // The session's end rolls back whatever was not committed.
        return sessions().erase(connection) == 1 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

}  // extern "C"
