// What the loaders read of the database catalogue (`syscolumns`): a data
// table's columns in catalogue order, its key columns and the positions of
// its key and stamp columns in a data line.
#pragma once

#include <string>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/toolkit.h"

namespace tn {

// A data table's key and stamp columns.  Positions index a split data line
// (catalogue number minus 1).  Only the first two key columns take part.
struct TableKeys {
    std::string first_key;
    std::string second_key;  // empty for a one-column key
    int first_key_position = 0;
    int second_key_position = 0;
    int stamp_position = 0;
    bool two_columns() const { return !second_key.empty(); }
};

// When the catalogue lacks what a load of `data_file` needs (the table, a
// column, a primary key), the two functions below throw a toolkit::Failure
// whose one line names the table, what it lacks and the file left unloaded,
// and says what to do.

// The stamp column's position, then the key columns and their positions.
TableKeys read_table_keys(Connection& connection, const std::string& table, const std::string& stamp_column,
                          const toolkit::FileName& data_file);

// Throws when the catalogue holds no column of `table`: the table is not in
// the database.
void refuse_missing_table(Connection& connection, const std::string& table, const toolkit::FileName& data_file);

// The column names of `table` in the catalogue's order.
StrArray read_column_names(Connection& connection, const std::string& table);

// A catalogue answer (a column number or count) as an integer; throws with
// the conversion's failure text when it is not one.
int catalogue_integer(const std::string& answer);

}  // namespace tn
