// How far the table loader is from what a person would script by hand for
// the same end state: the municipalities (comu_diz, an ordinary table) loaded
// from a generated file of 100,000 lines, in two cases:
//
//   first    an empty table, the first release of the file          (inserts)
//   update   the table as the first release left it; the next release: every
//            line newer, one key in a hundred gone, as many new keys
//            (updates, deletions, a few inserts)
//
// on the embedded SQLite default (the loader through the data-connection
// stand-in in a child process of its own; the bulk script through the sqlite3
// shell), with the database on the working disk and, where /dev/shm is a
// writable folder, on tmpfs too, whose commits wait for no disk (the loader
// commits once per commit group, the bulk script once), and on PostgreSQL (the private server behind the delay relay,
// tests/tools/relay, at each one-way delay; the bulk script through psql and
// the same relay).  The loader runs in both batch forms: `set` (a batch's key
// deletions and new rows as one statement each, on PostgreSQL its updates
// too) and `line` (every line's own statements); the bulk script
// (bench_support.h) puts the file's rows into a temporary table, upserts the
// newer ones, deletes the vanished rows and stamps the registry row, all in
// one transaction.
//
// Every run starts from a fresh copy of its starting database.  Its end state
// (every row of comu_diz by key, as text; the registry row but its time_last;
// what is left of the loader's key snapshot) must equal the bulk script's byte
// for byte and hold exactly the file's rows: a ratio against a script that
// does something else is worthless.  Otherwise the run is marked "END STATE
// DIFFERS", the first differences go to the error stream and the program ends
// with 1.
//
// Rounds are interleaved (every database, case, delay and run in turn, the
// bulk script first, then again), so that a busy machine weighs on all of them alike.  Printed per
// database, case, delay and run (set, line, bulk): the median seconds and the
// minimum, the loader over the bulk script (of the medians, and of the
// minima), round trips per data line (the relay's count, PostgreSQL only),
// the loader's commit groups per 1,000 lines and the longest time one of its
// groups held its transaction (first write to commit, in ms; the medians),
// and the medians of CPU seconds of the client (the loading process, psql or
// the sqlite3 shell) and of the server's sessions (the PostgreSQL backends
// that ended in the run, read from the postmaster; autovacuum workers that
// end meanwhile count too).  Wall seconds well above both CPU figures are
// waits: round trips, commits reaching the disk.
//
// SQLite's rows show in the delay column where the database was: "-" on the
// working disk, "tmpfs" in /dev/shm.
//
// Environment: TN_BULK_LINES (default 100000), TN_BULK_ROUNDS (default 3),
// TN_BULK_DELAYS_US (PostgreSQL's one-way delays in microseconds, default
// "0,500"), TN_BULK_DATABASES (default "sqlite postgresql"), TN_BULK_CASES (default "first update"),
// TN_BULK_WAYS (default "bulk set line"; without bulk, an end state is checked against the file alone), TN_STANDIN_DIR (default: the build's standin/ folder).
// PostgreSQL needs TN_DATA_CONNECTION naming a database with the practice's
// objects and PGHOST/PGPORT/PGUSER for psql (scripts/bench.sh starts a private
// server and sets both); without them only SQLite is measured, and it says so.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "update/load_frame.h"
#include "update/loader.h"

namespace fs = std::filesystem;

namespace {

enum class Database { sqlite, postgresql };

const char* name_of(Database database) { return database == Database::sqlite ? "sqlite" : "postgresql"; }

struct Case {
    const char* name;
    const char* start;  // the starting database: "empty" or "full"
    const char* file;   // "v1" or "v2"
    const char* stamp;  // the file's stamp, which every row of the end state carries
};

const Case cases[] = {
    {"first", "empty", "v1", "2013-01-01 00:00:00"},
    {"update", "full", "v2", "2014-01-01 00:00:00"},
};

// A run: the loader in one batch form, or the bulk script.
struct Way {
    const char* name;
    bool loader;
    tn::BatchForm form;
};

const Way ways[] = {
    {"bulk", false, tn::BatchForm::set_statements},
    {"set", true, tn::BatchForm::set_statements},
    {"line", true, tn::BatchForm::line_statements},
};

struct Setup {
    fs::path work;
    long lines = 0;
    std::map<std::string, fs::path> files;
    std::map<std::string, long> rows;              // by file: the rows its load leaves
    std::map<std::string, fs::path> sqlite_start;  // "empty", "full": tarvenix.db files
    std::string connection;                        // TN_DATA_CONNECTION as given, or empty
    std::string source;                            // its database: the practice's objects, no data
    fs::path tmpfs;                                // a folder of ours in /dev/shm, or empty
};

Setup setup;

const std::string load_database = "tn_bulk_load";

fs::path script_path(Database database, const Case& c) {
    return setup.work / (std::string("bulk_") + name_of(database) + "_" + c.file + ".sql");
}

fs::path dump_script(Database database) { return setup.work / (std::string("dump_") + name_of(database) + ".sql"); }

struct Run {
    double seconds = 0;
    long round_trips = -1;
    double commits = -1;     // the loader's commit groups
    double longest_ms = -1;  // the longest of them, first write to commit
    double client_cpu = 0;
    double server_cpu = -1;
};

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The load in a child process in `folder`, whose data connection is
// `connection` (empty: the embedded default).
// With `run`, its commit groups too (the child leaves them in the folder).
double child_load(const fs::path& folder, const std::string& connection, const fs::path& file, tn::BatchForm form,
                  Run* run = nullptr) {
    const fs::path groups_file = folder / "commit_groups.txt";
    const double seconds = bench::in_child(folder, [&] {
                               if (!connection.empty()) setenv("TN_DATA_CONNECTION", connection.c_str(), 1);
                               tn::set_batch_form(form);
                               const auto start = std::chrono::steady_clock::now();
                               if (tn::load_table_data("comu_diz", file.string(), "", false) != "success") return -1.0;
                               const double took = since(start);
                               const tn::CommitGroupFigures groups = tn::last_commit_groups();
                               std::ofstream(groups_file) << groups.groups << " " << groups.longest_ms << "\n";
                               return took;
                           }).first;
    if (run) {
        std::ifstream in(groups_file);
        in >> run->commits >> run->longest_ms;
    }
    return seconds;
}

// ---- SQLite ---------------------------------------------------------------------

// SQLite's places: on the working disk, and on tmpfs.
constexpr int on_disk = -1;
constexpr int on_tmpfs = -2;

// A fresh folder holding a copy of the starting database as tarvenix.db, on
// the disk or on tmpfs.
fs::path sqlite_stage(const std::string& start, int place) {
    const fs::path folder = (place == on_tmpfs ? setup.tmpfs : setup.work) / "sqlite";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(setup.sqlite_start.at(start), folder / "tarvenix.db");
    return folder;
}

Run sqlite_run(const Case& c, const Way& way, int place, const fs::path& dump) {
    const fs::path folder = sqlite_stage(c.start, place);
    Run run;
    const double cpu = bench::children_cpu_seconds();
    if (way.loader) {
        run.seconds = child_load(folder, "", setup.files.at(c.file), way.form, &run);
    } else {
        const auto start = std::chrono::steady_clock::now();
        bench::run("sqlite3 -batch -bail " + (folder / "tarvenix.db").string() + " < " +
                   script_path(Database::sqlite, c).string() + " > /dev/null");
        run.seconds = since(start);
    }
    run.client_cpu = bench::children_cpu_seconds() - cpu;
    bench::run("sqlite3 -batch -bail " + (folder / "tarvenix.db").string() + " < " +
               dump_script(Database::sqlite).string() + " > " + dump.string());
    return run;
}

void prepare_sqlite() {
    const fs::path empty = setup.work / "sqlite_empty";
    fs::create_directories(empty);
    bench::run("sqlite3 -batch -bail " + (empty / "tarvenix.db").string() + " < " +
               bench::practice_sql("practice_sqlite.sql").string());
    setup.sqlite_start["empty"] = empty / "tarvenix.db";
    const fs::path full = setup.work / "sqlite_full";
    fs::create_directories(full);
    fs::copy_file(setup.sqlite_start["empty"], full / "tarvenix.db");
    child_load(full, "", setup.files.at("v1"), tn::BatchForm::set_statements);
    setup.sqlite_start["full"] = full / "tarvenix.db";
    std::ofstream(dump_script(Database::sqlite))
        << ".headers off\n"
           ".mode quote\n"
           "SELECT * FROM comu_diz ORDER BY comu_cod;\n"
           "SELECT tableid, tabella, chiave1, chiave2, descrizione, data_upd FROM tables"
           " WHERE tabella = 'upd_comu_diz';\n"
           "SELECT count(*) FROM temp_cartella;\n";
}

// ---- PostgreSQL -----------------------------------------------------------------

const std::string quiet_psql = "PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 ";

Run postgres_run(const Case& c, const Way& way, int delay_us, const fs::path& dump) {
    bench::copy_database(load_database, std::string("tn_bulk_") + c.start);
    Run run;
    bench::wait_for_sessions_to_end();
    const double server_cpu = bench::server_cpu_seconds();
    {
        bench::Relay relay(delay_us, setup.work);
        const double cpu = bench::children_cpu_seconds();
        if (way.loader) {
            std::string connection = bench::with_setting(setup.connection, "Servername", "127.0.0.1");
            connection = bench::with_setting(connection, "Port", std::to_string(relay.port()));
            connection = bench::with_setting(connection, "Database", load_database);
            run.seconds = child_load(setup.work / "run", connection, setup.files.at(c.file), way.form, &run);
        } else {
            const auto start = std::chrono::steady_clock::now();
            bench::run(quiet_psql + "-h 127.0.0.1 -p " + std::to_string(relay.port()) + " -d " + load_database +
                       " -f " + script_path(Database::postgresql, c).string() + " > /dev/null");
            run.seconds = since(start);
        }
        run.client_cpu = bench::children_cpu_seconds() - cpu;
        run.round_trips = relay.stop();
    }
    bench::wait_for_sessions_to_end();
    if (server_cpu >= 0) run.server_cpu = bench::server_cpu_seconds() - server_cpu;
    bench::run(quiet_psql + "-A -t -d " + load_database + " -f " + dump_script(Database::postgresql).string() +
               " -o " + dump.string());
    return run;
}

void prepare_postgresql() {
    bench::copy_database("tn_bulk_empty", setup.source);
    bench::copy_database("tn_bulk_full", "tn_bulk_empty");
    child_load(setup.work / "run", bench::with_setting(setup.connection, "Database", "tn_bulk_full"),
               setup.files.at("v1"), tn::BatchForm::set_statements);
    std::ofstream(dump_script(Database::postgresql))
        << "SELECT c::text FROM comu_diz c ORDER BY comu_cod;\n"
           "SELECT (tableid, tabella, chiave1, chiave2, descrizione, data_upd)::text FROM tables"
           " WHERE tabella = 'upd_comu_diz';\n"
           "SELECT count(*) FROM temp_cartella;\n";
}

void drop_databases() {
    for (const std::string& name : {load_database, std::string("tn_bulk_empty"), std::string("tn_bulk_full")}) {
        try {
            bench::psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }
}

// ---- end states -----------------------------------------------------------------

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Why a dumped end state is not the one that `c` must leave: exactly the
// file's rows, all with its stamp, then the registry row, then no key
// snapshot left.  Empty when it is.
std::string fault_of_end_state(const std::vector<std::string>& lines, const Case& c) {
    const long rows = setup.rows.at(c.file);
    if (long(lines.size()) != rows + 2)
        return std::to_string(long(lines.size()) - 2) + " rows where the file has " + std::to_string(rows);
    for (long i = 0; i < rows; ++i)
        if (lines[i].find(c.stamp) == std::string::npos) return "a row without the file's stamp: " + lines[i];
    if (lines[rows].find("upd_comu_diz") == std::string::npos) return "no registry row";
    if (lines[rows + 1] != "0") return lines[rows + 1] + " rows of a key snapshot left";
    return {};
}

// The first differences of two dumps, for the error stream.
std::string differences(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    std::string text;
    int shown = 0;
    for (std::size_t i = 0; i < std::max(got.size(), expected.size()) && shown < 5; ++i) {
        const std::string* a = i < got.size() ? &got[i] : nullptr;
        const std::string* b = i < expected.size() ? &expected[i] : nullptr;
        if (a && b && *a == *b) continue;
        text += "  line " + std::to_string(i + 1) + ": this run " + (a ? *a : "(none)") + "\n" +
                "  line " + std::to_string(i + 1) + ": bulk     " + (b ? *b : "(none)") + "\n";
        ++shown;
    }
    if (got.size() != expected.size())
        text += "  " + std::to_string(got.size()) + " lines against " + std::to_string(expected.size()) + "\n";
    return text;
}

// ---- the table ------------------------------------------------------------------

struct Figures {
    bench::Samples seconds, client_cpu, server_cpu, commits, longest_ms;
    long round_trips = -1;  // of the last round: the same every round
    bool differs = false;
};

struct Row {
    Database database;
    const Case* c;
    int delay_us;  // on SQLite its place: on_disk, on_tmpfs
    const Way* way;
};

std::string key_of(const Row& row, const char* way) {
    return std::string(name_of(row.database)) + "/" + row.c->name + "/" + std::to_string(row.delay_us) + "/" + way;
}

void print_table(const std::vector<Row>& rows, std::map<std::string, Figures>& figures, long rounds) {
    std::printf("bulk_ratio: comu_diz, %ld lines, %ld interleaved rounds; median (min); loader/bulk: of the medians"
                " (of the minima);\nrt/line: round trips per data line; cpu: median seconds of the client and of the"
                " server's sessions\n",
                setup.lines, rounds);
    std::printf("%-10s %-6s %8s %-4s %15s %13s %8s %10s %10s %9s %10s\n", "database", "case", "delay_us", "run",
                "seconds", "loader/bulk", "rt/line", "client_cpu", "server_cpu", "commits/k", "longest_ms");
    for (const Row& row : rows) {
        const Figures& f = figures[key_of(row, row.way->name)];
        const Figures& bulk = figures[key_of(row, "bulk")];
        char delay[16] = "-", seconds[32], ratio[32] = "-", trips[16] = "-", server[16] = "-", commits[16] = "-",
             longest[16] = "-";
        if (!f.commits.empty()) {
            std::snprintf(commits, sizeof commits, "%.2f", f.commits.median() * 1000.0 / double(setup.lines));
            std::snprintf(longest, sizeof longest, "%.0f", f.longest_ms.median());
        }
        if (row.delay_us >= 0) std::snprintf(delay, sizeof delay, "%d", row.delay_us);
        if (row.delay_us == on_tmpfs) std::snprintf(delay, sizeof delay, "tmpfs");
        std::snprintf(seconds, sizeof seconds, "%.2f (%.2f)", f.seconds.median(), f.seconds.min());
        if (row.way->loader)
            std::snprintf(ratio, sizeof ratio, "%.2f (%.2f)", f.seconds.median() / bulk.seconds.median(),
                          f.seconds.min() / bulk.seconds.min());
        if (f.round_trips >= 0) std::snprintf(trips, sizeof trips, "%.4f", double(f.round_trips) / double(setup.lines));
        if (f.server_cpu.min() >= 0 && !f.server_cpu.empty())
            std::snprintf(server, sizeof server, "%.2f", f.server_cpu.median());
        std::printf("%-10s %-6s %8s %-4s %15s %13s %8s %10.2f %10s %9s %10s%s\n", name_of(row.database), row.c->name,
                    delay, row.way->name, seconds, ratio, trips, f.client_cpu.median(), server, commits, longest,
                    f.differs ? "  END STATE DIFFERS" : "");
    }
}

}  // namespace

int main() {
    const char* named = std::getenv("TN_DATA_CONNECTION");
    bool postgresql = named && *named && std::getenv("PGHOST") && std::getenv("PGPORT");
    if (postgresql) {
        setup.connection = named;
        setup.source = "tarvenix";
        bench::with_setting(named, "Database", "", &setup.source);
    } else {
        std::printf("bulk_ratio: no PostgreSQL server named (TN_DATA_CONNECTION, PGHOST, PGPORT): SQLite only\n");
    }
    // The SQLite loads run on the embedded default, whatever the caller's
    // environment names.
    unsetenv("TN_DATA_CONNECTION");
    setup.lines = bench::env_number("TN_BULK_LINES", 100000);
    const long rounds = bench::env_number("TN_BULK_ROUNDS", 3);
    const std::vector<int> delays = bench::env_numbers("TN_BULK_DELAYS_US", "0,500");
    int status = 0;
    try {
        bench::use_build_standin();
        setup.work = bench::make_work_folder("tn-bulk-ratio-bench");
        fs::create_directories(setup.work / "run");
        setup.files = bench::write_municipality_releases(setup.work, setup.lines, true);
        std::vector<int> sqlite_places{on_disk};
        if (std::error_code error; fs::is_directory("/dev/shm", error)) {
            char name[] = "/dev/shm/tn-bulk-ratio-bench.XXXXXX";
            if (mkdtemp(name)) {
                setup.tmpfs = name;
                sqlite_places.push_back(on_tmpfs);
            }
        }
        std::vector<Row> rows;
        const std::string chosen_databases = bench::env_text("TN_BULK_DATABASES");
        const std::string chosen = chosen_databases.empty() ? "sqlite postgresql" : chosen_databases;
        const bool sqlite = chosen.find("sqlite") != std::string::npos;
        if (chosen.find("postgresql") == std::string::npos) postgresql = false;
        const std::string chosen_cases = bench::env_text("TN_BULK_CASES");
        const std::string chosen_ways = bench::env_text("TN_BULK_WAYS");
        const bool with_bulk = chosen_ways.empty() || chosen_ways.find("bulk") != std::string::npos;
        for (const Database database : {Database::sqlite, Database::postgresql}) {
            if (database == Database::postgresql && !postgresql) continue;
            if (database == Database::sqlite && !sqlite) continue;
            for (const Case& c : cases) {
                setup.rows[c.file] = bench::count_lines(setup.files.at(c.file));
                bench::write_bulk_script(setup.files.at(c.file), false,
                                         database == Database::sqlite ? bench::Dialect::sqlite
                                                                      : bench::Dialect::postgresql,
                                         script_path(database, c));
                if (!chosen_cases.empty() && chosen_cases.find(c.name) == std::string::npos) continue;
                for (const int delay : database == Database::sqlite ? sqlite_places : delays)
                    for (const Way& way : ways)
                        if (chosen_ways.empty() || chosen_ways.find(way.name) != std::string::npos)
                            rows.push_back({database, &c, delay, &way});
            }
        }
        if (sqlite) prepare_sqlite();
        if (postgresql) prepare_postgresql();

        std::map<std::string, Figures> figures;
        std::map<std::string, std::vector<std::string>> expected;  // by database and case: the bulk's end state
        const fs::path dump = setup.work / "end_state.txt";
        for (long round = 0; round < rounds; ++round) {
            for (const Row& row : rows) {
                const Run run = row.database == Database::sqlite ? sqlite_run(*row.c, *row.way, row.delay_us, dump)
                                                                 : postgres_run(*row.c, *row.way, row.delay_us, dump);
                Figures& f = figures[key_of(row, row.way->name)];
                f.seconds.add(run.seconds);
                f.client_cpu.add(run.client_cpu);
                if (run.server_cpu >= 0) f.server_cpu.add(run.server_cpu);
                if (run.commits >= 0) {
                    f.commits.add(run.commits);
                    f.longest_ms.add(run.longest_ms);
                }
                f.round_trips = run.round_trips;

                // The bulk script runs first in each database and case: its
                // first end state is the one every later run must leave.
                const std::vector<std::string> state = lines_of(dump);
                std::vector<std::string>& reference = expected[std::string(name_of(row.database)) + "/" + row.c->name];
                std::string fault = fault_of_end_state(state, *row.c);
                if (fault.empty() && reference.empty() && !row.way->loader)
                    reference = state;
                else if (fault.empty() && reference.empty() && with_bulk)
                    fault = "the bulk script left no end state to compare with";
                else if (fault.empty() && !reference.empty() && state != reference)
                    fault = "not the bulk script's:\n" + differences(state, reference);
                if (!fault.empty()) {
                    std::fprintf(stderr, "bulk_ratio: END STATE DIFFERS: %s %s, delay %d, %s, round %ld: %s\n",
                                 name_of(row.database), row.c->name, row.delay_us, row.way->name, round + 1,
                                 fault.c_str());
                    f.differs = true;
                }
            }
        }
        print_table(rows, figures, rounds);
        for (const auto& [key, f] : figures)
            if (f.differs) status = 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bulk_ratio: %s\n", failure.what());
        status = 1;
    }
    if (postgresql) drop_databases();
    if (!setup.work.empty()) fs::remove_all(setup.work);
    if (!setup.tmpfs.empty()) fs::remove_all(setup.tmpfs);
    return status;
}
