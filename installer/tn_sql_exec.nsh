; The macros' former name, kept so that scripts that include it still compile.
!include "tn_dll_sql_exec.nsh"
