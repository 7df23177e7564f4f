// SQL scripts: a text of statements joined by a separator, run in order on
// one fresh data connection and committed.
#pragma once

#include <cstddef>
#include <string>

#include "db/sql_text.h"
#include "toolkit/toolkit.h"

namespace tn {

class Connection;

// Replaces `list` with the pieces of `text` between occurrences of
// `separator`, in order, untrimmed, empty pieces included.  An empty text
// gives an empty list; an empty separator gives the whole text as one piece.
// A separator of several characters is dropped whole.
void string2array(const std::string& text, const std::string& separator, StrArray& list);

// The whole file, its bytes unchanged, up to the first zero byte.  The empty
// text when the file is unnamed, missing, locked, unreadable or empty: then
// one details line (and through it the support log) says which, so that a
// script that ran nothing is told from one whose statements ran.
std::string read_script_file(const toolkit::FileName& script);

// Runs every piece of `text` and then "commit": 0, or -1 on failure.
//
// A statement the database refuses does not fail the script: update scripts
// rely on that (a column added once stays, and its ALTER is refused on every
// later run).  Each refusal is one line of the support log, and the script
// ends with one details line that counts its statements and those refused;
// `script_name` names the script there (empty for a script given as text).
int run_statements(const std::string& text, const std::string& separator, const std::string& script_name = {});
int run_script_file(const toolkit::FileName& script, const std::string& separator);

// A piece that holds no statement: blanks, and "--" comments that run to the
// end of their line.  It is run like any other piece, but neither counted
// nor reported.
bool holds_no_statement(const std::string& piece);

// After piece number `number` (from 1) of a script or query ran: when the
// database refused it, one line of the support log with its number, its
// first line (cut at 100 characters) and the database's message.  True when
// it was refused.  Answers false when the library gives no errors.
bool report_refused(Connection& connection, std::size_t number, const std::string& statement);

}  // namespace tn
