// A batch of an ordinary table goes to the database as set statements: one
// deletion of the key snapshot's strikes, one of the table's keys, one
// multi-row INSERT and, on PostgreSQL, one UPDATE for the rows that exist.
// Whatever the lines hold, that must leave exactly what the lines' own
// statements leave.  Each case here runs a short series of generated data
// files twice from the same starting database, once in each form, and
// compares after every load, byte for byte: the result, the table's rows,
// the registry rows, the key snapshot that is left, the dialogs, the details
// line and the status lines.
//
// The files are random but reproducible: every case runs on fixed seeds, and
// a failure names its case and seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"
#include "statements.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"
#include "update/loader.h"

namespace {

using practice::DbKind;
using practice::Lines;
using practice::Rows;
using tn::BatchForm;

// ---- generated data files ---------------------------------------------------------

// Reproducible on every platform: the engine's sequence is fixed by the
// standard, and no distribution (whose algorithm is the library's own) is used.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    bool chance(std::size_t percent) { return below(100) < percent; }
    template <class T>
    const T& one_of(const std::vector<T>& choices) {
        return choices[below(choices.size())];
    }
    template <class T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
    }

private:
    std::mt19937_64 engine_;
};

// `prefix` and `value` in at least `digits` digits: C0042.
std::string code(const char* prefix, int value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%0*d", prefix, digits, value);
    return text;
}

// A text entry of a data line in one of the ways the update server writes
// them, each at most 40 characters: NULL as an empty entry or (NULL), the
// empty text, the word (NULL) quoted, quotes doubled or left single (which
// the loader doubles), commas inside quotes, Windows-1252 accented letters.
std::string text_entry(Random& random, const std::string& word) {
    switch (random.below(12)) {
        case 0: return "";
        case 1: return "(NULL)";
        case 2: return "''";
        case 3: return "'(NULL)'";
        case 4: return word;
        case 5: return "'" + word + ", citt\xE0'";
        case 6: return "'Sant''Angelo " + word + "'";
        case 7: return "Dell'Acqua " + word;
        case 8: return "'l'acqua " + word + "'";
        case 9: return "'" + word + " d'''";
        case 10: return "Forl\xEC " + word;
        default: return "'\xC8 gi\xF9 " + word + " (bis)'";
    }
}

// The stamps of the files: a load that is not forced applies only the lines
// newer than the table's newest stamp.
const std::string stamp_2012 = "2012-01-01 00:00:00.000000";
const std::string stamp_2013 = "2013-06-01 00:00:00.000000";
const std::string stamp_2014 = "2014-03-01 12:30:00.000000";

// A file that fills a table, and the files that follow it: some lines older
// than the table, some as old, some newer.
const std::vector<std::string> first_stamps = {stamp_2012, stamp_2013};
const std::vector<std::string> mixed_stamps = {stamp_2012, stamp_2013, stamp_2014};

std::string stamp_entry(Random& random, const std::vector<std::string>& stamps) {
    if (random.chance(1)) return "(NULL)";
    const std::string& stamp = random.one_of(stamps);
    return random.chance(20) ? stamp : "'" + stamp + "'";
}

// How a refused line is made: which value of the line the database takes
// for a fault.
enum class Refusal {
    null_key,  // the key entry left empty: NOT NULL
    trigger,   // a text that a trigger of the starting database refuses
    unfit,     // a value its column cannot hold, too long or not a number (PostgreSQL only: SQLite takes it)
};

// The table a case loads: its data lines by key number.
struct Shape {
    const char* registry;  // the name a load is given
    const char* table;
    const char* order_by;
    bool ordinary;  // no rules of its own: its batches go as set statements
    // The statements that create the table, when the practice schema has none.
    std::vector<std::string> (*create)(DbKind);
    std::string (*line)(Random&, int key, const std::vector<std::string>& stamps);
    // A line of key `key` that the database refuses, newer than any row.
    std::string (*refused_line)(int key, Refusal);
};

// Municipalities, one-column key.
std::string comu_key(int key) { return code("C", key, 4); }
std::string comu_line(Random& r, int key, const std::vector<std::string>& stamps) {
    const std::string comune = comu_key(key);
    return (r.chance(50) ? comune : "'" + comune + "'") + "," + text_entry(r, comune) + "," +
           r.one_of<std::string>({"MI", "'MI'", "RM", "'NA'", "TO", "", "(NULL)"}) + "," +
           r.one_of<std::string>({"20100", "'00118'", "", "''"}) + "," +
           r.one_of<std::string>({"S", "N", "'N'", ""}) + "," + stamp_entry(r, stamps);
}
std::string comu_refused(int key, Refusal refusal) {
    const std::string comune = refusal == Refusal::null_key ? "" : comu_key(key);
    const std::string descr = refusal == Refusal::trigger ? "'RIFIUTATO'" : "'Comune " + comune + "'";
    const std::string prov = refusal == Refusal::unfit ? "'MIL'" : "MI";
    return comune + "," + descr + "," + prov + ",20100,N,'" + stamp_2014 + "'";
}

// Exams of a group, two-column key: key number k is group k % 4, exam k / 4.
// A few groups are written in small letters or with a blank after them: keys
// of rows of their own, which a loose reading would take for the same.
std::string lnk_group(Random& r, int key) {
    const std::string group = code("G", key % 4, 1);
    switch (r.below(32)) {
        case 0: return code("'g", key % 4, 1) + "'";
        case 1: return "'" + group + " '";
        default: return r.chance(50) ? group : "'" + group + "'";
    }
}
std::string lnk_line(Random& r, int key, const std::vector<std::string>& stamps) {
    const std::string exam = code("A", key / 4, 3);
    return lnk_group(r, key) + "," + exam + "," +
           r.one_of<std::string>({std::to_string(key % 97), "'7'", "", "(NULL)"}) + "," + text_entry(r, exam) + "," +
           stamp_entry(r, stamps);
}
std::string lnk_refused(int key, Refusal refusal) {
    const std::string exam = refusal == Refusal::null_key ? "" : code("A", key / 4, 3);
    const std::string note = refusal == Refusal::unfit ? "'" + std::string(81, 'x') + "'" : "'nota'";
    return code("G", key % 4, 1) + "," + exam + ",1," + note + ",'" + stamp_2014 + "'";
}

// A table of the practice's own with a whole-number key and an amount; the
// loader knows no rules for it.
std::vector<std::string> create_prova_intero(DbKind) {
    return {"CREATE TABLE prova_intero (num_cod integer NOT NULL PRIMARY KEY, descr varchar(40), "
            "importo numeric(10,2), data_upd timestamp)"};
}
// A key written with leading zeros or a sign names the same row, and strikes
// it from the key snapshot as its plain spelling does.
std::string intero_key(Random& r, int key) {
    const std::string plain = std::to_string(key);
    switch (r.below(4)) {
        case 0: return plain;
        case 1: return "'" + plain + "'";
        case 2: return "0" + plain;
        default: return "'+" + plain + "'";
    }
}
std::string intero_line(Random& r, int key, const std::vector<std::string>& stamps) {
    return intero_key(r, key) + "," + text_entry(r, code("n", key, 1)) + "," +
           r.one_of<std::string>({std::to_string(key) + ".5", "'12.25'", "3", "", "(NULL)", "-0.01"}) + "," +
           stamp_entry(r, stamps);
}
std::string intero_refused(int key, Refusal refusal) {
    // An amount that is not a number: PostgreSQL refuses it, SQLite keeps it as text.
    const std::string amount = refusal == Refusal::unfit ? "'dodici'" : "1";
    const std::string descr = refusal == Refusal::trigger ? "'RIFIUTATO'" : "prova";
    return std::to_string(key) + "," + descr + "," + amount + ",'" + stamp_2014 + "'";
}

// The exam catalogue, a table with rules of its own: its loads keep their
// lines' own statements in either form.
std::string exam(Random& r, int key, const std::vector<std::string>& stamps) {
    const std::string rowid = code("R", key, 4);
    return practice::exam_line(rowid, {{3, text_entry(r, rowid)},
                                       {8, r.one_of<std::string>({"12.50", "'7'", "", "(NULL)"})},
                                       {9, r.one_of<std::string>({"A", "O"})},
                                       {26, stamp_entry(r, stamps)}});
}

std::vector<std::string> no_table(DbKind) { return {}; }

const Shape comu_diz{"comu_diz", "comu_diz", "comu_cod", true, no_table, comu_line, comu_refused};
const Shape lnk_acc{"lnk_acc", "lnk_acc", "lnk_gru, lnk_acc", true, no_table, lnk_line, lnk_refused};
const Shape prova_intero{"prova_intero", "prova_intero", "num_cod", true, create_prova_intero, intero_line,
                         intero_refused};
const Shape tab_acc{"acc_catalogo", "tab_acc", "rowid", false, no_table, exam, nullptr};

// A trigger that refuses the description 'RIFIUTATO', on INSERT and UPDATE.
std::vector<std::string> refusing_trigger(DbKind kind, const std::string& table, const std::string& column) {
    if (kind == DbKind::sqlite) {
        std::vector<std::string> statements;
        for (const char* event : {"INSERT", "UPDATE"})
            statements.push_back(std::string("CREATE TRIGGER rifiuta_") + event + " BEFORE " + event + " ON " + table +
                                 " WHEN NEW." + column +
                                 " = 'RIFIUTATO' BEGIN SELECT RAISE(ABORT, 'riga rifiutata'); END");
        return statements;
    }
    return {"CREATE FUNCTION rifiuta() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW." + column +
                " = 'RIFIUTATO' THEN RAISE EXCEPTION 'riga rifiutata'; END IF; RETURN NEW; END $$",
            "CREATE TRIGGER rifiuta BEFORE INSERT OR UPDATE ON " + table + " FOR EACH ROW EXECUTE FUNCTION rifiuta()"};
}

// Key numbers of a file, in the order of its lines.
using Keys = std::vector<int>;

// `count` different key numbers from [0, range), in random order.
Keys distinct_keys(Random& random, int count, int range) {
    Keys all(static_cast<std::size_t>(range));
    for (int k = 0; k < range; ++k) all[static_cast<std::size_t>(k)] = k;
    random.shuffle(all);
    all.resize(static_cast<std::size_t>(count));
    return all;
}

// The keys of an earlier file but `vanished` of them, with `added` new ones
// from [range, range + added), in random order.
Keys next_keys(Random& random, Keys earlier, int vanished, int range, int added) {
    std::set<int> seen;
    Keys keys;
    random.shuffle(earlier);
    for (const int k : earlier)
        if (seen.insert(k).second) keys.push_back(k);
    keys.resize(keys.size() - static_cast<std::size_t>(vanished));
    for (int k = 0; k < added; ++k) keys.push_back(range + k);
    random.shuffle(keys);
    return keys;
}

// Within every batch of 100 lines, a key twice on neighbouring lines, a key
// twice some 70 lines apart and a key three times; and a key of the first
// batch once more near the end of the file.  The repeats are lines of their
// own: every key of `keys` stays in the file.
Keys with_repeats(Random& random, Keys keys) {
    const auto repeat = [&keys](std::size_t from, std::size_t at) {
        const int key = keys[from];
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
    };
    for (std::size_t start = 0; start + 100 <= keys.size(); start += 100) {
        const std::size_t near = start + random.below(10);
        repeat(near, near + 1);
        const std::size_t far = start + 12 + random.below(5);
        repeat(far, far + 70);
        const std::size_t thrice = start + 20 + random.below(10);
        repeat(thrice, thrice + 3);
        repeat(thrice, thrice + 40);
    }
    if (keys.size() > 200) repeat(50 + random.below(20), keys.size() - random.below(20));
    return keys;
}

// A refused line in place of the line at `position`, for the key that line had.
struct RefusedLine {
    std::size_t position;
    Refusal refusal;
};

Lines file_lines(Random& random, const Shape& shape, const Keys& keys, const std::vector<std::string>& stamps,
                 const std::vector<RefusedLine>& refused = {}) {
    Lines lines;
    for (const int k : keys) lines.push_back(shape.line(random, k, stamps));
    for (const auto& r : refused) lines[r.position] = shape.refused_line(keys[r.position], r.refusal);
    return lines;
}

// ---- a case: loads one after the other ---------------------------------------------

struct Load {
    Lines lines;
    bool force = false;
    std::string filter;      // a clause bounding the snapshot and the stamps, or empty
    bool published = false;  // with its companion digest: vanished rows go without a bound
    int abandon_at = 0;      // the person abandons at this line's status report; 0: never
    std::string result;      // what the load must answer (in either form)
};

struct Series {
    const Shape* shape;
    std::vector<std::string> start;  // statements that make the starting database
    std::vector<Load> loads;
};

// What a load leaves.
struct Seen {
    std::string result;
    practice::LoadOutcome outcome;
    Rows snapshot;  // the key snapshot's rows left in temp_cartella, without their load's instance
    std::vector<std::string> dialogs;
    std::vector<std::string> details;
    std::vector<std::string> statuses;
    int writes = 0;  // INSERT, UPDATE and DELETE statements sent
};

std::string value_text(const practice::Value& value) { return value ? "'" + *value + "'" : "NULL"; }
std::string row_text(const practice::Row& row) {
    std::string text;
    for (const auto& value : row) text += (text.empty() ? "" : ", ") + value_text(value);
    return "(" + text + ")";
}
std::string rows_difference(const char* what, const Rows& lines, const Rows& set) {
    for (std::size_t i = 0; i < std::max(lines.size(), set.size()); ++i) {
        const std::string a = i < lines.size() ? row_text(lines[i]) : "no row";
        const std::string b = i < set.size() ? row_text(set[i]) : "no row";
        if (a != b)
            return std::string(what) + " row " + std::to_string(i + 1) + " of " + std::to_string(lines.size()) +
                   "/" + std::to_string(set.size()) + ":\n  lines' own statements: " + a +
                   "\n  set statements:        " + b;
    }
    return {};
}
std::string texts_difference(const char* what, const std::vector<std::string>& lines,
                             const std::vector<std::string>& set) {
    for (std::size_t i = 0; i < std::max(lines.size(), set.size()); ++i) {
        const std::string a = i < lines.size() ? lines[i] : "(none)";
        const std::string b = i < set.size() ? set[i] : "(none)";
        if (a != b)
            return std::string(what) + " " + std::to_string(i + 1) + ":\n  lines' own statements: " + a +
                   "\n  set statements:        " + b;
    }
    return {};
}
// The first difference between what the two forms left, or empty.
std::string difference(const Seen& lines, const Seen& set) {
    if (lines.result != set.result) return "result: " + lines.result + " against " + set.result;
    for (const std::string& found : {rows_difference("table", lines.outcome.table, set.outcome.table),
                                     rows_difference("registry", lines.outcome.registry, set.outcome.registry),
                                     rows_difference("key snapshot", lines.snapshot, set.snapshot),
                                     texts_difference("dialog", lines.dialogs, set.dialogs),
                                     texts_difference("details line", lines.details, set.details),
                                     texts_difference("status line", lines.statuses, set.statuses)})
        if (!found.empty()) return found;
    return {};
}

// The statements a load sent that change something.
int writes_sent() {
    int writes = 0;
    practice::fault_points_where([&](const std::string& text) {
        standin::for_each_statement(text, [&](std::string_view piece) {
            for (const char* word : {"insert", "update", "delete"})
                if (piece.size() > 6 && standin::is_word(piece.substr(0, 6), word)) ++writes;
        });
        return false;
    });
    return writes;
}

// The part of a text before `marker`: what is left of a details line or a
// status line without its times.
std::string before(const std::string& text, const std::string& marker, const std::string& after_marker = "") {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return text;
    if (after_marker.empty()) return text.substr(0, at);
    const std::size_t end = text.find(after_marker, at + marker.size());
    return text.substr(0, at) + (end == std::string::npos ? "" : text.substr(end + after_marker.size()));
}

class BatchForms : public practice::LoadTest {
protected:
    void TearDown() override {
        tn::set_batch_form(BatchForm::set_statements);
        toolkit::panel::abort_requested = false;
        LoadTest::TearDown();
        // The next test's libraries are the files again.
        toolkit::headless::reset();
    }

    Seen run_load(const Series& series, const Load& load, std::size_t index) {
        toolkit::headless::dialogs().clear();
        toolkit::headless::details().clear();
        statuses.clear();
        EXPECT_TRUE(practice::install_fault_points());
        const std::string table = series.shape->table;
        const std::string abandon = "Processing " + table + " (" + std::to_string(load.abandon_at) + ")";
        on_status = [&](const std::string& text) {
            if (load.abandon_at > 0 && text.rfind(abandon, 0) == 0) toolkit::panel::abort_requested = true;
        };
        const std::string name = "carico_" + std::to_string(index) + ".txt";
        const std::string bytes = practice::crlf_bytes(load.lines);
        std::filesystem::remove(practice::working_path(name) + ".sha256");
        const std::string path =
            load.published ? practice::write_published(name, bytes) : practice::write_file(name, bytes);
        Seen seen;
        seen.result = practice::sole_result(practice::call_export(
            exec_load_table_where, {series.shape->registry, path, load.filter, load.force ? "1" : "0"}));
        toolkit::panel::abort_requested = false;
        on_status = nullptr;
        seen.writes = writes_sent();
        seen.outcome = practice::load_outcome(db, table, series.shape->order_by);
        seen.snapshot = db.rows("SELECT codice, rowid FROM temp_cartella WHERE indice_cartella = '0' "
                                "ORDER BY codice, rowid");
        for (const auto& dialog : toolkit::headless::dialogs())
            seen.dialogs.push_back(dialog.caption + ": " + dialog.text);
        for (const auto& line : toolkit::headless::details())
            seen.details.push_back(before(line.text, ", tempo ", " s"));
        for (const auto& status : statuses) seen.statuses.push_back(before(status, " @ "));
        return seen;
    }

    // The series' starting database: the practice schema and the statements
    // of the series.
    void start(const Series& series) {
        db.reset();
        for (const auto& statement : series.shape->create(db.kind())) db.exec(statement);
        for (const auto& statement : series.start) db.exec(statement);
    }

    // The starting database again, after a series: cheaper than a reset,
    // since the loads change only the table, the registry and the snapshot.
    void start_again(const Series& series, const practice::LoadOutcome& at_start) {
        for (const std::string table : {series.shape->table, "tables", "temp_cartella"})
            db.exec("DELETE FROM " + table);
        ASSERT_EQ(practice::load_outcome(db, series.shape->table, series.shape->order_by), at_start);
        ASSERT_EQ(db.value("SELECT COUNT(*) FROM temp_cartella"), "0");
    }

    std::vector<Seen> run_series(const Series& series, BatchForm form) {
        tn::set_batch_form(form);
        std::vector<Seen> seen;
        for (std::size_t i = 0; i < series.loads.size(); ++i) seen.push_back(run_load(series, series.loads[i], i));
        return seen;
    }

    // Both forms through the whole series, compared after every load, in
    // two commit cadences: groups that grow from one batch (their sizes fixed
    // by a group time no load reaches) and a commit after every batch.  The
    // cadence may change what the details line and the first "Errore SQL"
    // box say of a refused group, never what a load leaves.  For an ordinary
    // table the set form must have sent fewer statements: a set form that
    // never ran, or whose every batch went again line by line, would leave
    // the same rows.
    void expect_same_in_both_forms(const Series& series) {
        struct Cadence {
            const char* name;
            const char* knob;
            const char* value;
        };
        const Cadence cadences[] = {{"groups", "TN_TEST_GROUP_MS", "600000"},
                                    {"a commit per batch", "TN_TEST_GROUP_LINES", "100"}};
        start(series);
        const practice::LoadOutcome at_start = practice::load_outcome(db, series.shape->table, series.shape->order_by);
        std::vector<Seen> in_groups;
        std::string results;
        for (const Cadence& cadence : cadences) {
            SCOPED_TRACE(cadence.name);
            const practice::ScopedEnv knob(cadence.knob, std::string(cadence.value));
            if (!in_groups.empty()) start_again(series, at_start);
            const std::vector<Seen> by_lines = run_series(series, BatchForm::line_statements);
            start_again(series, at_start);
            const std::vector<Seen> by_sets = run_series(series, BatchForm::set_statements);
            results += std::string(in_groups.empty() ? "" : " |");
            for (std::size_t i = 0; i < series.loads.size(); ++i) {
                SCOPED_TRACE("load " + std::to_string(i + 1) + " of " + std::to_string(series.loads.size()));
                const Seen& lines = by_lines[i];
                const Seen& set = by_sets[i];
                // The case is the one it claims to be: each load ends as planned.
                EXPECT_EQ(lines.result, series.loads[i].result) << (lines.dialogs.empty() ? "" : lines.dialogs[0]);
                const std::string found = difference(lines, set);
                EXPECT_TRUE(found.empty()) << found;
                if (series.shape->ordinary)
                    EXPECT_LT(set.writes, lines.writes)
                        << "no fewer statements than the lines' own: the set statements never went, or every batch "
                           "went again line by line";
                else
                    EXPECT_EQ(set.writes, lines.writes) << "a special table keeps its lines' own statements";
                if (!in_groups.empty()) {
                    EXPECT_EQ(lines.result, in_groups[i].result);
                    EXPECT_TRUE(lines.outcome == in_groups[i].outcome) << "the table differs from the one in groups";
                    EXPECT_EQ(lines.snapshot, in_groups[i].snapshot);
                }
                results += " " + lines.result + " (" + std::to_string(lines.writes) + "/" +
                           std::to_string(set.writes) + " writes)";
            }
            if (in_groups.empty()) in_groups = by_lines;
        }
        std::cout << "[ forms    ] " << practice::kind_name(db.kind()) << " " << series.shape->table << ":" << results
                  << std::endl;
    }
};

struct Case {
    const char* name;
    std::vector<std::uint64_t> seeds;
    std::function<Series(Random&, DbKind)> series;
};

// ---- the cases --------------------------------------------------------------------

// Three lines the database refuses: one where a row exists (its UPDATE is
// refused), one where none does (its INSERT), one near the end of the file.
Series refused_lines(Random& r, DbKind kind) {
    const Keys first = distinct_keys(r, 250, 300);
    const Keys second = with_repeats(r, next_keys(r, first, 6, 300, 120));
    std::size_t old_row = 0, new_row = 0;
    while (second[old_row] >= 300) ++old_row;
    while (second[new_row] < 300) ++new_row;
    const std::vector<RefusedLine> refused = {{new_row, Refusal::null_key},
                                              {old_row, r.chance(50) ? Refusal::trigger : Refusal::unfit},
                                              {second.size() - 5, Refusal::trigger}};
    return Series{&comu_diz, refusing_trigger(kind, "comu_diz", "comu_descr"),
                  {{file_lines(r, comu_diz, first, first_stamps), false, "", false, 0, "success"},
                   {file_lines(r, comu_diz, second, mixed_stamps, refused), false, "", false, 0, "error"},
                   {file_lines(r, comu_diz, second, mixed_stamps), false, "", false, 0, "success"}}};
}

const Case cases[] = {
    {"an empty table, a newer file with a few rows vanished, a forced one",
     {11},
     [](Random& r, DbKind) {
         const Keys first = distinct_keys(r, 330, 400);
         const Keys second = next_keys(r, first, 12, 400, 60);
         return Series{&comu_diz, {},
                       {{file_lines(r, comu_diz, with_repeats(r, first), first_stamps), false, "", false, 0, "success"},
                        {file_lines(r, comu_diz, with_repeats(r, second), mixed_stamps), false, "", false, 0,
                         "success"},
                        {file_lines(r, comu_diz, with_repeats(r, next_keys(r, second, 4, 460, 90)), first_stamps),
                         true, "", false, 0, "success"}}};
     }},
    {"vanished rows beyond the bound, an abandon, then published",
     {21},
     [](Random& r, DbKind) {
         const Keys first = distinct_keys(r, 400, 400);
         const Lines second = file_lines(r, comu_diz, with_repeats(r, next_keys(r, first, 90, 400, 30)), mixed_stamps);
         return Series{&comu_diz, {},
                       {{file_lines(r, comu_diz, first, first_stamps), false, "", false, 0, "success"},
                        {second, false, "", false, 0, "error"},
                        {second, false, "", false, 150, "abort"},
                        {second, false, "", true, 0, "success"}}};
     }},
    {"a filter",
     {31},
     [](Random& r, DbKind) {
         const Keys first = distinct_keys(r, 300, 300);
         return Series{&comu_diz, {},
                       {{file_lines(r, comu_diz, first, first_stamps), false, "", false, 0, "success"},
                        {file_lines(r, comu_diz, with_repeats(r, next_keys(r, first, 40, 300, 40)), mixed_stamps),
                         false, "WHERE comu_prov = 'MI'", true, 0, "success"},
                        {file_lines(r, comu_diz, with_repeats(r, next_keys(r, first, 3, 300, 10)), mixed_stamps),
                         true, "WHERE comu_prov IS NULL", false, 0, "success"}}};
     }},
    {"lines the database refuses", {41, 42}, refused_lines},
    {"a two-column key",
     {51},
     [](Random& r, DbKind) {
         const Keys first = distinct_keys(r, 300, 360);
         const Keys second = with_repeats(r, next_keys(r, first, 10, 360, 80));
         return Series{
             &lnk_acc, {},
             {{file_lines(r, lnk_acc, with_repeats(r, first), first_stamps), false, "", false, 0, "success"},
              {file_lines(r, lnk_acc, second, mixed_stamps, {{130, Refusal::null_key}, {260, Refusal::unfit}}), false,
               "", false, 0, "error"},
              {file_lines(r, lnk_acc, second, mixed_stamps), true, "WHERE lnk_gru = 'G1'", true, 0, "success"}}};
     }},
    // The closing deletion compares each row's key as the key snapshot
    // keeps it, whatever the key's type: every spelling of a whole number
    // names its row on both databases.
    {"a whole-number key",
     {61},
     [](Random& r, DbKind kind) {
         const Keys first = distinct_keys(r, 240, 300);
         const Keys second = with_repeats(r, next_keys(r, first, 8, 300, 70));
         return Series{&prova_intero, refusing_trigger(kind, "prova_intero", "descr"),
                       {{file_lines(r, prova_intero, with_repeats(r, first), first_stamps), false, "", false, 0,
                         "success"},
                        {file_lines(r, prova_intero, second, mixed_stamps,
                                    {{40, Refusal::trigger}, {150, Refusal::unfit}}),
                         false, "", false, 0, "error"},
                        {file_lines(r, prova_intero, second, mixed_stamps), false, "WHERE num_cod < 150", false, 0,
                         "success"}}};
     }},
    {"a table with rules of its own",
     {71},
     [](Random& r, DbKind) {
         const Keys first = distinct_keys(r, 150, 180);
         return Series{&tab_acc, {},
                       {{file_lines(r, tab_acc, with_repeats(r, first), first_stamps), false, "", false, 0, "success"},
                        {file_lines(r, tab_acc, with_repeats(r, next_keys(r, first, 5, 180, 40)), mixed_stamps),
                         false, "", false, 0, "success"}}};
     }},
};

TEST_F(BatchForms, LeaveWhatTheLinesOwnStatementsLeave) {
    for (const Case& c : cases) {
        for (const std::uint64_t seed : c.seeds) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            Random random(seed);
            Series series = c.series(random, db.kind());
            expect_same_in_both_forms(series);
        }
    }
}

// A data-connection library that sends a batch once and leaves it undone as
// a whole when one statement fails (the stand-in runs it again one by one
// otherwise): the loader sends the batch's statements again one by one.
TEST_F(BatchForms, RefusedLinesWhenTheLibraryLeavesAFailedBatchUndone) {
    if (db.kind() != DbKind::postgresql) GTEST_SKIP() << "SQLite runs a batch's statements one by one";
    const practice::ScopedEnv as_unit("TN_STANDIN_MESSAGE_AS_UNIT", "1");
    const std::uint64_t seed = 43;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    expect_same_in_both_forms(refused_lines(random, db.kind()));
}

}  // namespace
