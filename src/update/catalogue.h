// What the loaders read of the database catalogue (`syscolumns`): a data
// table's columns in catalogue order, its key columns and the positions of
// its key and stamp columns in a data line.
#pragma once

#include <string>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/failure.h"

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

// The stamp column's position, then the key columns and their positions.
TableKeys read_table_keys(Connection& connection, const std::string& table, const std::string& stamp_column);

// What a table lacks for a load, as the catalogue tells: the table itself, a
// column or a primary key.  what() says only that; the load that meets it
// shows message(), which names the data file left unloaded and what to do.
class TableUnfit : public toolkit::Failure {
public:
    using Failure::Failure;
    std::string message(const std::string& data_file) const;
};

// Throws TableUnfit when the catalogue holds no column of `table`: the table
// is not in the database.
void refuse_missing_table(Connection& connection, const std::string& table);

// The column names of `table` in the catalogue's order.
StrArray read_column_names(Connection& connection, const std::string& table);

// A catalogue answer (a column number or count) as an integer; throws with
// the conversion's failure text when it is not one.
int catalogue_integer(const std::string& answer);

}  // namespace tn
