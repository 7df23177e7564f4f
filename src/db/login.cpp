#include "db/login.h"

#include <memory>

#include "db/binding.h"
#include "db/sql_text.h"
#include "toolkit/toolkit.h"

namespace tn {

namespace {

// What the person typed goes into the query as literals, apostrophes and all.
std::string login_query(const std::string& user_name, const std::string& password) {
    return "SELECT userid from users WHERE nomepass = " + sql_literal(user_name) + " AND parola=" +
           sql_literal(password);
}

}  // namespace

std::string login_prompt(const std::string& offered_name) {
    std::string user_name = offered_name;
    std::string password;
    // Loaded at the first attempt that gets this far and kept until the end of
    // the call, so that a wrong password does not reload the library.
    std::unique_ptr<Library> library;
    VorovuroApi api;
    bool resolved = false;

    for (;;) {
        if (!toolkit::login_dialog("Tarvenix", user_name, password)) return "";

        if (!library) {
            auto loaded = std::make_unique<Library>("vorovuro.dll");
            if (!*loaded) {
                toolkit::show_error("Impossibile caricare la libreria vorovuro.dll(3)" + library_folder_hint);
                continue;
            }
            library = std::move(loaded);
        }
        if (!resolved) resolved = resolve_vorovuro(*library, need_into, api);
        if (!resolved) {
            toolkit::show_error("Impossibile creare default data connection");
            continue;
        }

        // A fault in the library ends the check as Cancel does, after its
        // own message: the library is no longer one to trust with a password.
        const unsigned faults = toolkit::library_faults();
        std::string answer;
        try {
            Connection connection(api);
            if (!connection) {
                toolkit::show_error("Creazione default data connection Non riuscita");
                continue;
            }
            answer = connection.into(login_query(user_name, password));
        } catch (const LibraryFault& fault) {
            toolkit::show_message(fault.what());
            return "";
        }
        // The attempt's connection faulted as it was destroyed (its message
        // is shown).
        if (toolkit::library_faults() != faults) return "";
        if (!answer.empty()) return answer;
        // No such pair: the connection goes with this attempt, the dialog opens
        // again with the name as typed and an empty password.
        password.clear();
    }
}

}  // namespace tn
