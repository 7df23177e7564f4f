// The update registry and the two loaders.
#include <string>

#include "plugin/exports.h"
#include "toolkit/toolkit.h"
#include "update/loader.h"
#include "update/registry.h"
#include "update/synonyms.h"

using nsis::parameters_popped;
using nsis::Results;
using nsis::run_export;
using nsis::stack_pop;

TN_EXPORT(exec_get_data_upd) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    // chiave2 first, the update state on top.
    run_export("exec_get_data_upd", {"", ""}, [] {
        const std::string table = stack_pop();
        const std::string filter = stack_pop();
        nsis::log_subject({table, filter});
        parameters_popped("exec_get_data_upd");
        Results<2> chiave2_and_state;
        tn::read_update_state(table, filter, chiave2_and_state[0], chiave2_and_state[1]);
        return chiave2_and_state;
    });
}

namespace {

// A loader runs with the panel installed; the panel is gone again before the
// result is pushed, also when the load fails.
//
// The panel's window procedure is this module's code, run by the installer
// window's own thread.  That thread may still be inside it (a message whose
// handling waits on another thread, say after a box has closed) when the
// load returns and the procedure is taken back; the installer unloads a
// plug-in after every call, and the thread would then return into code that
// is gone.  So a load that installs the panel keeps the module loaded until
// the installer ends.
template <class Work>
Results<1> with_panel(const nsis::ExtraParameters* extra, Work&& work) {
    if (nsis::host.parent_window) nsis::stay_loaded(extra);
    toolkit::panel::PanelScope scope(nsis::host.parent_window);
    return Results<1>{work()};
}

bool flag(const std::string& text) { return text == "1"; }
}  // namespace

TN_EXPORT(exec_load_table) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_load_table", {"error"}, [extra] {
        const std::string table = stack_pop();
        const toolkit::FileName data_file = nsis::stack_pop_file_name();
        const bool force = flag(stack_pop());
        nsis::log_subject({table, data_file.text()});
        parameters_popped("exec_load_table");
        return with_panel(extra, [&] { return tn::load_table_data(table, data_file, "", force); });
    });
}

TN_EXPORT(exec_load_table_where) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_load_table_where", {"error"}, [extra] {
        const std::string table = stack_pop();
        const toolkit::FileName data_file = nsis::stack_pop_file_name();
        const std::string filter = stack_pop();
        const bool force = flag(stack_pop());
        nsis::log_subject({table, data_file.text(), filter});
        parameters_popped("exec_load_table_where");
        return with_panel(extra, [&] { return tn::load_table_data(table, data_file, filter, force); });
    });
}

TN_EXPORT(exec_load_sinonimi) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_load_sinonimi", {"error"}, [extra] {
        const std::string set_code = stack_pop();
        const toolkit::FileName data_file = nsis::stack_pop_file_name();
        nsis::stack_drop();  // a flag that the synonym load does not use
        nsis::log_subject({set_code, data_file.text()});
        parameters_popped("exec_load_sinonimi");
        return with_panel(extra, [&] { return tn::load_synonym_data(set_code, data_file); });
    });
}

// How many vanished rows the loads that follow may delete when their data
// file has no companion digest: a percent of the rows each load finds, 0 to
// 100 (100 lifts the bound).  The setting is this module's state, so the
// module stays loaded until the installer ends.
TN_EXPORT(exec_set_delete_bound) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    run_export("exec_set_delete_bound", {"error"}, [extra] {
        const std::string percent = stack_pop();
        nsis::log_subject({percent});
        parameters_popped("exec_set_delete_bound");
        if (!tn::set_deletion_percent(percent)) {
            toolkit::show_message("exec_set_delete_bound: '" + percent +
                                  "' non e' una percentuale valida (un numero intero da 0 a 100); il limite resta " +
                                  std::to_string(tn::deletion_percent()) + " per cento");
            return Results<1>{"error"};
        }
        nsis::stay_loaded(extra);
        return Results<1>{"success"};
    });
}
