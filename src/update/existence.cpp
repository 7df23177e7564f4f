#include "update/existence.h"

namespace tn {

std::string existence_query(const std::string& table, const std::string& condition, bool lock_rows) {
    return "select '1' FROM " + table + condition + (lock_rows ? "FOR UPDATE" : "");
}

std::string batch_existence_query(const std::string& table, const std::vector<std::string>& conditions,
                                  bool lock_rows) {
    std::string query = "SELECT ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) query += " || ";
        query.append("CASE WHEN EXISTS(select '1' FROM ").append(table).append(conditions[i]);
        if (lock_rows) query += "FOR UPDATE";
        query += ") THEN '1' ELSE '0' END";
    }
    return query;
}

bool is_plain_literal(std::string_view entry, bool backslash_escapes) {
    if (entry == "NULL") return true;
    if (entry.size() < 2 || entry.front() != '\'' || entry.back() != '\'') return false;
    const std::string_view inside = entry.substr(1, entry.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '\\' && backslash_escapes) return false;
        if (inside[i] != '\'') continue;
        if (i + 1 == inside.size() || inside[i + 1] != '\'') return false;
        ++i;
    }
    return true;
}

bool existence_flags(std::string_view answer, std::size_t lines, std::vector<bool>& flags) {
    if (answer.size() != lines) return false;
    flags.assign(lines, false);
    for (std::size_t i = 0; i < lines; ++i) {
        if (answer[i] != '0' && answer[i] != '1') return false;
        flags[i] = answer[i] == '1';
    }
    return true;
}

void BatchExistence::start(const std::string& kind, const std::string& table, const std::string& first_key,
                           const std::string& second_key, bool lock_rows) {
    postgresql_ = kind == "postgresql";
    lock_rows_ = lock_rows;
    sqlite_ = kind == "sqlite";
    json_ = sqlite_;
    table_ = table;
    first_key_ = first_key;
    second_key_ = second_key;
    clear();
}

void BatchExistence::clear() {
    conditions_.clear();
    keys_.clear();
    plain_ = true;
    backslash_ = false;
}

void BatchExistence::add(const std::string& condition, std::string_view first, std::string_view second) {
    conditions_.push_back(condition);
    backslash_ = backslash_ || condition.find('\\') != std::string::npos;
    keys_.emplace_back(first);
    plain_ = plain_ && is_plain_literal(first, postgresql_);
    if (second_key_.empty()) return;
    keys_.emplace_back(second);
    plain_ = plain_ && is_plain_literal(second, postgresql_);
}

std::string BatchExistence::query() {
    json_asked_ = false;
    if (conditions_.size() < 2 || (postgresql_ && backslash_)) return {};
    if (sqlite_ && plain_ && json_ && second_key_.empty()) {
        json_asked_ = true;
        return json_key_list_query();
    }
    if ((postgresql_ || sqlite_) && plain_) return key_list_query();
    return batch_existence_query(table_, conditions_, lock_rows_);
}

void BatchExistence::query_refused() {
    if (json_asked_) json_ = false;
}

// SQLite, a one-column key:
//   SELECT '[' || COALESCE(group_concat(j.key + 1),'') || ']' FROM json_each('["a","l''a",null]') j
//   WHERE EXISTS(SELECT 1 FROM T t WHERE t.K=j.value)
// The keys travel as one text, a JSON array, which SQLite reads far faster
// than a VALUES row per key (a third of the time in bulk_ratio_bench).  A
// key's JSON string holds its literal's bytes as they are (only '"', '\'
// and control characters escaped), j.value gives them back as text, and
// j.value, a column without affinity, meets the key column as the line's
// own literal does.  A database without json_each refuses the query once:
// the load goes on with the VALUES list (query_refused()).
std::string BatchExistence::json_key_list_query() const {
    std::string query = "SELECT '[' || COALESCE(group_concat(j.key + 1),'') || ']' FROM json_each('[";
    for (std::size_t line = 0; line < keys_.size(); ++line) {
        if (line > 0) query += ',';
        const std::string& key = keys_[line];
        if (key == "NULL") {
            query += "null";
            continue;
        }
        query += '"';
        // The literal's inside, its quotes still doubled: the JSON text
        // stands inside an SQL literal of its own.
        for (std::size_t i = 1; i + 1 < key.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(key[i]);
            if (c == '"' || c == '\\') {
                query.append(1, '\\').append(1, static_cast<char>(c));
            } else if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                query.append("\\u00").append(1, hex[c >> 4]).append(1, hex[c & 15]);
            } else {
                query += static_cast<char>(c);
            }
        }
        query += '"';
    }
    query.append("]') j WHERE EXISTS(SELECT 1 FROM ").append(table_).append(" t WHERE t.").append(first_key_).append(
        "=j.value)");
    return query;
}

// PostgreSQL, a two-column key:
//   SELECT string_agg(CASE WHEN EXISTS(SELECT 1 FROM T t WHERE t.K1=k.column2 AND t.K2=k.column3)
//       THEN '1' ELSE '0' END,'' ORDER BY k.column1)
//   FROM (VALUES (0,(SELECT K1 FROM T WHERE 1=0),(SELECT K2 FROM T WHERE 1=0)),(1,'a','b'),...) k
//   WHERE k.column1>0
// The EXISTS stays in the select list, so that every key is one index probe,
// whatever the planner would make of a join with the table.
// SQLite:
//   SELECT '[' || COALESCE(group_concat(k.column1),'') || ']' FROM (VALUES (1,'a','b'),...) k
//   WHERE EXISTS(SELECT 1 FROM T t WHERE t.K1=k.column2 AND t.K2=k.column3)
std::string BatchExistence::key_list_query() const {
    const bool two = !second_key_.empty();
    std::string probe = "EXISTS(SELECT 1 FROM " + table_ + " t WHERE t." + first_key_ + "=k.column2";
    if (two) probe.append(" AND t.").append(second_key_).append("=k.column3");
    if (lock_rows_) probe += " FOR UPDATE";
    probe += ')';

    std::string query;
    if (postgresql_)
        query = "SELECT string_agg(CASE WHEN " + probe + " THEN '1' ELSE '0' END,'' ORDER BY k.column1) FROM (VALUES ";
    else
        query = "SELECT '[' || COALESCE(group_concat(k.column1),'') || ']' FROM (VALUES ";
    if (postgresql_) {
        query.append("(0,(SELECT ").append(first_key_).append(" FROM ").append(table_).append(" WHERE 1=0)");
        if (two) query.append(",(SELECT ").append(second_key_).append(" FROM ").append(table_).append(" WHERE 1=0)");
        query += "),";
    }
    const std::size_t width = two ? 2 : 1;
    for (std::size_t line = 0; line < conditions_.size(); ++line) {
        if (line > 0) query += ',';
        query.append("(").append(std::to_string(line + 1));
        for (std::size_t c = 0; c < width; ++c) query.append(",").append(keys_[line * width + c]);
        query += ')';
    }
    if (postgresql_)
        query += ") k WHERE k.column1>0";
    else
        query.append(") k WHERE ").append(probe);
    return query;
}

bool BatchExistence::read(std::string_view answer, std::vector<bool>& flags) const {
    const std::size_t lines = conditions_.size();
    if (!sqlite_ || !plain_) return existence_flags(answer, lines, flags);
    // "[" + the numbers of the lines whose rows exist, in any order, + "]".
    if (answer.size() < 2 || answer.front() != '[' || answer.back() != ']') return false;
    flags.assign(lines, false);
    std::string_view numbers = answer.substr(1, answer.size() - 2);
    while (!numbers.empty()) {
        const std::size_t comma = numbers.find(',');
        const std::string_view number = numbers.substr(0, comma);
        if (number.empty() || number.size() > 9 || number.front() == '0' ||
            number.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        std::size_t line = 0;
        for (const char digit : number) line = line * 10 + static_cast<std::size_t>(digit - '0');
        if (line > lines || flags[line - 1]) return false;
        flags[line - 1] = true;
        if (comma == std::string_view::npos) break;
        numbers.remove_prefix(comma + 1);
        if (numbers.empty()) return false;  // a trailing comma
    }
    return true;
}

}  // namespace tn
