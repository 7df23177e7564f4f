// The existence test of a table load's batches: the key list that PostgreSQL
// and SQLite run against the condition chain that every database runs, for
// batches of 100 lines over a 20,000-row comu_diz (one-column key) and
// lnk_acc (two-column key), through the real data-connection stand-in.
//
// Each case sends all 200 batches of the file in the one form, then in the
// other, five times over, and the best round of each form counts.  Counters:
// chain_ms and key_list_ms (per batch), x_cheaper (their ratio).  Cases:
// "present" (every key has its row: an update), "absent" (no key has one: a
// first load), "pairs" (lnk_acc, every pair present).
//
// PostgreSQL when TN_DATA_CONNECTION names a database there, with PGHOST/
// PGPORT/PGUSER for psql (scripts/bench.sh sets both); SQLite always.
// Environment: TN_STANDIN_DIR (default: the build's standin/ folder beside
// this program), TN_SOURCE_DIR (for practice_sqlite.sql).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/api.h"
#include "update/existence.h"

namespace fs = std::filesystem;
using bench::run;
using bench::self_dir;

namespace {

constexpr int rows = 20000;
constexpr int batch_lines = 100;

// The rows both databases hold: comu_diz 00000..19999, lnk_acc G0..G99 x A0000..A0199.
const char* const seed_sql =
    "DELETE FROM comu_diz;\nDELETE FROM lnk_acc;\n"
    "INSERT INTO comu_diz (comu_cod, comu_descr, data_upd) SELECT substr('0000' || i, -5, 5), 'Comune', "
    "'2012-01-01 00:00:00' FROM (WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
    "SELECT i FROM n) s;\n"
    "INSERT INTO lnk_acc (lnk_gru, lnk_acc, data_upd) SELECT 'G' || (i % 100), 'A' || substr('000' || (i / 100), "
    "-4, 4), '2012-01-01 00:00:00' FROM (WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
    "19999) SELECT i FROM n) s;\n";

// PostgreSQL's substr takes no negative start: the same rows with lpad.
const char* const seed_postgresql =
    "DELETE FROM comu_diz;\nDELETE FROM lnk_acc;\n"
    "INSERT INTO comu_diz (comu_cod, comu_descr, data_upd) SELECT lpad(i::text, 5, '0'), 'Comune', "
    "'2012-01-01 00:00:00' FROM generate_series(0, 19999) i;\n"
    "INSERT INTO lnk_acc (lnk_gru, lnk_acc, data_upd) SELECT 'G' || (i % 100), 'A' || lpad((i / 100)::text, 4, '0'), "
    "'2012-01-01 00:00:00' FROM generate_series(0, 19999) i;\n"
    "ANALYZE;\n";

struct Setup {
    fs::path work;
    fs::path standin;
    std::string postgresql;  // the connection string of the seeded database; empty: none
};

// The setup as far as it went, without making it.
Setup& setup_done() {
    static Setup s;
    return s;
}

Setup& setup() {
    Setup& s = setup_done();
    if (!s.work.empty()) return s;
    if (!std::getenv("TN_STANDIN_DIR")) setenv("TN_STANDIN_DIR", (self_dir().parent_path() / "standin").c_str(), 1);
    s.standin = std::getenv("TN_STANDIN_DIR");
    fs::path schema = self_dir().parent_path().parent_path().parent_path() / "standin/sql/practice_sqlite.sql";
    if (const char* source = std::getenv("TN_SOURCE_DIR"))
        schema = fs::path(source) / "standin/sql/practice_sqlite.sql";
    char pattern[] = "/tmp/tn-existence-bench.XXXXXX";
    s.work = mkdtemp(pattern);
    const fs::path seed = s.work / "seed.sql";
    std::ofstream(seed) << seed_sql;
    run("sqlite3 " + (s.work / "tarvenix.db").string() + " < " + schema.string());
    run("sqlite3 " + (s.work / "tarvenix.db").string() + " < " + seed.string());
    if (const char* connection = std::getenv("TN_DATA_CONNECTION")) {
        std::string from;
        bench::with_setting(connection, "Database", "", &from);
        bench::copy_database("tn_existence", from);
        const fs::path seed_pg = s.work / "seed_pg.sql";
        std::ofstream(seed_pg) << seed_postgresql;
        run("psql -X -q -v ON_ERROR_STOP=1 -d tn_existence -f " + seed_pg.string() + " >/dev/null");
        s.postgresql = bench::with_setting(connection, "Database", "tn_existence");
    }
    return s;
}

struct Keys {
    std::string table, first_key, second_key;
    std::vector<std::string> first, second;  // the entries of every line
};

Keys keys_of(const std::string& which) {
    Keys keys{"comu_diz", "comu_cod", "", {}, {}};
    char text[16];
    for (int i = 0; i < rows; ++i) {
        if (which == "pairs") {
            keys.table = "lnk_acc", keys.first_key = "lnk_gru", keys.second_key = "lnk_acc";
            std::snprintf(text, sizeof text, "'G%d'", i % 100);
            keys.first.push_back(text);
            std::snprintf(text, sizeof text, "'A%04d'", i / 100);
            keys.second.push_back(text);
        } else {
            std::snprintf(text, sizeof text, which == "present" ? "'%05d'" : "'N%05d'", i);
            keys.first.push_back(text);
        }
    }
    return keys;
}

// Every batch's query in one form: `kind` "sybase" gives the condition chain.
// `lock_rows` as the loader asks on the database measured (PostgreSQL).
// `batch` is left holding the last batch, whose read() reads any batch's answer.
std::vector<std::string> batch_queries(const Keys& keys, const std::string& kind, bool lock_rows,
                                       tn::BatchExistence& batch) {
    std::vector<std::string> queries;
    batch.start(kind, keys.table, keys.first_key, keys.second_key, lock_rows);
    for (int start = 0; start < rows; start += batch_lines) {
        batch.clear();
        for (int i = start; i < start + batch_lines; ++i) {
            std::string where = " WHERE " + keys.first_key + "=" + keys.first[i] + " ";
            if (!keys.second_key.empty()) where += " AND " + keys.second_key + "=" + keys.second[i] + " ";
            batch.add(where, keys.first[i], keys.second_key.empty() ? std::string() : keys.second[i]);
        }
        queries.push_back(batch.query());
    }
    return queries;
}

void existence(benchmark::State& state, const std::string& kind, const std::string& which) {
    double chain_ms = 0, key_list_ms = 0;
    try {
        Setup& s = setup();
        if (kind == "postgresql" && s.postgresql.empty()) {
            state.SkipWithError("no PostgreSQL server (TN_DATA_CONNECTION)");
            return;
        }
        const Keys keys = keys_of(which);
        tn::BatchExistence chain_batch, key_list_batch;
        const bool lock_rows = kind == "postgresql";
        const std::vector<std::string> chain = batch_queries(keys, "sybase", lock_rows, chain_batch);
        const std::vector<std::string> key_list = batch_queries(keys, kind, lock_rows, key_list_batch);
        if (key_list.front().find(" FROM (VALUES ") == std::string::npos) throw std::runtime_error("no key list");
        const std::vector<bool> expected(batch_lines, which != "absent");
        for (auto _ : state) {
            if (chdir(s.work.c_str()) != 0) throw std::runtime_error("cannot enter " + s.work.string());
            if (kind == "postgresql")
                setenv("TN_DATA_CONNECTION", s.postgresql.c_str(), 1);
            else
                unsetenv("TN_DATA_CONNECTION");
            static void* const library = dlopen((s.standin / "libvorovuro.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!library) throw std::runtime_error("no stand-in library in " + s.standin.string());
            const auto create = reinterpret_cast<API_create_default_data_connection_fn>(
                dlsym(library, "API_create_default_data_connection"));
            const auto destroy = reinterpret_cast<API_DCN_destroy_fn>(dlsym(library, "API_DCN_destroy"));
            const auto exec = reinterpret_cast<API_IU_sql_exec_fn>(dlsym(library, "API_IU_sql_exec"));
            const auto into = reinterpret_cast<API_IU_sql_into_fn>(dlsym(library, "API_IU_sql_into"));
            const DataConnection connection = create();
            if (connection == 0) throw std::runtime_error("no connection");
            if (kind == "postgresql") exec(connection, "set standard_conforming_strings to off");
            // The forms take turns, so that both see the same load of the machine.
            std::int32_t status = 0;
            std::vector<bool> flags;
            double best[2] = {1e9, 1e9};
            for (int round = 0; round < 5; ++round) {
                for (const bool list : {false, true}) {
                    const auto& queries = list ? key_list : chain;
                    const tn::BatchExistence& reader = list ? key_list_batch : chain_batch;
                    const auto start = std::chrono::steady_clock::now();
                    for (const auto& query : queries) {
                        const char* answer = into(connection, query.c_str(), &status);
                        if (!answer || !reader.read(answer, flags) || flags != expected)
                            throw std::runtime_error("a wrong answer: " + std::string(answer ? answer : ""));
                    }
                    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                    best[list] = std::min(best[list], took.count() / static_cast<double>(queries.size()));
                }
            }
            destroy(connection);
            chain_ms = best[0];
            key_list_ms = best[1];
        }
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    state.counters["chain_ms"] = chain_ms;
    state.counters["key_list_ms"] = key_list_ms;
    state.counters["x_cheaper"] = key_list_ms > 0 ? chain_ms / key_list_ms : 0;
}

}  // namespace

BENCHMARK_CAPTURE(existence, sqlite_present, std::string("sqlite"), std::string("present"))->Iterations(1);
BENCHMARK_CAPTURE(existence, sqlite_absent, std::string("sqlite"), std::string("absent"))->Iterations(1);
BENCHMARK_CAPTURE(existence, sqlite_pairs, std::string("sqlite"), std::string("pairs"))->Iterations(1);
BENCHMARK_CAPTURE(existence, postgresql_present, std::string("postgresql"), std::string("present"))->Iterations(1);
BENCHMARK_CAPTURE(existence, postgresql_absent, std::string("postgresql"), std::string("absent"))->Iterations(1);
BENCHMARK_CAPTURE(existence, postgresql_pairs, std::string("postgresql"), std::string("pairs"))->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Made only when a benchmark ran.
    if (!setup_done().work.empty()) {
        if (!setup_done().postgresql.empty()) {
            try {
                bench::psql("DROP DATABASE IF EXISTS tn_existence WITH (FORCE)");
            } catch (const std::exception&) {
            }
        }
        fs::remove_all(setup_done().work);
    }
    benchmark::Shutdown();
    return 0;
}
