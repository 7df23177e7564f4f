// What the claim on a data table costs a load: a load of 20,000 lines of
// comu_diz through the real stand-in (claim included), next to the claim's own
// statements measured alone: taking and releasing it once per load, and the
// refreshes of its beat (every 2 s of the load, on the kinds with a claim
// row).  Counters of ClaimOnLoad/Load20000_*: load_ms (one whole load), claim_ms (take
// and release, plus the load's refreshes), claim_share_pct.
//
// Runs on the embedded SQLite database in a temporary folder; with
// TN_DATA_CONNECTION naming a PostgreSQL database (scripts/bench.sh starts a
// private server), the PostgreSQL figures are printed too.
//
// Environment: TN_STANDIN_DIR (default: the build's standin/ folder beside
// this program), TN_SOURCE_DIR (for standin/sql).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/binding.h"
#include "toolkit/headless/headless.h"
#include "update/loader.h"
#include "update/registry.h"
#include "update/table_claim.h"

namespace fs = std::filesystem;

namespace {

constexpr int lines = 20000;

fs::path self_dir() { return fs::canonical("/proc/self/exe").parent_path(); }

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A fresh practice (embedded, or the PostgreSQL database emptied) and the
// data file.
std::string prepare(bool postgresql) {
    static const fs::path work = [] {
        fs::path w = fs::temp_directory_path() / ("tn-claim-bench." + std::to_string(getpid()));
        fs::create_directories(w);
        return w;
    }();
    if (chdir(work.c_str()) != 0) std::abort();
    if (!std::getenv("TN_STANDIN_DIR")) setenv("TN_STANDIN_DIR", (self_dir().parent_path() / "standin").c_str(), 1);
    fs::path schema = self_dir().parent_path().parent_path().parent_path() / "standin/sql/practice_sqlite.sql";
    if (const char* source = std::getenv("TN_SOURCE_DIR")) schema = fs::path(source) / "standin/sql/practice_sqlite.sql";
    if (postgresql) {
        if (std::system("psql -X -q -c 'DELETE FROM comu_diz; DELETE FROM tables; DELETE FROM temp_cartella' "
                        ">/dev/null") != 0)
            std::abort();
    } else {
        fs::remove(work / "tarvenix.db");
        if (std::system(("sqlite3 tarvenix.db < " + schema.string()).c_str()) != 0) std::abort();
    }
    const fs::path file = work / "comu_diz.txt";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < lines; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%05d", i);
        out << key << ",'Comune " << i << "','RM','00100',S,'2015-01-01 00:00:00.000000'\r\n";
    }
    return file.string();
}

void ClaimOnLoad(benchmark::State& state, bool postgresql) {
    const char* configured = std::getenv("TN_DATA_CONNECTION");
    if (postgresql && !(configured && *configured)) {
        state.SkipWithError("no PostgreSQL database named in TN_DATA_CONNECTION");
        return;
    }
    std::string saved = configured ? configured : "";
    if (!postgresql) unsetenv("TN_DATA_CONNECTION");
    double load_ms = 0, claim_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = prepare(postgresql);
        toolkit::headless::reset();
        state.ResumeTiming();

        const auto load_start = std::chrono::steady_clock::now();
        if (tn::load_table_data("comu_diz", file, "", false) != "success") state.SkipWithError("the load failed");
        load_ms = ms_since(load_start);

        // The claim's own statements, on a connection of their own: one take
        // and release, and the refreshes that a load of that length makes.
        tn::DataSession session(tn::DataSession::ForLoad{}, "no connection");
        tn::Connection& c = session.connection();
        const std::string kind = tn::database_kind(c);
        const auto claim_start = std::chrono::steady_clock::now();
        {
            tn::TableClaim claim(c, kind, "comu_diz", session.guid());
            claim.try_take();
            const int refreshes = static_cast<int>(load_ms / tn::claim_refresh_ms) + 1;
            for (int i = 0; i < refreshes; ++i) claim.keep_fresh(true);
        }
        claim_ms = ms_since(claim_start);
    }
    if (!postgresql && !saved.empty()) setenv("TN_DATA_CONNECTION", saved.c_str(), 1);
    state.counters["load_ms"] = load_ms;
    state.counters["claim_ms"] = claim_ms;
    state.counters["claim_share_pct"] = load_ms > 0 ? 100.0 * claim_ms / load_ms : 0;
}

BENCHMARK_CAPTURE(ClaimOnLoad, Load20000_sqlite, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ClaimOnLoad, Load20000_postgresql, true)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
