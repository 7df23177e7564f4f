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

bool existence_flags(std::string_view answer, std::size_t lines, std::vector<bool>& flags) {
    if (answer.size() != lines) return false;
    flags.assign(lines, false);
    for (std::size_t i = 0; i < lines; ++i) {
        if (answer[i] != '0' && answer[i] != '1') return false;
        flags[i] = answer[i] == '1';
    }
    return true;
}

}  // namespace tn
