#include "update/outcome.h"

#include "db/sql_text.h"

namespace tn {

std::string checked_last_error(Connection& connection) {
    std::string error = connection.last_error();
    // Tells a database that is gone from a statement it rejects (the line's
    // own error: the load goes on): only a database that is still there
    // answers "1" to a query that every database answers.
    if (!error.empty() && connection.into("SELECT 1") != "1")
        throw toolkit::Failure("Connessione al database interrotta\r\n\r\n" + error);
    return error;
}

std::string committed_or_error(Connection& connection) {
    std::string error = checked_last_error(connection);
    connection.exec("commit");
    if (error.empty()) error = checked_last_error(connection);
    return error;
}

toolkit::Failure changes_not_committed(const std::string& table, const std::string& error) {
    return toolkit::Failure("Il database non ha registrato le modifiche di " + table +
                            ": il caricamento viene interrotto\r\n\r\n" + error);
}

bool is_lock_wait_error(const std::string& error) {
    // PostgreSQL: "canceling statement due to lock timeout"; the embedded
    // database: "database is locked", "database table is locked".
    return error.find("lock timeout") != std::string::npos || error.find("is locked") != std::string::npos;
}

std::string lock_wait_failure_text(const std::string& data_table) {
    return "Un'altra postazione tiene bloccate righe di " + data_table + ": l'aggiornamento di " + data_table +
           " non e' completo.\r\n\r\nChiudere il programma sulle altre postazioni e ripetere l'aggiornamento.";
}

std::uint32_t answered_count(const std::string& answer) {
    std::int32_t count = 0;
    return parse_int32(answer, count) && count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

std::string unanswered_query_text(const std::string& data_table, const std::string& error) {
    return "Il database non ha risposto a una domanda dell'aggiornamento di " + data_table +
           ": l'aggiornamento non e' completo.\r\n\r\nRipetere l'aggiornamento.\r\n\r\n" +
           error;
}

std::string required_answer(Connection& connection, const std::string& query, const std::string& data_table) {
    std::string answer = connection.into(query);
    if (const std::string error = checked_last_error(connection); !error.empty()) {
        if (is_lock_wait_error(error)) throw toolkit::Failure(lock_wait_failure_text(data_table));
        throw toolkit::Failure(unanswered_query_text(data_table, error));
    }
    return answer;
}

std::uint32_t required_count(Connection& connection, const std::string& query, const std::string& data_table) {
    const std::string answer = required_answer(connection, query, data_table);
    std::int32_t count = 0;
    if (!parse_int32(answer, count) || count < 0)
        throw toolkit::Failure(unanswered_query_text(data_table, "'" + answer + "'"));
    return static_cast<std::uint32_t>(count);
}

}  // namespace tn
