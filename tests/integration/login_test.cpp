// The login check against the practice's real users table, the person's
// answers scripted on the headless desktop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "practice_db.h"
#include "toolkit/headless/headless.h"

namespace {

using practice::call_export;
using practice::PracticeTest;
using toolkit::headless::LoginAnswer;

// The login dialog takes 31 characters in each field; the users table holds
// names and passwords that long.
const std::string longest_name = "dott.ssa.maria.grazia.de.santis";
// The dialog keeps 31 characters in each field, so the last case types each value one character
// longer and still expects user 31.
const std::string longest_password = "una-parola-lunga-31-caratteri!!";

class LoginCheck : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        // Three users: 17 with plain text, 23 with an apostrophe in both name and password (each
        // doubled '' in the SQL literal stores one), and 31 whose name and password are exactly 31
        // characters long.
        db.exec("INSERT INTO users (userid, nomepass, parola, nome) VALUES (17, 'mrossi', 'segreta', 'Mario'), "
                "(23, 'd''amico', 'pa''ss', 'Anna'), (31, '" + longest_name + "', '" + longest_password +
                "', 'Lunga')");
        toolkit::headless::reset();
    }
};

TEST_F(LoginCheck, AnswersFindTheirUser) {
    struct Case {
        const char* what;
        std::vector<LoginAnswer> answers;
        std::string pushed;
    };
    const LoginAnswer cancel = std::nullopt;
    // A typed answer is a name and password pair, and nullopt is the cancel answer; each answer is
    // consumed by one prompt of the login dialog.
    auto typed = [](const char* name, const char* password) -> LoginAnswer { return std::pair{name, password}; };
    // A case whose first answer matches no user needs a further answer, because the dialog asks
    // again; "wrong, then right" gives two answers and ends with "17", while the quoted-literal
    // name and the other user's password find nobody and end on cancel with "".
    const Case cases[] = {
        {"right at once", {typed("mrossi", "segreta")}, "17"},
        {"wrong, then right", {typed("mrossi", "sbagliata"), typed("mrossi", "segreta")}, "17"},
        {"apostrophes in both", {typed("d'amico", "pa'ss")}, "23"},
        {"a name that tries to end the literal", {typed("x' OR '1'='1", "' OR ''='"), cancel}, ""},
        {"another user's password", {typed("d'amico", "segreta"), cancel}, ""},
        {"cancel", {cancel}, ""},
        {"the longest name and password", {typed(longest_name.c_str(), longest_password.c_str())}, "31"},
        {"typed longer: the dialog keeps 31 characters",
         {typed((longest_name + "x").c_str(), (longest_password + "x").c_str())}, "31"},
    };
    for (const auto& c : cases) {
        toolkit::headless::reset();
        // The queue is refilled per case, so answers left over from one case never reach the next.
        toolkit::headless::login_answers().assign(c.answers.begin(), c.answers.end());
        // The export gets "mrossi" as its one parameter, and leaves exactly one string: the
        // matching userid, or an empty string on cancel.
        EXPECT_EQ(call_export(exec_login, {"mrossi"}), std::vector<std::string>{c.pushed}) << c.what;
        EXPECT_TRUE(toolkit::headless::login_answers().empty()) << c.what << ": asked fewer times than expected";
        // No library the login loaded may still be loaded once the export returns.
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0) << c.what;
    }
}

}  // namespace
