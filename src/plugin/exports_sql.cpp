// Scripts and single-value queries.
#include <string>

#include "db/query.h"
#include "db/script.h"
#include "plugin/exports.h"
#include "toolkit/toolkit.h"

using nsis::parameters_popped;
using nsis::Results;
using nsis::run_export;
using nsis::stack_pop;

TN_EXPORT(exec_sql_string) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    // Failure pushes "-1", the value run_statements itself answers on failure, so the script tests
    // one value either way.
    run_export("exec_sql_string", {"-1"}, [] {
        const std::string text = stack_pop();
        parameters_popped("exec_sql_string");
        // No script name is given, so the closing details line names no script; the separator is
        // always ";".
        return Results<1>{std::to_string(tn::run_statements(text, ";"))};
    });
}

TN_EXPORT(exec_sql_file) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_sql_file", {"-1"}, [] {
        const toolkit::FileName script = nsis::stack_pop_file_name();
        // The subject is set before parameters_popped, which may throw, so even a refused call's
        // log line names the file.
        nsis::log_subject({script.text()});
        parameters_popped("exec_sql_file");
        return Results<1>{std::to_string(tn::run_script_file(script, ";"))};
    });
}

TN_EXPORT(exec_sql_file_ter) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_sql_file_ter", {"-1"}, [] {
        const toolkit::FileName script = nsis::stack_pop_file_name();
        // The separator is the second parameter, popped after the file name; the other file export
        // always uses ";".
        const std::string separator = stack_pop();
        nsis::log_subject({script.text()});
        parameters_popped("exec_sql_file_ter");
        return Results<1>{std::to_string(tn::run_script_file(script, separator))};
    });
}

TN_EXPORT(exec_sql_into) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_sql_into", {""}, [] {
        // No log_subject here: the query's text is never logged, and plugin_enter has already
        // emptied the subject.
        const std::string query = stack_pop();
        parameters_popped("exec_sql_into");
        Results<1> value;
        tn::run_query_into(query, value[0]);
        return value;
    });
}

TN_EXPORT(exec_sql_file_into) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_sql_file_into", {""}, [] {
        const toolkit::FileName script = nsis::stack_pop_file_name();
        nsis::log_subject({script.text()});
        parameters_popped("exec_sql_file_into");
        Results<1> value;
        // An unreadable or empty file reaches run_query_into as the empty text, after
        // read_script_file has written its details line.
        tn::run_query_into(tn::read_script_file(script), value[0]);
        return value;
    });
}
