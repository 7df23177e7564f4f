// The table loader across a network: PostgreSQL behind a relay that delays
// each direction (tests/tools/relay), as a practice's server on another
// machine of the LAN is.  Every statement or query that waits for its answer
// costs one round trip; the relay counts them.
//
// An ordinary table (comu_diz) is loaded from generated files in five cases:
//
//   empty        an empty table, lines newer than its state      (inserts)
//   forced       an empty table, the same file, forced            (inserts)
//   newer        the full table, every line newer                 (updates)
//   same_forced  the full table, the file it holds, forced        (updates)
//   same         the full table, the file it holds                (nothing to do)
//
// beside a bulk script on the same file through psql and the same relay
// (bench_support.h: the file's rows into a temporary table, one upsert, one
// delete of the vanished rows, the registry row): what the same work costs in
// a handful of round trips.
//
// Rounds are interleaved (every case at every delay, then again), so that a
// busy machine weighs on all of them alike; min and max over the rounds.
// Printed per case and delay: seconds of the loader and of the bulk script,
// round trips per data line of each, the loader over the bulk script, and
// the loader over itself at the first delay.
//
// Needs TN_DATA_CONNECTION naming a PostgreSQL database with the practice's
// objects and PGHOST/PGPORT/PGUSER for psql (scripts/bench.sh starts a private
// server and sets both); without them it says so and measures nothing.
// Environment: TN_LATENCY_LINES (default 20000), TN_LATENCY_ROUNDS (default 3),
// TN_LATENCY_DELAYS_US (one-way delays in microseconds, default "0,250,500"),
// TN_STANDIN_DIR (default: the build's standin/ folder).
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "update/loader.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    const char* database;  // the starting database: "empty" or "full"
    const char* file;      // "v1" or "v2"
    bool force;
};

const Case cases[] = {
    {"empty", "empty", "v1", false},
    {"forced", "empty", "v1", true},
    {"newer", "full", "v2", false},
    {"same_forced", "full", "v1", true},
    {"same", "full", "v1", false},
};

struct Setup {
    fs::path work;
    std::string connection;  // TN_DATA_CONNECTION as given
    std::string source;      // its database: the practice's objects, no data
    long lines = 0;
    std::map<std::string, fs::path> files;
};

Setup setup;

struct Measure {
    double seconds;
    long round_trips;
};

Measure loader_run(const Case& c, int delay_us) {
    bench::copy_database("tn_latency_load", std::string("tn_latency_") + c.database);
    const fs::path folder = setup.work / "run";
    bench::Relay relay(delay_us, setup.work);
    std::string connection = bench::with_setting(setup.connection, "Servername", "127.0.0.1");
    connection = bench::with_setting(connection, "Port", std::to_string(relay.port()));
    connection = bench::with_setting(connection, "Database", "tn_latency_load");
    const fs::path file = setup.files.at(c.file);
    const double seconds = bench::in_child(folder, [&] {
                               setenv("TN_DATA_CONNECTION", connection.c_str(), 1);
                               const auto start = std::chrono::steady_clock::now();
                               const std::string result = tn::load_table_data("comu_diz", file.string(), "", c.force);
                               if (result != "success") return -1.0;
                               return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                           }).first;
    return {seconds, relay.stop()};
}

Measure bulk_run(const Case& c, int delay_us) {
    bench::copy_database("tn_latency_load", std::string("tn_latency_") + c.database);
    const fs::path script = setup.work / (std::string("bulk_") + c.file + (c.force ? "_forced" : "") + ".sql");
    bench::Relay relay(delay_us, setup.work);
    const std::string command = "PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
                                std::to_string(relay.port()) + " -d tn_latency_load -f " + script.string() + " >/dev/null";
    const auto start = std::chrono::steady_clock::now();
    bench::run(command);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, relay.stop()};
}

struct Figures {
    bench::Samples loader, bulk;
    long loader_trips = 0, bulk_trips = 0;  // of the last round: the same every round
};

void prepare() {
    setup.lines = bench::env_number("TN_LATENCY_LINES", 20000);
    bench::use_build_standin();
    setup.work = bench::make_work_folder("tn-latency-bench");
    fs::create_directories(setup.work / "run");
    setup.files = bench::write_municipality_releases(setup.work, setup.lines);
    for (const Case& c : cases)
        bench::write_bulk_script(setup.files.at(c.file), c.force, bench::Dialect::postgresql,
                                 setup.work / (std::string("bulk_") + c.file + (c.force ? "_forced" : "") + ".sql"));

    bench::copy_database("tn_latency_empty", setup.source);
    bench::copy_database("tn_latency_full", "tn_latency_empty");
    std::string connection = bench::with_setting(setup.connection, "Database", "tn_latency_full");
    const fs::path file = setup.files.at("v1");
    bench::in_child(setup.work / "run", [&] {
        setenv("TN_DATA_CONNECTION", connection.c_str(), 1);
        return tn::load_table_data("comu_diz", file.string(), "", false) == "success" ? 0.0 : -1.0;
    });
}

void drop_databases() {
    for (const char* name : {"tn_latency_load", "tn_latency_empty", "tn_latency_full"}) {
        try {
            bench::psql(std::string("DROP DATABASE IF EXISTS ") + name + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

int main() {
    const char* named = std::getenv("TN_DATA_CONNECTION");
    if (!named || !*named || !std::getenv("PGHOST") || !std::getenv("PGPORT")) {
        std::printf("latency: no PostgreSQL server named (TN_DATA_CONNECTION, PGHOST, PGPORT): nothing measured\n");
        return 0;
    }
    setup.connection = named;
    setup.source = "tarvenix";
    bench::with_setting(named, "Database", "", &setup.source);
    unsetenv("TN_DATA_CONNECTION");
    const long rounds = bench::env_number("TN_LATENCY_ROUNDS", 3);
    const std::vector<int> delay_list = bench::env_numbers("TN_LATENCY_DELAYS_US", "0,250,500");
    int status = 0;
    try {
        prepare();
        std::map<std::pair<std::string, int>, Figures> figures;
        for (long round = 0; round < rounds; ++round) {
            for (const Case& c : cases) {
                for (const int delay : delay_list) {
                    Figures& f = figures[{c.name, delay}];
                    const Measure loader = loader_run(c, delay);
                    const Measure bulk = bulk_run(c, delay);
                    f.loader.add(loader.seconds);
                    f.bulk.add(bulk.seconds);
                    f.loader_trips = loader.round_trips;
                    f.bulk_trips = bulk.round_trips;
                }
            }
        }
        std::printf("latency: comu_diz, %ld lines, %ld interleaved rounds; seconds min..max over the rounds,\n"
                    "round trips per data line (relay count), ratios of the minima\n",
                    setup.lines, rounds);
        const std::string versus = "vs_" + std::to_string(delay_list.front()) + "_us";
        std::printf("%-12s %8s %17s %8s %17s %8s %11s %12s\n", "case", "delay_us", "loader_s", "rt/line", "bulk_s",
                    "rt/line", "loader/bulk", versus.c_str());
        for (const Case& c : cases) {
            const double first = figures[{c.name, delay_list.front()}].loader.min();
            for (const int delay : delay_list) {
                const Figures& f = figures[{c.name, delay}];
                char loader[32], bulk[32];
                std::snprintf(loader, sizeof loader, "%.2f..%.2f", f.loader.min(), f.loader.max());
                std::snprintf(bulk, sizeof bulk, "%.2f..%.2f", f.bulk.min(), f.bulk.max());
                std::printf("%-12s %8d %17s %8.3f %17s %8.4f %11.1f %12.2f\n", c.name, delay, loader,
                            double(f.loader_trips) / double(setup.lines), bulk,
                            double(f.bulk_trips) / double(setup.lines), f.loader.min() / f.bulk.min(),
                            f.loader.min() / first);
            }
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "latency: %s\n", failure.what());
        status = 1;
    }
    drop_databases();
    if (!setup.work.empty()) fs::remove_all(setup.work);
    return status;
}
