#include "fault_points.h"

#include <dlfcn.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "db/api.h"
#include "toolkit/headless/headless.h"

namespace practice {

namespace {

// The library's own functions, filled on the first successful install and reused by later ones.
struct Real {
    API_create_default_data_connection_fn create = nullptr;
    API_IU_sql_exec_fn exec = nullptr;
    API_IU_sql_into_fn into = nullptr;
    API_DCN_get_last_error_fn last_error = nullptr;
    API_DCN_destroy_fn destroy = nullptr;
};

Real real;
std::int64_t calls = 0;
std::int64_t action_at = 0;
std::function<void()> action;
std::function<bool(const std::string&)> refused;
bool last_call_refused = false;
// Set by each counted_create, so run_on_load_connection reaches the connection opened most
// recently.
DataConnection last_connection = 0;

// The text of every counted call, in order: where a test places its moments.
std::vector<std::string> texts;

// The tally is raised before the comparison, so action_at 1 fires before the first call and 0
// never fires; the action runs before the real call, so a kill here leaves that call unmade.
void count(const char* text = "") {
    texts.emplace_back(text ? text : "");
    // A refusal's error text therefore lasts only until the next counted call.
    last_call_refused = false;
    if (++calls == action_at && action) action();
}

DataConnection TN_STDCALL counted_create() {
    count();
    last_connection = real.create();
    return last_connection;
}
std::int32_t TN_STDCALL counted_exec(DataConnection connection, const char* statement) {
    count(statement);
    return real.exec(connection, statement);
}
const char* TN_STDCALL counted_into(DataConnection connection, const char* statement, std::int32_t* status) {
    count(statement);
    // A refused query never reaches the database: its status is -1 and its answer empty.
    if (refused && statement && refused(statement)) {
        last_call_refused = true;
        if (status) *status = -1;
        return "";
    }
    return real.into(connection, statement, status);
}
const char* TN_STDCALL refusing_last_error(DataConnection connection) {
    return last_call_refused ? "refused by the test" : real.last_error(connection);
}
std::int32_t TN_STDCALL counted_destroy(DataConnection connection) {
    count();
    return real.destroy(connection);
}

}  // namespace

bool install_fault_points() {
    calls = 0;
    texts.clear();
    action_at = 0;
    action = nullptr;
    refused = nullptr;
    last_call_refused = false;
    // dlopen runs only while no create function is known; a later install only resets the state
    // and registers again.
    if (!real.create) {
        const char* dir = std::getenv("TN_STANDIN_DIR");
        void* library = dlopen((std::string(dir ? dir : ".") + "/libvorovuro.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        real.create = reinterpret_cast<API_create_default_data_connection_fn>(
            dlsym(library, "API_create_default_data_connection"));
        real.exec = reinterpret_cast<API_IU_sql_exec_fn>(dlsym(library, "API_IU_sql_exec"));
        real.into = reinterpret_cast<API_IU_sql_into_fn>(dlsym(library, "API_IU_sql_into"));
        real.last_error = reinterpret_cast<API_DCN_get_last_error_fn>(dlsym(library, "API_DCN_get_last_error"));
        real.destroy = reinterpret_cast<API_DCN_destroy_fn>(dlsym(library, "API_DCN_destroy"));
    }
    // Any missing symbol fails the install.
    if (!real.create || !real.exec || !real.into || !real.last_error || !real.destroy) return false;
    toolkit::headless::register_library(
        "vorovuro.dll", toolkit::headless::FunctionTable{
                            {"API_create_default_data_connection", reinterpret_cast<void*>(&counted_create)},
                            {"API_IU_sql_exec", reinterpret_cast<void*>(&counted_exec)},
                            {"API_IU_sql_into", reinterpret_cast<void*>(&counted_into)},
                            {"API_DCN_get_last_error", reinterpret_cast<void*>(&refusing_last_error)},
                            {"API_DCN_destroy", reinterpret_cast<void*>(&counted_destroy)},
                        });
    return true;
}

std::int64_t fault_point_calls() { return calls; }

std::vector<std::int64_t> fault_points_where(const std::function<bool(const std::string&)>& which) {
    std::vector<std::int64_t> found;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (which(texts[i])) found.push_back(static_cast<std::int64_t>(i) + 1);
    return found;
}

std::string run_on_load_connection(const std::string& sql) {
    // Calls the real functions directly, so this statement is neither counted nor recorded and
    // triggers no action.
    real.exec(last_connection, sql.c_str());
    return real.last_error(last_connection);
}

void at_fault_point(std::int64_t at, std::function<void()> what) {
    action_at = at;
    action = std::move(what);
}

void refuse_queries(std::function<bool(const std::string& query)> which) { refused = std::move(which); }

std::uint64_t fault_seed() {
    if (const char* named = std::getenv("TN_FAULT_SEED"); named && *named) return std::strtoull(named, nullptr, 10);
    return std::random_device{}();
}

int fault_rounds(int usual) {
    const char* named = std::getenv("TN_FAULT_ROUNDS");
    // Unset, zero, negative or non-numeric values all fall back to usual.
    const int n = named ? std::atoi(named) : 0;
    return n > 0 ? n : usual;
}

}  // namespace practice
