/*
 * Reads the update's own rows without writing: read_registry_report builds a target's registry
 * report from its row's existence, a read-only base state and the chiave1 mark, and
 * read_claim_holder reads the claim row of a data table and counts key snapshot rows.
 */
#include "update/update_report.h"

#include "update/registry.h"
#include "update/table_claim.h"

namespace tn {

bool registry_row_exists(Connection& connection, const std::string& table) {
    return answer_of(connection, "SELECT COUNT(*) FROM tables WHERE " + registry_key(table)) != "0";
}

RegistryReport read_registry_report(Connection& connection, const LoadTarget& target, const std::string& kind,
                                    const std::string& filter) {
    RegistryReport report;
    const std::string key = registry_key(target.registry_name);
    report.row_exists = registry_row_exists(connection, target.registry_name);
    report.base_state = registry_update_state(connection, target, kind, filter, RegistryRow::read_only);
    // A non-empty chiave1 marks a load under way; only then is data_upd read, as its start.
    report.under_way = !answer_of(connection, registry_chiave1_query(target.registry_name)).empty();
    if (report.under_way) report.since = answer_of(connection, "SELECT data_upd FROM tables WHERE " + key);
    return report;
}

ClaimHolder read_claim_holder(Connection& connection, const std::string& data_table) {
    // For D "tab_acc" this matches tabella 'lock_tab_acc'; max() gives one value even where
    // several claim rows stand.
    const std::string row =
        std::string(" FROM tables WHERE tableid='") + claim_update_id + "' AND tabella='lock_" + data_table + "'";
    ClaimHolder holder;
    holder.owner = answer_of(connection, "SELECT max(chiave1)" + row);
    if (!holder.owner.empty()) holder.since = answer_of(connection, "SELECT max(data_upd)" + row);
    // Counted whether or not a claim row exists.
    holder.snapshot_rows = answer_of(connection, "SELECT COUNT(*) FROM temp_cartella WHERE indice_cartella = '0'");
    return holder;
}

}  // namespace tn
