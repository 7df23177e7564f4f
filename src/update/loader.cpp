#include "update/loader.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/failure.h"
#include "update/catalogue.h"
#include "update/existence.h"
#include "update/key_snapshot.h"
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
    TableLoad(LoadFrame& frame, LoadTarget target, const std::string& filter, bool force)
        : frame_(frame), target_(std::move(target)), filter_(filter), force_(force) {}

    void prepare() override {
        Connection& connection = frame_.connection();
        kind_ = frame_.kind();
        if (kind_ == "postgresql") {
            connection.into("SELECT prepara_ambiente_tn()");
            connection.exec("set standard_conforming_strings to off");
        }
        rules_.emplace(target_.data_table, kind_);
        instance_ = frame_.instance();
        try {
            base_ = registry_update_state(connection, target_, kind_, filter_);
        } catch (const toolkit::Failure&) {
            // The stamp query of a table that is not there fails with the
            // database's own words; the catalogue says what to fix.
            refuse_missing_table(connection, target_.data_table, frame_.data_file());
            throw;
        }
        quoted_base_ = "'" + base_ + "'";
        keys_ = read_table_keys(connection, target_.data_table, rules_->stamp_column(), frame_.data_file());
        existence_.start(kind_, target_.data_table, keys_.first_key, keys_.second_key, lock_rows());

        // Key snapshot: every key within the filter, struck off line by line.
        // A snapshot that did not go in whole (a full disk) would leave the
        // vanished rows unknown: the load stops before it changes anything.
        connection.exec(key_snapshot_removal(instance_));
        if (const std::string error = committed_or_error(connection); !error.empty())
            throw changes_not_committed(target_.data_table, error);
        if (!frame_.abandoned()) {
            const std::string second = keys_.two_columns() ? keys_.second_key : "'1'";
            connection.exec("INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) SELECT '" + instance_ +
                            "','0', " + keys_.first_key + ", " + second + " FROM " + target_.data_table + " " +
                            filter_);
            if (const std::string error = committed_or_error(connection); !error.empty())
                throw changes_not_committed(target_.data_table, error);
            found_ = answered_count(
                connection.into("SELECT COUNT(*) FROM temp_cartella WHERE istanza = '" + instance_ + "'"));
        }

        if (!frame_.abandoned()) {
            columns_ = read_column_names(connection, target_.data_table);
            for (auto& name : columns_)
                if (name == "default") name = "\"default\"";
            check_layout();
        }

        // Built once: the start of every line's snapshot removal.
        snapshot_delete_ = "DELETE FROM temp_cartella WHERE istanza = '" + instance_ +
                           "' AND indice_cartella = '0' AND codice = ";
    }

    void begin() override {
        Connection& connection = frame_.connection();
        mark_load_under_way(connection, target_.registry_name, base_);
        // A mark that did not reach the database (a read-only database, a
        // full disk) would let the load end as if it had never started.
        line_error_ = committed_or_error(connection);
        if (!line_error_.empty() && registry_chiave1(connection, target_.registry_name) != base_)
            throw changes_not_committed(target_.data_table, line_error_);
    }

    // A line is matched to the columns by position.  Where the session reads
    // backslash escapes, a value whose closing quote they would escape would
    // run its literal on into the statements after it.
    LineFault line_fault(const StrArray& entries) const override {
        if (entries.empty() || entries.size() != columns_.size()) return LineFault::value_count;
        if (kind_ == "postgresql")
            for (const auto& entry : entries)
                if (ends_in_escaped_quote(entry)) return LineFault::escaped_quote;
        return LineFault::none;
    }

    // A line is decided when its batch is complete (complete_batch()): the
    // stamp test now, the existence test with the batch's other lines.
    bool load_line(StrArray& entries) override {
        if (pending_count_ == pending_.size()) pending_.emplace_back();
        PendingLine& line = pending_[pending_count_++];
        line.entries.swap(entries);
        const std::string_view stamp = rules_->stamp_of(line.entries[keys_.stamp_position]);
        line.applied = force_ || stamp > std::string_view(quoted_base_);
        if (!line.applied) return true;
        line.where.assign(" WHERE ").append(keys_.first_key).append("=").append(line.entries[keys_.first_key_position]);
        line.where.append(" ");
        if (keys_.two_columns())
            line.where.append(" AND ")
                .append(keys_.second_key)
                .append("=")
                .append(line.entries[keys_.second_key_position])
                .append(" ");
        return true;
    }

    // The batch's lines that passed the stamp test ask whether their rows
    // exist in one query; then every line appends its statements, in order.
    void complete_batch() override {
        held_up_ = false;
        ask_existence();
        if (held_up_) {
            pending_count_ = 0;
            return;
        }
        // On PostgreSQL a batch goes as one message, which a library may run
        // as one unit: a row of the batch's own in the snapshot table (beside
        // the keys, indice_cartella '1') tells afterwards whether anything of
        // it persisted (batch_undone()).  It goes with the snapshot.
        if (kind_ == "postgresql" && pending_count_ > 0)
            frame_.batch()
                .append("INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) VALUES('")
                .append(instance_)
                .append("','1','")
                .append(std::to_string(++batches_))
                .append("','1');\r\n");
        std::size_t answer = 0;
        for (std::size_t i = 0; i < pending_count_; ++i) decide_line(pending_[i], answer);
        pending_count_ = 0;
    }

    // The batch's mark is its first statement: without it, nothing of the
    // batch persisted.
    bool batch_undone() override {
        Connection& connection = frame_.connection();
        const std::string marks =
            connection.into("SELECT COUNT(*) FROM temp_cartella WHERE istanza = '" + instance_ +
                            "' AND indice_cartella = '1' AND codice = '" + std::to_string(batches_) + "'");
        return checked_last_error(connection).empty() && marks == "0";
    }

    void finish() override {
        Connection& connection = frame_.connection();
        const std::string& table = target_.data_table;
        frame_.show("Elimino i cancellati di " + table);

        // Rows whose keys no usable line named; only snapshot rows, so only
        // rows within the filter.
        const std::string vanished = " WHERE EXISTS( " + snapshot_rows(instance_) + table + "." + keys_.first_key +
                                     " AND t.rowid=" +
                                     (keys_.two_columns() ? table + "." + keys_.second_key : std::string("'1'")) + ")";
        const std::string count_vanished = "SELECT COUNT(*) FROM " + table + vanished;
        const std::uint32_t vanishing = answered_count(connection.into(count_vanished));
        refuse_too_many_deletions(vanishing);
        frame_.counts().removed = vanishing;
        connection.exec("DELETE FROM " + table + vanished);
        if (const std::string error = committed_or_error(connection);
            !error.empty() && connection.into(count_vanished) != "0")
            throw changes_not_committed(target_.data_table, error);
        frame_.prove_claim();
        rules_->mirror_deletions(connection, instance_, keys_);
        frame_.prove_claim();
        connection.exec(key_snapshot_removal(instance_));
        stamp_load_finished(connection, target_.registry_name, newest_stamp(connection, table, kind_, filter_));
        // A connection lost during these steps loses every statement after
        // it, the stamp and this commit included: the load is then no success;
        // nor is a stamp that the database did not take.
        if (const std::string error = committed_or_error(connection);
            !error.empty() && !registry_chiave1(connection, target_.registry_name).empty())
            throw changes_not_committed(target_.data_table, error);
    }

private:
    // A line of the batch being gathered.
    struct PendingLine {
        StrArray entries;
        bool applied = false;  // passed the stamp test: its row is written
        std::string where;     // when applied: " WHERE key=value " (" AND key2=value2 ")
    };

    // PostgreSQL: the existence test takes the rows that the batch changes
    // (existence.h), so that another session's lock holds up that one query.
    bool lock_rows() const { return kind_ == "postgresql"; }

    // With two or more lines to ask about, one query answers for all of them
    // (answered_, flags_); a single line, or a batch whose query the database
    // did not answer, asks line by line in decide_line(), as ever.
    void ask_existence() {
        existence_.clear();
        const bool two_columns = keys_.two_columns();
        for (std::size_t i = 0; i < pending_count_; ++i) {
            const PendingLine& line = pending_[i];
            if (!line.applied) continue;
            const std::string_view second =
                two_columns ? std::string_view(line.entries[keys_.second_key_position]) : std::string_view();
            existence_.add(line.where, line.entries[keys_.first_key_position], second);
        }
        answered_ = false;
        const std::string query = existence_.query();
        if (query.empty()) return;
        Connection& connection = frame_.connection();
        const std::string answer = connection.into(query);
        const std::string error = checked_last_error(connection);
        // Rows or the table held by another session: the batch's lines are
        // not decided, and none of their statements goes (the load ends
        // "error"); the wait counts for the load.
        if (is_lock_wait_error(error)) {
            held_up_ = true;
            frame_.statement_refused(error);
            return;
        }
        answered_ = error.empty() && existence_.read(answer, flags_);
    }

    // `answer` counts the flags of the batch's query taken so far.
    void decide_line(PendingLine& line, std::size_t& answer) {
        Connection& connection = frame_.connection();
        std::string& batch = frame_.batch();
        StrArray& entries = line.entries;

        // From here the line's key counts as present in the file.
        const std::string& first_key = entries[keys_.first_key_position];
        const std::string& second_key = keys_.two_columns() ? entries[keys_.second_key_position] : one_column_rowid_;
        batch.append(snapshot_delete_).append(first_key).append(" AND rowid = ").append(second_key).append(";\r\n");
        if (!line.applied) return;

        const std::string& where = line.where;
        const bool exists =
            answered_ ? flags_[answer++]
                      : connection.into(existence_query(target_.data_table, where, lock_rows())) == "1";
        // The line's error is that of its own queries: the batch's query, which
        // answered without one, stands for its existence test.
        const bool asked = !answered_ || (exists && rules_->reads_back_values());

        std::size_t statement_start;
        std::size_t statement_length;
        if (exists) {
            rules_->merge_existing(connection, where, entries);
            statement_start = batch.size();
            batch.append("UPDATE ").append(target_.data_table).append(" SET ");
            batch.append(columns_[0]).append("=").append(entries[0]);
            for (std::size_t c = 1; c < columns_.size(); ++c)
                batch.append(",").append(columns_[c]).append("=").append(entries[c]);
            batch.append(where);
            statement_length = batch.size() - statement_start;
            batch.append(";\r\n");
            ++frame_.counts().updated;
        } else {
            batch.append("DELETE FROM ").append(target_.data_table).append(where).append(";");
            statement_start = batch.size();
            batch.append("INSERT INTO ").append(target_.data_table).append(" VALUES(").append(entries[0]);
            for (std::size_t p = 1; p < entries.size(); ++p) batch.append(",").append(entries[p]);
            batch.append(")");
            statement_length = batch.size() - statement_start;
            batch.append(";\r\n");
            rules_->after_insert(entries, keys_, line_error_, batch);
            ++frame_.counts().inserted;
        }

        // The line's own check, after its queries (its statements wait in the batch).
        if (asked)
            line_error_ = checked_last_error(connection);
        else
            line_error_.clear();
        if (!line_error_.empty())
            frame_.statement_refused(line_error_ + "\r\n\r\n" + batch.substr(statement_start, statement_length));

        rules_->mirror(connection, entries, keys_, batch);
    }

    // Only a file known to be whole may empty the table: without its
    // companion digest, a file cut at a line end is told from an update only
    // by how many rows would vanish.
    void refuse_too_many_deletions(std::uint32_t vanishing) const {
        const std::uint32_t percent = deletion_percent();
        if (frame_.digest_verified() || percent >= 100 || vanishing <= deletion_bound(found_, percent)) return;
        const std::string& path = frame_.data_file().text();
        throw toolkit::Failure(
            "Aggiornamento di " + target_.data_table + " interrotto: con il file " + path + " sparirebbero " +
            std::to_string(vanishing) + " delle " + std::to_string(found_) + " righe della tabella, oltre il limite di " +
            std::to_string(deletion_bound(found_, percent)) + " (il " + std::to_string(percent) +
            " per cento, almeno " + std::to_string(deletion_floor_rows) +
            ") per un file senza impronta SHA-256. Il file e' probabilmente incompleto: nessuna riga e' stata "
            "eliminata.\r\nPer procedere: pubblicare accanto al file la sua impronta " + path +
            ".sha256 (sha256sum), oppure, se le righe devono davvero sparire, alzare il limite con "
            "exec_set_delete_bound prima del caricamento");
    }

    // A line is matched to the columns by position: a key, stamp or rule
    // column outside the table's columns would address a value the line does
    // not have.  Refused before any row of the table or its registry row's
    // state changes.
    void check_layout() const {
        const int count = static_cast<int>(columns_.size());
        const auto inside = [count](int position) { return position >= 0 && position < count; };
        if (!inside(keys_.first_key_position) || !inside(keys_.stamp_position) ||
            (keys_.two_columns() && !inside(keys_.second_key_position)) || count < rules_->columns_needed())
            throw toolkit::Failure("Struttura della tabella " + target_.data_table + " non adatta all'aggiornamento");
    }

    LoadFrame& frame_;
    const LoadTarget target_;
    const std::string& filter_;
    const bool force_;

    std::string kind_;
    std::optional<SpecialTable> rules_;  // known once the database kind is
    std::string instance_;
    std::string base_;
    std::string quoted_base_;
    TableKeys keys_;
    StrArray columns_;
    std::uint32_t found_ = 0;  // the rows of the key snapshot when it was taken

    std::vector<PendingLine> pending_;  // the batch's lines; kept, with their storage, from batch to batch
    std::size_t pending_count_ = 0;
    BatchExistence existence_;             // the pending lines that passed the stamp test
    std::vector<bool> flags_;              // the batch query's answer: row there or not
    bool answered_ = false;                // flags_ holds the answer for this batch
    bool held_up_ = false;                 // the batch's query met another session's lock
    std::string snapshot_delete_;
    std::string line_error_;  // the connection's error as begin() or the last checked line read it
    std::uint32_t batches_ = 0;  // PostgreSQL: the batches marked so far; the last one's number is its mark
    const std::string one_column_rowid_ = "'1'";  // the snapshot's rowid for a one-column key
};

std::uint32_t deletion_percent_ = default_deletion_percent;
BatchForm batch_form_ = BatchForm::set_statements;

}  // namespace

bool set_deletion_percent(const std::string& text) {
    std::int32_t percent = 0;
    if (!parse_int32(text, percent) || percent < 0 || percent > 100) return false;
    deletion_percent_ = static_cast<std::uint32_t>(percent);
    return true;
}

std::uint32_t deletion_percent() { return deletion_percent_; }

void set_batch_form(BatchForm form) { batch_form_ = form; }

std::uint64_t deletion_bound(std::uint64_t found, std::uint32_t percent) {
    const std::uint64_t share = found / 100 * percent + found % 100 * percent / 100;
    return share > deletion_floor_rows ? share : deletion_floor_rows;
}

std::string load_table_data(const std::string& table, const toolkit::FileName& data_file, const std::string& filter,
                            bool force) {
    if (table.empty() || data_file.text().empty()) return "error";
    const LoadTarget target = load_target_for(table);
    LoadFrame frame({.data_file = data_file,
                     .target = target,
                     .connection_failure = "Creazione default data Connection non riuscita",
                     .show_open_failure = true,
                     .statements = LineStatements::batched});
    TableLoad load(frame, target, filter, force);
    return frame.run(load);
}

}  // namespace tn
