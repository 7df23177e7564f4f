#include "update/load_frame.h"

#include <exception>
#include <string_view>
#include <utility>

#include "toolkit/failure.h"
#include "toolkit/toolkit.h"
#include "update/data_line.h"
#include "update/key_snapshot.h"
#include "update/registry.h"
#include "update/table_claim.h"

namespace tn {

namespace {

// Notes a line that the load passes over for `fault` (none: used): a last
// line without its line end that is not usable, or that ends in a bare CR,
// means the file was cut.
void note_line(PassedOverLines& passed_over, const DataFile& file, std::uint64_t number, std::string_view line,
               LineFault fault) {
    if (!file.line_ended() && (fault != LineFault::none || line.back() == '\r'))
        passed_over.add_cut_line(number, line, fault == LineFault::none ? LineFault::value_count : fault);
    else if (fault != LineFault::none)
        passed_over.add(number, line, fault);
}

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
    std::string refusal = data_file_refusal(settings_.data_file, &digest_verified_);
    if (refusal.empty()) refusal = read_ahead(nullptr);
    if (!refusal.empty()) {
        toolkit::show_message(refusal);
        return "error";
    }
    progress_.emplace(progress_total_for(file_.size()));

    session_.emplace(DataSession::ForLoad{}, settings_.connection_failure);
    if (!*session_) return "error";
    started_ms_ = toolkit::local_time_ms();
    std::string result = "error";
    try {
        result = load(work);
    } catch (const std::exception& failure) {
        toolkit::show_message(failure.what());
    } catch (...) {
    }
    // Every ending of a load that reached the database passes here.
    print_details(result);
    return result;
}

std::string LoadFrame::load(LoadWork& work) {
    const std::string& table = settings_.shown_table;
    show("Inizializzazione per " + table);

    // One load of a data table at a time, across workstations: the claim is
    // taken before the load changes or even reads anything of D, so that a
    // load that waited reads its base state only after the other one ended.
    // It ends when this function does, on every ending.
    kind_ = database_kind(connection());
    instance_ = session_->guid();
    TableClaim claim(connection(), kind_, settings_.shown_table, instance_);
    bool waited = false;
    const auto show_wait = [&](const std::string& text) {
        waited = true;
        show(text);
    };
    switch (wait_for_claim(claim, session_->wait(), show_wait)) {
        case ClaimWait::taken:
            break;
        case ClaimWait::abandoned:
            return "abort";
        case ClaimWait::timed_out:
            throw toolkit::Failure(claim_timed_out_text(settings_.shown_table, claim.times().wait_limit_ms));
    }
    if (waited) show("Inizializzazione per " + table);
    // A load that was killed while it held the claim left its key snapshot;
    // nobody else will remove it.  A refusal here costs this load nothing.
    if (!claim.left_behind().empty()) {
        connection().exec(key_snapshot_removal(claim.left_behind()));
        committed_or_error(connection());
    }
    work.prepare();
    if (settings_.lines_checked_first && !abandoned())
        if (const std::string refusal = read_ahead(&work); !refusal.empty()) throw toolkit::Failure(refusal);
    if (!abandoned()) {
        show("Processing " + table);
        work.begin();
    }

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
        LineFault fault = split_data_line(line, entries);
        if (fault == LineFault::none && !(work.usable(entries) && work.load_line(entries)))
            fault = LineFault::value_count;
        note_line(passed_over_, file_, line_number, line, fault);
        if (counters.lines_read % batch_lines == 0) send_batch(work);
        claim.keep_fresh();
        progress_->line_done(table, session_->wait(), [&claim] { claim.keep_fresh(); });
    }
    send_batch(work);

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
    // The closing deletions only while the claim is still this load's.
    claim.keep_fresh(true);
    work.finish();
    return "success";
}

// Reads the data file ahead of the load, on a reader of its own: up to its
// first non-empty line, or, with `work`, every line, split and asked
// usable().  Empty when the load may go on; else why not: a read that failed,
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
        if (fault == LineFault::none && !work->usable(entries)) fault = LineFault::value_count;
        note_line(passed_over, file, line_number, line, fault);
    }
    if (file.read_failed()) return file.read_failure();
    if (work != nullptr && abandoned()) return {};  // the load ends with "abort"
    if (!any_line) return no_lines_text(settings_.data_file.text(), settings_.shown_table);
    return passed_over.message(settings_.data_file.text());
}

// The one place where a batch's outcome is read: a rejected statement of the
// batch must not pass unseen; a database that is gone ends the load.
void LoadFrame::send_batch(LoadWork& work) {
    work.complete_batch();
    if (settings_.statements == LineStatements::batched) {
        batch_.append("commit;\r\n");
        connection().exec(batch_);
        batch_.clear();
    } else {
        connection().exec("commit");
    }
    const std::string error = checked_last_error(connection());
    if (error.empty()) return;
    if (!work.batch_committed()) throw changes_not_committed(settings_.shown_table, error);
    if (settings_.statements == LineStatements::batched) show_first_sql_error(error);
}

void LoadFrame::show_first_sql_error(const std::string& text) {
    if (sql_error_shown_) return;
    sql_error_shown_ = true;
    toolkit::message_box(toolkit::installer_window(), text, "Errore SQL", 0);
}

// The load's one line in the installer's details list, for support logs.
void LoadFrame::print_details(const std::string& result) const {
    std::int64_t elapsed = toolkit::local_time_ms() - started_ms_;
    if (elapsed < 0) elapsed = 0;  // the clock was set back during the load
    std::string line = "Tabella " + settings_.details_table + ": righe inserite " + std::to_string(counts_.inserted) +
                       ", aggiornate " + std::to_string(counts_.updated) + ", eliminate " +
                       std::to_string(counts_.removed) +
                       (passed_over_.any() ? ", scartate " + std::to_string(passed_over_.count()) : std::string()) +
                       ", tempo " + std::to_string(elapsed / 1000) + "," +
                       std::to_string(elapsed % 1000 / 100) + " s";
    if (result == "abort") line += " (abbandonato)";
    else if (result == "error") line += " (errore)";
    toolkit::detail_print(line);
}

}  // namespace tn
