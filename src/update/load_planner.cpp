#include "update/load_planner.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "update/batch_statements.h"
#include "update/existence.h"
#include "update/loader.h"
#include "update/outcome.h"

namespace tn {

namespace {

// The key snapshot of a dry run, in memory: its rows counted, and the keys
// that the lines strike, each asked once whether its row is among them.  A
// key is told by the line's entries, as the lines spell it: two spellings of
// one key ('012' and '12' for a number) count as two.
class KeyStrikes final : public LoadPlanner {
public:
    void count_snapshot(Connection& connection, const std::string& kind, const std::string& data_table,
                        const TableKeys& keys, const std::string& filter) override {
        keys_ = keys;
        data_table_ = data_table;
        found_ = required_count(connection, "SELECT COUNT(*) FROM " + data_table + " " + filter, data_table);
        figures.rows_found = found_;
        // Within a filter only its rows enter a snapshot: the lines are
        // asked of those alone, by the condition chain, the one form that
        // takes a query as its table.
        if (filter.empty())
            strikes_.start(kind, data_table, keys.first_key, keys.second_key);
        else
            strikes_.start("filtered", "(SELECT * FROM " + data_table + " " + filter + ") " + data_table,
                           keys.first_key, keys.second_key);
    }

    void strike(Connection& connection, const std::vector<const StrArray*>& lines) override {
        asked_.clear();
        for (const StrArray* entries : lines) {
            std::string key = key_of(*entries);
            if (!std::binary_search(struck_.begin(), struck_.end(), key)) asked_.push_back({std::move(key), entries});
        }
        std::sort(asked_.begin(), asked_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        asked_.erase(std::unique(asked_.begin(), asked_.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     asked_.end());
        if (asked_.empty()) return;
        strikes_.clear();
        std::string condition;
        for (const auto& [key, entries] : asked_) {
            condition.clear();
            append_row_condition(condition, keys_, *entries);
            strikes_.add(condition, (*entries)[keys_.first_key_position],
                         keys_.two_columns() ? std::string_view((*entries)[keys_.second_key_position])
                                             : std::string_view());
        }
        std::vector<bool> there(asked_.size(), false);
        if (const std::string query = strikes_.query(); !query.empty()) {
            const std::string answer = connection.into(query);
            const std::string error = checked_last_error(connection);
            // Unanswered, no row would count as struck: the plan fails closed.
            if (!error.empty() || !strikes_.read(answer, there))
                throw toolkit::Failure(unanswered_query_text(data_table_, error));
        } else {
            for (std::size_t i = 0; i < asked_.size(); ++i)
                there[i] = required_answer(connection, existence_query(strikes_.table(), strikes_.condition(i)),
                                           data_table_) == "1";
        }
        const std::size_t before = struck_.size();
        for (std::size_t i = 0; i < asked_.size(); ++i)
            if (there[i]) struck_.push_back(std::move(asked_[i].first));
        std::inplace_merge(struck_.begin(), struck_.begin() + static_cast<std::ptrdiff_t>(before), struck_.end());
    }

    std::uint64_t vanishing() const override { return found_ - struck_.size(); }

private:
    std::string key_of(const StrArray& entries) const {
        std::string key = entries[keys_.first_key_position];
        if (keys_.two_columns()) key.append(1, '\0').append(entries[keys_.second_key_position]);
        return key;
    }

    TableKeys keys_;
    std::string data_table_;
    std::uint64_t found_ = 0;
    BatchExistence strikes_;                                           // the group's keys not struck yet
    std::vector<std::pair<std::string, const StrArray*>> asked_;       // their keys and lines, in key order
    std::vector<std::string> struck_;                                  // the keys whose rows were struck, sorted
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
