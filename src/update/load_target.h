// What a load of reference data works on, built once from the name the
// installer gives.
#pragma once

#include <string>

namespace tn {

// T, the registry name, names the table's row in `tables` ("upd_" + T) and the
// details line; D, the data table, holds the rows the load changes, its status
// lines name and its claim guards.  Several registry names share one data
// table ("acc_ric_pre" and "acc_catalogo" both load tab_acc), so D is worked
// out from T in one place only: load_target_for.
struct LoadTarget {
    std::string registry_name;  // T
    std::string data_table;     // D
};

// D is "tab_acc" for "acc_ric_pre" and "acc_catalogo", otherwise T itself.
inline LoadTarget load_target_for(const std::string& registry_name) {
    if (registry_name == "acc_ric_pre" || registry_name == "acc_catalogo")
        return {.registry_name = registry_name, .data_table = "tab_acc"};
    return {.registry_name = registry_name, .data_table = registry_name};
}

}  // namespace tn
