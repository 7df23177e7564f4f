#include "update/loader.h"

#include <optional>
#include <string_view>

#include "db/binding.h"
#include "toolkit/failure.h"
#include "update/catalogue.h"
#include "update/load_frame.h"
#include "update/registry.h"
#include "update/special_tables.h"

namespace tn {

namespace {

// The table loader's part of a load: the key snapshot and the registry row
// around the lines, the UPDATE or DELETE and INSERT of every line, and the
// removal of the rows that the file no longer holds.
class TableLoad final : public LoadWork {
public:
    TableLoad(LoadFrame& frame, const std::string& table, const std::string& filter, bool force)
        : frame_(frame), table_(table), data_table_(data_table_for(table)), filter_(filter), force_(force) {}

    void prepare() override {
        Connection& connection = frame_.connection();
        kind_ = frame_.kind();
        if (kind_ == "postgresql") {
            connection.into("SELECT prepara_ambiente_tn()");
            connection.exec("set standard_conforming_strings to off");
        }
        rules_.emplace(data_table_, kind_);
        instance_ = frame_.instance();
        base_ = registry_update_state(connection, table_, kind_, filter_);
        quoted_base_ = "'" + base_ + "'";
        keys_ = read_table_keys(connection, data_table_, rules_->stamp_column());

        // Key snapshot: every key within the filter, struck off line by line.
        connection.exec("DELETE FROM temp_cartella WHERE istanza = '" + instance_ + "'");
        checked_last_error(connection);
        connection.exec("commit");
        if (!frame_.abandoned()) {
            const std::string second = keys_.two_columns() ? keys_.second_key : "'1'";
            connection.exec("INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) SELECT '" + instance_ +
                            "','0', " + keys_.first_key + ", " + second + " FROM " + data_table_ + " " + filter_);
            checked_last_error(connection);
            connection.exec("commit");
        }

        if (!frame_.abandoned()) {
            columns_ = read_column_names(connection, data_table_);
            for (auto& name : columns_)
                if (name == "default") name = "\"default\"";
            check_layout();
        }

        // Built once: the start of every line's snapshot removal.
        snapshot_delete_ = "DELETE FROM temp_cartella WHERE istanza = '" + instance_ +
                           "' AND indice_cartella = '0' AND codice = ";
    }

    void begin() override {
        mark_load_under_way(frame_.connection(), table_, base_);
        line_error_ = checked_last_error(frame_.connection());
        frame_.connection().exec("commit");
    }

    // A line is matched to the columns by position.
    bool usable(const StrArray& entries) const override { return !entries.empty() && entries.size() == columns_.size(); }

    void load_line(StrArray& entries) override {
        Connection& connection = frame_.connection();
        std::string& batch = frame_.batch();
        const std::string& first_key = entries[keys_.first_key_position];

        // From here the line's key counts as present in the file.
        batch.append(snapshot_delete_).append(first_key);
        if (keys_.two_columns())
            batch.append(" AND rowid = ").append(entries[keys_.second_key_position]);
        else
            batch.append(" AND rowid = '1'");
        batch.append(";\r\n");

        const std::string_view stamp = rules_->stamp_of(entries[keys_.stamp_position]);
        if (!force_ && !(stamp > std::string_view(quoted_base_))) return;

        where_.assign(" WHERE ").append(keys_.first_key).append("=").append(first_key).append(" ");
        if (keys_.two_columns())
            where_.append(" AND ").append(keys_.second_key).append("=").append(entries[keys_.second_key_position]).append(" ");

        query_.assign("select '1' FROM ").append(data_table_).append(where_);
        const bool exists = connection.into(query_) == "1";

        std::size_t statement_start;
        std::size_t statement_length;
        if (exists) {
            rules_->merge_existing(connection, where_, entries);
            statement_start = batch.size();
            batch.append("UPDATE ").append(data_table_).append(" SET ");
            batch.append(columns_[0]).append("=").append(entries[0]);
            for (std::size_t c = 1; c < columns_.size(); ++c)
                batch.append(",").append(columns_[c]).append("=").append(entries[c]);
            batch.append(where_);
            statement_length = batch.size() - statement_start;
            batch.append(";\r\n");
            ++frame_.counts().updated;
        } else {
            batch.append("DELETE FROM ").append(data_table_).append(where_).append(";");
            statement_start = batch.size();
            batch.append("INSERT INTO ").append(data_table_).append(" VALUES(").append(entries[0]);
            for (std::size_t p = 1; p < entries.size(); ++p) batch.append(",").append(entries[p]);
            batch.append(")");
            statement_length = batch.size() - statement_start;
            batch.append(";\r\n");
            rules_->after_insert(entries, keys_, line_error_, batch);
            ++frame_.counts().inserted;
        }

        // The line's own check, after its queries (its statements wait in the batch).
        line_error_ = checked_last_error(connection);
        if (!line_error_.empty())
            frame_.show_first_sql_error(line_error_ + "\r\n\r\n" + batch.substr(statement_start, statement_length));

        rules_->mirror(connection, entries, keys_, batch);
    }

    void finish() override {
        Connection& connection = frame_.connection();
        const std::string& table = data_table_;
        frame_.show("Elimino i cancellati di " + table);

        // Rows whose keys no usable line named; only snapshot rows, so only
        // rows within the filter.
        const std::string vanished = " WHERE EXISTS( " + snapshot_rows(instance_) + table + "." + keys_.first_key +
                                     " AND t.rowid=" +
                                     (keys_.two_columns() ? table + "." + keys_.second_key : std::string("'1'")) + ")";
        frame_.counts().removed = answered_count(connection.into("SELECT COUNT(*) FROM " + table + vanished));
        connection.exec("DELETE FROM " + table + vanished);
        connection.exec("commit");
        rules_->mirror_deletions(connection, instance_, keys_);
        connection.exec("DELETE FROM temp_cartella WHERE istanza = '" + instance_ + "'");
        stamp_load_finished(connection, table_, newest_stamp(connection, table, kind_, filter_));
        // A connection lost during these steps loses every statement after
        // it, the stamp and this commit included: the load is then no success.
        connection.exec("commit");
        checked_last_error(connection);
    }

private:
    // A line is matched to the columns by position: a key, stamp or rule
    // column outside the table's columns would address a value the line does
    // not have.  Refused before any row of the table or its registry row's
    // state changes.
    void check_layout() const {
        const int count = static_cast<int>(columns_.size());
        const auto inside = [count](int position) { return position >= 0 && position < count; };
        if (!inside(keys_.first_key_position) || !inside(keys_.stamp_position) ||
            (keys_.two_columns() && !inside(keys_.second_key_position)) || count < rules_->columns_needed())
            throw toolkit::Failure("Struttura della tabella " + data_table_ + " non adatta all'aggiornamento");
    }

    LoadFrame& frame_;
    const std::string& table_;
    const std::string data_table_;
    const std::string& filter_;
    const bool force_;

    std::string kind_;
    std::optional<SpecialTable> rules_;  // known once the database kind is
    std::string instance_;
    std::string base_;
    std::string quoted_base_;
    TableKeys keys_;
    StrArray columns_;

    std::string where_;
    std::string query_;
    std::string snapshot_delete_;
    std::string line_error_;  // the connection's error as begin() or the last checked line read it
};

}  // namespace

std::string load_table_data(const std::string& table, const std::string& data_file, const std::string& filter,
                            bool force) {
    if (table.empty() || data_file.empty()) return "error";
    LoadFrame frame({data_file, data_table_for(table), table, "Creazione default data Connection non riuscita", true,
                     LineStatements::batched});
    TableLoad load(frame, table, filter, force);
    return frame.run(load);
}

}  // namespace tn
