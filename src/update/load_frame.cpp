#include "update/load_frame.h"

#include <exception>
#include <string_view>
#include <utility>

#include "toolkit/failure.h"
#include "toolkit/toolkit.h"
#include "update/data_line.h"
#include "update/load_timings.h"
#include "update/key_snapshot.h"
#include "update/registry.h"
#include "update/table_claim.h"

namespace tn {

namespace {

// Thrown where a lock wait hears "Abbandona" in the middle of a batch.
struct LoadAbandoned {};

CommitGroupFigures commit_groups_;  // of the load under way, or the last one

// The message for a data file without one line to load.
std::string no_lines_text(const std::string& path, const std::string& table) {
    return "Il file " + path + " non contiene nessuna riga da caricare: la tabella " + table +
           " non e' stata aggiornata.\r\nRipetere l'aggiornamento con il file completo";
}

}  // namespace

LoadFrame::LoadFrame(LoadSettings settings) : settings_(std::move(settings)) {
    // Some tens of kilobytes for a wide table, kept from batch to batch.
    if (settings_.statements == LineStatements::batched) batch_.reserve(64 * 1024);
}

std::string LoadFrame::run(LoadWork& work) {
    std::string failure;
    if (!file_.open(settings_.data_file, failure)) {
        if (settings_.show_open_failure) toolkit::show_message(failure);
        return "error";
    }
    const FileRefusal refusal = data_file_refusal(settings_.data_file, &digest_verified_);
    if (settings_.plan) settings_.plan->figures.digest_verified = digest_verified_;
    if (refusal.refused()) {
        show_refusal(refusal);
        return "error";
    }
    if (const std::string refusal = read_ahead(nullptr); !refusal.empty()) {
        toolkit::show_message(refusal);
        return "error";
    }
    progress_.emplace(progress_total_for(file_.size()));

    session_.emplace(DataSession::ForLoad{}, settings_.connection_failure);
    if (!*session_) return "error";
    started_ms_ = toolkit::local_time_ms();
    dialogs_ms_at_start_ = toolkit::dialogs_open_ms();
    std::string result = "error";
    try {
        result = load(work);
    } catch (const LoadAbandoned&) {
        result = "abort";
    } catch (const std::exception& failure) {
        // A statement that met another session's lock, wherever it was
        // read, says what to do about it.
        const bool locked = is_lock_wait_error(failure.what());
        toolkit::show_message(locked ? lock_wait_failure_text(settings_.target.data_table) : failure.what());
    } catch (...) {
    }
    // Every ending of a load that reached the database passes here.
    if (settings_.plan) {
        LoadPlan* plan = &settings_.plan->figures;
        plan->lines_read = static_cast<std::uint32_t>(progress_->counters.lines_read);
        plan->lines_damaged = passed_over_.count();
        plan->file_cut = passed_over_.file_cut();
        plan->rows = counts_;
    } else {
        print_details(result);
    }
    return result;
}

std::string LoadFrame::load(LoadWork& work) {
    const std::string& table = settings_.target.data_table;
    show("Inizializzazione per " + table);

    // One load of a data table at a time, across workstations: the claim is
    // taken before the load changes or even reads anything of D, so that a
    // load that waited reads its base state only after the other one ended.
    // It ends when this function does, on every ending.  A dry run writes
    // nothing for a claim to fence, and so takes none: it reads as the
    // update state read does.
    timings_ = LoadTimings::at_load_start();
    commit_groups_ = {};
    kind_ = database_kind(connection());
    instance_ = session_->guid();
    if (settings_.plan) {
        limit_lock_waits();
        lock_clock_ = toolkit::steady_ms();
        return load_under(work, nullptr);
    }
    TableClaim claim(connection(), kind_, table, instance_, timings_.claim);
    struct ClaimInReach {
        TableClaim*& claim;
        ~ClaimInReach() { claim = nullptr; }
    } in_reach{claim_ = &claim};
    limit_lock_waits();
    if (!await_claim(claim)) return "abort";
    lock_clock_ = toolkit::steady_ms();
    remove_left_behind(claim);
    return load_under(work, &claim);
}

std::string LoadFrame::load_under(LoadWork& work, TableClaim* claim) {
    work.prepare();
    if (settings_.lines_checked_first && !abandoned())
        if (const std::string refusal = read_ahead(&work); !refusal.empty()) throw toolkit::Failure(refusal);
    if (!abandoned()) {
        show("Processing " + settings_.target.data_table);
        prove_claim();
        work.begin();
        fenced_ = false;  // begin() committed what its proof opened
    }
    load_lines(work, claim);
    close_group(work);
    return load_ending(work);
}

// False when the person abandoned the wait; a wait past its limit throws.
bool LoadFrame::await_claim(TableClaim& claim) {
    bool waited = false;
    const auto show_wait = [&](const std::string& text) {
        waited = true;
        show(text);
    };
    // A database that another session keeps locked holds the claim up as it
    // would any statement of the load: the wait counts, and says so.
    const auto locked = [&](std::int64_t since) {
        waited = true;
        lock_clock_ = since;
        waited_on_lock();
    };
    switch (wait_for_claim(claim, session_->wait(), show_wait, locked)) {
        case ClaimWait::taken:
            break;
        case ClaimWait::abandoned:
            return false;
        case ClaimWait::timed_out:
            throw toolkit::Failure(claim_timed_out_text(settings_.target.data_table, claim.times().wait_limit_ms));
    }
    if (waited) show("Inizializzazione per " + settings_.target.data_table);
    return true;
}

// A statement that meets a lock of another session gives up after a while
// instead of waiting for as long as the lock stays (the embedded database's
// busy timeout does the same there).
void LoadFrame::limit_lock_waits() {
    if (kind_ != "postgresql") return;
    connection().exec("SET lock_timeout = " + std::to_string(timings_.statement_lock_timeout_ms));
    checked_last_error(connection());
    connection().exec("commit");
}

// A load that was killed while it held the claim left its key snapshot;
// nobody else will remove it.  A refusal here costs this load nothing.
void LoadFrame::remove_left_behind(const TableClaim& claim) {
    if (claim.left_behind().empty()) return;
    prove_claim();
    connection().exec(key_snapshot_removal(claim.left_behind()));
    committed_or_error(connection());
    fenced_ = false;
}

// Every non-empty line to the end of the file or an abandon, batch by batch
// and group by group, the claim kept fresh and the progress shown after
// each.  A pause finds no transaction open: the group goes before it.
void LoadFrame::load_lines(LoadWork& work, TableClaim* claim) {
    LoadCounters& counters = progress_->counters;
    progress_->start_clock();
    StrArray entries;
    std::string_view line;
    std::uint64_t line_number = 0;  // in the file, empty lines included
    while (!abandoned() && file_.next_line(line)) {
        ++line_number;
        counters.bytes_read += static_cast<std::uint32_t>(line.size()) + 2u;
        if (line.empty()) continue;
        ++counters.lines_read;
        lock_clock_ = toolkit::steady_ms();
        if (group_started_ms_ < 0) group_started_ms_ = lock_clock_;
        LineFault fault = split_data_line(line, entries);
        if (fault == LineFault::none) fault = work.line_fault(entries);
        if (fault == LineFault::none) {
            // Statements sent at once open their transaction with the
            // claim's proof, as a batch does.
            const bool proven = settings_.statements == LineStatements::batched || fenced_ || fence_transaction();
            if (proven && !work.load_line(entries)) fault = LineFault::value_count;
        }
        note_data_line(passed_over_, file_, line_number, line, fault);
        if (++lines_in_batch_ == batch_lines) complete_batch(work);
        keep_fresh(claim);
        progress_->line_done(settings_.target.data_table, session_->wait(), [this, &work, &claim] {
            if (group_batches_ > 0 || fenced_) close_group(work);
            keep_fresh(claim);
        });
    }
}

// The claim's beat, moved in its own transaction; a lock of another session
// that kept it out is a lock wait of the load like any other.  Statements
// sent at once went with the beat's commit: a lock refused them too.
void LoadFrame::keep_fresh(TableClaim* claim) {
    if (claim == nullptr) return;
    lock_clock_ = toolkit::steady_ms();
    if (claim->keep_fresh()) fenced_ = false;
    if (!claim->database_locked()) return;
    if (settings_.statements == LineStatements::at_once)
        statement_refused(claim->lock_error());
    else
        waited_on_lock();
}

// The result of a load whose lines have all been sent.
std::string LoadFrame::load_ending(LoadWork& work) {
    const std::string& table = settings_.target.data_table;
    // A file that could not be read to its end leaves the load as an abandon
    // does: nothing removed, the registry row under way, so that the next run
    // takes it up again.
    if (file_.read_failed()) {
        toolkit::message_box(toolkit::installer_window(), file_.read_failure(), "Errore SQL", 0);
        return "error";
    }
    if (abandoned()) return "abort";
    // Lines passed over leave the load unable to tell which keys really
    // vanished: nothing is removed, the registry row stays under way.
    if (passed_over_.any()) {
        toolkit::show_message(passed_over_.message(settings_.data_file.text()));
        return "error";
    }
    // A refused statement, as a line passed over, leaves the rows the file
    // holds unknown: a strike of the key snapshot may have failed too.
    if (refused_ > 0) {
        toolkit::show_message(lock_waited_ ? lock_wait_failure_text(table) : refused_statements_text(table));
        return "error";
    }
    // The closing deletions only while the claim is still this load's.
    prove_claim();
    work.finish();
    return "success";
}

// Reads the data file ahead of the load, on a reader of its own: up to its
// first non-empty line, or, with `work`, every line, split and asked
// line_fault().  Empty when the load may go on; else why not: a read that failed,
// a file without a non-empty line, the lines that would be passed over.
std::string LoadFrame::read_ahead(LoadWork* work) {
    DataFile file;
    std::string failure;
    if (!file.open(settings_.data_file, failure)) return failure;
    PassedOverLines passed_over;
    StrArray entries;
    std::string_view line;
    std::uint64_t line_number = 0;
    bool any_line = false;
    while ((work == nullptr || !abandoned()) && file.next_line(line)) {
        ++line_number;
        if (line.empty()) continue;
        any_line = true;
        if (work == nullptr) break;
        LineFault fault = split_data_line(line, entries);
        if (fault == LineFault::none) fault = work->line_fault(entries);
        note_data_line(passed_over, file, line_number, line, fault);
    }
    if (file.read_failed()) return file.read_failure();
    if (work != nullptr && abandoned()) return {};  // the load ends with "abort"
    if (!any_line) return no_lines_text(settings_.data_file.text(), settings_.target.data_table);
    return passed_over.message(settings_.data_file.text());
}

// The one place where a batch's outcome is read.  The rule for a batch:
// whatever the database reports for it, a statement it refused or a commit
// that failed, is a refused statement of the load (statement_refused), and
// the load goes on with its next batch; only a database that is gone ends it
// at once (checked_last_error).  The batch's own error is the only witness:
// its neighbours (the key snapshot's strikes) may have gone through when its
// data did not, as on a full disk.
//
// A batch that went as set statements and met an error goes once more as
// its lines' own statements (LoadWork::batch_as_lines), and only their
// outcome counts: a set statement's error names no line, and a line that
// the database takes costs nothing.  A lock of another session is not tried
// again at once: the wait counts, as any other statement's.
//
// A group is the frame's unit of the rule: its batches went in one request,
// and its error undoes, re-sends and counts it as a whole.
void LoadFrame::complete_batch(LoadWork& work) {
    lock_clock_ = toolkit::steady_ms();
    work.complete_batch();
    lines_in_batch_ = 0;
    if (++group_batches_ >= group_limit_) send_group(work);
}

void LoadFrame::close_group(LoadWork& work) {
    // An empty batch completes too when the group has none, so that the
    // load's last request always goes (it commits what the loader began).
    if (lines_in_batch_ > 0 || group_batches_ == 0) {
        lock_clock_ = toolkit::steady_ms();
        work.complete_batch();
        lines_in_batch_ = 0;
    }
    send_group(work);
}

// A group's transaction, as the sizing and the figures count it, begins with
// its first write: the group's existence query (which takes the rows on
// PostgreSQL) and its request, or, for statements sent at once, its first
// line.
void LoadFrame::send_group(LoadWork& work) {
    lock_clock_ = toolkit::steady_ms();
    const std::int64_t first_write =
        settings_.statements == LineStatements::at_once && group_started_ms_ >= 0 ? group_started_ms_ : lock_clock_;
    work.complete_group();
    send_request_of_group(work);
    const std::int64_t took = toolkit::steady_ms() - first_write;
    ++commit_groups_.groups;
    if (took > commit_groups_.longest_ms) commit_groups_.longest_ms = took;
    work.group_sent();
    size_next_group(took);
    group_batches_ = 0;
    group_started_ms_ = -1;
}

void LoadFrame::size_next_group(std::int64_t took) {
    const std::uint32_t most = timings_.group_lines / batch_lines > 1 ? timings_.group_lines / batch_lines : 1;
    if (took > static_cast<std::int64_t>(timings_.group_ms))
        group_limit_ = group_limit_ / 2 > 1 ? group_limit_ / 2 : 1;
    else if (took * 2 < static_cast<std::int64_t>(timings_.group_ms) && group_batches_ >= group_limit_)
        group_limit_ *= 2;
    if (group_limit_ > most) group_limit_ = most;
}

void LoadFrame::send_request_of_group(LoadWork& work) {
    lock_clock_ = toolkit::steady_ms();
    // A dry run counts the group as decided and sends none of it.
    if (settings_.plan) {
        counts_ += batch_counts_;
        batch_counts_ = {};
        batch_.clear();
        return;
    }
    if (settings_.statements == LineStatements::at_once) {
        connection().exec("commit");
        fenced_ = false;
        if (const std::string error = checked_last_error(connection()); !error.empty()) statement_refused(error);
        return;
    }
    std::optional<std::string> error = send_request();
    if (error && !error->empty() && !is_lock_wait_error(*error) && work.batch_as_lines()) error = send_request();
    // The batch's rows count only as the database committed them: all of
    // them after a clean commit, none when its request did not go (a lock
    // kept the claim's proof out) or was refused, since the database does not
    // say which rows of a refused batch it kept; those it committed alone
    // below count one by one.
    const LoadCounts decided = batch_counts_;
    batch_counts_ = {};
    if (error && error->empty()) counts_ += decided;
    if (!error || error->empty()) return;
    statement_refused(*error);
    if (kind_ == "postgresql" && work.batch_undone()) {
        // Alone, each statement is one line's: a batch that went as set
        // statements goes as its lines' own.
        if (work.batch_as_lines()) sent_batch_.swap(batch_);
        batch_.clear();
        send_one_by_one(work, sent_batch_);
    }
}

// batch() and its commit as one request, in a transaction that the claim's
// proof opens: the database's error for it, empty for none.  Nothing when a
// lock kept the proof out: the request is not sent, and its lines count as
// refused (the proof's error did).
std::optional<std::string> LoadFrame::send_request() {
    batch_.append("commit;\r\n");
    const bool proven = fence_transaction();
    if (proven) connection().exec(batch_);
    sent_batch_.swap(batch_);
    batch_.clear();
    if (!proven) return std::nullopt;
    fenced_ = false;
    return checked_last_error(connection());
}

// A batch that the database undid as a whole for one refused statement goes
// once more, each statement alone and committed alone, so that the refused
// one costs no other: a refusal at the commit (a deferred constraint) too
// falls on its own statement only.  Its statements end in ";\r\n", which no
// value holds (a data line has no line end); a line's DELETE and INSERT of
// one row stay together.
void LoadFrame::send_one_by_one(LoadWork& work, const std::string& batch) {
    Connection& c = connection();
    std::size_t start = 0;
    for (std::size_t end; (end = batch.find(";\r\n", start)) != std::string::npos; start = end + 3) {
        const std::string statement = batch.substr(start, end - start);
        if (statement == "commit") break;
        if (!fence_transaction()) return;
        c.exec(statement);
        std::string error = checked_last_error(c);
        c.exec("commit");
        fenced_ = false;
        if (error.empty()) error = checked_last_error(c);
        if (error.empty())
            work.count_committed(statement, counts_);
        else
            statement_refused(error + "\r\n\r\n" + statement);
    }
}

void LoadFrame::statement_refused(const std::string& text) {
    if (refused_++ == 0) toolkit::message_box(toolkit::installer_window(), text, "Errore SQL", 0);
    if (is_lock_wait_error(text)) waited_on_lock();
}

void LoadFrame::prove_claim() {
    if (!fence_transaction()) throw toolkit::Failure(lock_wait_failure_text(settings_.target.data_table));
}

bool LoadFrame::fence_transaction() {
    fenced_ = false;
    if (!claim_) return fenced_ = true;
    lock_clock_ = toolkit::steady_ms();
    const std::string error = claim_->fence();
    if (error.empty()) return fenced_ = true;
    // The proof could not be written: a lock of another session, after the
    // wait, is a refusal like any other; anything else means that the
    // database takes no writes (a full disk, a read-only database).
    if (!is_lock_wait_error(error)) throw changes_not_committed(settings_.target.data_table, error);
    connection().exec("rollback");
    statement_refused(error);
    return false;
}

// Statements wait a bounded time for a lock (the session's lock_timeout, the
// embedded database's busy timeout); the load counts those waits against
// lock_wait_limit_ms, tells the person who holds it up, and hears "Abbandona".
void LoadFrame::waited_on_lock() {
    const std::int64_t now = toolkit::steady_ms();
    lock_waited_ = true;
    lock_waited_ms_ += now - lock_clock_;
    if (lock_waited_ms_ >= timings_.lock_wait_limit_ms)
        throw toolkit::Failure(lock_wait_failure_text(settings_.target.data_table));
    // A pause before the load tries again, long enough for the panel, which
    // changes its text at most twice a second, to show who holds it up.
    const EventWait wait = session_->wait();
    for (int shown = 0; shown < 2; ++shown) {
        show(lock_waiting_text(settings_.target.data_table));
        const std::int64_t until = toolkit::steady_ms() + timings_.lock_retry_ms / 2;
        do {
            toolkit::process_messages();
            if (abandoned()) throw LoadAbandoned{};
            if (wait) wait("LoadTable", 50);
        } while (toolkit::steady_ms() < until);
    }
    lock_waited_ms_ += toolkit::steady_ms() - now;
    lock_clock_ = toolkit::steady_ms();
}

// The load's one line in the installer's details list, for support logs.
// Its time is the load's own: a box that waited for the person is left out.
void LoadFrame::print_details(const std::string& result) const {
    std::int64_t elapsed =
        toolkit::local_time_ms() - started_ms_ - (toolkit::dialogs_open_ms() - dialogs_ms_at_start_);
    if (elapsed < 0) elapsed = 0;  // the clock was set back during the load
    std::string line = "Tabella " + settings_.target.registry_name + ": righe inserite " + std::to_string(counts_.inserted) +
                       ", aggiornate " + std::to_string(counts_.updated) + ", eliminate " +
                       std::to_string(counts_.removed) +
                       (passed_over_.any() ? ", scartate " + std::to_string(passed_over_.count()) : std::string()) +
                       ", tempo " + std::to_string(elapsed / 1000) + "," +
                       std::to_string(elapsed % 1000 / 100) + " s";
    if (result == "abort") line += " (abbandonato)";
    else if (result == "error") line += " (errore)";
    toolkit::detail_print(line);
}

CommitGroupFigures last_commit_groups() { return commit_groups_; }

std::string lock_waiting_text(const std::string& data_table) {
    return "Un'altra postazione tiene bloccate righe di " + data_table + ": attendo";
}

std::string refused_statements_text(const std::string& data_table) {
    return "Il database ha rifiutato istruzioni dell'aggiornamento di " + data_table +
           " (la prima e' nel messaggio Errore SQL): l'aggiornamento non e' completo e nessuna riga e' stata "
           "eliminata.\r\n\r\nRimuovere la causa dell'errore e ripetere l'aggiornamento.";
}

}  // namespace tn
