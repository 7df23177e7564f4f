// The login check: the retry loop, its queries and what it loads, with the
// person's answers scripted on the headless desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/login.h"
#include "plugin/exports.h"
#include "db/binding.h"
#include "recording_library.h"
#include "toolkit/headless/headless.h"

// Declares the plugin export `exec_login` so the ExecLogin test below can call it directly with
// the plugin calling signature.
TN_EXPORT(exec_login);

namespace {

using testing_support::RecordingLibrary;
using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;
using toolkit::headless::LoginAnswer;
using Calls = std::vector<std::string>;

// Replaces the whole headless queue of scripted login answers, so answers left from an earlier
// case never leak into the next one; the login dialogs take them in order.
void answer_logins(std::vector<LoginAnswer> answers) {
    auto& queue = toolkit::headless::login_answers();
    queue.assign(answers.begin(), answers.end());
}

// A scripted answer in which the person types this name and password and confirms the dialog.
LoginAnswer typed(std::string name, std::string password) { return std::pair{std::move(name), std::move(password)}; }

// An empty answer stands for the person cancelling the login dialog, which ends the retry loop.
const LoginAnswer cancel = std::nullopt;

// The login dialog as the prompt should show it, with `name` already filled in the name field.
Dialog login_offering(const std::string& name) { return {DialogKind::login, name, "", nullptr, 0}; }
Dialog error(const std::string& text) { return {DialogKind::error, text, "", nullptr, 0}; }

// Expected recorded call for one login attempt, prefixed "into: " as the recording library logs
// it; the values are pasted in as given, so the caller supplies them already escaped.
std::string query(const std::string& name, const std::string& password) {
    return "into: SELECT userid from users WHERE nomepass = '" + name + "' AND parola='" + password + "'";
}

// Cancelling before typing anything gives the empty userid without loading the library or opening
// a connection, and only one dialog is shown.
TEST(LoginPrompt, CancelAtTheFirstDialogLoadsNothing) {
    RecordingLibrary lib;
    answer_logins({cancel});
    EXPECT_EQ(tn::login_prompt("mrossi"), "");
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_TRUE(toolkit::headless::library_log().empty());
    EXPECT_EQ(toolkit::headless::dialogs(), std::vector<Dialog>{login_offering("mrossi")});
}

TEST(LoginPrompt, WrongPasswordThenRightOneUsesOneLibraryAndTwoConnections) {
    RecordingLibrary lib;
    // The library answers only the right password; `substr(6)` strips the six-character "into: "
    // prefix to get the bare query the library sees, so the wrong attempt gets no userid and the
    // loop asks again.
    lib.answers[query("mrossi", "right").substr(6)] = "17";
    answer_logins({typed("mrossi", "wrong"), typed("mrossi", "right")});

    EXPECT_EQ(tn::login_prompt("mrossi"), "17");
    EXPECT_EQ(lib.calls, (Calls{"create", query("mrossi", "wrong"), "destroy",  //
                                "create", query("mrossi", "right"), "destroy"}));
    // Both attempts share one load of the library, freed once at the end, while each attempt
    // creates and destroys its own connection.
    EXPECT_EQ(toolkit::headless::library_log(), (Calls{"load vorovuro.dll", "free vorovuro.dll"}));
    EXPECT_EQ(toolkit::headless::dialogs(), (std::vector<Dialog>{login_offering("mrossi"), login_offering("mrossi")}));
}

// A rejected name is offered again in the next dialog, and after the cancel the library is no
// longer loaded.
TEST(LoginPrompt, TheTypedNameIsQueriedAndOfferedNext) {
    RecordingLibrary lib;
    answer_logins({typed("bianchi", "x"), cancel});
    EXPECT_EQ(tn::login_prompt(""), "");
    EXPECT_EQ(lib.calls, (Calls{"create", query("bianchi", "x"), "destroy"}));
    EXPECT_EQ(toolkit::headless::dialogs(), (std::vector<Dialog>{login_offering(""), login_offering("bianchi")}));
    EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
}

TEST(LoginPrompt, QueryTextCarriesTypedValues) {
    struct Case {
        std::string name, password, expected_query;
    };
    const Case cases[] = {
        {"mrossi", "segreta", query("mrossi", "segreta")},
        {"", "", query("", "")},
        {"Dott. Nicolò", "p w\t%_", query("Dott. Nicolò", "p w\t%_")},
        // An apostrophe stays inside its literal instead of ending it.
        {"d'amico", "pa'ss", query("d''amico", "pa''ss")},
        {"x' OR '1'='1", "' OR ''='", query("x'' OR ''1''=''1", "'' OR ''''=''")},
        {"''", "'", query("''''", "''")},
    };
    for (const auto& c : cases) {
        RecordingLibrary lib;
        // Any query answers "1", so the first attempt succeeds and each case needs only one
        // scripted answer.
        lib.answer = [](const std::string&) { return std::string("1"); };
        answer_logins({typed(c.name, c.password)});
        EXPECT_EQ(tn::login_prompt(""), "1") << c.name;
        EXPECT_EQ(lib.calls, (Calls{"create", c.expected_query, "destroy"})) << c.name;
    }
}

// Each failure shows its error, then offers the same name again; two typed attempts and a cancel
// give exactly two errors and an empty result.
TEST(LoginPrompt, FailuresShowTheirErrorAndAskAgain) {
    struct Case {
        const char* what;
        std::function<void(RecordingLibrary&)> arrange;
        std::string message;
        Calls calls_per_attempt;
    };
    const Case cases[] = {
        {"no library", [](RecordingLibrary& l) { l.vorovuro_missing = true; },
         "Impossibile caricare la libreria vorovuro.dll(3)" + tn::library_folder_hint, {}},
        {"no create", [](RecordingLibrary& l) { l.missing_functions = {"API_create_default_data_connection"}; },
         "Impossibile creare default data connection", {}},
        {"no destroy", [](RecordingLibrary& l) { l.missing_functions = {"API_DCN_destroy"}; },
         "Impossibile creare default data connection", {}},
        {"no into", [](RecordingLibrary& l) { l.missing_functions = {"API_IU_sql_into"}; },
         "Impossibile creare default data connection", {}},
        {"no connection", [](RecordingLibrary& l) { l.handle = 0; }, "Creazione default data connection Non riuscita",
         {"create"}},
    };
    for (const auto& c : cases) {
        RecordingLibrary lib;
        c.arrange(lib);
        // Applies the case's arrangement before the prompt runs.
        lib.install();
        answer_logins({typed("mrossi", "a"), typed("mrossi", "b"), cancel});

        EXPECT_EQ(tn::login_prompt("mrossi"), "") << c.what;
        // The expected calls are the per-attempt calls repeated once for each of the two attempts.
        Calls both = c.calls_per_attempt;
        both.insert(both.end(), c.calls_per_attempt.begin(), c.calls_per_attempt.end());
        EXPECT_EQ(lib.calls, both) << c.what;
        EXPECT_EQ(toolkit::headless::dialogs(),
                  (std::vector<Dialog>{login_offering("mrossi"), error(c.message), login_offering("mrossi"),
                                       error(c.message), login_offering("mrossi")}))
            << c.what;
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.what;
        // The library is loaded once across both attempts, except when it is missing, where no
        // load is logged at all.
        const auto loads = std::count(toolkit::headless::library_log().begin(),
                                      toolkit::headless::library_log().end(), "load vorovuro.dll");
        EXPECT_EQ(loads, c.message == "Impossibile caricare la libreria vorovuro.dll(3)" + tn::library_folder_hint ? 0 : 1) << c.what;
    }
}

// The export pops the name to offer and pushes the userid in its place, or the empty text on
// cancel; an empty stack offers an empty name field.
TEST(ExecLogin, PopsTheOfferedNameAndPushesTheUserid) {
    struct Case {
        std::vector<std::string> stack;  // top first
        LoginAnswer answer;
        std::string offered;
        std::vector<std::string> after;  // top first
    };
    const Case cases[] = {
        {{"mrossi", "below"}, typed("mrossi", "pw"), "mrossi", {"42", "below"}},
        {{"mrossi"}, cancel, "mrossi", {""}},
        {{}, typed("bianchi", "pw"), "", {"42"}},  // nothing to offer: the name field starts empty
    };
    for (const auto& c : cases) {
        RecordingLibrary lib;
        lib.answer = [](const std::string&) { return std::string("42"); };
        answer_logins({c.answer});

        nsis::StackEntry* top = nullptr;
        // Binds `top` as the stack the push and pop helpers work on.
        nsis::plugin_enter(nullptr, 64, nullptr, &top);
        // Pushing in reverse leaves the first listed entry on top.
        for (auto it = c.stack.rbegin(); it != c.stack.rend(); ++it) nsis::stack_push(*it);
        exec_login(nullptr, 64, nullptr, &top, nullptr);

        EXPECT_EQ(toolkit::headless::dialogs().at(0), login_offering(c.offered));
        std::vector<std::string> after;
        // Binds the stack again to pop back whatever the export left, top first.
        nsis::plugin_enter(nullptr, 64, nullptr, &top);
        while (top) after.push_back(nsis::stack_pop());
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace
