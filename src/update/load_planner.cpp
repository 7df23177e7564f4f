#include "update/load_planner.h"

#include <algorithm>
#include <chrono>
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

    // Rows written by others since the count could be struck too: never
    // fewer than none.
    std::uint64_t vanishing() const override { return found_ > struck_.size() ? found_ - struck_.size() : 0; }

private:
    bool has_backslash(const StrArray& entries) const {
        return entries[keys_.first_key_position].find('\\') != std::string::npos ||
               (keys_.two_columns() && entries[keys_.second_key_position].find('\\') != std::string::npos);
    }

    // The rows that the lines' keys find, in one query that answers their
    // number and a digest of each one's key text, so that a cut answer is
    // never taken (digests_query()).
    void strike_found(Connection& connection, const std::vector<const StrArray*>& lines) {
        const bool two = keys_.two_columns();
        std::string found = " WHERE ";
        if (!two) found.append("d.").append(keys_.first_key).append(" IN (");
        bool any = false;
        for (const StrArray* entries : lines) {
            if (two)
                found.append(any ? " OR (d." : "(d.")
                    .append(keys_.first_key)
                    .append("=")
                    .append((*entries)[keys_.first_key_position])
                    .append(" AND d.")
                    .append(keys_.second_key)
                    .append("=")
                    .append((*entries)[keys_.second_key_position])
                    .append(")");
            else
                found.append(any ? "," : "").append((*entries)[keys_.first_key_position]);
            any = true;
        }
        if (!two) found += ')';
        const auto asked = std::chrono::steady_clock::now();
        read_digests(connection, digests_query(found));
        count_lookups(asked, lines.size());
        for (std::string& key : digests_) struck_.insert(std::move(key));
    }

    // The snapshot's rows that `rows` (" WHERE ..." or " ORDER BY ...") picks
    // from rows_, as their number and a digest of each one's key text
    // (hexadecimal on SQLite, MD5 on PostgreSQL), in key order:
    //   SELECT COUNT(*) || ':' || COALESCE(group_concat(hex(k1), ','), '')
    //     FROM (SELECT CAST(d.k AS varchar(255)) AS k1 FROM T d WHERE d.k IN ('a',...)) s
    // ("hex(k1) || '.' || hex(k2)" for a two-column key).
    std::string digests_query(const std::string& rows) const {
        const bool two = keys_.two_columns();
        const bool postgresql = kind_ == "postgresql";
        const char* digest = postgresql ? "md5(" : "hex(";
        std::string query = "SELECT COUNT(*) || ':' || COALESCE(";
        query.append(postgresql ? "string_agg(" : "group_concat(").append(digest).append("k1)");
        if (two) query.append(" || '.' || ").append(digest).append("k2)");
        query.append(postgresql ? (two ? ", ',' ORDER BY k1, k2)" : ", ',' ORDER BY k1)") : ", ',')");
        query.append(", '') FROM (").append(key_texts()).append(rows).append(") s");
        return query;
    }

    // "SELECT <key text> AS k1[, <second key text> AS k2] FROM rows_"
    std::string key_texts() const {
        std::string select = "SELECT " + key_text(kind_, "d." + keys_.first_key) + " AS k1";
        if (keys_.two_columns()) select.append(", ").append(key_text(kind_, "d." + keys_.second_key)).append(" AS k2");
        return select.append(" FROM ").append(rows_);
    }

    // The digests of the answer "N:d1,d2,..." to `query`, when it holds N of
    // them; unanswered or cut, no row would count as struck: the plan fails
    // closed.
    void read_digests(Connection& connection, const std::string& query) {
        const std::string answer = connection.into(query);
        const std::string error = checked_last_error(connection);
        const std::size_t colon = answer.find(':');
        bool whole = error.empty() && colon != std::string::npos && colon > 0;
        std::uint64_t rows = 0;
        for (std::size_t i = 0; whole && i < colon; ++i) {
            whole = answer[i] >= '0' && answer[i] <= '9';
            rows = rows * 10 + static_cast<std::uint64_t>(answer[i] - '0');
        }
        digests_.clear();
        std::string_view digests = whole ? std::string_view(answer).substr(colon + 1) : std::string_view();
        while (!digests.empty()) {
            const std::size_t comma = std::min(digests.find(','), digests.size());
            digests_.emplace_back(digests.substr(0, comma));
            digests.remove_prefix(std::min(comma + 1, digests.size()));
        }
        if (!whole || digests_.size() != rows) throw toolkit::Failure(unanswered_query_text(data_table_, error));
    }

    void list_row(PlannedRow kind, const StrArray& entries) override {
        std::vector<std::string>& keys = kind == PlannedRow::inserted    ? figures.keys_inserted
                                         : kind == PlannedRow::rewritten ? figures.keys_rewritten
                                                                         : figures.keys_kept_practice;
        if (keys.size() >= figures.keys_listed) return;
        std::string key = unquoted(entries[keys_.first_key_position]);
        if (keys_.two_columns()) key.append(" / ").append(unquoted(entries[keys_.second_key_position]));
        keys.push_back(std::move(key));
    }

    // The snapshot's rows in key order, a page at a time, until keys_listed
    // of them are not struck; each of those read by its place in that order.
    void list_vanishing(Connection& connection) override {
        if (kind_ != "sqlite" && kind_ != "postgresql") return;  // struck keys are kept as texts there
        const std::string order = keys_.two_columns() ? " ORDER BY 1, 2" : " ORDER BY 1";
        const std::string shown = keys_.two_columns() ? "k1 || ' / ' || k2" : "k1";
        constexpr std::uint64_t page = 1000;
        for (std::uint64_t offset = 0; figures.keys_deleted.size() < figures.keys_listed; offset += page) {
            read_digests(connection, digests_query(order + " LIMIT " + std::to_string(page) + " OFFSET " +
                                                   std::to_string(offset)));
            for (std::size_t i = 0; i < digests_.size() && figures.keys_deleted.size() < figures.keys_listed; ++i)
                if (struck_.count(digests_[i]) == 0)
                    figures.keys_deleted.push_back(required_answer(
                        connection,
                        "SELECT " + shown + " FROM (" + key_texts() + order + " LIMIT 1 OFFSET " +
                            std::to_string(offset + i) + ") s",
                        data_table_));
            if (digests_.size() < page) break;
        }
    }

    // A key entry as a person reads it: a quoted literal without its quotes.
    static std::string unquoted(const std::string& entry) {
        if (entry.size() < 2 || entry.front() != '\'' || entry.back() != '\'') return entry;
        std::string text;
        for (std::size_t i = 1; i + 1 < entry.size(); ++i) {
            text += entry[i];
            if (entry[i] == '\'' && entry[i + 1] == '\'') ++i;
        }
        return text;
    }

    // On any other database: the line's row asked alone, and its key text
    // read when it is there.
    void strike_alone(Connection& connection, const StrArray& entries) {
        std::string condition;
        append_row_condition(condition, keys_, entries);
        const auto asked = std::chrono::steady_clock::now();
        if (required_answer(connection, existence_query(rows_, condition), data_table_) == "1") {
            std::string key = required_answer(
                connection, "SELECT " + key_text(kind_, keys_.first_key) + " FROM " + rows_ + condition, data_table_);
            if (keys_.two_columns())
                key.append(1, '\0').append(required_answer(
                    connection, "SELECT " + key_text(kind_, keys_.second_key) + " FROM " + rows_ + condition,
                    data_table_));
            struck_.insert(std::move(key));
        }
        count_lookups(asked, 1);
    }

    void count_lookups(std::chrono::steady_clock::time_point asked, std::size_t rows) {
        lookup_us_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked)
                          .count();
        rows_looked_up_ += rows;
    }

public:
    // What the load would take: the dry run's own time, since the load reads
    // and decides every line as it did, plus the writes that the dry run
    // left out: the rows inserted, rewritten and deleted, and, with rows in
    // the table, the key snapshot's rows and every usable line's strike.
    // Each write is taken as three times the cost of finding a row by its
    // key, as the dry run's strikes measured it (the row found, then changed
    // with its indexes and journal: the ratio that loads of 20000 lines
    // showed on both databases); before any strike, as a line of the dry run.
    void estimate(std::int64_t dry_run_us) {
        constexpr double write_lookups = 3;
        figures.dry_run_us = dry_run_us;
        const LoadPlan& f = figures;
        std::uint64_t writes = std::uint64_t{f.rows.inserted} + f.rows.updated + f.rows.removed;
        if (f.rows_found > 0) writes += f.rows_found + f.lines_newer + f.lines_not_newer;
        const double row_us = rows_looked_up_ > 0
                                  ? static_cast<double>(lookup_us_) / static_cast<double>(rows_looked_up_)
                                  : static_cast<double>(dry_run_us) / std::max<double>(f.lines_read, 1);
        figures.load_estimate_us =
            dry_run_us + static_cast<std::int64_t>(write_lookups * row_us * static_cast<double>(writes));
    }

private:
    std::int64_t lookup_us_ = 0;       // the strikes' queries
    std::uint64_t rows_looked_up_ = 0;  // the keys they asked for
    std::string kind_;
    TableKeys keys_;
    std::string data_table_;
    std::string rows_;  // the snapshot's rows: the data table, or its rows within the filter, as "d"
    std::uint64_t found_ = 0;
    std::vector<const StrArray*> asked_;     // the group's lines that ask together
    std::vector<std::string> digests_;       // the digests of the rows one query found
    std::set<std::string> struck_;           // the keys whose rows were struck
};

}  // namespace

std::string plan_table_load(const std::string& table, const toolkit::FileName& data_file, const std::string& filter,
                            bool force, std::uint32_t keys_listed, LoadPlan& plan) {
    KeyStrikes planner;
    planner.figures.keys_listed = keys_listed;
    const auto started = std::chrono::steady_clock::now();
    const std::string result = load_table_data(table, data_file, filter, force, &planner);
    planner.estimate(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    plan = planner.figures;
    return result;
}

}  // namespace tn
