/*
 * Builds the inside and the whole of SQL string literals, parses a strict decimal 32-bit integer
 * and recognises the NULL word in any letter case. literal_text and sql_literal only reserve space
 * and hand the value to append_literal_text, so the quoting rule lives in one place.
 */
#include "db/sql_text.h"

#include <cstring>

namespace tn {

void append_literal_text(std::string& out, std::string_view value, bool backslash_escapes) {
    if (backslash_escapes) {
        for (char c : value) {
            out += c;
            // Each quote or backslash is appended twice: "O'Brien" gives "O''Brien" and "a\b"
            // gives "a\\b".
            if (c == '\'' || c == '\\') out += c;
        }
        return;
    }
    // Data lines pass through here one entry at a time: copy the runs between
    // quotes whole.
    const char* text = value.data();
    const char* const end = text + value.size();
    // Each run up to and including a quote is appended at once, then the second quote: "it's"
    // gives "it'", then "it''", and the tail "s" last.
    while (const void* found = std::memchr(text, '\'', static_cast<std::size_t>(end - text))) {
        const char* quote = static_cast<const char*>(found);
        out.append(text, static_cast<std::size_t>(quote - text) + 1);
        out += '\'';
        text = quote + 1;
    }
    out.append(text, static_cast<std::size_t>(end - text));
}

std::string literal_text(std::string_view value, bool backslash_escapes) {
    std::string out;
    out.reserve(value.size());
    append_literal_text(out, value, backslash_escapes);
    return out;
}

std::string sql_literal(std::string_view value, bool backslash_escapes) {
    std::string out;
    // The two added quotes; doubling inside may still grow the string.
    out.reserve(value.size() + 2);
    out += '\'';
    append_literal_text(out, value, backslash_escapes);
    out += '\'';
    return out;
}

bool parse_int32(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // An empty text or a lone sign is not a number.
    if (i == text.size()) return false;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checked at every digit, so a long string of digits cannot overflow the 64-bit sum;
        // 2147483648 is let through for "-2147483648".
        if (magnitude > 2147483648LL) return false;
    }
    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    // "+2147483648" passes the digit check but is refused here.
    if (signed_value > 2147483647LL) return false;
    value = static_cast<std::int32_t>(signed_value);
    return true;
}

bool is_null_word(std::string_view text) {
    if (text.size() != 4) return false;
    static constexpr char null_word[] = "NULL";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = text[i];
        // Only ASCII letters are folded, so "null" and "NuLl" match.
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != null_word[i]) return false;
    }
    return true;
}

}  // namespace tn
