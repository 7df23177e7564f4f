#include "update/loader.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/failure.h"
#include "update/batch_statements.h"
#include "update/catalogue.h"
#include "update/existence.h"
#include "update/key_snapshot.h"
#include "update/load_frame.h"
#include "update/registry.h"
#include "update/special_tables.h"

namespace tn {

namespace {

BatchForm batch_form_ = BatchForm::set_statements;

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
        plan_ = frame_.plan();
        try {
            base_ = registry_update_state(connection, target_, kind_, filter_,
                                          plan_ ? RegistryRow::read_only : RegistryRow::created_when_absent);
        } catch (const toolkit::Failure&) {
            // The stamp query of a table that is not there fails with the
            // database's own words; the catalogue says what to fix.
            refuse_missing_table(connection, target_.data_table, frame_.data_file());
            throw;
        }
        quoted_base_ = "'" + base_ + "'";
        keys_ = read_table_keys(connection, target_.data_table, rules_->stamp_column(), frame_.data_file());
        existence_.start(kind_, target_.data_table, keys_.first_key, keys_.second_key, lock_rows());
        if (plan_) {
            start_plan();
        } else {
            take_key_snapshot();
        }

        if (!frame_.abandoned()) {
            columns_ = read_column_names(connection, target_.data_table);
            for (auto& name : columns_)
                if (name == "default") name = "\"default\"";
            check_layout();
        }

        set_.start(kind_, target_.data_table, columns_, keys_, instance_,
                   kind_ == "sqlite" && sqlite_updates_from(connection.into("SELECT sqlite_version()")),
                   !snapshot_empty_);
        // An INSERT ... ON CONFLICT DO UPDATE fires the table's INSERT
        // triggers for the rows it updates: a table of the practice's with
        // triggers is updated as the lines' own UPDATEs update it (an answer
        // other than "0", none included, counts as triggers).
        if (kind_ == "sqlite" &&
            connection.into("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '" +
                            target_.data_table + "'") != "0")
            set_.no_upsert();
        // Built once: the start of every line's snapshot removal.
        snapshot_delete_ = "DELETE FROM temp_cartella WHERE istanza = '" + instance_ +
                           "' AND indice_cartella = '0' AND codice = ";
    }

    void take_key_snapshot() {
        Connection& connection = frame_.connection();
        // Key snapshot: every key within the filter, struck off line by line.
        // A snapshot that did not go in whole (a full disk) would leave the
        // vanished rows unknown: the load stops before it changes anything.
        connection.exec(key_snapshot_removal(instance_));
        if (const std::string error = committed_or_error(connection); !error.empty())
            throw changes_not_committed(target_.data_table, error);
        if (!frame_.abandoned()) {
            const std::string second = keys_.two_columns() ? key_text(kind_, keys_.second_key) : "'1'";
            connection.exec("INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) SELECT '" + instance_ +
                            "','0', " + key_text(kind_, keys_.first_key) + ", " + second + " FROM " +
                            target_.data_table + " " + filter_);
            if (const std::string error = committed_or_error(connection); !error.empty())
                throw changes_not_committed(target_.data_table, error);
            // The count bounds the closing deletion and may say that no
            // strike can find a row (a strike left out where there was one
            // would take its row for vanished): only the database's answer
            // will do.
            found_ = required_count(connection, "SELECT COUNT(*) FROM temp_cartella WHERE istanza = '" + instance_ + "'",
                                    target_.data_table);
            snapshot_empty_ = found_ == 0;
        }
    }

    // A dry run keeps no key snapshot: the planner counts the rows that it
    // would hold, and the rows that the lines would strike from it.
    void start_plan() {
        plan_->count_snapshot(frame_.connection(), kind_, target_.data_table, keys_, filter_);
        found_ = static_cast<std::uint32_t>(plan_->figures.rows_found);
        snapshot_empty_ = found_ == 0;
        plan_->figures.base_state = base_;
    }

    void begin() override {
        if (plan_) return;
        Connection& connection = frame_.connection();
        mark_load_under_way(connection, target_.registry_name, base_);
        // A mark that did not reach the database (a read-only database, a
        // full disk) would let the load end as if it had never started.
        line_error_ = committed_or_error(connection);
        if (!line_error_.empty() &&
            required_answer(connection, registry_chiave1_query(target_.registry_name), target_.data_table) != base_)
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
    // stamp test now, the existence test with the batch's other lines.  The
    // lines of a group stay in pending_ until the group went (group_sent()).
    bool load_line(StrArray& entries) override {
        if (pending_count_ == pending_.size()) pending_.emplace_back();
        PendingLine& line = pending_[pending_count_++];
        line.entries.swap(entries);
        const std::string_view stamp = rules_->stamp_of(line.entries[keys_.stamp_position]);
        line.applied = force_ || stamp > std::string_view(quoted_base_);
        line.exists = false;
        if (plan_) ++(line.applied ? plan_->figures.lines_newer : plan_->figures.lines_not_newer);
        if (!line.applied) return true;
        line.where.clear();
        append_row_condition(line.where, keys_, line.entries);
        return true;
    }

    // A batch's lines are decided together with the other lines of their
    // group on PostgreSQL and SQLite (complete_group()), alone elsewhere,
    // where one query for many lines costs as much as their own queries.
    void complete_batch() override {
        group_.push_back({batch_first_, pending_count_ - batch_first_, false});
        batch_first_ = pending_count_;
        if (kind_ != "postgresql" && kind_ != "sqlite") decide(group_.size() - 1);
    }

    void complete_group() override {
        if (decided_ < group_.size()) decide(decided_);
    }

    // The group, when a batch of it went as set statements, once more as its
    // lines' own statements, as they were decided: nothing is asked or
    // counted again.  Each batch has a mark of its own, as in the lines' own
    // form, and the first takes away the first sending's marks, which may
    // have persisted: a load leaves one mark per batch, either way.
    bool batch_as_lines() override {
        bool any_set = false;
        for (GroupBatch& batch : group_) {
            any_set = any_set || batch.as_set;
            batch.as_set = false;
        }
        if (!any_set) return false;
        // The set form's update on SQLite needs a unique index on the key,
        // which the practice's table may lack: after a group refused for any
        // reason, the rest of the load updates without it.
        set_.no_upsert();
        bool again = true;
        for (const GroupBatch& batch : group_) {
            if (batch.count == 0) continue;
            mark_batch(batch.count, again);
            again = false;
            for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
                const PendingLine& line = pending_[i];
                append_strike(line.entries);
                if (line.applied) append_row_statements(line);
            }
        }
        return true;
    }

    void group_sent() override {
        pending_count_ = 0;
        batch_first_ = 0;
        group_.clear();
        decided_ = 0;
        group_first_mark_ = batches_ + 1;
    }

    // A line's own row statement, committed alone: its UPDATE, or its DELETE
    // and INSERT (batch_statements.h).  Strikes, marks and the special
    // tables' other statements write no row of the table.
    void count_committed(std::string_view statement, LoadCounts& counts) const override {
        const std::string& table = target_.data_table;
        const auto starts = [statement](const std::string& head) { return statement.substr(0, head.size()) == head; };
        if (starts("UPDATE " + table + " SET "))
            ++counts.updated;
        else if (starts("DELETE FROM " + table + " WHERE ") &&
                 statement.find(";INSERT INTO " + table + " VALUES(") != std::string_view::npos)
            ++counts.inserted;
    }

    // Each batch's mark is its first statement: without the group's last
    // one, nothing of the group persisted.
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
        const std::string vanished =
            " WHERE EXISTS( " + snapshot_rows(instance_) + key_text(kind_, table + "." + keys_.first_key) +
            " AND t.rowid=" +
            (keys_.two_columns() ? key_text(kind_, table + "." + keys_.second_key) : std::string("'1'")) + ")";
        const std::string count_vanished = "SELECT COUNT(*) FROM " + table + vanished;
        // Unanswered (a lock held on the table, an error), it would read as
        // no row to delete and pass the bound: the load stops instead.  A
        // dry run has no snapshot to count: its planner knows the number.
        const std::uint32_t vanishing = plan_ ? planned_vanishing() : required_count(connection, count_vanished, table);
        refuse_too_many_deletions(vanishing);
        if (plan_) {
            frame_.counts().removed = vanishing;
            return;
        }
        connection.exec("DELETE FROM " + table + vanished);
        if (const std::string error = committed_or_error(connection);
            !error.empty() && (connection.into(count_vanished) != "0" || !checked_last_error(connection).empty()))
            throw changes_not_committed(target_.data_table, error);
        frame_.counts().removed = vanishing;
        frame_.prove_claim();
        rules_->mirror_deletions(connection, instance_, keys_);
        frame_.prove_claim();
        connection.exec(key_snapshot_removal(instance_));
        stamp_load_finished(connection, target_.registry_name, newest_stamp(connection, table, kind_, filter_));
        // A connection lost during these steps loses every statement after
        // it, the stamp and this commit included: the load is then no success;
        // nor is a stamp that the database did not take.
        if (const std::string error = committed_or_error(connection);
            !error.empty() &&
            !required_answer(connection, registry_chiave1_query(target_.registry_name), table).empty())
            throw changes_not_committed(target_.data_table, error);
    }

private:
    // What a dry run's finish() would delete, and the bound that it meets.
    std::uint32_t planned_vanishing() {
        const std::uint64_t vanishing = plan_->vanishing();
        const std::uint32_t percent = deletion_percent();
        LoadPlan& plan = plan_->figures;
        plan.rows_vanishing = vanishing;
        plan.deletion_bound = frame_.digest_verified() || percent >= 100 ? 0 : deletion_bound(found_, percent);
        plan.bound_stops = plan.deletion_bound > 0 && vanishing > plan.deletion_bound;
        if (vanishing > 0) plan_->list_vanishing(frame_.connection());
        return static_cast<std::uint32_t>(vanishing);
    }

    // The dry run's strikes for the group's lines from pending_[first] on,
    // which the planner keeps in place of the key snapshot's.
    void strike_in_plan(std::size_t first) {
        plan_lines_.clear();
        for (std::size_t i = first; i < pending_count_; ++i) plan_lines_.push_back(&pending_[i].entries);
        if (!snapshot_empty_) plan_->strike(frame_.connection(), plan_lines_);
    }

    // A line of the batch being gathered.
    struct PendingLine {
        StrArray entries;
        bool applied = false;  // passed the stamp test: its row is written
        bool exists = false;   // when applied and decided: its row is in the table
        std::string where;     // when applied: " WHERE key=value " (" AND key2=value2 ")
    };

    // On PostgreSQL a batch goes as one message, which a library may run as
    // one unit: a row of the batch's own in the snapshot table (beside the
    // keys, indice_cartella '1') tells afterwards whether anything of it
    // persisted (batch_undone()).  It goes with the snapshot.
    // `again`: the batch goes a second time, and its mark takes the first
    // sending's place, in the same statement, so that the batch counts its
    // statements as the lines' own statements do.
    void mark_batch(std::size_t lines, bool again = false) {
        if (kind_ != "postgresql" || lines == 0) return;
        std::string& batch = frame_.batch();
        if (again) {
            // The first sending's marks: one per batch of the group.
            batch.append("WITH first_mark AS (DELETE FROM temp_cartella WHERE istanza = '")
                .append(instance_)
                .append("' AND indice_cartella = '1' AND codice ");
            if (group_first_mark_ >= batches_) {
                batch.append("= '").append(std::to_string(batches_)).append("'");
            } else {
                batch.append("IN (");
                for (std::uint32_t mark = group_first_mark_; mark <= batches_; ++mark)
                    batch.append(mark == group_first_mark_ ? "'" : ",'").append(std::to_string(mark)).append("'");
                batch.append(")");
            }
            batch.append(") ");
        }
        batch.append("INSERT INTO temp_cartella(istanza,indice_cartella,codice,rowid) VALUES('")
            .append(instance_)
            .append("','1','")
            .append(std::to_string(++batches_))
            .append("','1');\r\n");
    }

    // The group's batches from group_[from] on: their lines that passed the
    // stamp test ask whether their rows exist in one query, which sees the
    // state before the group, as a batch's query saw the state before the
    // batch (existence.h); then each batch goes as set statements where it
    // can, else every line appends its own statements, in order.  Lines
    // whose query met another session's lock are not decided: none of their
    // statements goes (the load ends "error").
    void decide(std::size_t from) {
        const std::size_t first = group_[from].first;
        if (plan_) strike_in_plan(first);
        held_up_ = false;
        ask_existence(first);
        if (held_up_) {
            group_.resize(from);
            pending_count_ = batch_first_ = first;
            decided_ = group_.size();
            return;
        }
        std::size_t answer = 0;
        for (std::size_t b = from; b < group_.size(); ++b) {
            GroupBatch& batch = group_[b];
            mark_batch(batch.count);
            batch.as_set = as_set_statements(batch.first, batch.count, answer);
            if (batch.as_set) continue;
            for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) decide_line(pending_[i], answer);
        }
        decided_ = group_.size();
    }

    // The batch of `count` lines from pending_[first] as set statements
    // (batch_statements.h), when the table is an ordinary one and the
    // existence query answered for its lines; `answer` counts the flags of
    // the query taken so far, and goes past the batch's own when it fits.
    bool as_set_statements(std::size_t first, std::size_t count, std::size_t& answer) {
        if (batch_form_ != BatchForm::set_statements || !rules_->ordinary()) return false;
        set_.clear();
        const std::size_t first_answer = answer;
        for (std::size_t i = first; i < first + count; ++i) {
            PendingLine& line = pending_[i];
            if (line.applied) {
                if (!answered_) return false;
                line.exists = flags_[answer++];
            }
            set_.add(line.entries, line.applied, line.exists);
        }
        if (!set_.fits()) {
            answer = first_answer;
            return false;
        }
        LoadCounts& counts = frame_.batch_counts();
        for (std::size_t i = first; i < first + count; ++i) {
            if (!pending_[i].applied) continue;
            ++(pending_[i].exists ? counts.updated : counts.inserted);
            if (plan_)
                plan_->list_row(pending_[i].exists ? PlannedRow::rewritten : PlannedRow::inserted, pending_[i].entries);
        }
        set_.append_to(frame_.batch());
        line_error_.clear();
        return true;
    }

    // A line's strike from the key snapshot: from here the key of the row
    // that its UPDATE finds counts as present in the file (key_of_row(), so
    // that the line's own spelling of the key does not matter).  It goes
    // before the line's row statements, while the row still has the key the
    // snapshot took.  An empty snapshot (a table loaded for the first time)
    // has nothing to strike.
    void append_strike(const StrArray& entries) {
        if (snapshot_empty_) return;
        strike_condition_.clear();
        append_row_condition(strike_condition_, keys_, entries);
        const std::string& table = target_.data_table;
        std::string& batch = frame_.batch();
        batch.append(snapshot_delete_).append(key_of_row(kind_, table, keys_.first_key, strike_condition_));
        batch.append(" AND rowid = ");
        if (keys_.two_columns())
            batch.append(key_of_row(kind_, table, keys_.second_key, strike_condition_));
        else
            batch.append("'1'");
        batch.append(";\r\n");
    }

    // A decided line's UPDATE, or DELETE and INSERT.
    RowStatement append_row_statements(const PendingLine& line) {
        std::string& batch = frame_.batch();
        if (line.exists) return append_row_update(batch, target_.data_table, columns_, line.entries, line.where);
        return append_row_insert(batch, target_.data_table, line.entries, line.where);
    }

    // PostgreSQL: the existence test takes the rows that the batch changes
    // (existence.h), so that another session's lock holds up that one query.
    bool lock_rows() const { return kind_ == "postgresql" && !plan_; }

    // One query answers for the lines of the batch (answered_, flags_): the
    // batch's query, or a lone line's own.  A batch whose query the database
    // did not answer asks line by line in decide_line(), as ever.
    void ask_existence(std::size_t first) {
        existence_.clear();
        const bool two_columns = keys_.two_columns();
        for (std::size_t i = first; i < pending_count_; ++i) {
            const PendingLine& line = pending_[i];
            if (!line.applied) continue;
            const std::string_view second =
                two_columns ? std::string_view(line.entries[keys_.second_key_position]) : std::string_view();
            existence_.add(line.where, line.entries[keys_.first_key_position], second);
        }
        answered_ = false;
        std::string query = existence_.query();
        const bool lone = query.empty() && existence_.size() == 1;
        if (lone) query = existence_query(target_.data_table, existence_.condition(0), lock_rows());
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
        if (!error.empty()) {
            existence_.query_refused();
            return;
        }
        if (lone) flags_.assign(1, answer == "1");
        answered_ = lone || existence_.read(answer, flags_);
    }

    // A line as its own statements.  `answer` counts the flags of the
    // batch's query taken so far.
    void decide_line(PendingLine& line, std::size_t& answer) {
        Connection& connection = frame_.connection();
        std::string& batch = frame_.batch();
        StrArray& entries = line.entries;
        append_strike(entries);
        if (!line.applied) return;

        line.exists = answered_
                          ? flags_[answer++]
                          : connection.into(existence_query(target_.data_table, line.where, lock_rows())) == "1";
        // The line's error is that of its own queries: the batch's query, which
        // answered without one, stands for its existence test.
        const bool asked = !answered_ || (line.exists && rules_->reads_back_values());
        if (line.exists && plan_) {
            const StrArray own = entries;
            rules_->merge_existing(connection, line.where, entries);
            if (entries != own) {
                ++plan_->figures.rows_kept_practice;
                plan_->list_row(PlannedRow::kept_practice, entries);
            }
        } else if (line.exists) {
            rules_->merge_existing(connection, line.where, entries);
        }
        const RowStatement statement = append_row_statements(line);
        if (plan_) plan_->list_row(line.exists ? PlannedRow::rewritten : PlannedRow::inserted, entries);
        if (line.exists) {
            ++frame_.batch_counts().updated;
        } else {
            rules_->after_insert(entries, keys_, line_error_, batch);
            ++frame_.batch_counts().inserted;
        }

        // The line's own check, after its queries (its statements wait in the batch).
        if (asked)
            line_error_ = checked_last_error(connection);
        else
            line_error_.clear();
        if (!line_error_.empty())
            frame_.statement_refused(line_error_ + "\r\n\r\n" + batch.substr(statement.start, statement.length));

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
    bool snapshot_empty_ = false;  // the database counted no row in it

    // A batch of the group under way: its lines in pending_, and whether
    // they went as set statements.
    struct GroupBatch {
        std::size_t first = 0;
        std::size_t count = 0;
        bool as_set = false;
    };

    std::vector<PendingLine> pending_;  // the group's lines; kept, with their storage, from group to group
    std::size_t pending_count_ = 0;
    std::size_t batch_first_ = 0;          // the first line of the batch under way
    std::vector<GroupBatch> group_;        // the group's complete batches
    std::size_t decided_ = 0;              // the first batch of group_ not decided yet
    BatchExistence existence_;             // the pending lines that passed the stamp test
    SetStatements set_;                    // the batch as set statements
    std::vector<bool> flags_;              // the batch query's answer: row there or not
    bool answered_ = false;                // flags_ holds the answer for this batch
    bool held_up_ = false;                 // the batch's query met another session's lock
    std::string snapshot_delete_;
    std::string line_error_;  // the connection's error as begin() or the last checked line read it
    std::uint32_t batches_ = 0;  // PostgreSQL: the batches marked so far; the last one's number is its mark
    std::uint32_t group_first_mark_ = 1;  // PostgreSQL: the mark of the group's first batch
    std::string strike_condition_;  // append_strike()'s, kept for its storage

    LoadPlanner* plan_ = nullptr;               // a dry run's; null for a load that writes
    std::vector<const StrArray*> plan_lines_;  // a dry run: the lines of the group to strike
};

std::uint32_t deletion_percent_ = default_deletion_percent;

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
                            bool force, LoadPlanner* plan) {
    // Nothing to load, and nothing changes; the message says which name the
    // script left empty, since "error" alone cannot.
    if (table.empty()) {
        toolkit::show_message("Nessuna tabella indicata: il file " + data_file.text() + " non viene caricato");
        return "error";
    }
    if (data_file.text().empty()) {
        toolkit::show_message("Nessun file di aggiornamento indicato: la tabella " + table + " non viene caricata");
        return "error";
    }
    const LoadTarget target = load_target_for(table);
    LoadFrame frame({.data_file = data_file,
                     .target = target,
                     .connection_failure = "Creazione default data Connection non riuscita",
                     .show_open_failure = true,
                     .statements = LineStatements::batched,
                     .plan = plan});
    TableLoad load(frame, target, filter, force);
    return frame.run(load);
}

}  // namespace tn
