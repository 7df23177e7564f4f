// The support log.
#include <string>

#include "plugin/exports.h"
#include "toolkit/toolkit.h"

// Names the file that the support log appends to from now on (an empty name
// ends it).  Pushes nothing: a file that cannot be written is said in the
// details list, and the update goes on.  The log lives in the plug-in's
// module state, which the installer keeps only for a plug-in that asks to
// stay loaded.
TN_EXPORT(exec_log_file) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    try {
        const toolkit::FileName log = nsis::stack_pop_file_name();
        nsis::parameters_popped("exec_log_file");
        toolkit::set_log_file(log);
        if (!log.text().empty()) nsis::stay_loaded(extra);
    } catch (...) {
        // A refused parameter has been shown; out of memory leaves no log.
    }
}
