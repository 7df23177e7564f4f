// What a load checks of a data file besides its lines' values: the SHA-256
// of the toolkit, the companion digest and the UTF-8 mark before anything
// changes, which lines a loader cannot use, and the message that tells of
// the lines passed over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_file.h"
#include "toolkit/sha256.h"
#include "update/data_file_checks.h"
#include "update/data_line.h"

namespace {

using tn::LineFault;

// Hashes the whole of `bytes` in one update, so the tests below have a single-call reference to
// compare streamed digests and companion files against.
std::string digest_of(const std::string& bytes) {
    toolkit::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex_digest();
}

TEST(Sha256, GivesTheDigestsThatSha256sumPrints) {
    struct Case {
        std::string message;
        const char* hex;
    };
    // Each case pairs a message with its lowercase hex digest. Padding adds one byte plus an
    // 8-byte length: 55+9=64 fills one block exactly, while 56+9=65 needs a second. Likewise
    // 119+9=128 gives two blocks and 120 needs a third.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Around the padding's edges: the length fits in the last block or
        // needs one more.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(63, 'x'), "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {std::string(119, 'x'), "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
        {std::string(120, 'x'), "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The length is streamed into the failure message because the repeated-letter messages are
    // alike except in size.
    for (const auto& c : cases) EXPECT_EQ(digest_of(c.message), c.hex) << "length " << c.message.size();
}

TEST(Sha256, GivesTheSameDigestWhateverThePieces) {
    std::string message;
    // Builds 1000 bytes that take many byte values and wrap past 127. For example, i=20 gives
    // 140+1=141.
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + i / 13);
    const std::string whole = digest_of(message);
    // The piece sizes fall below, at and above the 64-byte block, so the buffered tail of update()
    // is tested at every boundary.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        toolkit::Sha256 digest;
        // The last piece takes whatever is left. With pieces of 63, fifteen full pieces cover 945
        // bytes and a final one of 55 covers the rest.
        for (std::size_t at = 0; at < message.size(); at += piece)
            digest.update(message.data() + at, std::min(piece, message.size() - at));
        EXPECT_EQ(digest.hex_digest(), whole) << "pieces of " << piece;
        // hex_digest() starts afresh.
        EXPECT_EQ(digest.hex_digest(), digest_of(""));
    }
}

// The digest of "abc". The companion files below reuse it so that it matches a data file holding
// exactly "abc".
const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(CompanionDigest, ReadsTheLineThatSha256sumWrites) {
    // Two blanks before the name are the text-mode form; the name itself is never compared with
    // the data file's name.
    EXPECT_EQ(tn::companion_digest(abc_digest + "  dati.txt\n"), abc_digest);
    EXPECT_EQ(tn::companion_digest(abc_digest + " *dati.txt\r\n"), abc_digest);  // binary mode, CR LF
    EXPECT_EQ(tn::companion_digest("\\" + abc_digest + "  dati\\\\x.txt\n"), abc_digest);  // an escaped name
    EXPECT_EQ(tn::companion_digest(abc_digest), abc_digest);                                 // the digest alone
    EXPECT_EQ(tn::companion_digest(abc_digest + "\n"), abc_digest);
    // Upper case is read as the same digest.
    std::string upper = abc_digest;
    // The cast to unsigned char keeps std::toupper defined for any byte value.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(tn::companion_digest(upper + "  altro nome.txt\n"), abc_digest);

    // companion_digest() returns an empty string for each of these: no text, a blank line, 63 or
    // 65 hex digits, a non-hex first digit, a tagged `SHA256 (name) =` line, and a leading blank.
    for (const std::string& wrong : {std::string(), std::string("\n"), abc_digest.substr(0, 63) + "  x\n",
                                     abc_digest + "0  x\n", "g" + abc_digest.substr(1) + "  x\n",
                                     "SHA256 (dati.txt) = " + abc_digest + "\n", " " + abc_digest + "  x\n"})
        EXPECT_EQ(tn::companion_digest(wrong), "") << wrong;
}

// The fixture writes each file under testing_support::temp_path() and returns its path. A
// companion is the data file's name with `.sha256` appended.
class DataFileRefusal : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = testing_support::temp_path(name);
        // Binary mode keeps CR LF bytes as written. The temporary stream closes at the end of the
        // statement, before data_file_refusal() reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// A file is accepted both when it has no companion and when the companion's digest matches its
// bytes.
TEST_F(DataFileRefusal, PassesAFileWithoutCompanionOrWithItsOwnDigest) {
    const std::string path = write("dati.txt", "abc");
    EXPECT_FALSE(tn::data_file_refusal(path).refused());
    write("dati.txt.sha256", abc_digest + "  dati.txt\n");
    EXPECT_FALSE(tn::data_file_refusal(path).refused());
}

// The box says what is wrong and what to do; both digests go to one line for
// the details list and the support log.
TEST_F(DataFileRefusal, RefusesAFileThatIsNotItsDigestAndKeepsBothForSupport) {
    // The data file's digest no longer equals abc_digest. The message keeps its two sentences
    // apart with CR LF, while `digests` keeps the expected and actual values on one line.
    const std::string path = write("dati.txt", "ab");  // one byte short
    const std::string companion = write("dati.txt.sha256", abc_digest + "  dati.txt\n");
    const tn::FileRefusal refusal = tn::data_file_refusal(path);
    EXPECT_EQ(refusal.message, "Il file " + path + " non corrisponde alla sua impronta SHA-256 in " + companion +
                                   ": probabilmente incompleto o danneggiato, non viene caricato\r\n"
                                   "Scaricare di nuovo l'aggiornamento e ripeterlo");
    EXPECT_EQ(refusal.digests,
              "Impronta SHA-256 di " + path + ": attesa " + abc_digest + ", del file " + digest_of("ab"));
}

// A companion holding no valid digest is refused. Its text, without the newline, stands as the
// expected value; an empty companion shows `?` instead.
TEST_F(DataFileRefusal, RefusesAFileWhoseCompanionHoldsNoDigestOrCannotBeRead) {
    const std::string path = write("dati.txt", "abc");
    const std::string companion = write("dati.txt.sha256", "non so\n");
    const std::string download_again = "\r\nScaricare di nuovo l'aggiornamento e ripeterlo";
    const tn::FileRefusal no_digest = tn::data_file_refusal(path);
    EXPECT_EQ(no_digest.message, "Il file " + companion + " non contiene un'impronta SHA-256 valida: il file " + path +
                                     " non viene caricato" + download_again);
    EXPECT_EQ(no_digest.digests, "Impronta SHA-256 di " + path + ": attesa non so, del file " + abc_digest);
    write("dati.txt.sha256", "");
    const tn::FileRefusal empty = tn::data_file_refusal(path);
    EXPECT_NE(empty.message.find("non contiene un'impronta SHA-256 valida"), std::string::npos);
    EXPECT_EQ(empty.digests, "Impronta SHA-256 di " + path + ": attesa ?, del file " + abc_digest);

    // A folder of that name stands there but cannot be read as a file.
    std::filesystem::remove(companion);
    // The companion's path now exists but cannot be read as a file, which takes the unreadable
    // branch rather than the invalid-digest branch.
    std::filesystem::create_directory(companion);
    const tn::FileRefusal unreadable = tn::data_file_refusal(path);
    // rfind(prefix, 0) == 0 tests that the message starts with the prefix. The rest of the message
    // depends on the read error, so only its two ends are checked.
    EXPECT_EQ(unreadable.message.rfind("Impossibile leggere il file " + companion, 0), 0u) << unreadable.message;
    EXPECT_TRUE(unreadable.message.ends_with("\r\nIl file " + path + " non viene caricato" + download_again))
        << unreadable.message;
    EXPECT_EQ(unreadable.digests, "Impronta SHA-256 di " + path + ": attesa ?, del file " + abc_digest);
}

// The UTF-8 mark alone is enough to refuse a file. It is refused with or without a companion.
TEST_F(DataFileRefusal, RefusesAUtf8FileWithOrWithoutCompanion) {
    const std::string expected_tail =
        " non viene caricato: i file di aggiornamento sono nella code page dello studio (Windows-1252), mentre "
        "questo usa UTF-8";
    const std::string path = write("dati.txt", "\xEF\xBB\xBF" "C0000000,'Roma'\r\n");
    EXPECT_EQ(tn::data_file_refusal(path).message, "Il file " + path + expected_tail);
    // Even a companion whose digest matches the marked bytes leaves the code-page refusal
    // unchanged. The mark check therefore wins over a matching digest.
    write("dati.txt.sha256", digest_of("\xEF\xBB\xBF" "C0000000,'Roma'\r\n") + "  dati.txt\n");
    EXPECT_EQ(tn::data_file_refusal(path).message, "Il file " + path + expected_tail);
    // Windows-1252 text that merely begins with the same letters is no mark.
    EXPECT_EQ(tn::data_file_refusal(write("altro.txt", "\xEF\xBB" "C0,'x'\r\n")).refused(), false);
    EXPECT_EQ(tn::data_file_refusal(write("corto.txt", "\xEF")).refused(), false);
}

// split_data_line() returns the first fault found and fills `entries` with the values it could
// take. An open quote keeps the values before it, while a NUL byte leaves none.
TEST(SplitDataLine, TellsALineThatNoTableCanUse) {
    struct Case {
        std::string line;
        LineFault fault;
        std::size_t values;
    };
    const Case cases[] = {
        {"A01,'Roma',12", LineFault::none, 3},
        {"A01,'Roma'", LineFault::none, 2},  // the number of values is the loader's to judge
        {"A01,'Roma',12\rA02,'Bari',13", LineFault::none, 5},  // a bare CR is no line end
        {"A01,'Roma,12", LineFault::open_quote, 1},             // the text runs to the end
        {"'ab'c,d", LineFault::open_quote, 0},
        {std::string("A01,'Nul\0lo',12", 15), LineFault::nul_byte, 0},
        {std::string("A01,'Roma,\0", 11), LineFault::nul_byte, 0},
        {"A01,'O''Brien',", LineFault::none, 2},
    };
    // Starting with a stale entry shows that each call replaces the list rather than appending to
    // it.
    tn::StrArray entries{"stale"};
    for (const auto& c : cases) {
        EXPECT_EQ(tn::split_data_line(c.line, entries), c.fault) << c.line;
        EXPECT_EQ(entries.size(), c.values) << c.line;
    }
}

// message() is empty when nothing was added. One passed-over line takes the singular wording and
// three take the plural. Only the first line's number, fault and beginning are named.
TEST(PassedOverLines, TellsHowManyAndTheFirst) {
    tn::PassedOverLines none;
    EXPECT_FALSE(none.any());
    EXPECT_EQ(none.message("dati.txt"), "");

    tn::PassedOverLines one;
    one.add(7, "C0000006,'Roma'", LineFault::value_count);
    EXPECT_EQ(one.message("dati.txt"),
              "Il file dati.txt contiene 1 riga non utilizzabile, non caricata; la prima, riga 7 (numero di valori errato), inizia con: C0000006,'Roma'\r\nRipetere l'aggiornamento con "
              "un file integro");

    tn::PassedOverLines three;
    // The explicit length of 13 keeps the embedded NUL. The message shows it as <NUL> and the tab
    // as <TAB>.
    three.add(12, std::string("C1,'Nul\0lo',\t", 13), LineFault::nul_byte);
    three.add(40, "C2,'x", LineFault::open_quote);
    three.add(41, "C3", LineFault::value_count);
    EXPECT_EQ(three.count(), 3u);
    // Lines added with add() never mark the file as cut.
    EXPECT_FALSE(three.file_cut());
    EXPECT_EQ(three.message("d.txt"),
              "Il file d.txt contiene 3 righe non utilizzabili, non caricate; la prima, riga 12 (carattere NUL), "
              "inizia con: C1,'Nul<NUL>lo',<TAB>\r\nRipetere l'aggiornamento con un file integro");
}

TEST(PassedOverLines, SaysThatACutFileIsProbablyIncomplete) {
    tn::PassedOverLines cut;
    // add_cut_line() records a line that the end of the file interrupted, and it changes the
    // advice to asking for the complete file.
    cut.add_cut_line(20000, "C0019999,'Ro", LineFault::open_quote);
    EXPECT_TRUE(cut.file_cut());
    EXPECT_EQ(cut.message("dati.txt"),
              "Il file dati.txt termina nel mezzo della riga 20000: probabilmente incompleto\r\nRipetere "
              "l'aggiornamento con il file completo");

    tn::PassedOverLines both;
    both.add(3, "x", LineFault::value_count);
    both.add_cut_line(9, "C9,'", LineFault::open_quote);
    EXPECT_EQ(both.message("d.txt"),
              "Il file d.txt termina nel mezzo della riga 9: probabilmente incompleto\r\nIl file d.txt contiene 2 "
              "righe non utilizzabili, non caricate; la prima, riga 3 (numero di valori errato), inizia con: x\r\nRipetere l'aggiornamento con un file integro");
}

TEST(LineBeginning, ShowsAtMostSixtyBytesAndNamesControlBytes) {
    // Over 60 bytes the beginning is cut at 60 and "..." is appended. At exactly 60 the line comes
    // back whole.
    EXPECT_EQ(tn::line_beginning(std::string(61, 'a')), std::string(60, 'a') + "...");
    EXPECT_EQ(tn::line_beginning(std::string(60, 'a')), std::string(60, 'a'));
    // The length of 6 keeps the NUL. NUL and CR get names, while another control byte such as 0x01
    // shows as <?>.
    EXPECT_EQ(tn::line_beginning(std::string("a\0b\rc\x01", 6)), "a<NUL>b<CR>c<?>");
}

}  // namespace
