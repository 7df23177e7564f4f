// What the console program reports of the update's own rows, read without
// waiting or writing anything: the registry row of a table and the claim on
// its data table.  The plug-in does not carry these reads.
#pragma once

#include <string>

#include "db/binding.h"
#include "update/load_target.h"

namespace tn {

// The registry row of a load target as it stands: whether it exists, the
// state a load would start from (the state exec_get_data_upd gives, but a
// missing row is not created), and whether a load is under way (marked and
// not stamped since) and since when.
struct RegistryReport {
    bool row_exists = false;
    std::string base_state;
    bool under_way = false;
    std::string since;
};
RegistryReport read_registry_report(Connection& connection, const LoadTarget& target, const std::string& kind,
                                    const std::string& filter);

// Whether `tables` holds the registry row of `table`.
bool registry_row_exists(Connection& connection, const std::string& table);

// Who holds the claim row of data table D now: the owner's instance id
// (empty: no row) and when its row was written; and how many key snapshot
// rows stand in temp_cartella, of every load (those of no running load were
// left behind by one that was killed).
struct ClaimHolder {
    std::string owner;
    std::string since;
    std::string snapshot_rows;
};
ClaimHolder read_claim_holder(Connection& connection, const std::string& data_table);

}  // namespace tn
