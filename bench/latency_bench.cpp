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
// (the file's rows into a temporary table, one upsert, one delete of the
// vanished rows): what the same work costs in a handful of round trips.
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
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "update/data_line.h"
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
    fs::path relay;
    long lines = 0;
    std::map<std::string, fs::path> files;
};

Setup setup;

// One municipality line: a code, a description with a comma, a quote and an
// accented letter (Windows-1252), a province, a postcode, a flag that is
// sometimes NULL, the stamp.
void write_municipalities(const fs::path& path, long lines, const char* stamp, int variant) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path.string());
    for (long i = 0; i < lines; ++i) {
        const char* flag = i % 3 == 0 ? "S" : i % 3 == 1 ? "(NULL)" : "";
        std::fprintf(out, "%06ld,'Comune n. %ld, dell''Alta Valle (citt\xE0) %d','P%ld','%05ld',%s,'%s'\r\n", i, i,
                     variant, i % 10, (i * 7 + variant) % 100000, flag, stamp);
    }
    std::fclose(out);
}

// The bulk script for `file`: its rows as they are into a temporary table,
// one upsert (only rows newer than the table's newest unless forced), one
// delete of the rows the file no longer holds, one commit.
void write_bulk_script(const fs::path& file, bool force, const fs::path& script) {
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << "set standard_conforming_strings to off;\n"
           "BEGIN;\n"
           "CREATE TEMP TABLE import (LIKE comu_diz) ON COMMIT DROP;\n";
    std::string line;
    long rows = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const tn::StrArray entries = tn::riga2array(line);
        out << (rows % 1000 == 0 ? "INSERT INTO import VALUES\n(" : ",\n(");
        for (std::size_t i = 0; i < entries.size(); ++i) out << (i ? "," : "") << entries[i];
        out << ")";
        if (++rows % 1000 == 0) out << ";\n";
    }
    if (rows % 1000 != 0) out << ";\n";
    out << "INSERT INTO comu_diz SELECT * FROM import"
        << (force ? "" : " WHERE data_upd IS NULL OR data_upd > (SELECT COALESCE(max(data_upd), '1980-01-01') FROM comu_diz)")
        << "\n  ON CONFLICT (comu_cod) DO UPDATE SET comu_descr = EXCLUDED.comu_descr, comu_prov = EXCLUDED.comu_prov,"
           " comu_cap = EXCLUDED.comu_cap, \"default\" = EXCLUDED.\"default\", data_upd = EXCLUDED.data_upd;\n"
           "DELETE FROM comu_diz c WHERE NOT EXISTS (SELECT 1 FROM import i WHERE i.comu_cod = c.comu_cod);\n"
           "COMMIT;\n";
}

// The relay of one run: started before it, its round trips read after it.
class Relay {
public:
    Relay(int delay_us, const fs::path& folder) : stats_(folder / "relay.stats") {
        const fs::path port_file = folder / "relay.port";
        fs::remove(port_file);
        fs::remove(stats_);
        const std::string socket = std::string(std::getenv("PGHOST")) + "/.s.PGSQL." + std::getenv("PGPORT");
        const std::string delay = std::to_string(delay_us);
        pid_ = fork();
        if (pid_ == 0) {
            execl(setup.relay.c_str(), "relay", "--to-socket", socket.c_str(), "--delay-us", delay.c_str(),
                  "--port-file", port_file.c_str(), "--stats-file", stats_.c_str(), "--max-seconds", "3600",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("fork");
        for (int i = 0; i < 5000 && !fs::exists(port_file); ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the relay did not start: " + setup.relay.string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::ifstream in(port_file);
        if (!(in >> port_)) throw std::runtime_error("the relay gave no port");
    }

    ~Relay() { stop(); }

    int port() const { return port_; }

    // Ends the relay and gives the round trips it counted.
    long stop() {
        if (pid_ <= 0) return round_trips_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        std::ifstream in(stats_);
        std::string name;
        long value = 0;
        while (in >> name >> value)
            if (name == "round_trips") round_trips_ = value;
        return round_trips_;
    }

private:
    fs::path stats_;
    pid_t pid_ = -1;
    int port_ = 0;
    long round_trips_ = -1;
};

struct Measure {
    double seconds;
    long round_trips;
};

Measure loader_run(const Case& c, int delay_us) {
    bench::copy_database("tn_latency_load", std::string("tn_latency_") + c.database);
    const fs::path folder = setup.work / "run";
    Relay relay(delay_us, setup.work);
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
    Relay relay(delay_us, setup.work);
    const std::string command = "PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
                                std::to_string(relay.port()) + " -d tn_latency_load -f " + script.string() + " >/dev/null";
    const auto start = std::chrono::steady_clock::now();
    bench::run(command);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, relay.stop()};
}

struct Span {
    double min = 1e300, max = 0;
    void add(double x) {
        min = std::min(min, x);
        max = std::max(max, x);
    }
};

struct Figures {
    Span loader, bulk;
    long loader_trips = 0, bulk_trips = 0;  // of the last round: the same every round
};

std::vector<int> delays() {
    std::vector<int> list;
    const char* text = std::getenv("TN_LATENCY_DELAYS_US");
    std::stringstream in(text && *text ? text : "0,250,500");
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) list.push_back(std::stoi(item));
    return list;
}

void prepare() {
    setup.lines = bench::env_number("TN_LATENCY_LINES", 20000);
    if (!std::getenv("TN_STANDIN_DIR"))
        setenv("TN_STANDIN_DIR", (bench::self_dir().parent_path() / "standin").c_str(), 1);
    setup.relay = bench::self_dir().parent_path() / "tests" / "tools" / "relay";
    setup.work = bench::make_work_folder("tn-latency-bench");
    fs::create_directories(setup.work / "run");
    setup.files["v1"] = setup.work / "comu_diz_v1.txt";
    setup.files["v2"] = setup.work / "comu_diz_v2.txt";
    write_municipalities(setup.files["v1"], setup.lines, "2013-01-01 00:00:00.000000", 1);
    write_municipalities(setup.files["v2"], setup.lines, "2014-01-01 00:00:00.000000", 2);
    for (const Case& c : cases)
        write_bulk_script(setup.files.at(c.file), c.force,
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
    const std::vector<int> delay_list = delays();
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
            const double first = figures[{c.name, delay_list.front()}].loader.min;
            for (const int delay : delay_list) {
                const Figures& f = figures[{c.name, delay}];
                char loader[32], bulk[32];
                std::snprintf(loader, sizeof loader, "%.2f..%.2f", f.loader.min, f.loader.max);
                std::snprintf(bulk, sizeof bulk, "%.2f..%.2f", f.bulk.min, f.bulk.max);
                std::printf("%-12s %8d %17s %8.3f %17s %8.4f %11.1f %12.2f\n", c.name, delay, loader,
                            double(f.loader_trips) / double(setup.lines), bulk,
                            double(f.bulk_trips) / double(setup.lines), f.loader.min / f.bulk.min,
                            f.loader.min / first);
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
