// The statements with which the table loader writes a batch of lines, in one
// of two forms.
//
// A line's own statements, in line order: the strike of its key from the key
// snapshot, then, when it passed the stamp test, the UPDATE of its row (the
// row exists) or the DELETE of its key and the INSERT of its row.
//
// Set statements, for an ordinary table on PostgreSQL or SQLite: the batch's
// strikes as one DELETE of the snapshot rows of the rows that the lines' keys
// find (by their addresses on PostgreSQL, see append_strikes()), the new rows' key deletions as one DELETE and the
// rows as one multi-row INSERT, and the existing rows' updates as one
// UPDATE ... FROM (VALUES ...) on PostgreSQL, one INSERT ... ON CONFLICT DO
// UPDATE on SQLite from 3.33 (UPDATE ... FROM there once a batch of it was
// refused), each line's own UPDATE elsewhere.  They leave what the lines' own statements leave:
//
// - A key that a later line of the batch repeats is written by that later
//   line alone: in line order its statements rewrite the row anyway.
// - Keys are compared as the database compares them.  Two lines whose keys
//   are written differently yet may be one key there ('012' and '12' in a
//   numeric column, 'ab' and 'AB ' under a collation that ignores case or
//   trailing blanks) make the batch go as its lines' own statements.
// - A line whose key holds a NULL matches no row: its row is written
//   whatever other line names the same values.
// - Updates and new rows touch different rows (a key whose row exists exists
//   for every line that names it), and the strikes change only temp_cartella
//   and go first, while every row of the table still holds the key that the
//   snapshot took: their order does not change what they leave.
// - Every key entry is NULL or one plain literal, so that it stands in a
//   list exactly as it stands in "key=literal".
//
// A set statement that the database refuses says nothing about which line it
// was: the frame sends the batch again as its lines' own statements
// (LoadWork::batch_as_lines), which say it, as they always have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql_text.h"
#include "update/catalogue.h"

namespace tn {

// " WHERE key=value " (and " AND key2=value2 "): the row condition of a line.
void append_row_condition(std::string& out, const TableKeys& keys, const StrArray& entries);

// A line's UPDATE of its existing row, or DELETE and INSERT of a new one,
// each ending in ";\r\n".  `statement_start`/`statement_length` give the
// UPDATE or the INSERT inside `batch`, for the "Errore SQL" box.
struct RowStatement {
    std::size_t start = 0;
    std::size_t length = 0;
};
RowStatement append_row_update(std::string& batch, const std::string& table, const StrArray& columns,
                               const StrArray& entries, const std::string& condition);
RowStatement append_row_insert(std::string& batch, const std::string& table, const StrArray& entries,
                               const std::string& condition);

// What makes keys that are written differently possibly one key in the
// database: the text of a plain literal without its quotes, blanks around it
// and case, and a number's value whatever its notation.  Equal for any two
// literals that a column could take as one key; equal for some that it would
// not, which costs only the set form of their batch.
std::string loose_key(std::string_view literal);

// Whether SQLite of `version` (sqlite_version(): "3.40.1") has UPDATE ... FROM.
bool sqlite_updates_from(std::string_view version);

// One batch's set statements.  Kept by a load from batch to batch, so that
// its storage is reused.
class SetStatements {
public:
    // `kind` is the database kind; `columns` the table's column names as the
    // statements write them; `instance` the load's instance id;
    // `update_from`: SQLite has UPDATE ... FROM (PostgreSQL always has);
    // `strikes`: the key snapshot has rows to strike.
    // Any kind but PostgreSQL and SQLite never fits().
    void start(const std::string& kind, const std::string& table, const StrArray& columns, const TableKeys& keys,
               const std::string& instance, bool update_from = false, bool strikes = true);

    void clear();
    // A line of the batch, in line order: `applied` when it passed the stamp
    // test, `exists` when (applied) its row is in the table.  The entries
    // must stay as they are until append_to().
    void add(const StrArray& entries, bool applied, bool exists);
    // Whether the lines given can go as set statements (see above).
    bool fits();
    // The statements, each ending in ";\r\n"; after fits().
    void append_to(std::string& batch) const;
    // From now on the updates go as UPDATE ... FROM on SQLite too: its
    // INSERT ... ON CONFLICT, which needs a unique index on the key, was
    // refused with a batch.
    void no_upsert() { upsert_ = false; }

private:
    struct Line {
        const StrArray* entries;
        bool applied;
        bool exists;
        bool written = true;  // no later line of the batch repeats its key
    };

    void append_key_condition(std::string& batch, const std::string& term, const std::string& first,
                              const std::string& second, bool only_new_rows) const;
    void append_strikes(std::string& batch) const;
    bool same_key(const Line& a, const Line& b) const;
    void append_update(std::string& batch) const;
    void append_upsert(std::string& batch) const;
    void append_rows(std::string& batch, bool existing_rows, bool after_a_row) const;

    bool postgresql_ = false;
    bool sqlite_ = false;
    bool update_from_ = false;
    bool upsert_ = true;  // SQLite: the updates as an INSERT ... ON CONFLICT DO UPDATE
    bool strikes_ = true;
    std::string table_;
    const StrArray* columns_ = nullptr;
    TableKeys keys_;
    std::string instance_;
    std::vector<Line> lines_;
    // The applied lines whose keys hold no NULL: loose_key() of each (both
    // columns), and its line in lines_.
    StrArray loose_keys_;
    std::vector<std::size_t> keyed_lines_;
    bool plain_ = true;                     // every key entry is NULL or one plain literal
    std::size_t new_rows_ = 0;
    std::size_t existing_rows_ = 0;
};

}  // namespace tn
