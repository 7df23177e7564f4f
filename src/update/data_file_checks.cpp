/*
 * Decides whether a data file may be loaded and, during a load, gathers the lines that were passed
 * over. data_file_refusal() reads the first bytes to catch a UTF-8 mark, then looks for the
 * companion digest file; only when one exists does it hash the whole file with file_digest(), read
 * the companion's start and compare with companion_digest(). Each failure becomes a FileRefusal:
 * the message, plus a digests line for refusals by the companion. During the load,
 * note_data_line() feeds PassedOverLines, which keeps a count, the first faulty line and whether
 * the file was cut, and message() turns these into one text.
 */
#include "update/data_file_checks.h"

#include <utility>
#include <vector>

#include "toolkit/sha256.h"
#include "toolkit/toolkit.h"

namespace tn {

namespace {

// Affects only how many reads the hash takes, not the digest.
constexpr std::size_t block_size = 1u << 16;

// The companion's first line is all that counts; a companion larger than
// this is no sha256sum line.
constexpr std::size_t companion_limit = 4096;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Up to `limit` bytes from the start of the file; false with the system's
// reason when it cannot be opened or read.
bool read_start(const toolkit::FileName& path, std::size_t limit, std::string& bytes, std::string& failure) {
    toolkit::SequentialFile file;
    if (!file.open(path, failure)) return false;
    bytes.assign(limit, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so reading goes on until `limit` bytes or the end
    // of the file.
    while (got < limit) {
        const long long n = file.read(bytes.data() + got, limit - got, failure);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file shorter than `limit` gives fewer bytes: a two-byte file read for the three-byte UTF-8
    // mark never equals it.
    bytes.resize(got);
    return true;
}

std::string with_reason(const std::string& text, const std::string& reason) {
    return reason.empty() ? text : text + ": " + reason;
}

// What the person can do about a companion that refuses its file: a copy
// that stopped or was damaged on the way comes whole on a second download.
constexpr const char* download_again = "\r\nScaricare di nuovo l'aggiornamento e ripeterlo";

FileRefusal by_digest(std::string message, const std::string& path, const std::string& expected,
                      const std::string& actual) {
    // The message gains the advice to download again; the second field pairs the expected and
    // actual digests for the details list.
    return FileRefusal{std::move(message) + download_again,
                       "Impronta SHA-256 di " + path + ": attesa " + expected + ", del file " + actual};
}

}  // namespace

bool file_digest(const toolkit::FileName& path, std::string& hex, std::string& failure) {
    toolkit::SequentialFile file;
    if (!file.open(path, failure)) return false;
    toolkit::Sha256 digest;
    std::vector<char> block(block_size);
    // The file is hashed in 64 KiB blocks, so memory stays fixed whatever its size; a failed read
    // abandons the digest.
    for (;;) {
        const long long n = file.read(block.data(), block.size(), failure);
        if (n < 0) return false;
        if (n == 0) break;
        digest.update(block.data(), static_cast<std::size_t>(n));
    }
    hex = digest.hex_digest();
    return true;
}

std::string companion_digest(std::string_view text) {
    // sha256sum writes a backslash before the digest of a name it had to
    // escape.
    if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    // A SHA-256 digest is 64 hexadecimal digits; anything shorter cannot hold one.
    if (text.size() < 64) return {};
    std::string hex(text.substr(0, 64));
    for (char& c : hex) {
        if (!is_hex_digit(c)) return {};
        // Folded to lower case, so a companion written in upper case compares equal to the file's
        // digest.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view rest = text.substr(64);
    // A 65th hex digit or any other character right after the digits rejects the line; "<64
    // digits>  dati.txt" and a bare "<64 digits>" both pass.
    if (rest.empty() || rest.front() == '\n' || rest.front() == ' ' || rest.substr(0, 2) == "\r\n") return hex;
    return {};
}

FileRefusal data_file_refusal(const toolkit::FileName& file, bool* digest_verified) {
    // Cleared first so that every early return reports an unverified file.
    if (digest_verified) *digest_verified = false;
    const std::string& path = file.text();
    std::string start, failure;
    if (!read_start(file, utf8_mark.size(), start, failure))
        return {with_reason("Impossibile leggere il file " + path, failure), {}};
    if (start == utf8_mark)
        return {"Il file " + path +
                " non viene caricato: i file di aggiornamento sono nella code page dello studio (Windows-1252), "
                "mentre questo usa UTF-8",
                {}};

    const toolkit::FileName companion_file = file.with_suffix(digest_suffix);
    // Without a companion nothing beyond the first bytes is read.
    if (!toolkit::path_exists(companion_file)) return {};
    const std::string& companion = companion_file.text();

    std::string actual;
    // The file's digest comes before the companion is read, so that each refusal below can show
    // it; "?" stands in for an expected digest that could not be read.
    if (!file_digest(file, actual, failure)) return {with_reason("Impossibile leggere il file " + path, failure), {}};
    std::string text;
    if (!read_start(companion_file, companion_limit, text, failure))
        return by_digest(with_reason("Impossibile leggere il file " + companion, failure) + "\r\nIl file " + path +
                             " non viene caricato",
                         path, "?", actual);
    const std::string expected = companion_digest(text);
    if (expected.empty()) {
        // Up to the first line feed, or the whole text when there is none, cut to 60 shown
        // characters.
        const std::string first_line = line_beginning(text.substr(0, text.find('\n')));
        return by_digest("Il file " + companion + " non contiene un'impronta SHA-256 valida: il file " + path +
                             " non viene caricato",
                         path, first_line.empty() ? "?" : first_line, actual);
    }
    if (expected != actual)
        return by_digest("Il file " + path + " non corrisponde alla sua impronta SHA-256 in " + companion +
                             ": probabilmente incompleto o danneggiato, non viene caricato",
                         path, expected, actual);
    if (digest_verified) *digest_verified = true;
    return {};
}

void show_refusal(const FileRefusal& refusal) {
    toolkit::show_message(refusal.message);
    // Only refusals by the companion carry a digests line.
    if (!refusal.digests.empty()) toolkit::detail_print(refusal.digests);
}

std::string line_beginning(std::string_view line) {
    constexpr std::size_t shown = 60;
    std::string text;
    for (std::size_t i = 0; i < line.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == 0) text += "<NUL>";
        else if (c == '\r') text += "<CR>";
        else if (c == '\t') text += "<TAB>";
        else if (c < 32 || c == 127) text += "<?>";
        else text += static_cast<char>(c);
    }
    // The dots mark that the line went on past the 60 characters shown.
    if (line.size() > shown) text += "...";
    return text;
}

void PassedOverLines::add(std::uint64_t number, std::string_view line, LineFault fault) {
    // The post-increment makes only the first call see zero and record its line; every later call
    // only counts.
    if (count_++ > 0) return;
    first_number_ = number;
    first_fault_ = fault;
    first_beginning_ = line_beginning(line);
}

void PassedOverLines::add_cut_line(std::uint64_t number, std::string_view line, LineFault fault) {
    // A later cut line replaces the number; add() counts it like any other.
    cut_ = true;
    cut_number_ = number;
    add(number, line, fault);
}

std::string PassedOverLines::message(const std::string& path) const {
    if (count_ == 0) return {};
    std::string text;
    if (cut_) {
        text = "Il file " + path + " termina nel mezzo della riga " + std::to_string(cut_number_) +
               ": probabilmente incompleto";
        // A count of one is the cut line itself, so the cut is the whole story.
        if (count_ == 1) return text + "\r\nRipetere l'aggiornamento con il file completo";
        text += "\r\n";
    }
    text += "Il file " + path + " contiene ";
    text += count_ == 1 ? std::string("1 riga non utilizzabile, non caricata; la prima, riga ")
                        : std::to_string(count_) + " righe non utilizzabili, non caricate; la prima, riga ";
    text += std::to_string(first_number_) + " (" + line_fault_text(first_fault_) + "), inizia con: " +
            first_beginning_;
    return text + "\r\nRipetere l'aggiornamento con un file integro";
}

void note_data_line(PassedOverLines& passed_over, const DataFile& file, std::uint64_t number, std::string_view line,
                    LineFault fault) {
    // A line that came without its line end is a cut line when it is faulty or ends in a CR, which
    // next_line() strips only before a line feed; a cut line that was otherwise usable is reported
    // as having a wrong number of values.
    if (!file.line_ended() && (fault != LineFault::none || line.back() == '\r'))
        passed_over.add_cut_line(number, line, fault == LineFault::none ? LineFault::value_count : fault);
    else if (fault != LineFault::none)
        passed_over.add(number, line, fault);
}

}  // namespace tn
