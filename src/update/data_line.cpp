#include "update/data_line.h"

#include <cstring>
#include <new>

#include "toolkit/toolkit.h"

namespace tn {

namespace {

// The slot for the next entry.  Strings already in `entries` keep their
// storage, so a loader that splits every line into the same list allocates
// only while its lines grow.
std::string& next_entry(StrArray& entries, std::size_t& count) {
    if (count == entries.size()) entries.emplace_back();
    return entries[count++];
}

// `text` as an SQL literal in the entry's own storage: the loaders paste
// entries into SQL as they are, so a stray quote must not end the literal
// early.
void quote_into(std::string& entry, const char* text, std::size_t length) {
    entry.assign(1, '\'');
    append_literal_text(entry, std::string_view(text, length));
    entry += '\'';
}

// An unquoted value from `start` to the next comma or the end of the line;
// gives where the next value starts.
std::size_t split_plain_value(std::string_view line, std::size_t start, std::string& entry) {
    const char* const data = line.data();
    const std::size_t size = line.size();
    const void* comma = std::memchr(data + start, ',', size - start);
    const std::size_t end = comma ? static_cast<std::size_t>(static_cast<const char*>(comma) - data) : size;
    const std::size_t length = end - start;
    if (length == 6 && std::memcmp(data + start, "(NULL)", 6) == 0)
        entry.assign("NULL");
    else
        quote_into(entry, data + start, length);
    return end + 1;
}

// A quoted value from its opening quote at `start`.  Only quotes matter
// inside it: a quote before a comma or at the end of the line closes it, two
// quotes stand for one, and a lone quote is doubled on its way into the
// entry.  Gives where the next value starts, or npos for a value left open at
// the end of the line (a slot it took then holds no entry).
std::size_t split_quoted_value(std::string_view line, std::size_t start, StrArray& entries, std::size_t& count) {
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::size_t pos = start + 1;
    std::size_t copied = start;  // text up to here is already in `pending`
    std::string* pending = nullptr;
    while (pos < size) {
        const void* found = std::memchr(data + pos, '\'', size - pos);
        if (!found) break;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (quote + 1 == size || data[quote + 1] == ',') {
            if (pending)
                pending->append(data + copied, quote + 1 - copied);
            else
                next_entry(entries, count).assign(data + start, quote + 1 - start);
            return quote + 2;
        }
        if (data[quote + 1] == '\'') {
            pos = quote + 2;
            continue;
        }
        if (!pending) {
            pending = &next_entry(entries, count);
            pending->clear();
        }
        pending->append(data + copied, quote + 1 - copied);
        *pending += '\'';
        copied = quote + 1;
        pos = quote + 1;
    }
    return std::string_view::npos;
}

}  // namespace

bool riga2array(std::string_view line, StrArray& entries) {
    std::size_t count = 0;     // slots handed out
    std::size_t complete = 0;  // entries written in full
    bool quotes_closed = true;
    try {
        std::size_t start = 0;  // first character of the current value
        while (start < line.size()) {
            if (line[start] == ',') {
                next_entry(entries, count).assign("NULL");
                ++start;
            } else if (line[start] != '\'') {
                start = split_plain_value(line, start, next_entry(entries, count));
            } else if ((start = split_quoted_value(line, start, entries, count)) == std::string_view::npos) {
                quotes_closed = false;
                break;
            }
            complete = count;
        }
        entries.resize(complete);
    } catch (const std::bad_alloc&) {
        entries.resize(complete);
        toolkit::show_message("tn_sql_exec.riga2array(): eccezione");
    }
    return quotes_closed;
}

LineFault split_data_line(std::string_view line, StrArray& entries) {
    if (std::memchr(line.data(), '\0', line.size())) {
        entries.clear();
        return LineFault::nul_byte;
    }
    return riga2array(line, entries) ? LineFault::none : LineFault::open_quote;
}

bool ends_in_escaped_quote(std::string_view value) {
    if (value.size() < 3 || value.front() != '\'' || value.back() != '\'') return false;
    std::size_t run = 0;
    for (std::size_t i = value.size() - 2; i > 0 && value[i] == '\\'; --i) ++run;
    return run % 2 == 1;
}

const char* line_fault_text(LineFault fault) {
    switch (fault) {
        case LineFault::none: break;
        case LineFault::value_count: return "numero di valori errato";
        case LineFault::open_quote: return "apice non chiuso";
        case LineFault::nul_byte: return "carattere NUL";
        case LineFault::escaped_quote: return "barra rovesciata prima dell'apice di chiusura";
    }
    return "";
}

StrArray riga2array(std::string_view line) {
    StrArray entries;
    riga2array(line, entries);
    return entries;
}

std::string unquote_value(std::string_view value) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    if (value.size() > 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool is_null_value(std::string_view value) {
    return value.empty() || value == "''" || is_null_word(value);
}

std::string decimal(std::int64_t value, int digits) {
    // Digits from the lowest, on the unsigned magnitude so that the lowest
    // 64-bit value has one too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char text[24];
    char* start = text + sizeof text;
    do {
        *--start = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (text + sizeof text - start < digits && start > text + 1) *--start = '0';
    if (value < 0) *--start = '-';
    return std::string(start, text + sizeof text);
}

}  // namespace tn
