// The reference tables that the table loader does not treat like the others:
// tab_acc and tab_vac keep the practice's own changes when a row is
// rewritten, cprobl is stamped by its frequency column and gets counter rows,
// and two tables fill a side table (notessn, tab_atc) from the same file.
//
// The loader calls one SpecialTable at fixed points of its algorithm; for an
// ordinary table every call does nothing.
#pragma once

#include <string>
#include <string_view>

#include "db/binding.h"
#include "db/sql_text.h"
#include "update/catalogue.h"

namespace tn {

// The "row exists" subquery over the load's key snapshot in temp_cartella, up
// to "t.codice =": the caller appends the code it matches and the condition on
// t.rowid.  The rows that the lines left in the snapshot are the rows that the
// file no longer holds.
std::string snapshot_rows(const std::string& instance);

class SpecialTable {
public:
    // `data_table` is D; `kind` is the database kind of the connection.
    SpecialTable(const std::string& data_table, const std::string& kind);

    // A table without rules of its own: its lines' statements are the
    // loader's alone.
    bool ordinary() const { return rules_ == Rules::ordinary; }

    // The column that stamps the table's rows.
    const char* stamp_column() const;

    // The number of columns that the rules address by position; a load of a
    // narrower table is refused before it changes anything.
    int columns_needed() const;

    // The line's stamp as the stamp test compares it with the quoted base
    // state; valid until the next call.
    std::string_view stamp_of(const std::string& entry);

    // A line whose row exists: puts the row's kept values back into `entries`
    // before the UPDATE is built.  `where` is the row condition.
    void merge_existing(Connection& connection, const std::string& where, StrArray& entries) const;
    // Whether merge_existing() reads values back from the row (with queries of its own).
    bool reads_back_values() const { return rules_ == Rules::tab_acc || rules_ == Rules::tab_vac; }

    // A line whose row was new, right after its INSERT: appends what goes
    // with a new row, unless `last_error` (the error as the previous line's
    // check or the registry mark read it; no batch's outcome) is not empty.
    void after_insert(const StrArray& entries, const TableKeys& keys, const std::string& last_error,
                      std::string& batch) const;

    // Every line that passed the stamp test: appends the side table's
    // statements.
    void mirror(Connection& connection, const StrArray& entries, const TableKeys& keys, std::string& batch) const;

    // After the vanished rows were deleted: removes from the side table what
    // went with them.  `instance` is the load's instance id.
    void mirror_deletions(Connection& connection, const std::string& instance, const TableKeys& keys) const;

private:
    enum class Rules { ordinary, tab_acc, tab_vac, cprobl, note_prescrizione, generica };
    Rules rules_;
    bool backslash_escapes_;
    std::string stamp_;
};

}  // namespace tn
