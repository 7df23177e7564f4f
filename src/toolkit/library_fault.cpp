// The person's text of a fault inside a practice library, the same on every
// desktop: the real guard (toolkit/win32/guarded_call.cpp) and the headless
// one (toolkit/headless) fill a FaultReport, this words it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

// The exception codes that a library can leave behind, by their Italian name.
struct KnownCode {
    std::uint32_t code;
    const char* name;
};

constexpr KnownCode known_codes[] = {
    {0x80000001u, "violazione di una pagina di guardia"},
    {0x80000002u, "dato non allineato"},
    {0x80000003u, "punto di interruzione"},
    {0x80000004u, "esecuzione passo passo"},
    {0xC0000006u, "errore di lettura di una pagina"},
    {0xC0000008u, "handle non valido"},
    {0xC000001Du, "istruzione non valida"},
    {0xC0000025u, "eccezione non continuabile"},
    {0xC0000026u, "disposizione non valida"},
    {0xC000008Cu, "indice fuori dai limiti"},
    {0xC000008Du, "operando in virgola mobile denormalizzato"},
    {0xC000008Eu, "divisione in virgola mobile per zero"},
    {0xC000008Fu, "risultato in virgola mobile inesatto"},
    {0xC0000090u, "operazione in virgola mobile non valida"},
    {0xC0000091u, "overflow in virgola mobile"},
    {0xC0000092u, "errore dello stack in virgola mobile"},
    {0xC0000093u, "underflow in virgola mobile"},
    {0xC0000094u, "divisione intera per zero"},
    {0xC0000095u, "overflow intero"},
    {0xC0000096u, "istruzione privilegiata"},
    {0xC00000FDu, "overflow dello stack"},
    {0xC0000374u, "heap danneggiato"},
    {0xE06D7363u, "eccezione C++ di Microsoft Visual C++"},
    {0x0EEDFADEu, "eccezione Delphi"},
};

constexpr std::uint32_t access_violation = 0xC0000005u;

// Appends "0x" and `value` in `digits` upper-case hexadecimal digits.
void append_hex(std::string& text, std::uintmax_t value, int digits) {
    text += "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += "0123456789ABCDEF"[(value >> shift) & 15];
}

// An address as wide as the plug-in's: 8 digits on 32-bit Windows, 16 on 64-bit.
void append_address(std::string& text, std::uintptr_t address) {
    append_hex(text, address, 2 * sizeof(std::uintptr_t));
}

// The address and its module.
void append_place(std::string& text, const FaultReport& report) {
    append_address(text, report.address);
    if (report.module.empty()) {
        text += ", fuori da ogni modulo";
    } else {
        text += " nel modulo ";
        text += report.module;
    }
}

const char* access_text(std::uint32_t access) {
    switch (access) {
        case 0: return " (lettura dell'indirizzo ";
        case 1: return " (scrittura dell'indirizzo ";
        case 8: return " (esecuzione dell'indirizzo ";
        default: return nullptr;
    }
}

}  // namespace

std::string describe_fault(const FaultReport& report) {
    std::string text;
    if (report.code == access_violation) {
        text += "Violazione di accesso all'indirizzo ";
        append_place(text, report);
        if (const char* access = report.has_access ? access_text(report.access) : nullptr) {
            text += access;
            append_address(text, report.target);
            text += ')';
        }
    } else {
        text += "Eccezione ";
        append_hex(text, report.code, 8);
        for (const auto& known : known_codes)
            if (known.code == report.code) {
                text += " (";
                text += known.name;
                text += ')';
            }
        text += " all'indirizzo ";
        append_place(text, report);
    }
    if (!report.function.empty()) {
        text += ", durante la chiamata a ";
        text += report.function;
        if (!report.function_module.empty() && report.function_module != report.module) {
            text += " di ";
            text += report.function_module;
        }
    }
    return text;
}

}  // namespace toolkit
