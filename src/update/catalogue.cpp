#include "update/catalogue.h"

#include <cstdint>
#include <string_view>

#include "toolkit/failure.h"
#include "update/outcome.h"

namespace tn {

namespace {

std::string columns_of(const std::string& table) { return "syscolumns where tname = '" + table + "'"; }

// The catalogue's answer to `query` as an integer.  No answer at all may be a
// database that is gone rather than a table the catalogue does not know: that
// is said as what it is.
int catalogue_number(Connection& connection, const std::string& query) {
    const std::string answer = connection.into(query);
    if (answer.empty()) checked_last_error(connection);
    return catalogue_integer(answer);
}

// The conversion's text of a catalogue that gave no number, and what the
// catalogue lacks, so that the person knows what to fix.
toolkit::Failure catalogue_lacks(const std::string& why) {
    return toolkit::Failure("'' is not a valid integer value\r\n" + why);
}

// Where the named column stands in a data line.  When the catalogue has no
// such column, the failure keeps the conversion's text and adds a line that
// names the table and says what the catalogue lacks: the table itself, a
// primary key (an empty `column`, as the key query answers for a table
// without one) or the column.
int column_position(Connection& connection, const std::string& table, const std::string& column) {
    const std::string answer =
        connection.into("SELECT colno FROM " + columns_of(table) + " and cname = '" + column + "'");
    if (!answer.empty()) return catalogue_integer(answer) - 1;
    checked_last_error(connection);
    refuse_missing_table(connection, table);
    if (column.empty()) throw catalogue_lacks("La tabella " + table + " non ha una chiave primaria");
    throw catalogue_lacks("La tabella " + table + " non ha la colonna " + column);
}

}  // namespace

TableKeys read_table_keys(Connection& connection, const std::string& table, const std::string& stamp_column) {
    TableKeys keys;
    keys.stamp_position = column_position(connection, table, stamp_column);
    keys.first_key = connection.into("select cname from " + columns_of(table) + " and in_primary_key = 'Y' order by colno");
    keys.second_key = connection.into("select cname from " + columns_of(table) + " and cname <> '" + keys.first_key +
                                      "' and in_primary_key = 'Y' order by colno");
    keys.first_key_position = column_position(connection, table, keys.first_key);
    if (keys.two_columns()) keys.second_key_position = column_position(connection, table, keys.second_key);
    return keys;
}

void refuse_missing_table(Connection& connection, const std::string& table) {
    const std::string count = connection.into("SELECT COUNT(*) FROM " + columns_of(table));
    if (count.empty()) checked_last_error(connection);
    if (answered_count(count) == 0) throw catalogue_lacks("La tabella " + table + " non esiste nel database");
}

StrArray read_column_names(Connection& connection, const std::string& table) {
    const int count = catalogue_number(connection, "SELECT COUNT(*) FROM " + columns_of(table));
    StrArray columns;
    for (int number = 1; number <= count; ++number)
        columns.push_back(
            connection.into("select cname from " + columns_of(table) + " and colno=" + std::to_string(number)));
    return columns;
}

int catalogue_integer(const std::string& answer) {
    // Leading blanks, then a whole number to the end.
    std::size_t blanks = 0;
    while (blanks < answer.size() && answer[blanks] == ' ') ++blanks;
    std::int32_t value = 0;
    if (!parse_int32(std::string_view(answer).substr(blanks), value))
        throw toolkit::Failure("'" + answer + "' is not a valid integer value");
    return value;
}

}  // namespace tn
