// The table loader's existence test: is the row of a line's key in the data
// table?  One line asks "select '1' FROM " + table + its row condition, and
// the row is there when the answer is exactly "1".
//
// The lines of a batch ask all at once, in one query whose one answer gives a
// flag per line: a round trip per batch instead of one per line.  Since a
// batch's statements run only after all its lines are decided, asking before
// the first line sees what asking before each line saw.
//
// Every flag must be the answer the line's own query gives.  The query takes
// one of two forms:
//
// - The key list, on PostgreSQL and SQLite, when every key entry of the batch
//   is NULL or one plain quoted literal: the keys as rows of a VALUES list,
//   each looked up in the table by an index probe.  Each literal meets the key
//   column as it does in the line's own "key=literal":
//   - on PostgreSQL the list's first row holds the key column itself, empty,
//     so that every literal takes the column's type, as an untyped literal
//     compared with the column does (a VALUES list alone would make them text);
//   - on SQLite a VALUES column has no affinity, like a literal, so the key
//     column's affinity and collation apply as in the line's own comparison.
//   On SQLite a one-column key's list is a JSON array read by json_each,
//   whose value column has no affinity either, where the database has it.
//   PostgreSQL answers the flags, ordered by string_agg's ORDER BY; SQLite
//   3.40 has no ordered aggregate, so it answers the numbers of the lines
//   whose rows exist, in brackets, so that a cut answer is never taken.
// - The condition chain, on every other database and for keys that are not
//   plain literals: each line's own query wrapped in EXISTS,
//     SELECT CASE WHEN EXISTS(<query of line 1>) THEN '1' ELSE '0' END || ...
//   which any database runs, though at a far higher cost per line.
//
// With `lock_rows` (PostgreSQL) every probe of the table ends in FOR UPDATE:
// the query then takes the rows the batch will change, and the table's ROW
// SHARE lock, for the load's transaction, which the batch's commit ends.  A
// row or a table that another session holds locked makes this one query wait
// (the session's lock_timeout) instead of every statement of the batch after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tn {

// The query of one line: "select '1' FROM " + table + condition, where the
// condition is the line's " WHERE key=value " (and " AND key2=value2 ").
std::string existence_query(const std::string& table, const std::string& condition, bool lock_rows = false);

// The condition chain for several lines, given their conditions in line order.
std::string batch_existence_query(const std::string& table, const std::vector<std::string>& conditions,
                                  bool lock_rows = false);

// Whether an entry is NULL or one quoted literal and nothing more: quotes
// inside doubled, and, where a backslash escapes (PostgreSQL with
// standard_conforming_strings off), no backslash.
bool is_plain_literal(std::string_view entry, bool backslash_escapes);

// The flags of the batch query's answer for `lines` lines: true, with
// flags[i] for line i, when the answer is exactly `lines` characters, each
// '0' or '1'; false for anything else (a query that failed answers nothing).
bool existence_flags(std::string_view answer, std::size_t lines, std::vector<bool>& flags);

// The existence test of one batch's lines.  Kept by a load from batch to
// batch, so that its storage is reused.
class BatchExistence {
public:
    // kind: the database kind (dbmstype()); second_key empty for a one-column
    // key; lock_rows: every probe ends in FOR UPDATE (see above).
    void start(const std::string& kind, const std::string& table, const std::string& first_key,
               const std::string& second_key, bool lock_rows = false);

    void clear();
    // A line, in line order: its row condition and its key entries (`second`
    // unused for a one-column key).
    void add(const std::string& condition, std::string_view first, std::string_view second);
    std::size_t size() const { return conditions_.size(); }
    const std::string& table() const { return table_; }
    const std::string& condition(std::size_t line) const { return conditions_[line]; }

    // The batch's query; empty when its lines must ask one by one: fewer than
    // two, or, on PostgreSQL, a key with a backslash, which escapes the quote
    // after it in this session and so could end its literal elsewhere inside
    // the batch's query than inside its own.
    std::string query();
    // The database refused the last query(): a form that it may lack (SQLite
    // without JSON) is not asked again in this load.
    void query_refused();
    // The flags, flags[i] for line i, from the answer to query(); false for an
    // answer of the wrong shape, which a query that failed gives.
    bool read(std::string_view answer, std::vector<bool>& flags) const;

private:
    std::string key_list_query() const;
    std::string json_key_list_query() const;

    bool postgresql_ = false;
    bool sqlite_ = false;
    bool json_ = false;        // SQLite: the key list as a JSON array (json_each) until it was refused
    bool json_asked_ = false;  // the last query() was that form
    bool lock_rows_ = false;
    std::string table_;
    std::string first_key_;
    std::string second_key_;
    std::vector<std::string> conditions_;
    std::vector<std::string> keys_;  // per line: the first key entry, then the second for a two-column key
    bool plain_ = true;              // every key entry is a plain literal
    bool backslash_ = false;         // some condition holds a backslash
};

}  // namespace tn
