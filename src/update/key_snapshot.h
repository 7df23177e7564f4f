// The key snapshot of a table load in `temp_cartella`: one row for every key
// of the data table that the load found and that no usable line has named
// yet, all under the load's instance id.
//
// A key is kept as the database's own text of the value stored in the data
// table (key_text()), whatever the key column's type: a whole number, a
// fixed-width text, a text under a collation of its own.  A line never strikes
// its key by its own spelling of it ('000012' for 12, 'AB ' for 'AB'): it
// strikes the text of the row that its UPDATE finds (key_of_row()), and the
// closing deletion compares each row's key_text() with the snapshot's, so
// that the database's comparison alone decides which row a line names.
#pragma once

#include <string>

namespace tn {

// Removes every snapshot row of the load `instance`: its own before it fills
// and after it ends, or those of a load that was killed.
inline std::string key_snapshot_removal(const std::string& instance) {
    return "DELETE FROM temp_cartella WHERE istanza = '" + instance + "'";
}

// The snapshot's text of key column `column` (qualified as it must be) on a
// database of `kind`: the same expression fills the snapshot and finds its
// rows again.  PostgreSQL's text drops a fixed-width key's padding, as the
// column's own comparison ignores it.
inline std::string key_text(const std::string& kind, const std::string& column) {
    return "CAST(" + column + (kind == "postgresql" ? " AS text)" : " AS varchar(255))");
}

// The snapshot text of column `key` of the row of `table` that `condition`
// (" WHERE key=value ...", a line's row condition) finds: NULL when there is
// none, which strikes nothing.
inline std::string key_of_row(const std::string& kind, const std::string& table, const std::string& key,
                              const std::string& condition) {
    return "(SELECT " + key_text(kind, key) + " FROM " + table + condition + ")";
}

}  // namespace tn
