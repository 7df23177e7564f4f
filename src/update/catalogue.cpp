#include "update/catalogue.h"

#include <cstdint>
#include <string_view>

#include "toolkit/failure.h"
#include "update/load_frame.h"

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

// Where the named column stands in a data line.
int column_position(Connection& connection, const std::string& table, const std::string& column) {
    return catalogue_number(connection, "SELECT colno FROM " + columns_of(table) + " and cname = '" + column + "'") - 1;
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
