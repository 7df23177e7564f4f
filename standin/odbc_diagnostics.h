// The diagnostic records of an ODBC handle: what the stand-in library reports
// as a statement's error, and what the integration tests' own connection
// throws.  The includer brings the ODBC headers (on Windows after windows.h).
#pragma once

#include <string>

// Their messages in order, joined by `separator`; empty when there are none.
inline std::string odbc_diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* separator) {
    std::string text;
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLCHAR message[1024];
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length)); ++i) {
        if (!text.empty()) text += separator;
        text += reinterpret_cast<const char*>(message);
    }
    return text;
}
