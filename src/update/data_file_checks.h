// What a load checks of its update data file beyond splitting its lines: the
// file as a whole before anything changes (its encoding, its companion
// digest), and the lines it had to pass over, which decide that the load
// cannot know which rows really vanished.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/toolkit.h"
#include "update/data_file.h"
#include "update/data_line.h"

namespace tn {

// The first bytes of a file written in UTF-8 by a tool that marks it so.
inline constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// The suffix of a data file's companion digest: "dati.txt.sha256" beside
// "dati.txt", in the form sha256sum writes ("<64 hex digits>  <name>").
inline constexpr const char* digest_suffix = ".sha256";

// Why a data file is not loaded: the box's text, which says what to do, and,
// for a refusal by the companion digest, one line with both digests for the
// details list and the support log (64 digits each help support, not the
// person reading the box).
struct FileRefusal {
    std::string message;
    std::string digests;
    bool refused() const { return !message.empty(); }
};

// Checks the data file before a load changes anything.  Nothing refused when
// it may be loaded; else why not:
//   - it begins with the UTF-8 mark: update files are in the practice's code
//     page, Windows-1252;
//   - a companion digest stands beside it and the file's SHA-256 differs from
//     it, or the companion cannot be read or holds no digest.
// Without a companion the file is read only as far as its first bytes.
// `digest_verified`, when given, tells whether a companion stood beside the
// file and the file is its digest.
FileRefusal data_file_refusal(const toolkit::FileName& file, bool* digest_verified = nullptr);

// The box, then the digests' line.
void show_refusal(const FileRefusal& refusal);

// The SHA-256 of a whole file, as sha256sum prints it; false with the
// system's reason in `failure` when it cannot be read.
bool file_digest(const toolkit::FileName& path, std::string& hex, std::string& failure);

// The digest that a companion's text gives: the first line's 64 hexadecimal
// digits in lower case, followed by the end of the line or by a blank and a
// name (which is not checked); empty when the text is not of that form.
std::string companion_digest(std::string_view text);

// The lines that one load passed over, and the one message that tells of
// them at the end of the load.
class PassedOverLines {
public:
    // Counts line `number` of the file (counting from 1, empty lines
    // included) as passed over for `fault`; the first one is remembered.
    void add(std::uint64_t number, std::string_view line, LineFault fault);

    // A last line without its line end that is not usable: the file was cut.
    void add_cut_line(std::uint64_t number, std::string_view line, LineFault fault);

    std::uint32_t count() const { return count_; }
    bool any() const { return count_ > 0; }
    bool file_cut() const { return cut_; }

    // The text for the person: for a cut file that it ends in the middle of
    // a line and is probably incomplete; else how many lines were passed
    // over, the number and the beginning of the first.  Empty when none.
    std::string message(const std::string& path) const;

private:
    std::uint32_t count_ = 0;
    bool cut_ = false;
    std::uint64_t first_number_ = 0;
    LineFault first_fault_ = LineFault::none;
    std::string first_beginning_;
    std::uint64_t cut_number_ = 0;
};

// Notes line `number` of `file` (the line that file.next_line() gave last),
// which the load passes over for `fault` (none: it is used): a last line
// without its line end that is not usable, or that ends in a bare CR, means
// the file was cut.
void note_data_line(PassedOverLines& passed_over, const DataFile& file, std::uint64_t number, std::string_view line,
                    LineFault fault);

// The first bytes of `line` as a message can show them: at most 60, with a
// NUL and the other control bytes written as <NUL>, <CR> and so on.
std::string line_beginning(std::string_view line);

}  // namespace tn
