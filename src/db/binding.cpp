#include "db/binding.h"

#include "toolkit/toolkit.h"

namespace tn {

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

Connection::Connection(const VorovuroApi& api) : api_(api), handle_(api.create()) {}

Connection::~Connection() {
    if (handle_) api_.destroy(handle_);
}

void Connection::exec(const std::string& statement) const { api_.exec(handle_, statement.c_str()); }

std::string Connection::into(const std::string& query) { return library_text(api_.into(handle_, query.c_str(), &status_)); }

std::string Connection::last_error() const { return library_text(api_.last_error(handle_)); }

DataSession::DataSession(unsigned needs, bool busy_cursor, const char* connection_failure)
    : library_("vorovuro.dll") {
    if (!library_) {
        toolkit::show_error("Impossibile caricare la libreria vorovuro.dll (1)");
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
    if (!library_) toolkit::show_error("Impossibile caricare la libreria vorovuro.dll(3)");
    if (!*auxiliary_) toolkit::show_error("Impossibile caricare la libreria velt32w0.dll(3)");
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
    connection_.emplace(api_);
    if (!*connection_) {
        connection_.reset();
        toolkit::show_error(connection_failure);
    }
}

std::string DataSession::guid() const { return library_text(guid_()); }

}  // namespace tn
