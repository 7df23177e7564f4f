// Update data files: one table row per line, values separated by commas,
// texts between single quotes.  A split line is a list of SQL literals that
// the loaders paste into statements as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sql_text.h"

namespace tn {

// The entries of one data line (without its line end): "NULL" for an empty
// value and for (NULL), every other value a single-quoted SQL literal.
StrArray riga2array(std::string_view line);
// The same into `entries`, reusing its storage: the loaders' inner loop.
// False when the line ends inside a quoted value (its opening quote is never
// closed by a quote before a comma or the end): that value gives no entry.
bool riga2array(std::string_view line, StrArray& entries);

// Why a loader cannot use a data line as a row; `none` for a usable line.
enum class LineFault {
    none,
    value_count,  // more or fewer values than the table has columns
    open_quote,   // a quoted value left open at the end of the line
    nul_byte,     // a NUL byte, which no text of the practice's library carries
    // A quoted value ending in an odd run of backslashes where the session
    // reads backslash escapes: its closing quote would be read as escaped,
    // and its statement would swallow the statements after it.
    escaped_quote,
};

// Splits `line` into `entries` as riga2array() does, and tells what makes
// it unusable whatever the table: a NUL byte (the line is then not split:
// nothing of it may reach the database) or a quoted value left open.  The
// number of values is the loader's to judge.
LineFault split_data_line(std::string_view line, StrArray& entries);

// True for a quoted value ('...') whose closing quote follows an odd run of
// backslashes: a session that reads backslash escapes takes that quote as
// part of the text, and the literal runs on into whatever follows it.
bool ends_in_escaped_quote(std::string_view value);

// The reason in the words of the loaders' message ("apice non chiuso").
const char* line_fault_text(LineFault fault);

// Trims blanks and control characters, then strips one pair of enclosing
// single quotes from a text longer than two characters.
std::string unquote_value(std::string_view value);

// True for the empty text, NULL in any case, and exactly two single quotes.
bool is_null_value(std::string_view value);

// `value` in decimal with at least `digits` digits, zeros in front ("07"),
// and a minus sign before them when negative.
std::string decimal(std::int64_t value, int digits = 1);

}  // namespace tn
