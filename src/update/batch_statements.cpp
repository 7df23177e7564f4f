#include "update/batch_statements.h"

#include <algorithm>
#include <cstdint>

#include "update/existence.h"
#include "update/key_snapshot.h"

namespace tn {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as a numeric column reads it ("+012.50", "1.25E1", "-0"),
// as "#" + sign + significant digits + "e" + exponent: one text per value.
// Empty when `text` is not such a number.
std::string number_value(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    long exponent = 0;
    bool any_digit = false;
    for (; i < text.size() && is_digit(text[i]); ++i, any_digit = true) digits += text[i];
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && is_digit(text[i]); ++i, any_digit = true) {
            digits += text[i];
            --exponent;
        }
    if (!any_digit) return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
        long written = 0;
        std::size_t count = 0;
        for (; i < text.size() && is_digit(text[i]) && count < 7; ++i, ++count) written = written * 10 + (text[i] - '0');
        if (count == 0) return {};
        exponent += negative_exponent ? -written : written;
    }
    if (i != text.size()) return {};
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return "#0";
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return std::string("#") + (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

}  // namespace

void append_row_condition(std::string& out, const TableKeys& keys, const StrArray& entries) {
    out.append(" WHERE ").append(keys.first_key).append("=").append(entries[keys.first_key_position]).append(" ");
    if (keys.two_columns())
        out.append(" AND ")
            .append(keys.second_key)
            .append("=")
            .append(entries[keys.second_key_position])
            .append(" ");
}

RowStatement append_row_update(std::string& batch, const std::string& table, const StrArray& columns,
                               const StrArray& entries, const std::string& condition) {
    RowStatement statement{batch.size(), 0};
    batch.append("UPDATE ").append(table).append(" SET ");
    batch.append(columns[0]).append("=").append(entries[0]);
    for (std::size_t c = 1; c < columns.size(); ++c) batch.append(",").append(columns[c]).append("=").append(entries[c]);
    batch.append(condition);
    statement.length = batch.size() - statement.start;
    batch.append(";\r\n");
    return statement;
}

// The DELETE and the INSERT end in ";" and ";\r\n": a batch sent again
// statement by statement keeps them together.
RowStatement append_row_insert(std::string& batch, const std::string& table, const StrArray& entries,
                               const std::string& condition) {
    batch.append("DELETE FROM ").append(table).append(condition).append(";");
    RowStatement statement{batch.size(), 0};
    batch.append("INSERT INTO ").append(table).append(" VALUES(").append(entries[0]);
    for (std::size_t p = 1; p < entries.size(); ++p) batch.append(",").append(entries[p]);
    batch.append(")");
    statement.length = batch.size() - statement.start;
    batch.append(";\r\n");
    return statement;
}

std::string loose_key(std::string_view literal) {
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'')
        literal = literal.substr(1, literal.size() - 2);
    std::string text;
    text.reserve(literal.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\'' && i + 1 < literal.size() && literal[i + 1] == '\'') ++i;
        text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    std::size_t last = text.size();
    while (is_blank(text[last - 1])) --last;
    text = text.substr(first, last - first);
    if (std::string number = number_value(text); !number.empty()) return number;
    return text;
}

bool sqlite_updates_from(std::string_view version) {
    // "major.minor.patch": 3.33.0 brought UPDATE ... FROM.
    std::uint32_t part[2] = {0, 0};
    std::size_t i = 0;
    for (std::uint32_t& number : part) {
        const std::size_t start = i;
        while (i < version.size() && is_digit(version[i]) && i - start < 6) number = number * 10 + (version[i++] - '0');
        if (i == start || (i < version.size() && version[i] != '.')) return false;
        ++i;
    }
    return part[0] > 3 || (part[0] == 3 && part[1] >= 33);
}

void SetStatements::start(const std::string& kind, const std::string& table, const StrArray& columns,
                          const TableKeys& keys, const std::string& instance, bool update_from, bool strikes) {
    postgresql_ = kind == "postgresql";
    sqlite_ = kind == "sqlite";
    update_from_ = postgresql_ || (sqlite_ && update_from);
    upsert_ = true;
    strikes_ = strikes;
    table_ = table;
    columns_ = &columns;
    keys_ = keys;
    instance_ = instance;
    clear();
}

void SetStatements::clear() {
    lines_.clear();
    loose_keys_.clear();
    keyed_lines_.clear();
    plain_ = true;
    new_rows_ = 0;
    existing_rows_ = 0;
}

void SetStatements::add(const StrArray& entries, bool applied, bool exists) {
    const std::string& first = entries[keys_.first_key_position];
    const std::string* second = keys_.two_columns() ? &entries[keys_.second_key_position] : nullptr;
    plain_ = plain_ && is_plain_literal(first, postgresql_) && (!second || is_plain_literal(*second, postgresql_));
    lines_.push_back({&entries, applied, applied && exists});
    if (!applied) return;
    ++(exists ? existing_rows_ : new_rows_);
    if (first == "NULL" || (second && *second == "NULL")) return;
    loose_keys_.push_back(loose_key(first));
    if (second) loose_keys_.back().append(1, '\0').append(loose_key(*second));
    keyed_lines_.push_back(lines_.size() - 1);
}

bool SetStatements::fits() {
    if (!plain_ || !(postgresql_ || sqlite_)) return false;
    // At most a batch of lines: every pair is compared.
    const std::size_t keyed = loose_keys_.size();
    for (std::size_t i = 0; i < keyed; ++i)
        for (std::size_t j = i + 1; j < keyed; ++j) {
            if (loose_keys_[i] != loose_keys_[j]) continue;
            Line& earlier = lines_[keyed_lines_[i]];
            if (!same_key(earlier, lines_[keyed_lines_[j]])) return false;
            earlier.written = false;
        }
    return true;
}

bool SetStatements::same_key(const Line& a, const Line& b) const {
    const StrArray& x = *a.entries;
    const StrArray& y = *b.entries;
    return x[keys_.first_key_position] == y[keys_.first_key_position] &&
           (!keys_.two_columns() || x[keys_.second_key_position] == y[keys_.second_key_position]);
}

// The keys of every line, or only of the lines of new rows, as one condition:
// "first IN (k,...)" for a one-column key; for a two-column key each line's
// own "(first=a AND second=b)", joined by OR, which both databases look up
// key by key (SQLite would scan for a list of row values).  `term` goes
// before the list, or before each key of a two-column key.
void SetStatements::append_key_condition(std::string& batch, const std::string& term, const std::string& first,
                                         const std::string& second, bool only_new_rows) const {
    const bool two = keys_.two_columns();
    if (!two) batch.append(term).append(first).append(" IN (");
    bool any = false;
    for (const Line& line : lines_) {
        if (only_new_rows && (!line.applied || line.exists)) continue;
        const StrArray& entries = *line.entries;
        if (two) {
            batch.append(any ? " OR (" : "(").append(term);
            batch.append(first).append("=").append(entries[keys_.first_key_position]);
            batch.append(" AND ").append(second).append("=").append(entries[keys_.second_key_position]).append(")");
        } else {
            batch.append(any ? "," : "").append(entries[keys_.first_key_position]);
        }
        any = true;
    }
    if (!two) batch += ')';
}

void SetStatements::append_to(std::string& batch) const {
    if (strikes_ && !lines_.empty()) append_strikes(batch);
    if (new_rows_ > 0) {
        batch.append("DELETE FROM ").append(table_).append(" WHERE ");
        append_key_condition(batch, "", keys_.first_key, keys_.second_key, true);
        batch.append(";\r\n");
        batch.append("INSERT INTO ").append(table_).append(" VALUES");
        append_rows(batch, false, false);
        batch.append(";\r\n");
    }
    if (existing_rows_ > 0) append_update(batch);
}

// The strikes of every line's key from the key snapshot: the snapshot texts
// of the rows that the lines' keys find in the table (key_snapshot.h), so
// that a key counts as the database compares it, not as the line spells it.
// SQLite:
//   DELETE FROM temp_cartella WHERE istanza = 'I' AND indice_cartella = '0'
//       AND rowid = '1' AND codice IN (SELECT CAST(d.k AS varchar(255)) FROM T d
//       WHERE d.k IN ('a',...))
// ((codice, rowid) IN (SELECT ..., ... WHERE (d.k=a AND d.k2=b) OR ...) for a
// two-column key).  PostgreSQL has no statistics yet for the snapshot that
// the load has just filled, and would scan all of the load's snapshot rows
// for a key list: there each key finds its row in a subquery of its own, by
// the whole primary key, and the rows go by their addresses.
//   DELETE FROM temp_cartella WHERE ctid = ANY(ARRAY(SELECT (SELECT t.ctid
//       FROM temp_cartella t WHERE t.istanza = 'I' AND t.indice_cartella = '0'
//       AND t.codice = k.column1 AND t.rowid = '1') FROM (SELECT CAST(d.k AS
//       text) AS column1 FROM T d WHERE d.k IN ('a',...)) k))
// (t.rowid = k.column2 for a two-column key).
void SetStatements::append_strikes(std::string& batch) const {
    const bool two = keys_.two_columns();
    const std::string kind = postgresql_ ? "postgresql" : "sqlite";
    const std::string first = "d." + keys_.first_key;
    const std::string second = two ? "d." + keys_.second_key : std::string();
    const auto append_rows_found = [&](const char* first_name, const char* second_name) {
        batch.append("SELECT ").append(key_text(kind, first)).append(first_name);
        if (two) batch.append(", ").append(key_text(kind, second)).append(second_name);
        batch.append(" FROM ").append(table_).append(" d WHERE ");
        append_key_condition(batch, "", first, second, false);
    };
    if (!postgresql_) {
        batch.append("DELETE FROM temp_cartella WHERE istanza = '")
            .append(instance_)
            .append("' AND indice_cartella = '0' AND ")
            .append(two ? "(codice, rowid) IN (" : "rowid = '1' AND codice IN (");
        append_rows_found("", "");
        batch.append(");\r\n");
        return;
    }
    batch.append("DELETE FROM temp_cartella WHERE ctid = ANY(ARRAY(SELECT (SELECT t.ctid FROM temp_cartella t WHERE "
                 "t.istanza = '")
        .append(instance_)
        .append("' AND t.indice_cartella = '0' AND t.codice = k.column1 AND t.rowid = ")
        .append(two ? "k.column2" : "'1'")
        .append(") FROM (");
    append_rows_found(" AS column1", " AS column2");
    batch.append(") k));\r\n");
}

// The rows that the batch writes, of existing rows or of new ones, as
// "(v1,...),(...)", after a row already there when `after_a_row`.
void SetStatements::append_rows(std::string& batch, bool existing_rows, bool after_a_row) const {
    bool any = after_a_row;
    for (const Line& line : lines_) {
        if (!line.applied || line.exists != existing_rows || !line.written) continue;
        const StrArray& entries = *line.entries;
        batch.append(any ? ",(" : "(").append(entries[0]);
        for (std::size_t p = 1; p < entries.size(); ++p) batch.append(",").append(entries[p]);
        batch += ')';
        any = true;
    }
}

// SQLite: the rows as one INSERT that updates each row where its key is there
// already (the rows are there: the existence query found them),
//   INSERT INTO T VALUES (...),... ON CONFLICT(K) DO UPDATE SET c1=excluded.c1,...
// which finds each row once, where UPDATE ... FROM first copies the list
// joined with the table, then finds every row again (twice the time).  It
// needs a unique index on the key: where the database refuses it, the load
// goes on with UPDATE ... FROM (no_upsert()).
void SetStatements::append_upsert(std::string& batch) const {
    const StrArray& columns = *columns_;
    batch.append("INSERT INTO ").append(table_).append(" VALUES");
    append_rows(batch, true, false);
    batch.append(" ON CONFLICT(").append(keys_.first_key);
    if (keys_.two_columns()) batch.append(",").append(keys_.second_key);
    batch.append(") DO UPDATE SET ");
    for (std::size_t c = 0; c < columns.size(); ++c)
        batch.append(c ? "," : "").append(columns[c]).append("=excluded.").append(columns[c]);
    batch.append(";\r\n");
}

// One UPDATE ... FROM (VALUES ...).  On PostgreSQL the list's first row holds
// every column of the table itself, empty, so that each value takes its
// column's type as it does in "column=value" (a VALUES list alone would make
// the quoted ones text); on SQLite a VALUES column has no affinity, as a
// literal has none, so the table's columns give theirs as in the line's own
// UPDATE.  Without UPDATE ... FROM, each line's own UPDATE.
void SetStatements::append_update(std::string& batch) const {
    if (sqlite_ && update_from_ && upsert_) {
        append_upsert(batch);
        return;
    }
    const StrArray& columns = *columns_;
    if (!update_from_) {
        std::string condition;
        for (const Line& line : lines_) {
            if (!line.exists || !line.written) continue;
            condition.clear();
            append_row_condition(condition, keys_, *line.entries);
            append_row_update(batch, table_, columns, *line.entries, condition);
        }
        return;
    }
    batch.append("UPDATE ").append(table_).append(" SET ");
    for (std::size_t c = 0; c < columns.size(); ++c)
        batch.append(c ? "," : "").append(columns[c]).append("=v.column").append(std::to_string(c + 1));
    batch.append(" FROM (VALUES ");
    if (postgresql_) {
        batch += '(';
        for (std::size_t c = 0; c < columns.size(); ++c)
            batch.append(c ? ",(SELECT " : "(SELECT ").append(columns[c]).append(" FROM ").append(table_).append(" WHERE 1=0)");
        batch += ')';
    }
    append_rows(batch, true, postgresql_);
    batch.append(") v WHERE ")
        .append(table_)
        .append(".")
        .append(keys_.first_key)
        .append("=v.column")
        .append(std::to_string(keys_.first_key_position + 1));
    if (keys_.two_columns())
        batch.append(" AND ")
            .append(table_)
            .append(".")
            .append(keys_.second_key)
            .append("=v.column")
            .append(std::to_string(keys_.second_key_position + 1));
    batch.append(";\r\n");
}

}  // namespace tn
