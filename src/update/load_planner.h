// The dry run of a table load, for the console program: the plug-in's own
// load (load_table_data) with a planner in place of its writes.  Kept apart
// from the loader so that the plug-in, which never plans, carries none of it.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"
#include "update/load_frame.h"

namespace tn {

// The same load as a dry run: every line decided as load_table_data decides
// it, nothing written (LoadSettings::plan); `plan` says what the load would
// do, with up to `keys_listed` keys of each kind of row.  The result is the
// one the load would give.
std::string plan_table_load(const std::string& table, const toolkit::FileName& data_file, const std::string& filter,
                            bool force, std::uint32_t keys_listed, LoadPlan& plan);

}  // namespace tn
