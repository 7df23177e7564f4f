// The console of tn_sql_exec on the native build: the standard streams as
// they are, and SIGINT for Ctrl-C.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

void (*interrupt_handler)() = nullptr;

extern "C" void on_sigint(int) {
    if (interrupt_handler) interrupt_handler();
}

}  // namespace

bool console_is_terminal(ConsoleStream stream) {
    return isatty(stream == ConsoleStream::output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void console_write(ConsoleStream stream, const std::string& text) {
    std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

void on_console_interrupt(void (*interrupted)()) {
    interrupt_handler = interrupted;
    std::signal(SIGINT, on_sigint);
}

}  // namespace toolkit
