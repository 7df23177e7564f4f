#include "db/query.h"

#include <exception>

#include "db/binding.h"
#include "db/script.h"
#include "toolkit/toolkit.h"

namespace tn {

void run_query_into(const std::string& query, std::string& result) {
    result.clear();
    StrArray statements;
    string2array(query, ";", statements);
    if (statements.empty()) return;

    DataSession session(need_exec | need_into | want_last_error, true, "Creazione default Data connection non riuscita");
    if (!session) return;
    Connection& connection = session.connection();
    std::string last_value;
    try {
        // A refused piece keeps the query's result as it always was (the
        // empty text when it is the last); the support log says which.
        for (std::size_t i = 0; i < statements.size(); ++i) {
            last_value = connection.into(statements[i]);
            if (!holds_no_statement(statements[i])) report_refused(connection, i + 1, statements[i]);
        }
        connection.exec("commit");
    } catch (const std::exception& failure) {
        toolkit::show_message(failure.what());
        return;
    } catch (...) {
        // A failure without a text of its own: the empty result says enough.
        return;
    }
    result = std::move(last_value);
}

}  // namespace tn
