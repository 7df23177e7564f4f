#include "update/load_common.h"

#include <cstring>

#include "toolkit/failure.h"
#include "toolkit/toolkit.h"
#include "update/progress.h"

namespace tn {

namespace {

// Large enough that a 100 MB file takes a hundred reads, small enough to stay
// out of the way of the installer.
constexpr std::size_t block_size = 1u << 20;

}  // namespace

bool DataFile::open(const std::string& path, std::string& failure) {
    path_ = path;
    begin_ = end_ = 0;
    at_end_ = read_failed_ = false;
    read_failure_.clear();
    std::string reason;
    if (!file_.open(path, reason)) {
        failure = "Impossibile aprire il file " + path;
        if (!reason.empty()) failure += ": " + reason;
        return false;
    }
    if (buffer_.size() < block_size) buffer_.resize(block_size);
    return true;
}

// Moves the unread tail to the front and reads behind it, growing the buffer
// only when one line fills all of it.
DataFile::Fill DataFile::fill() {
    if (read_failed_) return Fill::failed;
    if (at_end_) return Fill::end;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    std::string reason;
    const long long got = file_.read(buffer_.data() + end_, buffer_.size() - end_, reason);
    if (got < 0) {
        read_failed_ = true;
        read_failure_ = "Impossibile leggere il file " + path_;
        if (!reason.empty()) read_failure_ += ": " + reason;
        return Fill::failed;
    }
    if (got == 0) {
        at_end_ = true;
        return Fill::end;
    }
    end_ += static_cast<std::size_t>(got);
    return Fill::more;
}

bool DataFile::next_line(std::string_view& line) {
    std::size_t scanned = begin_;
    for (;;) {
        const char* start = buffer_.data() + scanned;
        if (const void* lf = std::memchr(start, '\n', end_ - scanned)) {
            const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data());
            std::size_t length = stop - begin_;
            if (length > 0 && buffer_[stop - 1] == '\r') --length;
            line = std::string_view(buffer_.data() + begin_, length);
            begin_ = stop + 1;
            return true;
        }
        const std::size_t pending = end_ - begin_;
        const Fill filled = fill();
        if (filled == Fill::failed) return false;
        if (filled == Fill::end) break;
        scanned = begin_ + pending;  // fill() moved the pending bytes to the front
    }
    if (begin_ == end_) return false;
    // The last line, without a line feed: taken as it stands.
    line = std::string_view(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    return true;
}

DataFileState open_data_file(const std::string& path, DataFile& file, std::string& failure) {
    if (!file.open(path, failure)) return DataFileState::failed;
    toolkit::panel::progress_total = progress_total_for(file.size());
    return toolkit::panel::progress_total == 0 ? DataFileState::too_short : DataFileState::ready;
}

bool read_counted_line(DataFile& file, LineCounters& counters, std::string_view& line) {
    if (!file.next_line(line)) return false;
    counters.bytes_read += static_cast<std::uint32_t>(line.size()) + 2u;
    return true;
}

void line_progress(const std::string& table, LineCounters& counters, const DataSession& session) {
    update_load_progress(table, counters.bytes_read, counters.lines_read, session.wait());
}

void stop_if_connection_lost(Connection& connection, const std::string& error) {
    if (error.empty()) return;
    // A query that every database answers: only a database that is still
    // there gives its "1".
    if (connection.into("SELECT 1") == "1") return;
    throw toolkit::Failure("Connessione al database interrotta\r\n\r\n" + error);
}

std::string checked_last_error(Connection& connection) {
    std::string error = connection.last_error();
    stop_if_connection_lost(connection, error);
    return error;
}

int catalogue_number(Connection& connection, const std::string& query) {
    const std::string answer = connection.into(query);
    // No answer at all may be a database that is gone rather than a table
    // the catalogue does not know: that is said as what it is.
    if (answer.empty()) checked_last_error(connection);
    return catalogue_integer(answer);
}

int column_number(Connection& connection, const std::string& table, const std::string& column) {
    const std::string answer =
        connection.into("SELECT colno FROM syscolumns where tname = '" + table + "' and cname = '" + column + "'");
    if (!answer.empty()) return catalogue_integer(answer);
    checked_last_error(connection);
    // The catalogue has no such column: the conversion's own text, then
    // what the catalogue showed, so that the person knows what to fix.
    const std::string count = connection.into("SELECT COUNT(*) FROM syscolumns where tname = '" + table + "'");
    if (count.empty()) checked_last_error(connection);
    std::string why;
    if (answered_count(count) == 0)
        why = "La tabella " + table + " non esiste nel database";
    else if (column.empty())
        why = "La tabella " + table + " non ha una chiave primaria";
    else
        why = "La tabella " + table + " non ha la colonna " + column;
    throw toolkit::Failure("'' is not a valid integer value\r\n" + why);
}

int catalogue_integer(const std::string& answer) {
    // Leading blanks, then a whole number to the end.
    std::size_t blanks = 0;
    while (blanks < answer.size() && answer[blanks] == ' ') ++blanks;
    std::int32_t value = 0;
    if (!parse_int32(std::string_view(answer).substr(blanks), value))
        throw toolkit::Failure("'" + answer + "' is not a valid integer value");
    return value;
}

StrArray read_column_names(Connection& connection, const std::string& table) {
    const int n = catalogue_number(connection, "SELECT COUNT(*) FROM syscolumns where tname = '" + table + "'");
    StrArray columns;
    for (int k = 1; k <= n; ++k)
        columns.push_back(connection.into("select cname from syscolumns where tname = '" + table + "' and colno=" +
                                          std::to_string(k)));
    return columns;
}

std::uint32_t answered_count(const std::string& answer) {
    std::int32_t n = 0;
    return parse_int32(answer, n) && n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

void print_load_details(const std::string& table, const LoadCounts& counts, std::int64_t started_ms,
                        const std::string& result) {
    std::int64_t elapsed = toolkit::local_time_ms() - started_ms;
    if (elapsed < 0) elapsed = 0;  // the clock was set back during the load
    std::string line = "Tabella " + table + ": righe inserite " + std::to_string(counts.inserted) + ", aggiornate " +
                       std::to_string(counts.updated) + ", eliminate " + std::to_string(counts.removed) + ", tempo " +
                       std::to_string(elapsed / 1000) + "," + std::to_string(elapsed % 1000 / 100) + " s";
    if (result == "abort") line += " (abbandonato)";
    else if (result == "error") line += " (errore)";
    toolkit::detail_print(line);
}

void show_sql_error(const std::string& text) {
    toolkit::message_box(toolkit::installer_window(), text, "Errore SQL", 0);
}

}  // namespace tn
