// The key snapshot of a table load in `temp_cartella`: one row for every key
// of the data table that the load found and that no usable line has named
// yet, all under the load's instance id.
#pragma once

#include <string>

namespace tn {

// Removes every snapshot row of the load `instance`: its own before it fills
// and after it ends, or those of a load that was killed.
inline std::string key_snapshot_removal(const std::string& instance) {
    return "DELETE FROM temp_cartella WHERE istanza = '" + instance + "'";
}

}  // namespace tn
