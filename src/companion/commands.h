// tn_sql_exec: the console companion of the plug-in, for support and for the
// maker's checks of an update.  It runs the plug-in's own operations (the
// update state, a load, its dry run, a data file's checks) in place of an
// installer, and prints what they say.
#pragma once

#include <string>
#include <vector>

namespace tn::companion {

// Where the program writes: its results to `out`, the operations' messages
// and its own complaints to `err`; each call is one line without its end.
class Console {
public:
    virtual void out(const std::string& line) = 0;
    virtual void err(const std::string& line) = 0;

protected:
    ~Console() = default;
};

// The exit codes.
inline constexpr int exit_success = 0;
inline constexpr int exit_error = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_abandoned = 3;

// Runs the command that `arguments` (the program's name left out) give.
// The operations' messages reach the console through toolkit::set_console,
// which the caller points at the same place as `console.err`.
int run(const std::vector<std::string>& arguments, Console& console);

}  // namespace tn::companion
