// What the table loader and the synonym loader share: the streamed update
// data file with its byte total, the catalogue reads, the progress step after
// every non-empty line and the one "Errore SQL" box of a load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/toolkit.h"

namespace tn {

// An update data file read in large blocks.  A line ends at a line feed; a
// carriage return right before it is not part of the line.  The last line
// needs no line feed.  Memory stays bounded by the longest line, whatever the
// size of the file.
//
// Reading ends in one of two ways: at the end of the file, or at a read that
// failed (a network share or a removable medium that went away).  The second
// is never taken for the first: a load that stopped there has not seen the
// rest of the file, so it must not act as if the file ended.
class DataFile {
public:
    // Opens `path` for reading only.  On failure returns false with the
    // failure's text in `failure`.
    bool open(const std::string& path, std::string& failure);

    // Size in bytes when it was opened.
    std::uint64_t size() const { return file_.size(); }

    // The next line, valid until the next call; false when there is none:
    // at the end of the file, or when a read failed (read_failed()).  The
    // bytes after the last line feed before a failed read are not a line.
    bool next_line(std::string_view& line);

    // A read failed; read_failure() is "Impossibile leggere il file <path>"
    // with the system's text of the failure.
    bool read_failed() const { return read_failed_; }
    const std::string& read_failure() const { return read_failure_; }

private:
    enum class Fill { more, end, failed };
    Fill fill();

    toolkit::SequentialFile file_;
    std::string path_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first byte not yet handed out
    std::size_t end_ = 0;    // one past the last byte read into buffer_
    bool at_end_ = false;
    bool read_failed_ = false;
    std::string read_failure_;
};

enum class DataFileState { failed, too_short, ready };

// Opens the data file of a load and sets the panel's progress_total from its
// size.  `too_short`: less than 128 bytes, so the load has nothing to do.
// `failed`: `failure` says why (the caller decides whether to show it).
DataFileState open_data_file(const std::string& path, DataFile& file, std::string& failure);

// The byte and line counters of one load's line loop.
struct LineCounters {
    std::uint32_t bytes_read = 0;
    std::int32_t lines_read = 0;
};

// Reads the next line and counts its length plus 2 (its line break, taken as
// CR LF) into bytes_read, empty lines included.  False at the end, or when a
// read failed (file.read_failed()).
bool read_counted_line(DataFile& file, LineCounters& counters, std::string_view& line);

// The progress step after every non-empty line, once that line's own work is
// done: estimate, status line "Processing <table> (<lines>) @ ...", and the
// pause wait.
void line_progress(const std::string& table, LineCounters& counters, const DataSession& session);

// After a statement or query of a load came back with `error`: when the
// database no longer answers at all (the server went away, the connection
// broke), the load cannot go on and must not end as a success, so this throws
// with a text that says so.  Otherwise the error is the statement's own (a
// line the database rejects) and the caller goes on.  Nothing happens for an
// empty `error`.
void stop_if_connection_lost(Connection& connection, const std::string& error);

// The connection's last error, after stop_if_connection_lost() has seen it.
std::string checked_last_error(Connection& connection);

// A catalogue answer (a column number or count) as an integer; throws with
// the conversion's failure text when it is not one.
int catalogue_integer(const std::string& answer);

// The catalogue's answer to `query` as an integer, as catalogue_integer();
// when the catalogue gives no answer because the database is gone, that is
// what the failure says (stop_if_connection_lost()).
int catalogue_number(Connection& connection, const std::string& query);

// The catalogue's number (1 = first) of `column` in `table`.  When the
// catalogue has none, the failure keeps the conversion's text ("'' is not a
// valid integer value") and adds a line that names the table and says what
// the catalogue lacks: the table itself, a primary key (an empty `column`,
// as the key query answers for a table without one) or the column.
int column_number(Connection& connection, const std::string& table, const std::string& column);

// The column names of `table` in the catalogue's order.
StrArray read_column_names(Connection& connection, const std::string& table);

// What one load wrote: rows inserted, rows updated, rows removed.  The table
// loader counts the statements it sent (a batch does not say which of its
// statements the database refused); the synonym loader counts the inserts
// the database took.
struct LoadCounts {
    std::uint32_t inserted = 0;
    std::uint32_t updated = 0;
    std::uint32_t removed = 0;
};

// A count that the database answered; 0 for anything but a whole number.
std::uint32_t answered_count(const std::string& answer);

// The load's one line in the installer's details list, for support logs:
// "Tabella <table>: righe inserite <n>, aggiornate <n>, eliminate <n>, tempo
// <s,d> s", followed by " (abbandonato)" or " (errore)" for a load that did
// not succeed.  `started_ms` is the local time at which the load began.
void print_load_details(const std::string& table, const LoadCounts& counts, std::int64_t started_ms,
                        const std::string& result);

// The "Errore SQL" box that a load shows once, owned by the installer window.
void show_sql_error(const std::string& text);

}  // namespace tn
