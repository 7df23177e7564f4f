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

}  // namespace tn
