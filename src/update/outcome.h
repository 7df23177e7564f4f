// What the database made of the statements a load sent: the ground floor of
// update/, which the claim, the registry, the catalogue reads and both loaders
// read their outcomes through.
#pragma once

#include <cstdint>
#include <string>

#include "db/binding.h"
#include "toolkit/failure.h"

namespace tn {

// The connection's last error.  When the database no longer answers at all
// (the server went away, the connection broke), the load cannot go on and
// must not end as a success: this throws with a text that says so.
std::string checked_last_error(Connection& connection);

// Commits what the last statement did: the error of that statement or of the
// commit (checked_last_error()), empty when both went through.
std::string committed_or_error(Connection& connection);

// The failure of a load whose changes the database did not take: "Il
// database non ha registrato le modifiche di <table>: ..." and its `error`.
toolkit::Failure changes_not_committed(const std::string& table, const std::string& error);

// Whether the connection's error is that of a statement that waited in vain
// on a lock another session holds (PostgreSQL's lock_timeout, the embedded
// database's busy timeout).
bool is_lock_wait_error(const std::string& error);

// The message of a load whose statements met locks that other sessions hold
// on `data_table` (at once when it has waited lock_wait_limit_ms in all, else
// at its end).
std::string lock_wait_failure_text(const std::string& data_table);

// A count that the database answered; 0 for anything but a whole number.
// Only where no answer may read as none: a query whose answer decides what a
// load deletes, or whether it succeeded, is a required_answer().
std::uint32_t answered_count(const std::string& answer);

// The answer to `query` when the database gave one.  When it gave none (it
// refused the query, or the query waited in vain on a lock of another
// session) this throws: with lock_wait_failure_text() for a lock, else with
// unanswered_query_text(), so that an unanswered query never reads as a
// value (an empty text, a count of 0).  A database that is gone throws as
// checked_last_error() does.
std::string required_answer(Connection& connection, const std::string& query, const std::string& data_table);
// The same for a count, which must be a whole number.
std::uint32_t required_count(Connection& connection, const std::string& query, const std::string& data_table);

// The message of a load that stopped because the database did not answer a
// query whose answer it needed (`error`: the database's own words).
std::string unanswered_query_text(const std::string& data_table, const std::string& error);

}  // namespace tn
