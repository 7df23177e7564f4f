// Texts as they travel to and from the database: the list type of the
// plug-in, SQL string literals, whole numbers and the NULL word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tn {

// The one list type of the plug-in: 8-bit strings indexed from 0.
using StrArray = std::vector<std::string>;

// Appends `value` as the inside of an SQL string literal: every single quote
// doubled, so that it stays part of the value instead of ending the literal.
// `backslash_escapes`: the session reads a backslash in a literal as an
// escape, so it is doubled too.  A value without either passes unchanged.
void append_literal_text(std::string& out, std::string_view value, bool backslash_escapes = false);

// The same as a text of its own.
std::string literal_text(std::string_view value, bool backslash_escapes = false);

// `value` as a whole SQL string literal: the literal text between single quotes.
std::string sql_literal(std::string_view value, bool backslash_escapes = false);

// A decimal signed 32-bit integer, sign optional, nothing else around it.
// False, `value` untouched, for anything else (out of range included).
bool parse_int32(std::string_view text, std::int32_t& value);

// NULL in any case.
bool is_null_word(std::string_view text);

}  // namespace tn
