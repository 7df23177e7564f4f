// One load of an update data file, as the table loader and the synonym loader
// both run it (docs/architecture.md draws it).  The frame owns the data file,
// the data session, the progress, the panel's pause and abandon, the batch and
// its cadence, the one "Errore SQL" box, the endings and the details line; a
// loader gives only what differs, as a LoadWork.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/failure.h"
#include "toolkit/toolkit.h"
#include "update/data_file.h"
#include "update/data_file_checks.h"
#include "update/outcome.h"
#include "update/progress.h"

namespace tn {

// Non-empty lines whose work goes to the database together, with one commit.
inline constexpr std::int32_t batch_lines = 100;

// What one load wrote.  The table loader counts the statements it sent (a
// batch does not say which of its statements the database refused); the
// synonym loader counts the inserts the database took.
struct LoadCounts {
    std::uint32_t inserted = 0;
    std::uint32_t updated = 0;
    std::uint32_t removed = 0;
};

enum class LineStatements {
    batched,  // gathered in batch(), sent with "commit;\r\n" as one request
    at_once,  // sent by load_line() itself; a batch is then a lone "commit"
};

struct LoadSettings {
    toolkit::FileName data_file;
    std::string shown_table;         // the table of the status lines: the data table, which the load claims
    std::string details_table;       // the table of the details line
    const char* connection_failure;  // the error dialog when no connection is made
    bool show_open_failure;          // a data file that cannot be opened shows why
    LineStatements statements;
    // Every line split and asked usable() after prepare() and before begin(),
    // for a loader whose begin() removes rows: a damaged file then changes
    // nothing.  Its usable() must need no answer of the database.
    bool lines_checked_first = false;
};

// What one kind of load adds to the frame, in the order of the calls.  Any
// call may throw toolkit::Failure: the load then ends with "error".
class LoadWork {
public:
    // The statements before the first line; may test LoadFrame::abandoned().
    virtual void prepare() = 0;
    // Unless abandoned by then, after the status line "Processing <table>".
    virtual void begin() {}
    // Whether a split line gets load_line(); a line passed over still counts,
    // and a load that passed over any line ends with "error" (see run()).
    virtual bool usable(const StrArray& entries) const = 0;
    // False when the line turned out unusable only on the way (the database's
    // answers told): it is then counted as passed over too.
    virtual bool load_line(StrArray& entries) = 0;
    // Right before each batch goes to the database.
    virtual void complete_batch() {}
    // Asked only when the database reported an error for a batch: whether the
    // batch's changes were committed all the same (one statement of it was
    // rejected, the others stand).  False ends the load with "error": the
    // database took none of it (a full disk, a read-only database, a failed
    // commit).
    virtual bool batch_committed() { return true; }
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
    // non-empty line) gives "error" before anything changes.  A load that passed over a line cannot know which
    // rows vanished: it applies the usable lines and ends with "error" and
    // one message, without finish().
    std::string run(LoadWork& work);

    // For the work, while run() runs.
    Connection& connection() { return session_->connection(); }
    // The database kind and the load's instance id, known before prepare().
    const std::string& kind() const { return kind_; }
    const std::string& instance() const { return instance_; }
    DataSession& session() { return *session_; }
    std::string& batch() { return batch_; }
    LoadCounts& counts() { return counts_; }
    bool abandoned() const { return toolkit::panel::abort_requested; }
    const toolkit::FileName& data_file() const { return settings_.data_file; }
    // A companion digest stands beside the data file and the file is its
    // digest: the file is known to be whole.
    bool digest_verified() const { return digest_verified_; }
    // A status line at the bytes read so far.
    void show(const std::string& text) const { progress_->show(text); }
    // The "Errore SQL" box for the first SQL error of the load; later ones
    // pass unseen.
    void show_first_sql_error(const std::string& text);

private:
    std::string load(LoadWork& work);
    std::string read_ahead(LoadWork* work);
    void send_batch(LoadWork& work);
    void print_details(const std::string& result) const;

    const LoadSettings settings_;
    DataFile file_;
    std::optional<LoadProgress> progress_;
    std::optional<DataSession> session_;
    std::int64_t started_ms_ = 0;
    std::string kind_;
    std::string instance_;
    std::string batch_;
    LoadCounts counts_;
    PassedOverLines passed_over_;
    bool sql_error_shown_ = false;
    bool digest_verified_ = false;
};

}  // namespace tn
