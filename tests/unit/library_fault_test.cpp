// A fault inside the practice's libraries (an access violation, a division by
// zero, an exception the library raised and left unhandled), injected by the
// headless guard at each library call that an export makes: the export gives
// its failure results and nothing else, the person reads the fault's own
// text once, nothing more reaches the connection but its destroy, the
// libraries are released and the cursor restored; the next call works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "export_stack.h"
#include "recording_library.h"
#include "temp_file.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"

TN_EXPORT(exec_sql_string);
TN_EXPORT(exec_login);
TN_EXPORT(exec_load_table);
TN_EXPORT(exec_load_sinonimi);

namespace {

using testing_support::Export;
using testing_support::ExportStack;
using testing_support::RecordingLibrary;
using toolkit::headless::DialogKind;
using Texts = std::vector<std::string>;

constexpr std::uint32_t access_violation = 0xC0000005u;
constexpr std::uint32_t divide_by_zero = 0xC0000094u;
constexpr std::uint32_t own_code = 0xE0544E01u;

// ---- the text ----------------------------------------------------------------------

TEST(DescribeFault, SaysWhatWhereInWhichModuleAndDuringWhichCall) {
    const std::string a = "0x" + std::string(2 * sizeof(std::uintptr_t) - 4, '0') + "1234";  // 0x1234, full width
    const std::string zero = "0x" + std::string(2 * sizeof(std::uintptr_t), '0');
    struct Case {
        const char* what;
        toolkit::FaultReport report;
        std::string text;
    };
    const auto report = [](std::uint32_t code, std::string module, bool has_access, std::uint32_t access,
                           std::string function, std::string function_module) {
        toolkit::FaultReport r;
        r.code = code;
        r.address = 0x1234;
        r.module = std::move(module);
        r.has_access = has_access;
        r.access = access;
        r.target = 0;
        r.function = std::move(function);
        r.function_module = std::move(function_module);
        return r;
    };
    const Case cases[] = {
        {"a read of the null address",
         report(access_violation, "vorovuro.dll", true, 0, "API_IU_sql_exec", "vorovuro.dll"),
         "Violazione di accesso all'indirizzo " + a + " nel modulo vorovuro.dll (lettura dell'indirizzo " + zero +
             "), durante la chiamata a API_IU_sql_exec"},
        {"a write", report(access_violation, "vorovuro.dll", true, 1, "API_DCN_destroy", "vorovuro.dll"),
         "Violazione di accesso all'indirizzo " + a + " nel modulo vorovuro.dll (scrittura dell'indirizzo " + zero +
             "), durante la chiamata a API_DCN_destroy"},
        {"a jump to nowhere: the address is in no module",
         report(access_violation, "", true, 8, "GetGUid", "velt32w0.dll"),
         "Violazione di accesso all'indirizzo " + a + ", fuori da ogni modulo (esecuzione dell'indirizzo " + zero +
             "), durante la chiamata a GetGUid di velt32w0.dll"},
        {"an access of a kind the exception does not say",
         report(access_violation, "vorovuro.dll", false, 0, "API_IU_sql_into", "vorovuro.dll"),
         "Violazione di accesso all'indirizzo " + a + " nel modulo vorovuro.dll, durante la chiamata a API_IU_sql_into"},
        {"a code with a name", report(divide_by_zero, "velt32w0.dll", false, 0, "AspettaEvento", "velt32w0.dll"),
         "Eccezione 0xC0000094 (divisione intera per zero) all'indirizzo " + a +
             " nel modulo velt32w0.dll, durante la chiamata a AspettaEvento"},
        {"an illegal instruction", report(0xC000001Du, "vorovuro.dll", false, 0, "API_IU_sql_exec", "vorovuro.dll"),
         "Eccezione 0xC000001D (istruzione non valida) all'indirizzo " + a +
             " nel modulo vorovuro.dll, durante la chiamata a API_IU_sql_exec"},
        {"a library's own code, raised through the system",
         report(own_code, "KERNELBASE.dll", false, 0, "API_IU_sql_exec", "vorovuro.dll"),
         "Eccezione 0xE0544E01 all'indirizzo " + a +
             " nel modulo KERNELBASE.dll, durante la chiamata a API_IU_sql_exec di vorovuro.dll"},
        {"a Delphi library's exception", report(0x0EEDFADEu, "vorovuro.dll", false, 0, "", ""),
         "Eccezione 0x0EEDFADE (eccezione Delphi) all'indirizzo " + a + " nel modulo vorovuro.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toolkit::describe_fault(c.report), c.text);
    }
}

// ---- each export, a fault at each call it makes -----------------------------------------

// The text the headless guard gives for `code` at the start of `function`:
// everything but the function's own address.
bool is_fault_text(const std::string& text, std::uint32_t code, const std::string& function,
                   const std::string& module) {
    std::string head, tail = " nel modulo " + module;
    if (code == access_violation) {
        head = "Violazione di accesso all'indirizzo 0x";
        tail += " (lettura dell'indirizzo 0x" + std::string(2 * sizeof(std::uintptr_t), '0') + ")";
    } else if (code == divide_by_zero) {
        head = "Eccezione 0xC0000094 (divisione intera per zero) all'indirizzo 0x";
    } else {
        head = "Eccezione 0xE0544E01 all'indirizzo 0x";
    }
    tail += ", durante la chiamata a " + function;
    const std::size_t digits = 2 * sizeof(std::uintptr_t);
    return text.size() == head.size() + digits + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// How the recording library writes a call of each function.
std::string record_of(const std::string& function) {
    if (function == "API_create_default_data_connection") return "create";
    if (function == "API_IU_sql_exec") return "exec: ";
    if (function == "API_IU_sql_into") return "into: ";
    if (function == "API_DCN_get_last_error") return "last_error";
    if (function == "API_DCN_destroy") return "destroy";
    if (function == "GetGUid") return "GetGUid";
    return "AspettaEvento: ";
}

bool starts_with(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = testing_support::temp_path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// comu_diz: key cod, then descr and data_upd; every line newer than the table.
std::string practice_answer(const std::string& q) {
    const std::string s = "syscolumns where tname = 'comu_diz'";
    if (q == "SELECT chiave1 || '0' FROM tables WHERE tableid='RUPDF16' AND tabella='upd_comu_diz'") return "0";
    if (starts_with(q, "SELECT DATEFORMAT(max(data_upd)")) return "2010-01-01 00:00:00.000000";
    if (q == "SELECT colno FROM " + s + " and cname = 'data_upd'") return "3";
    if (q == "SELECT colno FROM " + s + " and cname = 'cod'") return "1";
    if (q == "select cname from " + s + " and in_primary_key = 'Y' order by colno") return "cod";
    if (q == "SELECT COUNT(*) FROM " + s) return "3";
    // The key snapshot's rows when it was taken, and those that vanished.
    if (starts_with(q, "SELECT COUNT(*) FROM temp_cartella WHERE istanza")) return "2";
    if (starts_with(q, "SELECT COUNT(*) FROM comu_diz WHERE EXISTS")) return "0";
    if (q == "select cname from " + s + " and colno=1") return "cod";
    if (q == "select cname from " + s + " and colno=2") return "descr";
    if (q == "select cname from " + s + " and colno=3") return "data_upd";
    // The synonyms' table: one column beside the four fields of a line.
    if (q == "SELECT COUNT(*) FROM syscolumns where tname = 'tab_acc'") return "1";
    if (q == "select cname from syscolumns where tname = 'tab_acc' and colno=1") return "acc_cod";
    if (q == "select 2") return "2";
    if (q == "SELECT userid from users WHERE nomepass = 'medico' AND parola='tarvenix'") return "7";
    return "";
}

struct Family {
    const char* name;
    Export run;
    Texts (*parameters)();
    Texts failure;  // the whole stack after a fault, top first
};

Texts script_parameters() { return {"delete from a;delete from b"}; }
Texts query_parameters() { return {"select 1;select 2"}; }
Texts state_parameters() { return {"comu_diz", ""}; }
Texts login_parameters() { return {"medico"}; }
Texts table_parameters() {
    std::string lines;
    for (int i = 0; i < 250; ++i)
        lines += "'K" + std::to_string(i) + "','Comune " + std::to_string(i) + "','2013-01-01 00:00:00.000000'\r\n";
    return {"comu_diz", write_file("faults_comuni.txt", lines), "0"};
}
Texts synonym_parameters() {
    std::string lines;
    for (int i = 0; i < 150; ++i) lines += "S01,'TN" + std::to_string(i) + "','sinonimo','x','A" + std::to_string(i) + "'\r\n";
    return {"S01", write_file("faults_sinonimi.txt", lines), "0"};
}

const Family scripts{"exec_sql_string", exec_sql_string, script_parameters, {"-1"}};
const Family queries{"exec_sql_into", exec_sql_into, query_parameters, {""}};
const Family state{"exec_get_data_upd", exec_get_data_upd, state_parameters, {"", ""}};
const Family login{"exec_login", exec_login, login_parameters, {""}};
const Family table_load{"exec_load_table", exec_load_table, table_parameters, {"error"}};
const Family synonym_load{"exec_load_sinonimi", exec_load_sinonimi, synonym_parameters, {"error"}};

struct FaultCase {
    const Family* family;
    std::string function;
    std::uint32_t code = access_violation;
    // The fault comes at the call whose record is the `occurrence`-th that
    // begins with `record` (by default, the function's own record).
    std::string record = "";
    int occurrence = 1;
    bool after = false;  // the call does its work, then faults as it returns
};

class LibraryFaults : public ::testing::Test {
protected:
    void SetUp() override {
        toolkit::panel::paused = false;
        toolkit::panel::abort_requested = false;
    }
    void TearDown() override {
        toolkit::headless::progress_hook() = nullptr;
        toolkit::panel::paused = false;
    }

    // One call of the family's export against the recording library.
    Texts call(const Family& family, RecordingLibrary& library) {
        library.answer = practice_answer;
        toolkit::headless::login_answers().push_back(std::pair<std::string, std::string>{"medico", "tarvenix"});
        // The person pauses each load at its first line and resumes after two
        // rounds of messages: the pause wait calls AspettaEvento.
        toolkit::headless::progress_hook() = [](const std::string& text, std::uint32_t) {
            if (starts_with(text, "Processing ") && text.find(" (1) @") != std::string::npos)
                toolkit::panel::paused = true;
        };
        toolkit::headless::on_process_messages() = [this] {
            if (++rounds_ % 2 == 0) toolkit::panel::paused = false;
        };
        toolkit::panel::paused = false;
        ExportStack stack;
        return stack.call(family.run, family.parameters());
    }

    int rounds_ = 0;
};

TEST_F(LibraryFaults, EachExportGivesItsFailureAfterAFaultAtEachOfItsCalls) {
    const std::string batch = "exec: DELETE FROM temp_cartella WHERE istanza = 'GUID-1' AND indice_cartella";
    const FaultCase cases[] = {
        {&scripts, "API_create_default_data_connection"},
        {&scripts, "API_IU_sql_exec", divide_by_zero},
        {&scripts, "API_IU_sql_exec", own_code, "exec: delete from b"},
        {&scripts, "API_IU_sql_exec", access_violation, "exec: commit"},
        {&scripts, "API_DCN_destroy", own_code, "", 1, true},
        {&queries, "API_create_default_data_connection", divide_by_zero},
        {&queries, "API_IU_sql_into"},
        {&queries, "API_IU_sql_into", own_code, "into: select 2"},
        {&queries, "API_IU_sql_exec", access_violation, "exec: commit"},
        {&queries, "API_DCN_destroy", divide_by_zero, "", 1, true},
        {&state, "API_create_default_data_connection", own_code},
        {&state, "API_IU_sql_into"},
        {&state, "API_IU_sql_into", divide_by_zero, "into: SELECT chiave2"},
        {&state, "API_IU_sql_exec", own_code, "exec: commit"},
        {&state, "API_DCN_destroy", access_violation, "", 1, true},
        {&login, "API_create_default_data_connection"},
        {&login, "API_IU_sql_into", divide_by_zero},
        {&login, "API_IU_sql_into", own_code, "", 1, true},
        {&login, "API_DCN_destroy", access_violation, "", 1, true},
        {&table_load, "API_create_default_data_connection", own_code},
        {&table_load, "GetGUid"},
        {&table_load, "API_IU_sql_into", divide_by_zero},
        {&table_load, "API_IU_sql_exec", own_code, "exec: UPDATE tables SET chiave1='2010"},
        {&table_load, "API_IU_sql_exec", access_violation, batch, 2},
        {&table_load, "API_IU_sql_exec", divide_by_zero, batch, 2, true},
        {&table_load, "API_DCN_get_last_error", own_code, "last_error", 3},
        {&table_load, "AspettaEvento", access_violation},
        {&table_load, "API_DCN_destroy", divide_by_zero, "", 1, true},
        {&synonym_load, "API_create_default_data_connection", divide_by_zero},
        {&synonym_load, "API_IU_sql_into", own_code},
        {&synonym_load, "API_IU_sql_exec"},
        {&synonym_load, "API_IU_sql_exec", divide_by_zero, "exec: INSERT", 101},
        {&synonym_load, "API_DCN_get_last_error", own_code, "last_error", 2},
        {&synonym_load, "AspettaEvento", divide_by_zero},
        {&synonym_load, "API_DCN_destroy", own_code, "", 1, true},
    };
    for (const auto& c : cases) {
        const Family& family = *c.family;
        SCOPED_TRACE(std::string(family.name) + ", " + c.function + (c.record.empty() ? "" : " at " + c.record) +
                     " #" + std::to_string(c.occurrence) + (c.after ? ", after its work" : ""));

        // The sound run: its calls and results.
        RecordingLibrary reference;
        const Texts sound = call(family, reference);
        ASSERT_NE(sound, family.failure);
        ASSERT_TRUE(toolkit::headless::dialogs().size() <= 1u);  // the login dialog

        // Where the fault comes, in the sound run's calls.
        const std::string record = c.record.empty() ? record_of(c.function) : c.record;
        // The fault counts every call of its function, the claim's too.
        std::size_t at = reference.calls.size();
        int seen = 0, nth_call = 0;
        std::size_t shown = 0;  // of the calls before, those in reference.calls
        for (const auto& call : reference.every_call) {
            if (starts_with(call.text, record_of(c.function))) ++nth_call;
            if (call.in_calls && starts_with(call.text, record) && ++seen == c.occurrence) {
                at = shown;
                break;
            }
            if (call.in_calls) ++shown;
        }
        ASSERT_LT(at, reference.calls.size()) << "the sound run makes no such call";

        RecordingLibrary library;
        toolkit::headless::inject_fault({c.function, nth_call, c.code, c.after});
        const unsigned faults = toolkit::library_faults();
        EXPECT_EQ(call(family, library), family.failure);
        EXPECT_EQ(toolkit::library_faults(), faults + 1);

        // Nothing after the fault but the destroy of a connection that was made.
        Texts expected(reference.calls.begin(), reference.calls.begin() + static_cast<long>(at + (c.after ? 1 : 0)));
        const bool connected = c.function != "API_create_default_data_connection";
        if (connected && c.function != "API_DCN_destroy") expected.push_back("destroy");
        EXPECT_EQ(library.calls, expected);

        // The fault's own text, once, in a plain message (after the login's
        // own dialog).
        std::vector<std::string> messages;
        for (const auto& dialog : toolkit::headless::dialogs())
            if (dialog.kind != DialogKind::login) {
                EXPECT_EQ(dialog.kind, DialogKind::message) << dialog.text;
                messages.push_back(dialog.text);
            }
        const std::string module =
            c.function == "GetGUid" || c.function == "AspettaEvento" ? "velt32w0.dll" : "vorovuro.dll";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(is_fault_text(messages[0], c.code, c.function, module)) << messages[0];

        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
        EXPECT_EQ(toolkit::headless::busy_depth(), 0);

        // The next call meets a sound library and works as the first did.  A
        // claim the faulted load could not release is another matter (a real
        // database lets the next load take it over once stale): the recorder
        // plays it released.
        toolkit::headless::dialogs().clear();
        library.claim_owner.clear();
        EXPECT_EQ(call(family, library), sound);
    }
}

// A table load that faulted mid-file leaves the registry row under way and
// removes nothing, so that the next run takes the load up again.
TEST_F(LibraryFaults, ATableLoadThatFaultedLeavesItsRegistryRowUnderWay) {
    RecordingLibrary library;
    toolkit::headless::inject_fault({"API_IU_sql_exec", 9, access_violation});  // the commit of the mark
    ASSERT_EQ(call(table_load, library), Texts{"error"});
    bool marked = false;
    for (const auto& s : library.statements()) {
        if (starts_with(s, "UPDATE tables SET chiave1='2010-01-01 00:00:00.000000'")) marked = true;
        EXPECT_EQ(s.find("chiave1=''"), std::string::npos) << s;
        EXPECT_EQ(s.find("DELETE FROM comu_diz WHERE EXISTS"), std::string::npos) << s;
    }
    EXPECT_TRUE(marked);
    ASSERT_FALSE(toolkit::headless::details().empty());
    EXPECT_NE(toolkit::headless::details().back().text.find("(errore)"), std::string::npos);
}

// A second fault, in the destroy that follows the first, is not shown again:
// the person has heard of the library's trouble once.
TEST_F(LibraryFaults, ASecondFaultInTheDestroyIsSwallowed) {
    for (const Family* family : {&scripts, &queries, &state, &login, &table_load, &synonym_load}) {
        SCOPED_TRACE(family->name);
        RecordingLibrary library;
        toolkit::headless::inject_fault({"API_IU_sql_into", 1, divide_by_zero});
        toolkit::headless::inject_fault({"API_IU_sql_exec", 1, divide_by_zero});
        toolkit::headless::inject_fault({"API_DCN_destroy", 1, access_violation, true});
        EXPECT_EQ(call(*family, library), family->failure);
        int messages = 0;
        for (const auto& dialog : toolkit::headless::dialogs()) messages += dialog.kind == DialogKind::message;
        EXPECT_EQ(messages, 1);
        EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "destroy"), 1);
        EXPECT_EQ(toolkit::headless::libraries_loaded_now(), 0);
    }
}

}  // namespace
