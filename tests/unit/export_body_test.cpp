// The body every export shares: the count of entries it leaves on the stack
// on every path, and parameters that the ANSI code page cannot carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "plugin/nsis.h"
#include "toolkit/failure.h"
#include "temp_file.h"
#include "toolkit/headless/headless.h"

namespace {

using toolkit::headless::Dialog;
using toolkit::headless::DialogKind;
using Texts = std::vector<std::string>;

// An 8-bit or UTF-16 stack of the installer's kind, holding one sentinel
// entry of the script's own below whatever the export pushes.
template <class Ch>
struct Stack {
    nsis::BasicStackEntry<Ch>* top = nullptr;
    Stack() { push(u"sentinel"); }
    ~Stack() {
        while (top) {
            auto* next = top->next;
            toolkit::global_free(top);
            top = next;
        }
    }
    void enter() { nsis::plugin_enter(nullptr, 256, nullptr, &top); }
    void push(const std::u16string& text) {
        enter();
        nsis::stack_push_text(std::basic_string<Ch>(text.begin(), text.end()));
    }
    // Everything on the stack, top first, as 8-bit text (ASCII here).
    Texts texts() const {
        Texts out;
        for (auto* e = top; e; e = e->next) {
            std::string t;
            for (const Ch* c = e->text; *c; ++c) t.push_back(static_cast<char>(*c));
            out.push_back(t);
        }
        return out;
    }
};

// What each export answers when its work fails: the count its callers pop.
TEST(ExportBody, AFailingWorkPushesAsManyEntriesAsItsSuccess) {
    struct Case {
        const char* what;
        void (*run)();
        Texts stack;  // top first, the sentinel last
    };
    const Case cases[] = {
        {"script export, out of memory",
         [] { nsis::run_export("exec_test", {"-1"}, []() -> nsis::Results<1> { throw std::bad_alloc(); }); },
         {"-1", "sentinel"}},
        {"query export, a failure of the plug-in",
         [] { nsis::run_export("exec_test", {""}, []() -> nsis::Results<1> { throw toolkit::Failure("x"); }); },
         {"", "sentinel"}},
        {"loader export, anything at all", [] { nsis::run_export("exec_test", {"error"}, []() -> nsis::Results<1> { throw 7; }); },
         {"error", "sentinel"}},
        {"update state export: two entries on failure too",
         [] { nsis::run_export("exec_test", {"", ""}, []() -> nsis::Results<2> { throw std::bad_alloc(); }); },
         {"", "", "sentinel"}},
        {"update state export after its parameters were popped",
         [] {
             nsis::stack_push("");  // the script's parameters: filter, then the table on top
             nsis::stack_push("tab_atc");
             nsis::run_export("exec_test", {"", ""}, []() -> nsis::Results<2> {
                 nsis::stack_pop();
                 nsis::stack_pop();
                 throw std::bad_alloc();
             });
         },
         {"", "", "sentinel"}},
        {"update state export on success: chiave2 below, the state on top",
         [] { nsis::run_export("exec_test", {"", ""}, [] { return nsis::Results<2>{"K2", "2024-01-01 00:00:00.000000"}; }); },
         {"2024-01-01 00:00:00.000000", "K2", "sentinel"}},
    };
    for (const Case& c : cases) {
        Stack<char> stack;
        stack.enter();
        c.run();
        EXPECT_EQ(stack.texts(), c.stack) << c.what;
    }
}

TEST(ExportBody, ResultsArePushedOnlyOnceTheWorkHasReturned) {
    Stack<char> stack;
    stack.enter();
    nsis::run_export("exec_test", {"", ""}, []() -> nsis::Results<2> {
        nsis::Results<2> partial{"chiave2", ""};
        if (!partial[0].empty()) throw std::bad_alloc();  // fails between its two results
        return partial;
    });
    EXPECT_EQ(stack.texts(), (Texts{"", "", "sentinel"}));
}

// The unicode frame: what the ANSI code page (Windows-1252 on the headless
// desktop) cannot carry is refused, never approximated.
TEST(Parameters, UnicodeTextsConvertExactlyOrAreRefused) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string converted;        // when accepted
        std::optional<nsis::Refusal> refusal;
    };
    const Case cases[] = {
        {"ASCII", u"SELECT 'a'", "SELECT 'a'", std::nullopt},
        {"Latin-1 and the euro sign", u"citt\u00e0 \u20ac", "citt\xe0 \x80", std::nullopt},
        {"empty", u"", "", std::nullopt},
        {"fullwidth apostrophe", u"WHERE a = \uff07x", "", nsis::Refusal{1, 11, 0xFF07}},
        {"omega", u"\u03a9mega", "", nsis::Refusal{1, 1, 0x3A9}},
        {"after a character outside the BMP", u"\U0001F600 \u03a9", "", nsis::Refusal{1, 1, 0x1F600}},
        {"unpaired high surrogate", u"ab\xd800", "", nsis::Refusal{1, 3, 0xD800}},
        {"unpaired low surrogate", u"a\xdc00z", "", nsis::Refusal{1, 2, 0xDC00}},
        {"C1 control without a byte", u"a\u0080", "", nsis::Refusal{1, 2, 0x80}},
    };
    for (const Case& c : cases) {
        toolkit::headless::reset();
        Stack<char16_t> stack;
        stack.push(c.text);
        stack.enter();
        const std::string popped = nsis::pop_parameter<char16_t>();
        EXPECT_EQ(nsis::host.refusal, c.refusal) << c.what;
        if (!c.refusal) {
            EXPECT_EQ(popped, c.converted) << c.what;
        }
        EXPECT_EQ(stack.texts(), Texts{"sentinel"}) << c.what;
    }
}

TEST(Parameters, ARefusedParameterStopsTheCallAfterEveryParameterIsPopped) {
    toolkit::headless::reset();
    Stack<char16_t> stack;
    stack.push(u"1");
    stack.push(u"C:\\dati\\tab_atc.txt");
    stack.push(u"tab_\u03a9");
    stack.enter();
    bool worked = false;
    nsis::run_export("exec_test", {"error"}, [&] {
        const std::string table = nsis::pop_parameter<char16_t>();
        const std::string file = nsis::pop_parameter<char16_t>();
        const std::string flag = nsis::pop_parameter<char16_t>();
        nsis::parameters_popped("exec_load_table");
        worked = true;
        return nsis::Results<1>{"success"};
    });
    EXPECT_FALSE(worked);
    // The stack holds the sentinel under the failure result (pushed 8-bit here).
    nsis::BasicStackEntry<char>* top = reinterpret_cast<nsis::BasicStackEntry<char>*>(stack.top);
    EXPECT_STREQ(top->text, "error");
    stack.top = reinterpret_cast<nsis::BasicStackEntry<char16_t>*>(top->next);
    toolkit::global_free(top);
    EXPECT_EQ(stack.texts(), Texts{"sentinel"});
    EXPECT_EQ(toolkit::headless::dialogs(),
              (std::vector<Dialog>{{DialogKind::error,
                                    "Il parametro 1 di exec_load_table contiene il carattere U+03A9 in posizione 5, "
                                    "che la code page del sistema non rappresenta: la chiamata non viene eseguita",
                                    "", nullptr, 0}}));
}

TEST(Parameters, OnlyTheFirstRefusalIsToldAndTheNextCallStartsClean) {
    toolkit::headless::reset();
    Stack<char16_t> stack;
    stack.push(u"\U0001F600");
    stack.push(u"ok \uff07");
    stack.enter();
    nsis::pop_parameter<char16_t>();
    nsis::pop_parameter<char16_t>();
    EXPECT_EQ(nsis::host.refusal, (nsis::Refusal{1, 4, 0xFF07}));
    EXPECT_THROW(nsis::parameters_popped("exec_sql_file_ter"), nsis::ParameterRefused);
    ASSERT_EQ(toolkit::headless::dialogs().size(), 1u);
    EXPECT_NE(toolkit::headless::dialogs()[0].text.find("U+FF07 in posizione 4"), std::string::npos);
    stack.enter();
    EXPECT_EQ(nsis::host.refusal, std::nullopt);
    EXPECT_NO_THROW(nsis::parameters_popped("exec_sql_file_ter"));
}

// The one reading of UTF-16 characters that the frame, the file names and both
// desktops share: a pair only of a high surrogate followed by a low one; any
// other surrogate is a character of its own, marked unpaired.
TEST(Parameters, Utf16CharactersPairOnlyAHighSurrogateFollowedByALowOne) {
    struct Case {
        std::u16string text;
        std::size_t index;
        char32_t code;
        std::size_t units;
        bool unpaired;
    };
    const Case cases[] = {
        {u"a\u00e0", 1, 0xE0, 1, false},
        {u"\uff07", 0, 0xFF07, 1, false},
        {u"x\U0001F600y", 1, 0x1F600, 2, false},
        {u"\U0010FFFF", 0, 0x10FFFF, 2, false},
        {u"\U0001F600", 1, 0xDE00, 1, true},  // the low half read on its own
        {std::u16string{u'a', char16_t(0xD83D)}, 1, 0xD83D, 1, true},  // a high surrogate at the end
        {std::u16string{char16_t(0xD83D), u'a'}, 0, 0xD83D, 1, true},  // ... before no low one
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D)}, 0, 0xD83D, 1, true},  // ... before a high one
    };
    for (const Case& c : cases) {
        const toolkit::Utf16Character character = toolkit::utf16_character_at(c.text, c.index);
        EXPECT_EQ(character.code, c.code) << "at " << c.index;
        EXPECT_EQ(character.units, c.units) << "at " << c.index;
        EXPECT_EQ(character.unpaired, c.unpaired) << "at " << c.index;
    }
}

// A file under a folder named in another alphabet: the unicode frame does not
// refuse its name but opens it by the UTF-16 name.
TEST(Parameters, FileNamesOutsideTheCodePageOpenByTheirUtf16Name) {
    toolkit::headless::reset();
    const std::string base = testing_support::temp_path("");
    std::filesystem::create_directories(base + "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1");  // Ωμέγα
    std::ofstream(base + "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1/script.sql") << "SELECT 1;";
    std::ofstream(base + "citt\xc3\xa0.sql") << "SELECT 2;";  // città: the code page spells it
    std::u16string wide_base(base.begin(), base.end());

    Stack<char16_t> stack;
    stack.push(wide_base + u"citt\u00e0.sql");
    stack.push(wide_base + u"\u03a9\u03bc\u03ad\u03b3\u03b1/script.sql");
    stack.enter();
    const toolkit::FileName script = nsis::pop_file_name<char16_t>();
    const toolkit::FileName latin = nsis::pop_file_name<char16_t>();
    EXPECT_EQ(nsis::host.refusal, std::nullopt);
    EXPECT_EQ(script.text(), base + "?????" "/script.sql");  // five letters the code page lacks
    EXPECT_TRUE(script.utf16() == wide_base + u"\u03a9\u03bc\u03ad\u03b3\u03b1/script.sql");
    EXPECT_EQ(latin.text(), base + "citt\xe0.sql");  // 8-bit, as any other text
    EXPECT_TRUE(latin.utf16().empty());

    std::string bytes, failure;
    ASSERT_TRUE(toolkit::read_file_exclusive(script, bytes, failure)) << failure;
    EXPECT_EQ(bytes, "SELECT 1;");
    toolkit::SequentialFile file;
    ASSERT_TRUE(file.open(script, failure)) << failure;
    EXPECT_EQ(file.size(), 9u);
    // Its spelling names no file: the name travels as a FileName.
    EXPECT_FALSE(toolkit::read_file_exclusive(toolkit::FileName(script.text()), bytes, failure));
}

}  // namespace
