// What the loader benchmarks share: a load in a child process of its own, the
// settings of an ODBC connection string, the private PostgreSQL server's
// databases through psql, the municipality files and the bulk script that a
// person would write for them, the delay relay, and the figures of
// interleaved rounds.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "update/data_line.h"

namespace bench {

namespace fs = std::filesystem;

inline fs::path self_dir() { return fs::canonical("/proc/self/exe").parent_path(); }

// A fresh folder of this run under $TMPDIR (else /tmp), named after `name`.
inline fs::path make_work_folder(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}

inline long env_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

// A text from the environment, empty when unset.
inline std::string env_text(const char* name) {
    const char* text = std::getenv(name);
    return text ? text : "";
}

// A comma-separated list of numbers from the environment ("0,250,500").
inline std::vector<int> env_numbers(const char* name, const char* fallback) {
    std::vector<int> list;
    const char* text = std::getenv(name);
    std::stringstream in(text && *text ? text : fallback);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) list.push_back(std::stoi(item));
    return list;
}

// The stand-in libraries of this build (TN_STANDIN_DIR, which the plug-in's
// headless toolkit reads), unless the caller named others.
inline fs::path use_build_standin() {
    if (!std::getenv("TN_STANDIN_DIR")) setenv("TN_STANDIN_DIR", (self_dir().parent_path() / "standin").c_str(), 1);
    return std::getenv("TN_STANDIN_DIR");
}

// A file of the practice's database objects (standin/sql/), from the source
// tree of this build or from TN_SOURCE_DIR.
inline fs::path practice_sql(const std::string& name) {
    if (const char* source = std::getenv("TN_SOURCE_DIR")) return fs::path(source) / "standin/sql" / name;
    return self_dir().parent_path().parent_path().parent_path() / "standin" / "sql" / name;
}

inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Seconds of CPU (user and system) of the child processes waited for so far.
inline double children_cpu_seconds() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `work` in a child process in `folder`; gives its seconds (what `work`
// returned) and the child's peak MiB.
inline std::pair<double, double> in_child(const fs::path& folder, const std::function<double()>& work) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        double seconds = -1;
        if (chdir(folder.c_str()) == 0) {
            try {
                seconds = work();
            } catch (...) {
            }
        }
        (void)!write(channel[1], &seconds, sizeof seconds);
        _exit(seconds < 0 ? 1 : 0);
    }
    close(channel[1]);
    double seconds = -1;
    (void)!read(channel[0], &seconds, sizeof seconds);
    close(channel[0]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    if (seconds < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

inline std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The ODBC connection string with the value of `key` (any case) replaced, or
// added when it has none; with `found`, the value it had.
inline std::string with_setting(const std::string& connection, const std::string& key, const std::string& value,
                                std::string* found = nullptr) {
    const std::string folded = lower(connection);
    const std::string wanted = lower(key);
    std::size_t start = 0;
    while (start < connection.size()) {
        std::size_t end = connection.find(';', start);
        if (end == std::string::npos) end = connection.size();
        const std::size_t equals = folded.find('=', start);
        if (equals != std::string::npos && equals < end) {
            std::string name = folded.substr(start, equals - start);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (name == wanted) {
                if (found) *found = connection.substr(equals + 1, end - equals - 1);
                return connection.substr(0, equals + 1) + value + connection.substr(end);
            }
        }
        start = end + 1;
    }
    std::string text = connection;
    if (!text.empty() && text.back() != ';') text += ';';
    return text + key + "=" + value + ";";
}

// One statement on the server's maintenance database, through psql on the
// server's own socket (PGHOST, PGPORT, PGUSER).
inline void psql(const std::string& sql) {
    run("PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 -d postgres -c '" + sql +
        "' >/dev/null");
}

// A fresh database `name`, a copy of `from`.
inline void copy_database(const std::string& name, const std::string& from) {
    psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    psql("CREATE DATABASE " + name + " TEMPLATE " + from);
}

// Seconds of CPU that the private server's sessions spent and ended: the
// children its postmaster has reaped (PG_DIR, which scripts/postgres.sh
// exports, holds its pid).  Negative when that cannot be read.
inline double server_cpu_seconds() {
    const char* folder = std::getenv("PG_DIR");
    if (!folder) return -1;
    std::ifstream pid_file(fs::path(folder) / "data" / "postmaster.pid");
    long pid = 0;
    if (!(pid_file >> pid)) return -1;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat_file, text);
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; cutime and cstime are fields 16 and 17.
    for (int number = 3; number <= 17 && fields >> field; ++number)
        if (number >= 16) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Every other client session of the server ended (at most a few seconds'
// wait): a client that has gone leaves its session a moment longer, and its
// CPU counts once the session has ended.
inline void wait_for_sessions_to_end() {
    for (int i = 0; i < 500; ++i) {
        const std::string command =
            "test \"$(psql -X -A -t -d postgres -c \"SELECT count(*) FROM pg_stat_activity"
            " WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()\")\" = 0";
        if (std::system(command.c_str()) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- the municipality files and their bulk script ------------------------------

// One municipality line per key: a code, a description with a comma, a quote
// and an accented letter (Windows-1252), a province, a postcode, a flag that
// is sometimes NULL, the stamp.  With `turnover`, a later release of the file
// as many lines long: one key in a hundred is gone, and as many new keys
// ("N" and six digits) stand among the others.
inline void write_municipalities(const fs::path& path, long lines, const char* stamp, int variant,
                                 bool turnover = false) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path.string());
    const auto line = [&](const char* prefix, long i) {
        const char* flag = i % 3 == 0 ? "S" : i % 3 == 1 ? "(NULL)" : "";
        std::fprintf(out, "%s%06ld,'Comune n. %ld, dell''Alta Valle (citt\xE0) %d','P%ld','%05ld',%s,'%s'\r\n", prefix,
                     i, i, variant, i % 10, (i * 7 + variant) % 100000, flag, stamp);
    };
    for (long i = 0; i < lines; ++i) {
        if (turnover && i % 100 == 37) continue;
        line("", i);
        if (turnover && i % 100 == 73) line("N", i);
    }
    std::fclose(out);
}

// The two releases of the municipalities' file in `work`, by name: "v1"
// (stamped 2013) and "v2" (2014, every line newer; with `turnover`, one key
// in a hundred gone and as many new).
inline std::map<std::string, fs::path> write_municipality_releases(const fs::path& work, long lines,
                                                                   bool turnover = false) {
    std::map<std::string, fs::path> files = {{"v1", work / "comu_diz_v1.txt"}, {"v2", work / "comu_diz_v2.txt"}};
    write_municipalities(files["v1"], lines, "2013-01-01 00:00:00.000000", 1);
    write_municipalities(files["v2"], lines, "2014-01-01 00:00:00.000000", 2, turnover);
    return files;
}

// The rows of a file that the municipality writer wrote (its line count).
inline long count_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<long>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

enum class Dialect { postgresql, sqlite };

// What a person would script by hand to bring comu_diz into line with
// `file`, in one transaction: the file's rows as they are into a temporary
// table (multi-row INSERTs: the data file's single-quoted texts are no CSV
// for \copy or .import), one upsert of the rows newer than the table's newest
// stamp (all of them when forced), one delete of the rows the file no longer
// holds, the registry row stamped as a finished load leaves it, one commit.
// For psql (PostgreSQL) or the sqlite3 shell.
inline void write_bulk_script(const fs::path& file, bool force, Dialect dialect, const fs::path& script) {
    const bool postgresql = dialect == Dialect::postgresql;
    const char* const no_state = "'1980-01-01 00:00:00.000000'";
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    if (postgresql)
        out << "set standard_conforming_strings to off;\n"
               "BEGIN;\n"
               "CREATE TEMP TABLE import (LIKE comu_diz) ON COMMIT DROP;\n";
    else
        out << "BEGIN;\n"
               "CREATE TEMP TABLE import AS SELECT * FROM comu_diz LIMIT 0;\n";
    std::string line;
    long rows = 0;
    const long per_insert = 1000;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const tn::StrArray entries = tn::riga2array(line);
        out << (rows % per_insert == 0 ? "INSERT INTO import VALUES\n(" : ",\n(");
        for (std::size_t i = 0; i < entries.size(); ++i) out << (i ? "," : "") << entries[i];
        out << ")";
        if (++rows % per_insert == 0) out << ";\n";
    }
    if (rows % per_insert != 0) out << ";\n";
    const std::string newer =
        force ? std::string()
              : std::string(" WHERE data_upd IS NULL OR data_upd > (SELECT COALESCE(max(data_upd), ") + no_state +
                    ") FROM comu_diz)";
    if (postgresql)
        out << "INSERT INTO comu_diz SELECT * FROM import" << newer
            << "\n  ON CONFLICT (comu_cod) DO UPDATE SET comu_descr = EXCLUDED.comu_descr, comu_prov = EXCLUDED.comu_prov,"
               " comu_cap = EXCLUDED.comu_cap, \"default\" = EXCLUDED.\"default\", data_upd = EXCLUDED.data_upd;\n"
               "DELETE FROM comu_diz c WHERE NOT EXISTS (SELECT 1 FROM import i WHERE i.comu_cod = c.comu_cod);\n";
    else
        out << "INSERT OR REPLACE INTO comu_diz SELECT * FROM import" << newer << ";\n"
            << "DELETE FROM comu_diz WHERE comu_cod NOT IN (SELECT comu_cod FROM import);\n";
    out << "INSERT INTO tables(tableid, tabella, chiave1, descrizione, data_upd, time_last)\n"
           "  SELECT 'RUPDF16', 'upd_comu_diz', '', 'Update comu_diz', COALESCE(max(data_upd), "
        << no_state << "), "
        << (postgresql ? "now()" : "strftime('%Y-%m-%d %H:%M:%f000', 'now', 'localtime')")
        << " FROM comu_diz WHERE true\n"
           "  ON CONFLICT (tableid, tabella) DO UPDATE SET chiave1 = '', data_upd = EXCLUDED.data_upd,"
           " time_last = EXCLUDED.time_last;\n"
           "COMMIT;\n";
}

// ---- the delay relay ----------------------------------------------------------

// The relay of one run (tests/tools/relay of this build): started before it,
// listening on 127.0.0.1 for the private server's socket, each direction
// delayed by `delay_us`; its round trips read after the run.
class Relay {
public:
    Relay(int delay_us, const fs::path& folder) : stats_(folder / "relay.stats") {
        const fs::path program = self_dir().parent_path() / "tests" / "tools" / "relay";
        const fs::path port_file = folder / "relay.port";
        fs::remove(port_file);
        fs::remove(stats_);
        const std::string socket = std::string(std::getenv("PGHOST")) + "/.s.PGSQL." + std::getenv("PGPORT");
        const std::string delay = std::to_string(delay_us);
        pid_ = fork();
        if (pid_ == 0) {
            execl(program.c_str(), "relay", "--to-socket", socket.c_str(), "--delay-us", delay.c_str(),
                  "--port-file", port_file.c_str(), "--stats-file", stats_.c_str(), "--max-seconds", "3600",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("fork");
        for (int i = 0; i < 5000 && !fs::exists(port_file); ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the relay did not start: " + program.string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::ifstream in(port_file);
        if (!(in >> port_)) throw std::runtime_error("the relay gave no port");
    }

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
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

// ---- figures of interleaved rounds ---------------------------------------------

// One figure over the rounds.
class Samples {
public:
    void add(double value) { values_.push_back(value); }
    bool empty() const { return values_.empty(); }
    double min() const { return empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
    double max() const { return empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }
    double median() const {
        if (empty()) return 0;
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

private:
    std::vector<double> values_;
};

}  // namespace bench
