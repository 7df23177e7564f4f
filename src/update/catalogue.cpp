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

// What a table lacks, `lack` ending where the data file is named, as one
// line that says what to do: a table older than the update is the usual
// cause, and the practice's program brings its tables up to date.
toolkit::Failure table_unfit(const std::string& lack, const toolkit::FileName& data_file) {
    return toolkit::Failure(lack + data_file.text() +
                            " non viene caricato; aggiornare prima il programma Tarvenix e poi ripetere "
                            "l'aggiornamento");
}

// Where the named column stands in a data line.  When the catalogue has no
// such column, the failure names the table and what the catalogue lacks: the
// table itself, a primary key (an empty `column`, as the key query answers
// for a table without one) or the column.
int column_position(Connection& connection, const std::string& table, const std::string& column,
                    const toolkit::FileName& data_file) {
    const std::string answer =
        connection.into("SELECT colno FROM " + columns_of(table) + " and cname = '" + column + "'");
    if (!answer.empty()) return catalogue_integer(answer) - 1;
    checked_last_error(connection);
    refuse_missing_table(connection, table, data_file);
    if (column.empty())
        throw table_unfit("La tabella " + table + " non ha una chiave primaria: il file ", data_file);
    throw table_unfit("La tabella " + table + " non ha la colonna " + column + ": il file ", data_file);
}

}  // namespace

TableKeys read_table_keys(Connection& connection, const std::string& table, const std::string& stamp_column,
                          const toolkit::FileName& data_file) {
    TableKeys keys;
    keys.stamp_position = column_position(connection, table, stamp_column, data_file);
    keys.first_key = connection.into("select cname from " + columns_of(table) + " and in_primary_key = 'Y' order by colno");
    keys.second_key = connection.into("select cname from " + columns_of(table) + " and cname <> '" + keys.first_key +
                                      "' and in_primary_key = 'Y' order by colno");
    keys.first_key_position = column_position(connection, table, keys.first_key, data_file);
    if (keys.two_columns())
        keys.second_key_position = column_position(connection, table, keys.second_key, data_file);
    return keys;
}

void refuse_missing_table(Connection& connection, const std::string& table, const toolkit::FileName& data_file) {
    const std::string count = connection.into("SELECT COUNT(*) FROM " + columns_of(table));
    if (count.empty()) checked_last_error(connection);
    if (answered_count(count) == 0)
        throw table_unfit("La tabella " + table + " non esiste nel database: il file ", data_file);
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
