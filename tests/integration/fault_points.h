// The stand-in data-connection library with a hand on each of its calls, for
// tests of faults in the middle of a load: every call that reaches the
// database (connection, statement, query, end of the connection) is counted,
// and an action of the test runs just before the call of a chosen number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace practice {

// Registers "vorovuro.dll" with the headless desktop as the stand-in of
// TN_STANDIN_DIR, every function passed through.  Call after any reset of
// the headless desktop.  False when the stand-in cannot be loaded.
bool install_fault_points();

// Calls counted since install_fault_points().
std::int64_t fault_point_calls();

// Runs `action` just before call number `at` (1 is the first); nothing for
// 0.  The action may kill the process, stop the server or ask for an
// abandon.
void at_fault_point(std::int64_t at, std::function<void()> action);

// The numbers (from 1, as at_fault_point counts) of the calls since
// install_fault_points() whose statement `which` picks: where a test places a
// moment by what the load does there rather than by a count that every new
// statement would shift.
std::vector<std::int64_t> fault_points_where(const std::function<bool(const std::string& statement)>& which);

// Queries for which `which` is true do not reach the database: the query
// answers nothing and the last error, until the next call, is "refused by the
// test".  Without a function (the default) every query passes.
void refuse_queries(std::function<bool(const std::string& query)> which);

// Runs `sql` on the connection that the load made last, outside the count:
// a test's hand on the practice's own connection (a PRAGMA that fills the
// disk, a session made read-only).  Gives the connection's error, empty when
// it ran.
std::string run_on_load_connection(const std::string& sql);

// The seed of a test's seeded moments: TN_FAULT_SEED when set (to run the
// same moments again), else a random one; the test prints it.
std::uint64_t fault_seed();

// How many rounds each case of such a test runs: TN_FAULT_ROUNDS when set,
// else `usual`.
int fault_rounds(int usual);

}  // namespace practice
