// The table loader's existence test: is the row of a line's key in the data
// table?  One line asks "select '1' FROM " + table + its row condition, and
// the row is there when the answer is exactly "1".
//
// The lines of a batch ask all at once, in one query whose one answer holds a
// flag per line, in line order: a round trip per batch instead of one per
// line.  Each flag comes from the very query a line asks alone, wrapped in
// EXISTS, so every line gets the answer it would get alone; and since a
// batch's statements run only after all its lines are decided, asking before
// the first line sees what asking before each line saw.
//
// With `lock_rows` (PostgreSQL) each part ends in FOR UPDATE: the query then
// takes the rows the batch will change, and the table's ROW SHARE lock, for
// the load's transaction, which the batch's commit ends.  A row or a table
// that another session holds locked makes this one query wait (the session's
// lock_timeout) instead of every statement of the batch after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tn {

// The query of one line: "select '1' FROM " + table + condition, where the
// condition is the line's " WHERE key=value " (and " AND key2=value2 ").
std::string existence_query(const std::string& table, const std::string& condition, bool lock_rows = false);

// The query of several lines, given their conditions in line order:
//   SELECT CASE WHEN EXISTS(<query of line 1>) THEN '1' ELSE '0' END
//       || CASE WHEN EXISTS(<query of line 2>) THEN '1' ELSE '0' END ...
// (one line, the parts joined by " || ").
std::string batch_existence_query(const std::string& table, const std::vector<std::string>& conditions,
                                  bool lock_rows = false);

// The flags of the batch query's answer for `lines` lines: true, with
// flags[i] for line i, when the answer is exactly `lines` characters, each
// '0' or '1'; false for anything else (a query that failed answers nothing).
bool existence_flags(std::string_view answer, std::size_t lines, std::vector<bool>& flags);

}  // namespace tn
