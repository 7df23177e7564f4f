// The common reasons why a file cannot be opened, worded once for every
// platform: the system's own text is in the language of the workstation
// (English under an English Windows) and names no next step.
#include "toolkit/toolkit.h"

namespace toolkit {

std::string file_problem_text(FileProblem problem, const std::string& system_text) {
    switch (problem) {
    case FileProblem::missing:
        return "il file non esiste; controllare il percorso e che l'aggiornamento sia stato copiato per intero, "
               "poi ripetere l'aggiornamento";
    case FileProblem::no_permission:
        return "accesso negato; ripetere l'aggiornamento con un utente che possa leggere il file";
    case FileProblem::in_use:
        return "il file risulta aperto da un altro programma; chiuderlo e ripetere l'aggiornamento";
    case FileProblem::other:
        break;
    }
    return system_text.empty() ? "errore sconosciuto del sistema" : system_text;
}

}  // namespace toolkit
