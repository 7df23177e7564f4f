#include "update/load_planner.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "update/batch_statements.h"
#include "update/existence.h"
#include "update/key_snapshot.h"
#include "update/loader.h"
#include "update/outcome.h"

namespace tn {

namespace {

// The key snapshot of a dry run, in memory: its rows counted, and the keys
// that the lines strike, kept as the load's strikes keep them: by the
// database's own text of the row that a line's key finds (key_snapshot.h),
// so that two spellings of one key ('012' and '12' for a number, 'F12 ' and
// 'F12' in a fixed-width text on PostgreSQL) strike one row, as they do in
// the load.  Read-only: the texts are asked, never written.
class KeyStrikes final : public LoadPlanner {
public:
    void count_snapshot(Connection& connection, const std::string& kind, const std::string& data_table,
                        const TableKeys& keys, const std::string& filter) override {
        kind_ = kind;
        keys_ = keys;
        data_table_ = data_table;
        found_ = required_count(connection, "SELECT COUNT(*) FROM " + data_table + " " + filter, data_table);
        figures.rows_found = found_;
        // Within a filter only its rows enter a snapshot: the lines find
        // those alone.
        rows_ = filter.empty() ? data_table + " d" : "(SELECT * FROM " + data_table + " " + filter + ") d";
    }

    void strike(Connection& connection, const std::vector<const StrArray*>& lines) override {
        if (kind_ != "sqlite" && kind_ != "postgresql") {
            for (const StrArray* entries : lines) strike_alone(connection, *entries);
            return;
        }
        // On PostgreSQL a backslash escapes the quote after it in this
        // session, and could end a key's literal elsewhere in a list of many:
        // such a key asks alone.
        asked_.clear();
        for (const StrArray* entries : lines) {
            if (kind_ == "postgresql" && has_backslash(*entries))
                strike_found(connection, {entries});
            else
                asked_.push_back(entries);
        }
        if (!asked_.empty()) strike_found(connection, asked_);
    }

    std::uint64_t vanishing() const override { return found_ - struck_.size(); }

private:
    bool has_backslash(const StrArray& entries) const {
        return entries[keys_.first_key_position].find('\\') != std::string::npos ||
               (keys_.two_columns() && entries[keys_.second_key_position].find('\\') != std::string::npos);
    }

    // The rows that the lines' keys find, in one query that answers their
    // number and a digest of each one's key text (hexadecimal on SQLite, MD5
    // on PostgreSQL), so that a cut answer is never taken:
    //   SELECT COUNT(*) || ':' || COALESCE(group_concat(hex(k1), ','), '')
    //     FROM (SELECT CAST(d.k AS varchar(255)) AS k1 FROM T d WHERE d.k IN ('a',...)) s
    // ("(d.k=a AND d.k2=b) OR ..." and "hex(k1) || '.' || hex(k2)" for a
    // two-column key).
    void strike_found(Connection& connection, const std::vector<const StrArray*>& lines) {
        const bool two = keys_.two_columns();
        const bool postgresql = kind_ == "postgresql";
        const char* digest = postgresql ? "md5(" : "hex(";
        std::string query = "SELECT COUNT(*) || ':' || COALESCE(";
        query.append(postgresql ? "string_agg(" : "group_concat(").append(digest).append("k1)");
        if (two) query.append(" || '.' || ").append(digest).append("k2)");
        query.append(", ','), '') FROM (SELECT ").append(key_text(kind_, "d." + keys_.first_key)).append(" AS k1");
        if (two) query.append(", ").append(key_text(kind_, "d." + keys_.second_key)).append(" AS k2");
        query.append(" FROM ").append(rows_).append(" WHERE ");
        if (!two) query.append("d.").append(keys_.first_key).append(" IN (");
        bool any = false;
        for (const StrArray* entries : lines) {
            if (two)
                query.append(any ? " OR (d." : "(d.")
                    .append(keys_.first_key)
                    .append("=")
                    .append((*entries)[keys_.first_key_position])
                    .append(" AND d.")
                    .append(keys_.second_key)
                    .append("=")
                    .append((*entries)[keys_.second_key_position])
                    .append(")");
            else
                query.append(any ? "," : "").append((*entries)[keys_.first_key_position]);
            any = true;
        }
        query.append(two ? ") s" : ")) s");
        const std::string answer = connection.into(query);
        const std::string error = checked_last_error(connection);
        // Unanswered, no row would count as struck: the plan fails closed.
        if (!error.empty() || !read_found(answer)) throw toolkit::Failure(unanswered_query_text(data_table_, error));
    }

    // Takes the digests of an answer "N:d1,d2,...", when it holds N of them.
    bool read_found(std::string_view answer) {
        const std::size_t colon = answer.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        std::uint64_t rows = 0;
        for (const char c : answer.substr(0, colon)) {
            if (c < '0' || c > '9') return false;
            rows = rows * 10 + static_cast<std::uint64_t>(c - '0');
        }
        std::string_view digests = answer.substr(colon + 1);
        found_now_.clear();
        while (!digests.empty()) {
            const std::size_t comma = std::min(digests.find(','), digests.size());
            found_now_.emplace_back(digests.substr(0, comma));
            digests.remove_prefix(std::min(comma + 1, digests.size()));
        }
        if (found_now_.size() != rows) return false;
        for (std::string& key : found_now_) struck_.insert(std::move(key));
        return true;
    }

    // On any other database: the line's row asked alone, and its key text
    // read when it is there.
    void strike_alone(Connection& connection, const StrArray& entries) {
        std::string condition;
        append_row_condition(condition, keys_, entries);
        if (required_answer(connection, existence_query(rows_, condition), data_table_) != "1") return;
        std::string key = required_answer(connection, "SELECT " + key_text(kind_, keys_.first_key) + " FROM " +
                                                          rows_ + condition, data_table_);
        if (keys_.two_columns())
            key.append(1, '\0').append(required_answer(
                connection, "SELECT " + key_text(kind_, keys_.second_key) + " FROM " + rows_ + condition, data_table_));
        struck_.insert(std::move(key));
    }

    std::string kind_;
    TableKeys keys_;
    std::string data_table_;
    std::string rows_;  // the snapshot's rows: the data table, or its rows within the filter, as "d"
    std::uint64_t found_ = 0;
    std::vector<const StrArray*> asked_;     // the group's lines that ask together
    std::vector<std::string> found_now_;     // the digests of the rows one query found
    std::set<std::string> struck_;           // the keys whose rows were struck
};

}  // namespace

std::string plan_table_load(const std::string& table, const toolkit::FileName& data_file, const std::string& filter,
                            bool force, LoadPlan& plan) {
    KeyStrikes planner;
    const std::string result = load_table_data(table, data_file, filter, force, &planner);
    plan = planner.figures;
    return result;
}

}  // namespace tn
