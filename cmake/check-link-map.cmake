# Fails the build when the DLL links one of the runtime's heavy chains that
# the plug-in has no use for (see src/toolkit/library_errors.cpp): the
# library's throw helpers and <stdexcept> with their second string
# implementation, the C++ demangler behind the verbose terminate handler, and
# the C library's printf engine.  Each would add tens of kilobytes to every
# installer without a word.
#   cmake -DMAP=<link map> -P check-link-map.cmake
file(READ "${MAP}" map)
string(FIND "${map}" "Discarded input sections" end)
if(end GREATER 0)
  string(SUBSTRING "${map}" 0 ${end} map)
endif()
set(found "")
foreach(member functexcept.o stdexcept.o cow-string-inst.o cow-stdexcept.o snprintf_lite.o vterminate.o
               cp-demangle.o mingw_pformat.o)
  string(FIND "${map}" "${member})" at)
  if(at GREATER -1)
    list(APPEND found ${member})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "the DLL links runtime members it must not carry: ${found} (see ${MAP}, "
                      "\"Archive member included to satisfy reference\")")
endif()
