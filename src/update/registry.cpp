#include "update/registry.h"

#include <cstdint>
#include <exception>
#include <iterator>

#include "db/sql_text.h"
#include "toolkit/failure.h"
#include "toolkit/toolkit.h"
#include "update/data_line.h"
#include "update/outcome.h"

namespace tn {

namespace {

// Days since 2000-01-01 as a proleptic Gregorian date (days are counted in
// 400-year eras, whose calendar repeats exactly).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 10957 + 719468;  // 2000-01-01 is day 10957 of 1970; eras start on 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string registry_key(const std::string& table) {
    return "tableid='" + update_id_for_table(table) + "' AND tabella='upd_" + table + "'";
}

namespace {

// A query's answer.  A query that the connection reports as failed is a
// failure with the database's text, never an answer of "no value": a state
// read on a broken database must not give 1980.
// Whether the database's `error` says that `table` does not exist: SQLite's
// "no such table: t", PostgreSQL's 'relation "t" does not exist', the Sybase
// family's "Table 't' not found", the name in any letter case.
bool names_missing_table(const std::string& error, const std::string& table) {
    std::string lower = error;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string name = table;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("no such table") == std::string::npos && lower.find("does not exist") == std::string::npos &&
        lower.find("not found") == std::string::npos)
        return false;
    const auto part_of_name = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || !part_of_name(lower[at - 1])) && (end == lower.size() || !part_of_name(lower[end]))) return true;
    }
    return false;
}

}  // namespace

std::string answer_of(Connection& connection, const std::string& query) {
    std::string answer = connection.into(query);
    if (connection.reads_errors())
        if (const std::string error = checked_last_error(connection); !error.empty()) throw toolkit::Failure(error);
    return answer;
}

std::string update_id_for_table(const std::string& table) {
    static const char* const ids[] = {
        "RUPDF01", "RUPDF02", "RUPDF03", "RUPDF04", "RUPDF05", "RUPDF06", "RUPDF07", "RUPDF08",
        "RUPDF09", "RUPDF10", "RUPDF11", "RUPDF12", "RUPDF13", "RUPDF14", "RUPDF15", "RUPDF16",
        "RUPDF17", "RUPDF18", "RUPDF19", "RUPDF20", "RUPDF21", "RUPDF22",
    };
    static_assert(std::size(registry_names) == std::size(ids));
    for (std::size_t i = 0; i < std::size(registry_names); ++i)
        if (table == registry_names[i]) return ids[i];
    return "RUPDERR";
}

std::string frequenza2dataupd(const std::string& value) {
    if (value.empty() || is_null_word(value)) return {};
    std::int32_t minutes = 0;
    if (!parse_int32(unquote_value(value), minutes)) {
        toolkit::show_message("frequenza2dataupd: eccezione ->" + value + "<-");
        return {};
    }
    if (minutes <= 0) return {};
    std::int64_t year;
    unsigned month, day;
    civil_from_days(minutes / 1440, year, month, day);
    const int minute_of_day = minutes % 1440;
    return decimal(year, 4) + "-" + decimal(month, 2) + "-" + decimal(day, 2) + " " + decimal(minute_of_day / 60, 2) +
           ":" + decimal(minute_of_day % 60, 2) + ":00.000000";
}

std::string database_kind(Connection& connection) {
    std::string kind = answer_of(connection, "SELECT dbmstype()");
    if (kind.empty()) kind = "sybase";
    return kind;
}

std::string registry_update_state(Connection& connection, LoadTarget target, const std::string& kind,
                                  const std::string& filter, RegistryRow row) {
    const std::string& table = target.registry_name;
    std::string chiave1 = answer_of(connection, "SELECT chiave1 || '0' FROM tables WHERE " + registry_key(table));
    if (chiave1.empty() && row == RegistryRow::read_only) {
        chiave1.assign(1, '0');
    } else if (chiave1.empty()) {
        // No row, or one whose chiave1 is NULL: start the row afresh.
        connection.exec("DELETE FROM tables WHERE tabella='upd_" + table + "'");
        connection.exec("INSERT INTO tables(tableid,tabella,chiave1,descrizione) VALUES ('" +
                        update_id_for_table(table) + "','upd_" + table + "','','Update " + target.data_table + "')");
        chiave1.assign(1, '0');
    }
    // A load that has not completed keeps the state it started from, so the
    // next load applies again everything newer than that.
    if (chiave1 != "0") return chiave1.substr(0, 26);
    return newest_stamp(connection, target.data_table, kind, filter);
}

std::string newest_stamp(Connection& connection, const std::string& data_table, const std::string& kind,
                         const std::string& filter) {
    std::string stamp;
    if (data_table == "cprobl")
        stamp = frequenza2dataupd(answer_of(connection, "SELECT max(frequenza) FROM " + data_table + " " + filter));
    else if (kind == "postgresql")
        stamp = answer_of(connection, "SELECT DATEFORMAT(max(data_upd),'YYYY-MM-DD HH24:MI:SS.MS000') FROM " +
                                          data_table + " " + filter);
    else
        stamp = answer_of(connection, "SELECT DATEFORMAT(max(data_upd),'yyyy-mm-dd hh:MM:ss.sss000') FROM " +
                                          data_table + " " + filter);
    if (stamp.empty()) stamp = no_update_state;
    return stamp;
}

std::string registry_chiave1_query(const std::string& table) {
    return "SELECT chiave1 FROM tables WHERE " + registry_key(table);
}

void mark_load_under_way(Connection& connection, const std::string& table, const std::string& base) {
    connection.exec("UPDATE tables SET chiave1='" + base + "', data_upd=now(), time_last=now() WHERE " +
                    registry_key(table));
}

void stamp_load_finished(Connection& connection, const std::string& table, const std::string& state) {
    connection.exec("UPDATE tables SET chiave1='', data_upd='" + state.substr(0, 26) + "', time_last=now() WHERE " +
                    registry_key(table));
}

void read_update_state(const std::string& table, const std::string& filter, std::string& chiave2,
                       std::string& state) {
    chiave2.clear();
    state.clear();
    try {
        const LoadTarget target = load_target_for(table);
        if (target.data_table.empty()) return;

        DataSession session(need_exec | need_into | want_last_error, true,
                            "Creazione default Data connection non riuscita");
        if (!session) return;
        Connection& connection = session.connection();
        try {
            const std::string kind = database_kind(connection);
            if (kind == "postgresql") answer_of(connection, "SELECT prepara_ambiente_tn()");
            std::string found = registry_update_state(connection, target, kind, filter);
            chiave2 = answer_of(connection, "SELECT chiave2 FROM tables WHERE " + registry_key(table));
            connection.exec("commit");
            // A database that went away in the middle answers nothing at all,
            // which reads as a table that was never updated: the installer
            // would load it whole, or skip a load it needs.  Only a database
            // that still answers gives that state.
            if (found == no_update_state && connection.into("SELECT 1") != "1")
                throw toolkit::Failure("Connessione al database interrotta");
            state = std::move(found);
        } catch (const std::exception& failure) {
            // A failed call gives no result at all: a chiave2 read before the
            // failure is not handed on as if the call had answered.
            chiave2.clear();
            if (names_missing_table(failure.what(), target.data_table))
                toolkit::show_message("La tabella " + target.data_table +
                                      " non esiste nel database: lo stato di aggiornamento non viene letto; "
                                      "aggiornare prima il programma Tarvenix e poi ripetere l'aggiornamento");
            else
                toolkit::show_message(failure.what());
        }
    } catch (...) {
        // Nothing escapes to the installer: the empty state tells it the
        // operation failed.
        chiave2.clear();
        state.clear();
    }
}

}  // namespace tn
