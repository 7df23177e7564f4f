/*
 * Plays vorovuro.dll and velt32w0.dll inside the test process. The constructor points the static
 * `current` at the instance and registers the extern "C" rec_ functions under those two library
 * names. Each function logs its call through note or record and answers from the instance's
 * script. A file-level flag follows the load's claim on its data table: the RUPDLCK rows, advisory
 * locks, tcp settings, a rollback while a claim is held, and the commits and error reads right
 * after such a statement stay out of `calls` unless record_claim is set, while every_call keeps
 * them all. Every function reaches its instance through `current`, so only the instance
 * constructed last is served.
 */
#include "recording_library.h"

#include <string_view>

namespace testing_support {

// Set by the constructor and cleared by the destructor. lib() dereferences it unchecked, so the
// rec_ functions may only run while an instance exists.
RecordingLibrary* RecordingLibrary::current = nullptr;

namespace {

RecordingLibrary& lib() { return *RecordingLibrary::current; }

// Prefix test. substr clamps to the text's length, so a text shorter than `start` compares unequal
// instead of throwing: "SEL" against "SELECT" is false.
bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The claim's statements, and whether the last statement was one: the
// last-error reads and the commit that follow it belong to it too.
bool in_claim = false;

// Classifies each exec or into text and leaves the result in in_claim, so the test depends on the
// statement before it. After the claim's INSERT, a "commit" counts as the claim's, and so does
// each commit after that one, while any other statement ends the run. "rollback" counts only while
// claim_owner is set, that is, while the claim is held.
bool claim_statement(std::string_view statement) {
    // The claim's release rolls back before its DELETE.
    const bool release = statement == "rollback" && !lib().claim_owner.empty();
    const bool claim = release || statement.find("'RUPDLCK'") != std::string_view::npos ||
                       statement.find("advisory") != std::string_view::npos || starts_with(statement, "SET tcp_") ||
                       (in_claim && statement == "commit");
    in_claim = claim;
    return claim;
}

// Every call goes to every_call; those shown to `calls` too.
void note(std::string call, bool shown) {
    lib().every_call.push_back({call, shown});
    if (shown) lib().calls.push_back(std::move(call));
}

// False for a claim's statement left out.
bool record(std::string call, std::string_view statement) {
    // Hidden only for a claim statement with record_claim off. The call to claim_statement updates
    // in_claim even when record_claim makes the statement shown.
    const bool shown = !claim_statement(statement) || lib().record_claim;
    note(std::move(call), shown);
    return shown;
}

// One static buffer serves every query answer, so the pointer handed back stays valid only until
// the next rec_into call overwrites it.
std::string& keep(std::string text) {
    static std::string held;
    held = std::move(text);
    return held;
}

extern "C" {
DataConnection TN_STDCALL rec_create() {
    note("create", true);
    return lib().handle;
}
std::int32_t TN_STDCALL rec_destroy(DataConnection) {
    note("destroy", true);
    return 0;
}
std::int32_t TN_STDCALL rec_exec(DataConnection, const char* statement) {
    const bool shown = record(std::string("exec: ") + statement, statement);
    // The claim's row is played after the call is recorded: its INSERT makes this workstation's
    // guid the owner and its DELETE clears it. Because of this order, the classification of the
    // statement itself sees the owner from before it.
    if (starts_with(statement, "INSERT INTO tables(tableid,tabella,chiave1,chiave2,descrizione,data_upd,time_last) "
                               "VALUES ('RUPDLCK'"))
        lib().claim_owner = lib().guid;
    if (starts_with(statement, "DELETE FROM tables WHERE tableid='RUPDLCK'")) lib().claim_owner.clear();
    // Test hooks only run for shown statements, so they never see a hidden claim statement.
    if (shown && lib().on_exec) lib().on_exec(statement);
    return 0;
}
// Answers in this order: first the claim's count query from claim_owner ("" when unclaimed,
// "1|GUID-1|1" when held with the default guid), then the advisory-lock query with "1", then the
// answer callback, then the exact-text map. Once gone is set, both claim answers give way to that
// scripted path. status is never written.
const char* TN_STDCALL rec_into(DataConnection, const char* statement, std::int32_t* status) {
    (void)status;
    record(std::string("into: ") + statement, statement);
    std::string answer;
    if (starts_with(statement, "SELECT COUNT(*) || '|' || max(chiave1) || '|' || max(chiave2) FROM tables WHERE "
                               "tableid='RUPDLCK'") &&
        !lib().gone)
        return keep(lib().claim_owner.empty() ? "" : "1|" + lib().claim_owner + "|1").c_str();
    if (starts_with(statement, "SELECT CASE WHEN pg_try_advisory_lock(") && !lib().gone) return keep("1").c_str();
    if (lib().answer) answer = lib().answer(statement);
    // An empty callback result falls through to the map, so a callback cannot force an empty
    // answer over a map entry.
    if (answer.empty()) {
        auto it = lib().answers.find(statement);
        if (it != lib().answers.end()) answer = it->second;
    }
    // gone empties every answer, even a scripted one and the "SELECT 1" default.
    if (lib().gone) answer.clear();
    else if (answer.empty() && std::string_view(statement) == "SELECT 1") answer = "1";
    return keep(std::move(answer)).c_str();
}
// Error reads leave in_claim as the statement before them set it, so they share its hiding. While
// it is set and record_claim is off, the read is hidden and takes nothing from `errors`, which
// keeps the queue for the load's own reads. gone answers its text without consuming the queue
// either.
const char* TN_STDCALL rec_last_error(DataConnection) {
    std::string error;
    if (in_claim && !lib().record_claim) {
        // The claim's own reads leave the errors queued for the load.
        note("last_error", false);
        if (lib().gone) error = *lib().gone;
    } else if (note("last_error", true), lib().gone) {
        error = *lib().gone;
    } else if (!lib().errors.empty()) {
        error = std::move(lib().errors.front());
        lib().errors.pop_front();
    }
    // A buffer separate from keep's, so an error text and a query answer can be held at the same
    // time.
    static std::string held;
    held = std::move(error);
    return held.c_str();
}
const char* TN_STDCALL rec_guid() {
    note("GetGUid", true);
    return lib().guid.c_str();
}
// Records the event name and timeout, for example "AspettaEvento: X 500", and returns 0 at once
// without waiting.
std::int32_t TN_STDCALL rec_wait(const char* name, std::int32_t ms) {
    note("AspettaEvento: " + std::string(name) + " " + std::to_string(ms), true);
    return 0;
}
}

// Proof that the recording functions have the library's exact types.
static_assert(std::is_same_v<decltype(&rec_create), API_create_default_data_connection_fn>);
static_assert(std::is_same_v<decltype(&rec_destroy), API_DCN_destroy_fn>);
static_assert(std::is_same_v<decltype(&rec_exec), API_IU_sql_exec_fn>);
static_assert(std::is_same_v<decltype(&rec_into), API_IU_sql_into_fn>);
static_assert(std::is_same_v<decltype(&rec_last_error), API_DCN_get_last_error_fn>);
static_assert(std::is_same_v<decltype(&rec_guid), GetGUid_fn>);
static_assert(std::is_same_v<decltype(&rec_wait), AspettaEvento_fn>);

}  // namespace

// Resets the desktop first, so dialogs and registrations from an earlier test are gone. Clears
// in_claim, which is file-level and would otherwise carry a claim over from the previous instance.
RecordingLibrary::RecordingLibrary() {
    toolkit::headless::reset();
    in_claim = false;
    current = this;
    install();
}

RecordingLibrary::~RecordingLibrary() {
    toolkit::headless::reset();
    current = nullptr;
}

// May run again after settings change, as the tests do after their arrange step. It re-registers
// both names, passes no table for a library whose missing flag is set, and drops each name in
// missing_functions from whichever table holds it.
void RecordingLibrary::install() {
    using toolkit::headless::FunctionTable;
    auto table = [this](FunctionTable all) {
        for (const auto& name : missing_functions) all.erase(name);
        return all;
    };
    toolkit::headless::register_library(
        "vorovuro.dll", vorovuro_missing ? std::nullopt
                                         : std::optional(table({
                                               {"API_create_default_data_connection", (void*)&rec_create},
                                               {"API_DCN_destroy", (void*)&rec_destroy},
                                               {"API_IU_sql_exec", (void*)&rec_exec},
                                               {"API_IU_sql_into", (void*)&rec_into},
                                               {"API_DCN_get_last_error", (void*)&rec_last_error},
                                           })));
    toolkit::headless::register_library(
        "velt32w0.dll", velt_missing ? std::nullopt
                                     : std::optional(table({
                                           {"GetGUid", (void*)&rec_guid},
                                           {"AspettaEvento", (void*)&rec_wait},
                                       })));
}

// Reads only `calls`, so hidden claim statements are never returned. Both prefixes are six
// characters long, which is what substr(6) cuts.
std::vector<std::string> RecordingLibrary::statements() const {
    std::vector<std::string> out;
    for (const auto& call : calls) {
        if (call.rfind("exec: ", 0) == 0) out.push_back(call.substr(6));
        if (call.rfind("into: ", 0) == 0) out.push_back(call.substr(6));
    }
    return out;
}

}  // namespace testing_support
