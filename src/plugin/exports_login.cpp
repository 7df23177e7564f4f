// The login check.
#include <string>

#include "db/login.h"
#include "plugin/exports.h"

TN_EXPORT(exec_login) {
    nsis::plugin_enter(parent_window, string_size, variables, stack_top, extra);
    // On failure the one entry pushed is the empty text, the same count as a login result.
    nsis::run_export("exec_login", {""}, [] {
        const std::string user_name = nsis::stack_pop();
        nsis::parameters_popped("exec_login");
        return nsis::Results<1>{tn::login_prompt(user_name)};
    });
}
