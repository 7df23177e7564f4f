// The installer that calls: which window owns the dialogs, and what a silent
// installer gets instead of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_stack.h"
#include "plugin/exports.h"
#include "db/binding.h"
#include "recording_library.h"
#include "toolkit/headless/headless.h"

// Each export declared here is passed to call() below as a testing_support::Export, so the tests
// drive it exactly as the installer would.
TN_EXPORT(exec_login);
TN_EXPORT(exec_sql_string);
TN_EXPORT(exec_load_table);
TN_EXPORT(exec_load_table_where);
TN_EXPORT(exec_load_sinonimi);

namespace {

using testing_support::RecordingLibrary;
using toolkit::headless::DetailLine;
using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;
using Texts = std::vector<std::string>;

// Keeps only the text of each recorded detail line and drops its window, so expectations compare
// wording alone; the owning window is checked on its own in SilentDialogsBecomeDetailLines.
Texts detail_texts() {
    Texts out;
    for (const auto& line : toolkit::headless::details()) out.push_back(line.text);
    return out;
}

using testing_support::Flags;
// Goes through call_with, which pushes the parameters in reverse so the first ends on top, runs
// the export, then pops the whole stack, top first, leaving it empty for the next call.
Texts call(testing_support::Export run, void* window, nsis::ExtraParameters* extra, const Texts& parameters) {
    return testing_support::call_with(run, window, extra, parameters);
}

// Only a present flags block with a nonzero silent value counts as silent: a null extra, an extra
// whose flags pointer is null, and silent 0 all read as shown, while both 1 and -1 read as silent.
TEST(Installer, SilentFlagComesFromTheInstallersFlags) {
    nsis::InstallerFlags flags{};
    nsis::ExtraParameters no_flags{nullptr};
    nsis::ExtraParameters with_flags{&flags};
    struct Case {
        const nsis::ExtraParameters* extra;
        int silent;
        bool expected;
    };
    for (const Case& c : {Case{nullptr, 0, false}, Case{&no_flags, 1, false}, Case{&with_flags, 0, false},
                          Case{&with_flags, 1, true}, Case{&with_flags, -1, true}}) {
        flags.silent = c.silent;
        int window = 0;
        // Each case enters again with its own extra, so the silent state read below is the one
        // this case set, not the previous case's; the window is recorded either way.
        nsis::plugin_enter(&window, 1024, nullptr, nullptr, c.extra);
        EXPECT_EQ(toolkit::installer_silent(), c.expected) << c.silent;
        EXPECT_EQ(toolkit::installer_window(), &window);
    }
    toolkit::headless::reset();
}

// Silent dialogs turn into detail lines: an error gets the "Errore" prefix, a box's title prefixes
// its first line, CR/LF and bare newlines split lines and drop blank ones, an empty message yields
// nothing, and an empty error still yields "Errore".
TEST(Installer, SilentDialogsBecomeDetailLines) {
    struct Case {
        const char* what;
        void (*show)();
        Texts lines;
    };
    const Case cases[] = {
        {"error dialog", [] { toolkit::show_error("Impossibile creare default data connection"); },
         {"Errore: Impossibile creare default data connection"}},
        {"message dialog", [] { toolkit::show_message("tn_sql_exec.riga2array(): eccezione"); },
         {"tn_sql_exec.riga2array(): eccezione"}},
        {"box of several lines",
         [] { EXPECT_EQ(toolkit::message_box(nullptr, "duplicate key\r\n\r\nINSERT INTO t", "Errore SQL", 0), 0); },
         {"Errore SQL: duplicate key", "INSERT INTO t"}},
        {"bare newlines", [] { toolkit::show_message("one\n\ntwo\n"); }, {"one", "two"}},
        {"empty message", [] { toolkit::show_message(""); }, {}},
        {"empty error", [] { toolkit::show_error(""); }, {"Errore"}},
    };
    for (const Case& c : cases) {
        // Reset per case so dialogs() and details() hold only what this case's show() produced.
        toolkit::headless::reset();
        int window = 0;
        Flags silent(true);
        nsis::plugin_enter(&window, 1024, nullptr, nullptr, &silent.extra);
        c.show();
        EXPECT_TRUE(toolkit::headless::dialogs().empty()) << c.what;
        EXPECT_EQ(detail_texts(), c.lines) << c.what;
        for (const auto& line : toolkit::headless::details()) EXPECT_EQ(line.window, &window) << c.what;
    }
    toolkit::headless::reset();
}

// The silent login asks no one: the one queued answer stays queued and the library records no
// call.
TEST(Installer, SilentLoginIsCancelledWithoutADialog) {
    RecordingLibrary lib;
    toolkit::headless::login_answers().push_back(std::pair<std::string, std::string>("mrossi", "pw"));
    Flags silent(true);
    int window = 0;
    // call pushes "below" then "mrossi", so "mrossi" is on top; the export pops only that and
    // pushes its empty answer, giving {"", "below"}.
    EXPECT_EQ(call(exec_login, &window, &silent.extra, {"mrossi", "below"}), (Texts{"", "below"}));
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_TRUE(toolkit::headless::library_log().empty());
    EXPECT_EQ(toolkit::headless::login_answers().size(), 1u);  // no one was asked
}

// With the library reported missing, the script export answers -1 at once, and the error and its
// hint land as two detail lines instead of a dialog.
TEST(Installer, SilentScriptFailureAnswersAtOnceWithItsTextInTheDetails) {
    RecordingLibrary lib;
    lib.vorovuro_missing = true;
    lib.install();
    Flags silent(true);
    int window = 0;
    EXPECT_EQ(call(exec_sql_string, &window, &silent.extra, {"UPDATE t SET a = 1"}), (Texts{"-1"}));
    EXPECT_TRUE(toolkit::headless::dialogs().empty());
    EXPECT_EQ(detail_texts(), (Texts{"Errore: Impossibile caricare la libreria vorovuro.dll (1)",
                              "Il programma di installazione deve indicare la cartella delle librerie dello studio "
                              "(TN_PRACTICE_LIBRARY_FOLDER) prima di chiamare il plug-in."}));
}

// A section runs on the installer's worker thread, which has no window of its
// own: every dialog must name the installer window as its owner.
TEST(Installer, DialogsAreOwnedByTheInstallerWindow) {
    RecordingLibrary lib;
    lib.vorovuro_missing = true;
    lib.install();
    Flags shown(false);
    int window = 0;
    toolkit::headless::login_answers().push_back(std::pair<std::string, std::string>("mrossi", "pw"));
    // Not silent, so the login dialog takes the queued answer; loading the library then fails, and
    // with no answer left the login shown again is cancelled, leaving an empty result.
    EXPECT_EQ(call(exec_login, &window, &shown.extra, {"mrossi"}), (Texts{""}));
    // A null extra means no flags, which reads as not silent, so the script's failure is shown as
    // a dialog, still owned by the window passed in.
    EXPECT_EQ(call(exec_sql_string, &window, nullptr, {"UPDATE t SET a = 1"}), (Texts{"-1"}));
    const auto& dialogs = toolkit::headless::dialogs();
    ASSERT_EQ(dialogs.size(), 4u);  // login, its error, the login again (cancelled), the script's error
    EXPECT_EQ(dialogs[0].kind, DialogKind::login);
    EXPECT_EQ(dialogs[1], (Dialog{DialogKind::error, "Impossibile caricare la libreria vorovuro.dll(3)" + tn::library_folder_hint, "", &window, 0}));
    EXPECT_EQ(dialogs[2].kind, DialogKind::login);
    EXPECT_EQ(dialogs[3], (Dialog{DialogKind::error, "Impossibile caricare la libreria vorovuro.dll (1)" + tn::library_folder_hint, "", &window, 0}));
    for (const auto& d : dialogs) EXPECT_EQ(d.owner, &window);
    EXPECT_TRUE(toolkit::headless::details().empty());
}

// detail_print uses the window of the most recent plugin_enter, so entering again without one
// makes later lines unowned.
TEST(Installer, DetailLinesGoToTheInstallerWindow) {
    toolkit::headless::reset();
    int window = 0;
    nsis::plugin_enter(&window, 1024, nullptr, nullptr);
    toolkit::detail_print("tab_atc: 3 inserite");
    nsis::plugin_enter(nullptr, 1024, nullptr, nullptr);
    toolkit::detail_print("no window");
    EXPECT_EQ(toolkit::headless::details(),
              (std::vector<DetailLine>{{&window, "tab_atc: 3 inserite"}, {nullptr, "no window"}}));
    toolkit::headless::reset();
}

// The panel's window procedure runs on the installer window's thread: a load
// that installs it asks the installer to keep the plug-in loaded to the end,
// so that no call of it can outlive the module.  Without a window there is no
// panel, and an installer too old to offer the request is not asked.
std::vector<void*> modules_kept;
// Records the module it is asked to keep, then answers 0 when handed a callback and -1 when not.
int TN_STDCALL keep_module(void* module, nsis::PluginCallback callback) {
    modules_kept.push_back(module);
    return callback ? 0 : -1;
}

// Three loads, two interface versions and two owners make twelve runs; each load fails on
// missing.txt and answers "error", yet only a run with both a window and a nonzero version asks
// once to keep plugin_module().
TEST(Installer, ALoadWithTheInstallerWindowKeepsThePlugInLoaded) {
    struct Case {
        const char* name;
        testing_support::Export run;
        Texts parameters;
    };
    const Case loads[] = {
        {"exec_load_table", exec_load_table, {"upd_comu_diz", "missing.txt", "0"}},
        {"exec_load_table_where", exec_load_table_where, {"upd_comu_diz", "missing.txt", "WHERE 1=1", "0"}},
        {"exec_load_sinonimi", exec_load_sinonimi, {"1", "missing.txt", "0"}},
    };
    int window = 0;
    for (const auto& load : loads) {
        for (const int interface_version : {0x00010000, 0}) {
            for (void* owner : {static_cast<void*>(&window), static_cast<void*>(nullptr)}) {
                SCOPED_TRACE(std::string(load.name) + (owner ? " with a window" : " without a window") +
                             (interface_version ? "" : ", old installer"));
                toolkit::headless::reset();
                // modules_kept is shared across runs, so it is cleared before each one.
                modules_kept.clear();
                Flags shown(false);
                shown.flags.plugin_api_version = interface_version;
                shown.extra.register_plugin_callback = keep_module;
                EXPECT_EQ(call(load.run, owner, &shown.extra, load.parameters), (Texts{"error"}));
                if (owner && interface_version) {
                    EXPECT_EQ(modules_kept, (std::vector<void*>{toolkit::plugin_module()}));
                } else {
                    EXPECT_TRUE(modules_kept.empty());
                }
            }
        }
    }
    toolkit::headless::reset();
}

}  // namespace
