// A 20,000-line table load against an in-process practice library that does
// no work of its own: what is measured is the plug-in's own work per line,
// every call into the library through the guard (toolkit::guarded_call)
// included, with no database to hide it.  Counters: lines_per_s, and
// library_calls (the guarded calls of one load).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "db/api.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"
#include "update/loader.h"

namespace {

namespace fs = std::filesystem;

constexpr long load_lines = 20000;
long calls = 0;

bool starts_with(const char* text, const char* head) {
    return std::string_view(text).substr(0, std::string_view(head).size()) == head;
}

// comu_diz: key cod, then descr and data_upd, stamped 2010; every line of
// the file is newer and new, so each one costs an existence query, its share
// of a batch and a last error.
extern "C" {
DataConnection TN_STDCALL create() {
    ++calls;
    return 1;
}
std::int32_t TN_STDCALL destroy(DataConnection) {
    ++calls;
    return 0;
}
std::int32_t TN_STDCALL exec(DataConnection, const char*) {
    ++calls;
    return 0;
}
const char* TN_STDCALL into(DataConnection, const char* q, std::int32_t*) {
    ++calls;
    const std::string_view s(q);
    const std::string_view catalogue = "syscolumns where tname = 'comu_diz'";
    if (starts_with(q, "SELECT chiave1")) return "0";
    if (starts_with(q, "SELECT DATEFORMAT")) return "2010-01-01 00:00:00.000000";
    if (s.find(catalogue) == std::string_view::npos) return "";
    if (s.find("and cname = 'data_upd'") != std::string_view::npos) return "3";
    if (s.find("and cname = 'cod'") != std::string_view::npos) return "1";
    if (s.find("cname <> 'cod'") != std::string_view::npos) return "";
    if (s.find("in_primary_key") != std::string_view::npos) return "cod";
    if (starts_with(q, "SELECT COUNT(*)")) return "3";
    if (s.find("colno=1") != std::string_view::npos) return "cod";
    if (s.find("colno=2") != std::string_view::npos) return "descr";
    if (s.find("colno=3") != std::string_view::npos) return "data_upd";
    return "";
}
const char* TN_STDCALL last_error(DataConnection) {
    ++calls;
    return "";
}
const char* TN_STDCALL guid() {
    ++calls;
    return "GUID-1";
}
std::int32_t TN_STDCALL wait(const char*, std::int32_t) {
    ++calls;
    return 0;
}
}

void load(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / "tn_library_call_bench.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (long i = 0; i < load_lines; ++i)
            out << "'K" << i << "','Comune " << i << "','2013-01-01 00:00:00.000000'\r\n";
    }
    toolkit::headless::reset();
    toolkit::headless::register_library("vorovuro.dll", toolkit::headless::FunctionTable{
                                                            {"API_create_default_data_connection", (void*)&create},
                                                            {"API_DCN_destroy", (void*)&destroy},
                                                            {"API_IU_sql_exec", (void*)&exec},
                                                            {"API_IU_sql_into", (void*)&into},
                                                            {"API_DCN_get_last_error", (void*)&last_error},
                                                        });
    toolkit::headless::register_library("velt32w0.dll", toolkit::headless::FunctionTable{
                                                            {"GetGUid", (void*)&guid},
                                                            {"AspettaEvento", (void*)&wait},
                                                        });
    for (auto _ : state) {
        calls = 0;
        const auto started = std::chrono::steady_clock::now();
        const std::string result = tn::load_table_data("comu_diz", file.string(), "", false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result != "success") state.SkipWithError(("the load gave " + result).c_str());
        state.counters["lines_per_s"] = static_cast<double>(load_lines) / seconds;
        state.counters["library_calls"] = static_cast<double>(calls);
        toolkit::headless::details().clear();
    }
    fs::remove(file);
}

}  // namespace

BENCHMARK(load)->Name("comu_diz/20000_lines/in_process_library")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
