#include "db/binding.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "toolkit/toolkit.h"

namespace tn {

namespace {

// Runs `thunk(call)` under the guard.  A fault's text goes into `kept` (when
// given: the connection that must refuse every later call) and is thrown as
// LibraryFault.  One copy for every call, out of the template below.
[[gnu::noinline]] void run_guarded(void (*thunk)(void*), void* call, const void* function, const char* name,
                                   std::string* kept) {
    std::string fault;
    if (toolkit::guarded_call(thunk, call, function, name, fault)) return;
    if (kept) *kept = fault;
    throw LibraryFault(std::move(fault));
}

// Calls `function(arguments...)` of a practice library under the guard and
// answers what it returned; throws LibraryFault when it faulted.
//
// Between the guard and the library there is only the thunk below, which
// owns nothing: the call's function, arguments and result are plain values
// in this frame, above the guard, so that an abandoned call leaves nothing
// to release.
template <class Function, class... Arguments>
auto library_call(std::string* kept, const char* name, Function function, Arguments... arguments) {
    using Result = decltype(function(arguments...));
    struct Call {
        Function function;
        std::tuple<Arguments...> arguments;
        Result result;
    } call{function, {arguments...}, Result{}};
    static_assert(std::is_trivially_destructible_v<Call>);
    run_guarded(
        [](void* pending) {
            auto& c = *static_cast<Call*>(pending);
            c.result = std::apply(c.function, c.arguments);
        },
        &call, reinterpret_cast<const void*>(function), name, kept);
    return call.result;
}

}  // namespace

Library::Library(const char* name) : handle_(toolkit::load_library(name)) {}

Library::~Library() {
    if (handle_) toolkit::free_library(handle_);
}

void* Library::find(const char* name) const { return handle_ ? toolkit::find_function(handle_, name) : nullptr; }

bool resolve_vorovuro(const Library& library, unsigned needs, VorovuroApi& api) {
    api.create = library.function<API_create_default_data_connection_fn>("API_create_default_data_connection");
    api.destroy = library.function<API_DCN_destroy_fn>("API_DCN_destroy");
    bool ok = api.create && api.destroy;
    if (needs & need_exec) ok = (api.exec = library.function<API_IU_sql_exec_fn>("API_IU_sql_exec")) && ok;
    if (needs & need_into) ok = (api.into = library.function<API_IU_sql_into_fn>("API_IU_sql_into")) && ok;
    if (needs & need_last_error)
        ok = (api.last_error = library.function<API_DCN_get_last_error_fn>("API_DCN_get_last_error")) && ok;
    else if (needs & want_last_error)
        api.last_error = library.function<API_DCN_get_last_error_fn>("API_DCN_get_last_error");
    return ok;
}

Connection::Connection(const VorovuroApi& api) : api_(api), faults_before_(toolkit::library_faults()) {
    handle_ = library_call(nullptr, "API_create_default_data_connection", api.create);
}

Connection::~Connection() {
    if (!handle_) return;
    try {
        library_call(nullptr, "API_DCN_destroy", api_.destroy, handle_);
    } catch (const LibraryFault& fault) {
        // The guard has counted this fault; one more than when the connection
        // was made means that it is the first the person hears of.
        if (toolkit::library_faults() == faults_before_ + 1) toolkit::show_message(fault.what());
    } catch (...) {
        // A C++ exception out of the library's destroy: the connection is
        // gone either way, and a destructor lets nothing escape.
    }
}

void Connection::refuse_after_fault() const {
    if (!fault_.empty()) throw LibraryFault(fault_);
}

void Connection::exec(const std::string& statement) {
    refuse_after_fault();
    library_call(&fault_, "API_IU_sql_exec", api_.exec, handle_, statement.c_str());
}

std::string Connection::into(const std::string& query) {
    refuse_after_fault();
    return library_text(library_call(&fault_, "API_IU_sql_into", api_.into, handle_, query.c_str(), &status_));
}

std::string Connection::last_error() {
    refuse_after_fault();
    return library_text(library_call(&fault_, "API_DCN_get_last_error", api_.last_error, handle_));
}

void EventWait::operator()(const char* event_name, std::int32_t milliseconds) const {
    library_call(nullptr, "AspettaEvento", function_, event_name, milliseconds);
}

DataSession::DataSession(unsigned needs, bool busy_cursor, const char* connection_failure)
    : library_("vorovuro.dll") {
    if (!library_) {
        toolkit::show_error("Impossibile caricare la libreria vorovuro.dll (1)" + library_folder_hint);
        return;
    }
    if (!resolve_vorovuro(library_, needs, api_)) {
        toolkit::show_error("Impossibile creare default data connection");
        return;
    }
    connect(busy_cursor, connection_failure);
}

DataSession::DataSession(ForLoad, const char* connection_failure)
    : library_("vorovuro.dll"), auxiliary_(std::in_place, "velt32w0.dll") {
    if (!library_) toolkit::show_error("Impossibile caricare la libreria vorovuro.dll(3)" + library_folder_hint);
    if (!*auxiliary_) toolkit::show_error("Impossibile caricare la libreria velt32w0.dll(3)" + library_folder_hint);
    if (!library_ || !*auxiliary_) return;

    bool resolved = resolve_vorovuro(library_, need_exec | need_into | need_last_error, api_);
    guid_ = auxiliary_->function<GetGUid_fn>("GetGUid");
    wait_ = auxiliary_->function<AspettaEvento_fn>("AspettaEvento");
    if (!resolved || !guid_ || !wait_) {
        toolkit::show_error("Impossibile creare default data connection");
        return;
    }
    connect(true, connection_failure);
}

void DataSession::connect(bool busy_cursor, const char* connection_failure) {
    if (busy_cursor) busy_.emplace();
    try {
        connection_.emplace(api_);
    } catch (const LibraryFault& fault) {
        toolkit::show_message(fault.what());
        return;
    }
    if (!*connection_) {
        connection_.reset();
        toolkit::show_error(connection_failure);
    }
}

std::string DataSession::guid() const { return library_text(library_call(nullptr, "GetGUid", guid_)); }

}  // namespace tn
