/*
 * Turns a script's text into statements and runs them on one data connection with a single commit
 * at the end. A piece holding only blanks and "--" comment lines counts as no statement. After
 * each real statement, when the library offers get_last_error, a non-empty error is logged as a
 * refusal, together with the statement's first line. read_script_file feeds run_statements;
 * query.cpp also uses string2array and the refusal report.
 */
#include "db/script.h"

#include <exception>
#include <new>

#include "db/binding.h"
#include "toolkit/toolkit.h"

namespace tn {

// Every occurrence of the separator ends a piece, so "a;b;" with ";" gives "a", "b" and an empty
// last piece, while an empty separator gives the whole text as one piece.
void string2array(const std::string& text, const std::string& separator, StrArray& list) {
    if (text.empty()) {
        list.clear();
        return;
    }
    try {
        StrArray pieces;
        std::size_t start = 0;
        if (!separator.empty()) {
            for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
                 start = at + separator.size())
                pieces.emplace_back(text, start, at - start);
        }
        // Whatever follows the last separator is always a piece, even when it is empty.
        pieces.emplace_back(text, start);
        // The list is replaced only once every piece is built, so an allocation failure leaves it
        // as it was.
        list = std::move(pieces);
    } catch (const std::bad_alloc&) {
        toolkit::show_message("tn_sql_exec.string2array(): eccezione");
    }
}

std::string read_script_file(const toolkit::FileName& script) {
    if (script.text().empty()) {
        toolkit::detail_print("Nessuno script indicato: nulla da eseguire");
        return {};
    }
    std::string bytes, failure;
    if (!toolkit::read_file_exclusive(script, bytes, failure)) {
        toolkit::detail_print("Impossibile leggere lo script " + script.text() + ": " + failure);
        return {};
    }
    // Everything from the first zero byte on is dropped, as a C string would end there.
    if (auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    if (bytes.empty()) toolkit::detail_print("Lo script " + script.text() + " non contiene istruzioni: nulla da eseguire");
    return bytes;
}

// For example, "  -- note\n" is true, and "-- note\nselect 1" is false at the "s".
bool holds_no_statement(const std::string& piece) {
    for (std::size_t at = 0; at < piece.size();) {
        const char c = piece[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++at;
        } else if (piece.compare(at, 2, "--") == 0) {
            // The newline is left in place, and the next pass skips it as a blank.
            at = piece.find('\n', at);
            if (at == std::string::npos) return true;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

// The first line of a statement that holds text, cut for one line of the log.
std::string first_line(const std::string& statement) {
    constexpr std::size_t longest = 100;
    std::size_t start = 0;
    for (;;) {
        start = statement.find_first_not_of(" \t\r\n", start);
        if (start == std::string::npos) return {};
        if (statement.compare(start, 2, "--") != 0) break;
        start = statement.find('\n', start);  // a comment line before the statement
        if (start == std::string::npos) return {};
    }
    std::size_t end = statement.find_first_of("\r\n", start);
    if (end == std::string::npos) end = statement.size();
    while (end > start && (statement[end - 1] == ' ' || statement[end - 1] == '\t')) --end;
    // A first line of 130 characters gives its first 100 followed by "...".
    if (end - start <= longest) return statement.substr(start, end - start);
    return statement.substr(start, longest) + "...";
}

// The database's message on one line.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

bool report_refused(Connection& connection, std::size_t number, const std::string& statement) {
    // Without get_last_error there is nothing to report, so no refusal is counted.
    if (!connection.reads_errors()) return false;
    const std::string error = connection.last_error();
    if (error.empty()) return false;
    toolkit::log_line("Istruzione " + std::to_string(number) + " rifiutata dal database: " + first_line(statement) +
                      ": " + one_line(error));
    return true;
}

// Answers -1 for empty text, a session that failed or a thrown failure, and 0 otherwise, even when
// statements were refused. Pieces holding no statement still go to exec but are neither counted
// nor checked.
int run_statements(const std::string& text, const std::string& separator, const std::string& script_name) {
    StrArray statements;
    string2array(text, separator, statements);
    if (statements.empty()) return -1;

    DataSession session(need_exec | want_last_error, false, "Creazione default data connection non riuscita");
    if (!session) return -1;
    Connection& connection = session.connection();
    std::size_t run = 0, refused = 0;
    try {
        for (std::size_t i = 0; i < statements.size(); ++i) {
            connection.exec(statements[i]);
            if (holds_no_statement(statements[i])) continue;
            ++run;
            if (report_refused(connection, i + 1, statements[i])) ++refused;
        }
        // The single commit comes after every piece; a throw skips it.
        connection.exec("commit");
    } catch (const std::exception& failure) {
        toolkit::show_message(failure.what());
        return -1;
    }
    // The counts are printed only when errors could be read, since without that refused would
    // always stay zero.
    if (connection.reads_errors())
        toolkit::detail_print((script_name.empty() ? std::string("Script") : "Script " + script_name) +
                              ": istruzioni " + std::to_string(run) + ", rifiutate dal database " +
                              std::to_string(refused));
    return 0;
}

int run_script_file(const toolkit::FileName& script, const std::string& separator) {
    return run_statements(read_script_file(script), separator, script.text());
}

}  // namespace tn
