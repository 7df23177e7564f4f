// The update registry: one row of `tables` per reference table, and the
// update state that it gives (a 26-character time stamp text).
#pragma once

#include <string>

#include "db/binding.h"
#include "update/load_target.h"

namespace tn {

// The state of a table that has none.
inline constexpr const char* no_update_state = "1980-01-01 00:00:00.000000";

// "RUPDF01" ... "RUPDF22", or "RUPDERR" for any other name.
std::string update_id_for_table(const std::string& table);
// The registry names that have an id of their own, in the order of the ids
// ("RUPDF01" on).
inline constexpr const char* registry_names[] = {
    "mn_v_prodotti",        "mn_prodotti_fast",
    "mn_v_unipos_cap_gram", "mn_v_mono_testi",
    "mn_v_interazioni",     "mn_v_tbl_descrizione_interazioni",
    "mn_v_tbl_generica",    "mn_v_tbl_note_prescrizione",
    "mn_v_tbl_prescrivibilita", "mn_v_tbl_regime_ssn",
    "tarve_testi",          "tarve_formule_testi",
    "gru_acc",              "lnk_acc",
    "mot_ese",              "comu_diz",
    "cprobl",               "tab_atc",
    "acc_ric_pre",          "acc_catalogo",
    "tab_vac",              "tab_inc",
};

// The condition that finds the registry row of `table` in `tables`.
std::string registry_key(const std::string& table);

// A query's answer.  A query that the connection reports as failed throws
// the database's text: a read of a broken database is never "no value".
std::string answer_of(Connection& connection, const std::string& query);

// Minutes since 2000-01-01 00:00 (a query's answer or a data line's entry) as
// an update state; the empty text for an empty, NULL, zero or negative value
// and, after its message, for a value that is not an integer.
std::string frequenza2dataupd(const std::string& value);

// "SELECT dbmstype()"; an empty answer counts as "sybase".
std::string database_kind(Connection& connection);

// The registry steps that the state query and the table loader share: find
// the registry row of T (creating it when absent) and work out the update
// state, from `chiave1` of an unfinished load or from D's newest stamp within
// `filter`.
// A dry run (RegistryRow::read_only) creates nothing: a missing row gives
// the state of its data table's newest stamp, as a new row would.
enum class RegistryRow { created_when_absent, read_only };
std::string registry_update_state(Connection& connection, LoadTarget target, const std::string& kind,
                                  const std::string& filter, RegistryRow row = RegistryRow::created_when_absent);

// The data table's newest stamp within `filter` ("cprobl" by its frequency
// column), or no_update_state; the table loader's closing stamp too.
std::string newest_stamp(Connection& connection, const std::string& data_table, const std::string& kind,
                         const std::string& filter);

// The registry row of `table` under way from `base`, which the next load
// starts from again until this one is stamped; and idle again after a whole
// load, stamped with `state` (its first 26 characters).
void mark_load_under_way(Connection& connection, const std::string& table, const std::string& base);
void stamp_load_finished(Connection& connection, const std::string& table, const std::string& state);

// The query of the registry row's chiave1 as the database holds it now: what
// a load reads back (a required_answer) when the database reported an error
// for its mark or its stamp.
std::string registry_chiave1_query(const std::string& table);

// The work of exec_get_data_upd.  `state` is empty exactly when the operation
// failed.
void read_update_state(const std::string& table, const std::string& filter, std::string& chiave2,
                       std::string& state);

}  // namespace tn
