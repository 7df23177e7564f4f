// The table loader: brings one reference table into line with an update data
// file, keeping the practice's own changes where the table's rules say so.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"

namespace tn {

class LoadPlanner;

// "success", "abort" or "error".  `filter` is empty or a clause with its own
// keyword (typically WHERE ...) that bounds the snapshot and the stamps.
// With `plan`, a dry run (update/load_planner.h): the same load, decided line
// by line, with nothing written.
std::string load_table_data(const std::string& table, const toolkit::FileName& data_file, const std::string& filter,
                            bool force, LoadPlanner* plan = nullptr);

// A copy of a data file that stopped exactly at a line end looks whole, and
// every row of its missing lines would count as vanished.  A load whose file
// has no verified companion digest therefore deletes its vanished rows only
// while they are few: at most deletion_floor_rows, or the percent of the rows
// that its key snapshot found, whichever is larger; past that it deletes
// nothing and ends with "error".  The percent holds for the loads that
// follow it in this module, default_deletion_percent until it is set.
inline constexpr std::uint32_t default_deletion_percent = 5;
inline constexpr std::uint64_t deletion_floor_rows = 20;

// Sets the percent from its decimal text, 0 to 100 (100: no bound at all);
// false, leaving it as it was, for anything else.
bool set_deletion_percent(const std::string& text);
std::uint32_t deletion_percent();

// The most rows that may vanish of `found` under `percent`:
// max(deletion_floor_rows, found * percent / 100, rounded down).
std::uint64_t deletion_bound(std::uint64_t found, std::uint32_t percent);

// How a batch of an ordinary table's lines goes to the database.  With set
// statements (the default) the batch's key deletions and its new rows go as
// one statement each, and on PostgreSQL its updates too; a batch whose set
// statement the database refuses goes again as its lines' own statements,
// which every load of a special table, or on another kind of database, sends.
// Both forms leave the same rows, registry and messages; tests and benchmarks
// compare them.  Holds for the loads that follow in this module.
enum class BatchForm { set_statements, line_statements };
void set_batch_form(BatchForm form);

}  // namespace tn
