// One load of an update data file, as the table loader and the synonym loader
// both run it (docs/architecture.md draws it).  The frame owns the data file,
// the data session, the progress, the panel's pause and abandon, the batch and
// its cadence, the one "Errore SQL" box, the endings and the details line; a
// loader gives only what differs, as a LoadWork.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/failure.h"
#include "toolkit/toolkit.h"
#include "update/data_file.h"
#include "update/catalogue.h"
#include "update/data_file_checks.h"
#include "update/load_target.h"
#include "update/load_timings.h"
#include "update/outcome.h"
#include "update/progress.h"

namespace tn {

class TableClaim;

// Non-empty lines whose statements a loader writes together.  Batches go to
// the database in commit groups (LoadTimings::group_lines): a group's batches
// travel in one request with one commit.
inline constexpr std::int32_t batch_lines = 100;

// What one load wrote, as the database committed it: the details line's
// figures.  The table loader's batches count once the database committed
// them (LoadFrame::batch_counts()); the synonym loader counts the inserts the
// database took.
struct LoadCounts {
    std::uint32_t inserted = 0;
    std::uint32_t updated = 0;
    std::uint32_t removed = 0;

    LoadCounts& operator+=(const LoadCounts& more) {
        inserted += more.inserted;
        updated += more.updated;
        removed += more.removed;
        return *this;
    }
};

enum class LineStatements {
    batched,  // gathered in batch(), sent with "commit;\r\n" as one request
    at_once,  // sent by load_line() itself; a batch is then a lone "commit"
};

// What a dry run of a load found (LoadSettings::plan): what the same load
// would do, decided line by line by the same code, with nothing written.
struct LoadPlan {
    std::uint32_t lines_read = 0;       // non-empty lines
    std::uint32_t lines_newer = 0;      // usable and newer than the update state (or forced): written
    std::uint32_t lines_not_newer = 0;  // usable but not newer: their rows stay as they are
    std::uint32_t lines_damaged = 0;    // unusable: passed over, and the load ends "error"
    bool file_cut = false;              // the last line stops in the middle
    bool digest_verified = false;       // a companion digest stands beside the file, and matches it
    std::string base_state;             // the update state that the load starts from
    std::uint64_t rows_found = 0;       // rows of the table within the filter
    LoadCounts rows;                    // inserted, rewritten and deleted, as the load would
    std::uint32_t rows_kept_practice = 0;  // rewritten rows that keep values of the practice's own
    std::uint64_t rows_vanishing = 0;   // rows that no usable line names
    std::uint64_t deletion_bound = 0;   // the most rows the load may delete; 0: no bound applies
    bool bound_stops = false;           // more rows would vanish than the bound lets go
    // Up to keys_listed keys of each kind of row (0: none listed): those the
    // lines name as they spell them, those to delete as the table holds them.
    std::uint32_t keys_listed = 0;
    std::vector<std::string> keys_inserted;
    std::vector<std::string> keys_rewritten;
    std::vector<std::string> keys_kept_practice;
    std::vector<std::string> keys_deleted;
    // The dry run's own time, and the load's estimated from it (plan_table_load()).
    std::int64_t dry_run_us = 0;
    std::int64_t load_estimate_us = 0;
};

// What a dry run lists a decided line's key as (LoadPlan::keys_listed).
enum class PlannedRow { inserted, rewritten, kept_practice };

// What a dry run keeps where a load writes, so that the plug-in carries none
// of it: the key snapshot's rows, counted, and the keys that the lines
// strike from it, kept in memory (update/load_planner.h makes one).
class LoadPlanner {
public:
    LoadPlan figures;
    // In place of the key snapshot: the rows it would hold, those of
    // `data_table` within `filter`.
    virtual void count_snapshot(Connection& connection, const std::string& kind, const std::string& data_table,
                                const TableKeys& keys, const std::string& filter) = 0;
    // In place of the strikes of a group's lines, in line order.
    virtual void strike(Connection& connection, const std::vector<const StrArray*>& lines) = 0;
    // The snapshot's rows that no line struck: what the closing deletion
    // would delete.
    virtual std::uint64_t vanishing() const = 0;
    // A decided line's row, listed while fewer than figures.keys_listed of
    // its kind stand in the list.
    virtual void list_row(PlannedRow kind, const StrArray& entries) = 0;
    // Lists the keys of the first rows that would vanish, in key order, up
    // to figures.keys_listed.
    virtual void list_vanishing(Connection& connection) = 0;

protected:
    ~LoadPlanner() = default;
};

struct LoadSettings {
    toolkit::FileName data_file;
    LoadTarget target;               // D: the status lines and the claim; T: the details line
    const char* connection_failure;  // the error dialog when no connection is made
    bool show_open_failure;          // a data file that cannot be opened shows why
    LineStatements statements;
    // Every line split and asked line_fault() after prepare() and before
    // begin(), for a loader whose begin() removes rows: a damaged file then
    // changes nothing.  Its line_fault() must need no answer of the database.
    bool lines_checked_first = false;
    // A dry run: every line is read and decided as the load decides it, and
    // nothing is written: no claim, no registry mark, no key snapshot, no
    // statement of a batch.  What the load would do goes to plan->figures;
    // the details line is left out.
    LoadPlanner* plan = nullptr;
};

// What one kind of load adds to the frame, in the order of the calls.  Any
// call may throw toolkit::Failure: the load then ends with "error".
class LoadWork {
public:
    // The statements before the first line; may test LoadFrame::abandoned().
    virtual void prepare() = 0;
    // Unless abandoned by then, after the status line "Processing <table>".
    virtual void begin() {}
    // What makes a split line unusable for this load (LineFault::none: it
    // gets load_line()); a line passed over still counts, and a load that
    // passed over any line ends with "error" (see run()).
    virtual LineFault line_fault(const StrArray& entries) const = 0;
    // False when the line turned out unusable only on the way (the database's
    // answers told): it is then counted as passed over too.
    virtual bool load_line(StrArray& entries) = 0;
    // When a batch of lines is complete (at most batch_lines, fewer at the
    // end of a group): its statements join batch(), the request of the group.
    virtual void complete_batch() {}
    // Asked after the database reported an error for a group: when any of
    // its batches went as set statements, puts the group's lines' own
    // statements in batch() and gives true, so that the frame sends those
    // instead; false else.
    virtual bool batch_as_lines() { return false; }
    // Right before a group goes to the database, after its last batch.
    virtual void complete_group() {}
    // After the database answered for a group's request (and whatever the
    // frame sent again for it): the next line starts a new group.
    virtual void group_sent() {}
    // Asked only after the database reported an error for a group sent as
    // one message (PostgreSQL): whether none of its statements persisted, so
    // that the frame sends them once more one by one.  A library that runs a
    // message as one unit undoes all of it for one refused statement; one
    // that runs the statements one by one after such a failure has applied
    // the others already, and a second sending would apply them twice.
    virtual bool batch_undone() { return false; }
    // A statement of a batch that the frame sent alone (see batch_undone())
    // and that the database committed: the rows it wrote, added to `counts`.
    virtual void count_committed(std::string_view /*statement*/, LoadCounts& /*counts*/) const {}
    // After the last batch of a load that read the whole file, not abandoned.
    virtual void finish() {}

protected:
    ~LoadWork() = default;
};

class LoadFrame {
public:
    explicit LoadFrame(LoadSettings settings);

    // "success", "abort" or "error".  A data file refused as a whole (a
    // UTF-8 file, one that is not its companion digest, one without a single
    // non-empty line) gives "error" before anything changes.  A load that
    // passed over a line, or one of whose statements the database refused,
    // cannot know which rows vanished: it applies the usable lines and ends
    // with "error" and one message, without finish().
    std::string run(LoadWork& work);

    // For the work, while run() runs.
    Connection& connection() { return session_->connection(); }
    const toolkit::FileName& data_file() const { return settings_.data_file; }
    // The database kind and the load's instance id, known before prepare().
    const std::string& kind() const { return kind_; }
    const std::string& instance() const { return instance_; }
    DataSession& session() { return *session_; }
    std::string& batch() { return batch_; }
    LoadCounts& counts() { return counts_; }
    // The rows that the group under way writes, as the work decided its
    // lines: they join counts() once the database committed the group
    // (send_group()), and are dropped with a group that it refused.
    LoadCounts& batch_counts() { return batch_counts_; }
    bool abandoned() const { return toolkit::panel::abort_requested; }
    // The dry run's planner; null for a load that writes.
    LoadPlanner* plan() const { return settings_.plan; }
    // A companion digest stands beside the data file and the file is its
    // digest: the file is known to be whole.
    bool digest_verified() const { return digest_verified_; }
    // A status line at the bytes read so far.
    void show(const std::string& text) const { progress_->show(text); }
    // A statement of the load that the database refused (its error, and the
    // statement when known): the load goes on through its lines and ends
    // with "error", its registry row under way.  The "Errore SQL" box shows
    // the first one of the load; later ones pass unseen.
    void statement_refused(const std::string& text);
    // Proves, as the first statement of a transaction, that the claim on the
    // data table is still this load's (TableClaim::fence); throws when it is
    // not, when the database takes no write at all, or when another session's
    // lock kept the proof out.  Called before every transaction that changes
    // the data table or its registry row.
    void prove_claim();

private:
    std::string load(LoadWork& work);
    // From prepare() to the ending; `claim` is null in a dry run.
    std::string load_under(LoadWork& work, TableClaim* claim);
    bool await_claim(TableClaim& claim);
    void limit_lock_waits();
    void remove_left_behind(const TableClaim& claim);
    void load_lines(LoadWork& work, TableClaim* claim);
    void keep_fresh(TableClaim* claim);
    std::string load_ending(LoadWork& work);
    std::string read_ahead(LoadWork* work);
    // A batch is complete: the group takes it, and goes once it is full.
    void complete_batch(LoadWork& work);
    // The open group goes now, with the batch under way (at the end, before
    // a pause).
    void close_group(LoadWork& work);
    void send_group(LoadWork& work);
    void send_request_of_group(LoadWork& work);
    // After a group whose transaction `took` ms: the next one holds half the
    // batches when it took longer than LoadTimings::group_ms, twice as many
    // (up to group_lines) when a full one took less than half.
    void size_next_group(std::int64_t took);
    std::optional<std::string> send_request();
    void send_one_by_one(LoadWork& work, const std::string& batch);
    // prove_claim() for the line loop: false, with the refusal counted, when
    // another session's lock kept the proof out; nothing of the transaction
    // may be sent then.
    bool fence_transaction();
    // After a statement that waited in vain on a lock another session holds:
    // the status line says so and the window's messages run; the load ends
    // "abort" when the person abandoned, and "error" once it has waited
    // lock_wait_limit_ms in all.
    void waited_on_lock();
    void print_details(const std::string& result) const;

    const LoadSettings settings_;
    DataFile file_;
    std::optional<LoadProgress> progress_;
    std::optional<DataSession> session_;
    std::int64_t started_ms_ = 0;
    std::int64_t dialogs_ms_at_start_ = 0;  // toolkit::dialogs_open_ms() when the load started
    std::string kind_;
    std::string instance_;
    std::string batch_;
    std::string sent_batch_;  // the batch sent last, for a second sending statement by statement
    LoadCounts counts_;
    LoadCounts batch_counts_;
    std::uint32_t lines_in_batch_ = 0;      // non-empty lines of the batch under way
    std::uint32_t group_batches_ = 0;       // batches completed in the open group
    std::uint32_t group_limit_ = 1;         // the batches that close the open group
    std::int64_t group_started_ms_ = -1;    // steady clock at the open group's first line; -1: none
    PassedOverLines passed_over_;
    LoadTimings timings_;
    TableClaim* claim_ = nullptr;   // while load() runs
    bool fenced_ = false;           // the open transaction began with the claim's proof
    std::uint32_t refused_ = 0;     // statements (or batches) the database refused
    bool lock_waited_ = false;         // a statement met another session's lock
    std::int64_t lock_waited_ms_ = 0;  // spent waiting on other sessions' locks
    std::int64_t lock_clock_ = 0;      // when the step under way began: the most a lock wait in it took
    bool digest_verified_ = false;  // a companion digest stood beside the file, and the file is its digest
};

// How the last load's commit groups went, for the benchmarks: the groups it
// committed (or tried to), and the longest time from a group's first write
// to its commit: from its existence query on, or from its first line for
// statements sent at once.
struct CommitGroupFigures {
    std::uint32_t groups = 0;
    std::int64_t longest_ms = 0;
};
CommitGroupFigures last_commit_groups();

// The status line while a load waits on locks that other sessions hold.
std::string lock_waiting_text(const std::string& data_table);

// The message of a load one of whose statements the database refused.
std::string refused_statements_text(const std::string& data_table);

}  // namespace tn
