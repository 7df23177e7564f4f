/*
 * Runs one command line of tn_sql_exec and turns its outcome into an exit code. run reads an
 * optional leading --log FILE, then the command name, and matches it against the commands table.
 * It then sorts the remaining words into positional words, valued options and flags, as that
 * command's row allows, and checks the word count. Only after that does it switch the toolkit to
 * silent installer mode and call the command's run function. The run_ functions hand their work to
 * the loader, planner, script and data-file code, and print the outcome on the Console; loader
 * outcomes go through result_code.
 */
#include "companion/commands.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "db/binding.h"
#include "db/script.h"
#include "db/sql_text.h"
#include "toolkit/toolkit.h"
#include "update/data_file.h"
#include "update/data_file_checks.h"
#include "update/data_line.h"
#include "update/load_frame.h"
#include "update/load_target.h"
#include "update/load_planner.h"
#include "update/loader.h"
#include "update/registry.h"
#include "update/synonyms.h"
#include "update/update_report.h"

#ifndef TN_VERSION
#error "TN_VERSION names the release"
#endif

namespace tn::companion {

namespace {

// A command's arguments: its words in order, and the options that it takes.
struct Arguments {
    // Positional words in command-line order; run checks their count against the command's
    // least_words and most_words.
    std::vector<std::string> words;
    // Filled by assignment, so an option given twice keeps its last value.
    std::map<std::string, std::string> values;  // --filter F and kin
    // A set, so a repeated flag counts once; commands test it with count.
    std::set<std::string> flags;                // --force
};

// One row of the commands table: find_command matches name exactly, print_usage and print_help
// print usage and help, and run dispatches to run once parsing succeeds.
struct Command {
    const char* name;
    const char* usage;
    const char* help;
    // least_words and most_words are inclusive bounds, so 2 and 2 mean exactly two words, and 0
    // and 1 mean at most one.
    std::size_t least_words;
    std::size_t most_words;
    // Only these words take the next argument as a value; any other word starting with "--" that
    // is not a flag is a usage error.
    std::set<std::string> value_options;
    std::set<std::string> flag_options;
    int (*run)(const Arguments&, Console&);
};

// Italian yes/no for the verify report; the apostrophe stands in for an accent, as in the other
// messages.
std::string yes_no(bool value) { return value ? "si'" : "no"; }

std::string digest_verdict(bool verified) {
    return verified ? "verificata (il file e' completo)" : "assente: nessun file .sha256 accanto al file";
}

// Maps a loader outcome string to an exit code; any text other than "success" or "abort", "error"
// included, gives exit_error.
int result_code(const std::string& result) {
    if (result == "success") return exit_success;
    if (result == "abort") return exit_abandoned;
    return exit_error;
}

// ---- state -------------------------------------------------------------------

void print_state(Connection& connection, const std::string& kind, const std::string& name, const std::string& filter,
                 bool only_known_rows, Console& console) {
    // An empty data_table is how load_target_for marks a name it does not know.
    const LoadTarget target = load_target_for(name);
    if (target.data_table.empty()) {
        console.err("Tabella sconosciuta: " + name);
        return;
    }
    // Used when listing the whole registry: names with no registry row are skipped without a line.
    if (only_known_rows && !registry_row_exists(connection, name)) return;
    const RegistryReport report = read_registry_report(connection, target, kind, filter);
    std::string line = name + " (" + target.data_table + "): stato " + report.base_state;
    if (!report.row_exists) line += ", mai aggiornata (nessuna riga di registro)";
    if (report.under_way) line += ", caricamento in corso dal " + report.since + " o interrotto";
    console.out(line);
    // An empty owner means no load currently holds the data table, so nothing is printed.
    const ClaimHolder holder = read_claim_holder(connection, target.data_table);
    if (!holder.owner.empty())
        console.out("  " + target.data_table + " occupata dal caricamento " + holder.owner + " dal " + holder.since);
}

int run_state(const Arguments& arguments, Console& console) {
    DataSession session(need_exec | need_into | want_last_error, false,
                        "Creazione default Data connection non riuscita");
    // The session tests false when no data connection could be created; the command then fails
    // with exit_error.
    if (!session) return exit_error;
    Connection& connection = session.connection();
    const std::string kind = database_kind(connection);
    // Run only on PostgreSQL, before any registry read.
    if (kind == "postgresql") connection.into("SELECT prepara_ambiente_tn()");
    int code = exit_success;
    if (!arguments.words.empty()) {
        // The optional second word filters the registry report; with one word the filter is empty.
        const std::string filter = arguments.words.size() > 1 ? arguments.words[1] : std::string();
        // Checked here as well because print_state, on an unknown name, only prints an error and
        // returns, which would leave the exit code at success.
        if (load_target_for(arguments.words[0]).data_table.empty()) {
            console.err("Tabella sconosciuta: " + arguments.words[0]);
            return exit_error;
        }
        print_state(connection, kind, arguments.words[0], filter, false, console);
    } else {
        // A table whose row stands but whose data table is missing says so,
        // and the others follow.
        for (const char* name : registry_names) {
            // One failing table is reported and marks the exit code, but the remaining registry
            // names are still printed.
            try {
                print_state(connection, kind, name, {}, true, console);
            } catch (const std::exception& failure) {
                console.err(std::string(name) + ": " + failure.what());
                code = exit_error;
            }
        }
    }
    // Called with an empty table name; only snapshot_rows is used, which covers every load.
    const ClaimHolder holder = read_claim_holder(connection, {});
    console.out("Righe di snapshot in temp_cartella (di ogni caricamento): " + holder.snapshot_rows);
    // Ends the session's reads with a rollback, so the command leaves the database as it found it.
    connection.exec("rollback");
    return code;
}

// ---- plan ----------------------------------------------------------------------

// --delete-bound PERCENT as exec_set_delete_bound takes it; false, said, for
// a value it refuses.
bool set_delete_bound(const Arguments& arguments, Console& console) {
    // No --delete-bound leaves the deletion percent unchanged and succeeds; a value
    // set_deletion_percent refuses is reported, and the caller returns exit_usage.
    const auto bound = arguments.values.find("--delete-bound");
    if (bound == arguments.values.end() || set_deletion_percent(bound->second)) return true;
    console.err("--delete-bound vuole un numero da 0 a 100, non " + bound->second);
    return false;
}

// Microseconds as seconds to the millisecond: "1,234 s".
std::string seconds_text(std::int64_t us) {
    // Rounds to the nearest millisecond, and 1000 + ms % 1000 keeps three digits: 1234567 us gives
    // ms 1235 and "1,235 s", while 1005 ms gives "1005", trimmed to "005", and "1,005 s".
    const std::int64_t ms = (us + 500) / 1000;
    const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    return std::to_string(ms / 1000) + "," + fraction + " s";
}

// "Chiavi WORDS: a, b, c" (or "nessuna").
void print_keys(const std::string& words, const std::vector<std::string>& keys, Console& console) {
    std::string line = "Chiavi " + words + ":";
    for (std::size_t i = 0; i < keys.size(); ++i) line.append(i ? ", " : " ").append(keys[i]);
    console.out(keys.empty() ? line + " nessuna" : line);
}

int run_plan(const Arguments& arguments, Console& console) {
    // The bound is set before planning so the plan applies the same deletion limit a load would.
    if (!set_delete_bound(arguments, console)) return exit_usage;
    std::int32_t keys_listed = 0;
    // --rows must parse as a non-negative int32; without it, keys_listed stays 0 and no key lists
    // are printed.
    if (const auto rows = arguments.values.find("--rows");
        rows != arguments.values.end() && (!parse_int32(rows->second, keys_listed) || keys_listed < 0)) {
        console.err("--rows vuole un numero di chiavi, non " + rows->second);
        return exit_usage;
    }
    // Both words exist because plan's row requires exactly two.
    const std::string& table = arguments.words[0];
    const std::string& file = arguments.words[1];
    const auto filter = arguments.values.find("--filter");
    LoadPlan plan;
    // plan_table_load fills plan and returns the expected outcome; the full report below is
    // printed whatever that outcome is.
    const std::string result = plan_table_load(table, toolkit::FileName(file),
                                               filter == arguments.values.end() ? std::string() : filter->second,
                                               arguments.flags.count("--force") != 0,
                                               static_cast<std::uint32_t>(keys_listed), plan);
    console.out("Piano di caricamento di " + table + " dal file " + file + " (il database non cambia)");
    console.out("Stato di aggiornamento di partenza: " + plan.base_state);
    console.out("Righe del file: lette " + std::to_string(plan.lines_read) + ", piu' recenti " +
                std::to_string(plan.lines_newer) + ", non piu' recenti " + std::to_string(plan.lines_not_newer) +
                ", scartate " + std::to_string(plan.lines_damaged));
    if (plan.file_cut) console.out("Il file e' troncato: l'ultima riga si interrompe");
    console.out("Impronta SHA-256: " + digest_verdict(plan.digest_verified));
    console.out("Righe della tabella: presenti " + std::to_string(plan.rows_found) + ", da inserire " +
                std::to_string(plan.rows.inserted) + ", da riscrivere " + std::to_string(plan.rows.updated) +
                " (di cui con valori dello studio mantenuti " + std::to_string(plan.rows_kept_practice) +
                "), da eliminare " + std::to_string(plan.rows.removed));
    // A deletion_bound of 0 means no limit; otherwise bound_stops says the rows that would vanish
    // exceed it.
    if (plan.deletion_bound == 0)
        console.out("Limite di eliminazione: nessuno");
    else
        console.out("Limite di eliminazione: " + std::to_string(plan.deletion_bound) + " righe" +
                    (plan.bound_stops ? ": superato, sparirebbero " + std::to_string(plan.rows_vanishing) +
                                            " righe e il caricamento si fermerebbe"
                                      : std::string()));
    console.out("Tempo del caricamento, stimato: circa " + seconds_text(plan.load_estimate_us) + " (questa prova " +
                seconds_text(plan.dry_run_us) + ")");
    // Key lists are printed only on request, each capped at keys_listed by the planner's argument.
    if (keys_listed > 0) {
        print_keys("da inserire", plan.keys_inserted, console);
        print_keys("da riscrivere", plan.keys_rewritten, console);
        print_keys("con valori dello studio mantenuti", plan.keys_kept_practice, console);
        print_keys("da eliminare", plan.keys_deleted, console);
    }
    console.out("Esito previsto: " + result);
    return result_code(result);
}

// ---- load ------------------------------------------------------------------------

int run_load(const Arguments& arguments, Console& console) {
    if (!set_delete_bound(arguments, console)) return exit_usage;
    const auto filter = arguments.values.find("--filter");
    // A missing --filter is passed as an empty string, so the load runs unfiltered.
    const std::string result =
        load_table_data(arguments.words[0], toolkit::FileName(arguments.words[1]),
                        filter == arguments.values.end() ? std::string() : filter->second,
                        arguments.flags.count("--force") != 0);
    console.out(result);
    return result_code(result);
}

int run_load_synonyms(const Arguments& arguments, Console& console) {
    const std::string result = load_synonym_data(arguments.words[0], toolkit::FileName(arguments.words[1]));
    console.out(result);
    return result_code(result);
}

// ---- sql ------------------------------------------------------------------------------

// As exec_sql_file (exec_sql_file_ter with a separator) or exec_sql_string
// run it: a statement the database refuses does not stop the script, and
// its line (number, statement, the database's message) reaches the console
// as it reaches the support log.
int run_sql(const Arguments& arguments, Console& console) {
    const auto text = arguments.values.find("--text");
    const auto separator = arguments.values.find("--separator");
    // True when both --text and a FILE are given, or neither: exactly one source is required.
    if ((text != arguments.values.end()) == !arguments.words.empty()) {
        console.err("sql vuole un FILE oppure --text \"ISTRUZIONI\"");
        return exit_usage;
    }
    // Statements are split on ";" unless --separator names another separator.
    const std::string split = separator == arguments.values.end() ? std::string(";") : separator->second;
    // The numeric result is printed as is; 0 is success and any other value, -1 included, gives
    // exit_error.
    const int result = text != arguments.values.end()
                           ? run_statements(text->second, split)
                           : run_script_file(toolkit::FileName(arguments.words[0]), split);
    console.out(std::to_string(result));
    return result == 0 ? exit_success : exit_error;
}

// ---- verify ------------------------------------------------------------------------

int run_verify(const Arguments& arguments, Console& console) {
    const toolkit::FileName file(arguments.words[0]);
    bool digest_verified = false;
    // The file is refused before any line is read; show_refusal reports the refusal, not the
    // console.
    if (const FileRefusal refusal = data_file_refusal(file, &digest_verified); refusal.refused()) {
        show_refusal(refusal);
        return exit_error;
    }
    DataFile data;
    std::string failure;
    if (!data.open(file, failure)) {
        console.err(failure);
        return exit_error;
    }
    PassedOverLines passed_over;
    StrArray entries;
    std::string_view line;
    std::uint64_t number = 0;
    std::uint32_t lines = 0;
    std::optional<std::size_t> values;  // of the first line split whole
    bool values_differ = false;
    // number counts every line, empty ones included, so it is the line's position in the file;
    // lines counts only non-empty lines.
    while (data.next_line(line)) {
        ++number;
        if (line.empty()) continue;
        ++lines;
        const LineFault fault = split_data_line(line, entries);
        // Only lines that split without a fault count towards the value count: the first one sets
        // it, and every later one is compared with it.
        if (fault == LineFault::none) {
            if (!values) values = entries.size();
            values_differ = values_differ || entries.size() != *values;
        }
        // Every non-empty line, faulty or not, goes to note_data_line, which records damaged and
        // cut lines in passed_over.
        note_data_line(passed_over, data, number, line, fault);
    }
    // A read failure ends the command before any report line is printed.
    if (data.read_failed()) {
        console.err(data.read_failure());
        return exit_error;
    }
    console.out("File " + file.text() + ": " + std::to_string(data.size()) + " byte, " + std::to_string(lines) +
                " righe");
    console.out("Codifica: Windows-1252 (nessun segno UTF-8)");
    console.out("Impronta SHA-256: " + digest_verdict(digest_verified));
    console.out("Righe danneggiate: " + std::to_string(passed_over.count()));
    console.out("Troncato: " + yes_no(passed_over.file_cut()));
    // A differing value count is only a warning and does not change the exit code.
    if (values_differ)
        console.out("Le righe non hanno tutte lo stesso numero di valori: il caricamento scarta quelle che non "
                    "corrispondono alle colonne della tabella");
    // The report is printed first; a file with no non-empty line then fails.
    if (lines == 0) {
        console.err("Il file non contiene nessuna riga da caricare");
        return exit_error;
    }
    // Any damaged or cut line makes verify fail, with passed_over's own message naming the file.
    if (passed_over.any()) {
        console.err(passed_over.message(file.text()));
        return exit_error;
    }
    return exit_success;
}

// ---- the commands ------------------------------------------------------------------

const Command commands[] = {
    {"state", "state [TABELLA [FILTRO]]",
     "Lo stato di aggiornamento di una tabella, o di ogni tabella del registro: lo stato da cui parte il prossimo\n"
     "caricamento, se un caricamento e' in corso o interrotto e da quando, quale caricamento occupa la tabella,\n"
     "le righe di snapshot rimaste. Non cambia nulla nel database.",
     0, 2, {}, {}, run_state},
    {"plan", "plan TABELLA FILE [--filter FILTRO] [--force] [--delete-bound PERCENTO] [--rows N]",
     "Prova di caricamento: le stesse decisioni di load, senza scrivere nulla nel database. Dice le righe del\n"
     "file lette, piu' recenti, non piu' recenti e scartate, le righe della tabella da inserire, riscrivere ed\n"
     "eliminare, quelle che mantengono valori dello studio, il limite di eliminazione, l'impronta SHA-256 e il\n"
     "tempo che il caricamento impiegherebbe, stimato.\n"
     "Esce con 0 quando il caricamento riuscirebbe, 1 quando finirebbe con errore. --delete-bound come load.\n"
     "--rows N elenca fino a N chiavi di ogni tipo: da inserire, riscrivere, con valori dello studio, eliminare.",
     2, 2, {"--filter", "--delete-bound", "--rows"}, {"--force"}, run_plan},
    {"load", "load TABELLA FILE [--filter FILTRO] [--force] [--delete-bound PERCENTO]",
     "Carica la tabella dal file come exec_load_table (con --filter come exec_load_table_where); stampa\n"
     "success, abort o error. --delete-bound come exec_set_delete_bound.",
     2, 2, {"--filter", "--delete-bound"}, {"--force"}, run_load},
    {"load-synonyms", "load-synonyms CODICE FILE",
     "Carica l'insieme di sinonimi CODICE dal file come exec_load_sinonimi; stampa success, abort o error.", 2, 2,
     {}, {}, run_load_synonyms},
    {"sql", "sql FILE [--separator SEP] | sql --text \"ISTRUZIONI\"",
     "Esegue uno script come exec_sql_file (con --separator come exec_sql_file_ter, per esempio GO) o un testo\n"
     "come exec_sql_string: un'istruzione rifiutata dal database non ferma lo script e viene stampata col suo\n"
     "numero e il messaggio del database. Stampa 0, o -1 quando lo script non e' stato eseguito.",
     0, 1, {"--separator", "--text"}, {}, run_sql},
    {"verify", "verify FILE",
     "I controlli del file di aggiornamento senza database: codifica (segno UTF-8), impronta SHA-256 del file\n"
     ".sha256 accanto, righe danneggiate, ultima riga troncata.",
     1, 1, {}, {}, run_verify},
};

// A linear, case-sensitive match on the full name; nullptr marks an unknown command.
const Command* find_command(std::string_view name) {
    for (const Command& command : commands)
        if (name == command.name) return &command;
    return nullptr;
}

void print_usage(Console& console) {
    console.out("tn_sql_exec " TN_VERSION ": le operazioni di tn_dll_sql_exec da riga di comando");
    console.out("Uso: tn_sql_exec [--log FILE] COMANDO ...   (tn_sql_exec COMANDO --help per ognuno)");
    for (const Command& command : commands) console.out("  " + std::string(command.usage));
    console.out("Uscita: 0 riuscito, 1 errore, 2 uso sbagliato, 3 abbandonato (Ctrl-C)");
}

void print_help(const Command& command, Console& console) {
    console.out("Uso: tn_sql_exec [--log FILE] " + std::string(command.usage));
    std::string_view help = command.help;
    // Prints each line of help separately: "a\nb" prints "a", drops two characters, then prints
    // "b"; end is npos there, so the rest is dropped and the loop stops.
    for (std::size_t end; !help.empty(); help.remove_prefix(end == help.npos ? help.size() : end + 1)) {
        end = help.find('\n');
        console.out(std::string(help.substr(0, end)));
    }
}

// Every usage error prints the message and a hint, then returns exit_usage.
int usage_error(const std::string& text, Console& console) {
    console.err(text);
    console.err("tn_sql_exec --help dice l'uso");
    return exit_usage;
}

}  // namespace

int run(const std::vector<std::string>& arguments, Console& console) {
    std::size_t at = 0;
    std::optional<std::string> log;
    // --log is recognised only as the first argument and only with a word after it; "--log" alone
    // becomes the command name and is reported as unknown.
    if (at + 1 < arguments.size() && arguments[at] == "--log") {
        log = arguments[at + 1];
        at += 2;
    }
    if (at == arguments.size()) return usage_error("Manca il comando", console);
    const std::string& name = arguments[at++];
    // --help before the command prints the general usage; after the command name it prints that
    // command's help instead.
    if (name == "--help" || name == "-h") {
        print_usage(console);
        return exit_success;
    }
    if (name == "--version") {
        console.out("tn_sql_exec " TN_VERSION);
        return exit_success;
    }
    const Command* command = find_command(name);
    if (!command) return usage_error("Comando sconosciuto: " + name, console);

    Arguments parsed;
    for (; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        // Checked before other words, so --help anywhere after the command wins over usage errors
        // in the words after it.
        if (word == "--help" || word == "-h") {
            print_help(*command, console);
            return exit_success;
        }
        // A valued option takes the next word as its value, even if that word starts with "--".
        if (command->value_options.count(word) != 0) {
            if (at + 1 == arguments.size()) return usage_error(word + " vuole un valore", console);
            parsed.values[word] = arguments[++at];
        } else if (command->flag_options.count(word) != 0) {
            parsed.flags.insert(word);
        } else if (word.size() > 1 && word[0] == '-' && word[1] == '-') {
            return usage_error("Opzione sconosciuta per " + name + ": " + word, console);
        } else {
            parsed.words.push_back(word);
        }
    }
    // Word counts are checked only after every option is parsed, so a missing value is reported
    // before a wrong count.
    if (parsed.words.size() < command->least_words || parsed.words.size() > command->most_words)
        return usage_error("Uso: tn_sql_exec " + std::string(command->usage), console);

    // The operations run as in a silent installer: their dialogs become
    // lines on the console, and nothing waits for a person.
    toolkit::set_installer(nullptr, true);
    toolkit::panel::paused = false;
    if (log) toolkit::set_log_file(toolkit::FileName(*log));
    // Stays exit_error when the command throws; the exception's message goes to the console.
    int code = exit_error;
    try {
        code = command->run(parsed, console);
    } catch (const std::exception& failure) {
        console.err(failure.what());
    }
    // Reached after a thrown command too, because the exception is caught above.
    if (log) toolkit::set_log_file(toolkit::FileName());
    return code;
}

}  // namespace tn::companion
