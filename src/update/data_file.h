#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.h"

namespace tn {

// The update data file of a load, read in large blocks.  A line ends at a
// line feed; a carriage return right before it is not part of the line.  The
// last line needs no line feed.  Memory stays bounded by the longest line,
// whatever the size of the file.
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

}  // namespace tn
