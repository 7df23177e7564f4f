#include "update/data_file.h"

#include <cstring>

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

}  // namespace tn
