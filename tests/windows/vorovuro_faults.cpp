// vorovuro.dll that faults on request (see fault_on_request.h) and is the
// practice stand-in otherwise: the stand-in's source, its five functions
// renamed, behind functions of the real names that may fault first.
#define API_create_default_data_connection standin_API_create_default_data_connection
#define API_IU_sql_exec standin_API_IU_sql_exec
#define API_IU_sql_into standin_API_IU_sql_into
#define API_DCN_get_last_error standin_API_DCN_get_last_error
#define API_DCN_destroy standin_API_DCN_destroy
#include "vorovuro.cpp"
#undef API_create_default_data_connection
#undef API_IU_sql_exec
#undef API_IU_sql_into
#undef API_DCN_get_last_error
#undef API_DCN_destroy

#include "fault_on_request.h"

namespace {
int creates = 0, execs = 0, intos = 0, last_errors = 0, destroys = 0;
}

extern "C" {

DataConnection TN_STDCALL API_create_default_data_connection(void) {
    faults::fault_if_asked("API_create_default_data_connection", creates);
    return standin_API_create_default_data_connection();
}

std::int32_t TN_STDCALL API_IU_sql_exec(DataConnection connection, const char* statement) {
    faults::fault_if_asked("API_IU_sql_exec", execs);
    return standin_API_IU_sql_exec(connection, statement);
}

const char* TN_STDCALL API_IU_sql_into(DataConnection connection, const char* statement, std::int32_t* status) {
    faults::fault_if_asked("API_IU_sql_into", intos);
    return standin_API_IU_sql_into(connection, statement, status);
}

const char* TN_STDCALL API_DCN_get_last_error(DataConnection connection) {
    faults::fault_if_asked("API_DCN_get_last_error", last_errors);
    return standin_API_DCN_get_last_error(connection);
}

std::int32_t TN_STDCALL API_DCN_destroy(DataConnection connection) {
    // The connection goes first, as a library that faults on its way out
    // after closing would leave it.
    const std::int32_t result = standin_API_DCN_destroy(connection);
    faults::fault_if_asked("API_DCN_destroy", destroys);
    return result;
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&API_IU_sql_exec), API_IU_sql_exec_fn>);
static_assert(std::is_same_v<decltype(&API_IU_sql_into), API_IU_sql_into_fn>);
static_assert(std::is_same_v<decltype(&API_DCN_destroy), API_DCN_destroy_fn>);
