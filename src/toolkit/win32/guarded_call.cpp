// The guard around every call into the practice's libraries.
//
// g++ has no __try, so the guard is a frame of its own, written for each
// width below: tn_guard_invoke saves what the caller expects it to keep,
// registers tn_guard_handler as the exception handler of its own frame and
// calls the guarded function.  Being a frame handler, it hears only of
// exceptions that no frame of the library handled: a library that raises and
// catches its own exceptions keeps working as before.  When one reaches it,
// the handler notes the exception in the caller's GuardRecord and resumes at
// tn_guard_recover, inside the guard's own frame, with the stack pointer of
// that frame: the library's frames below are abandoned, not unwound, so that
// nothing the library left behind (a broken stack, unwind data of another
// compiler, cleanups that fault again) is ever run.  The guard's frame then
// puts back the thread's exception list as it was before the call (the
// abandoned dispatch linked frames of its own there), resets the
// floating-point unit to the caller's control words and returns 1.
//
//   32-bit: the handler is an SEH registration record in the guard's frame,
//   at the head of the thread's chain (fs:[0]) while the call runs; the
//   frame takes it off again on both ways out.  The DLL has no SafeSEH table
//   (MinGW writes no load configuration), so Windows takes any handler
//   inside the image.
//   64-bit: the handler is named in the guard's unwind data (.seh_handler),
//   which the system reads when an exception passes the frame; a C++
//   exception of this compiler's runtime, which a library built alike throws
//   across it, passes the frame as through any other (its unwind data says
//   how), to the caller's catch.
#include <windows.h>

#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"

namespace {

// What the handler leaves for guarded_call: plain data only, since the
// handler runs in the middle of the system's exception dispatch.
struct GuardRecord {
    std::uint32_t magic;
    std::uint32_t code;
    std::uint32_t parameters;
    void* address;
    ULONG_PTR information[2];
};

constexpr std::uint32_t guard_magic = 0x54474452u;  // "RDGT"

// This compiler's own C++ exceptions on 64-bit Windows ('GCC' with 0x20,
// 0x21, 0x22 in the top byte: throw, unwind, forced unwind).
bool is_own_cxx_exception(DWORD code) {
    return code == 0x20474343u || code == 0x21474343u || code == 0x22474343u;
}

unsigned faults_caught = 0;

}  // namespace

// The guard's frame, in assembly below: calls call(context) and answers 0,
// or 1 when the handler ended the call.  The names are the assembler's as
// written, on both widths.
extern "C" int tn_guard_invoke(void (*call)(void*), void* context, GuardRecord* record) asm("tn_guard_invoke");
extern "C" void tn_guard_recover() asm("tn_guard_recover");
extern "C" [[noreturn]] void tn_guard_resume(void* stack, void (*at)()) asm("tn_guard_resume");
extern "C" EXCEPTION_DISPOSITION tn_guard_handler(EXCEPTION_RECORD* exception, void* frame, CONTEXT* context,
                                                  void* dispatcher) asm("tn_guard_handler");

extern "C" EXCEPTION_DISPOSITION tn_guard_handler(EXCEPTION_RECORD* exception, void* frame, CONTEXT*, void*) {
    // An unwind passing through (a C++ exception on its way to our catch)
    // and this compiler's own C++ exceptions go on as they came.
    if (exception->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
    if (is_own_cxx_exception(exception->ExceptionCode)) return ExceptionContinueSearch;

    // The frame holds the record's address: at offset 32 of the frame on
    // 64-bit (the stack pointer of the guard's body, the establisher frame),
    // at offset 8 of the registration record on 32-bit, which sits at the
    // stack pointer of the guard's body.
#ifdef _WIN64
    GuardRecord* record = *reinterpret_cast<GuardRecord**>(static_cast<char*>(frame) + 32);
#else
    GuardRecord* record = *reinterpret_cast<GuardRecord**>(static_cast<char*>(frame) + 8);
#endif
    if (!record || record->magic != guard_magic) return ExceptionContinueSearch;
    record->code = exception->ExceptionCode;
    record->address = exception->ExceptionAddress;
    record->parameters = exception->NumberParameters;
    record->information[0] = exception->NumberParameters > 0 ? exception->ExceptionInformation[0] : 0;
    record->information[1] = exception->NumberParameters > 1 ? exception->ExceptionInformation[1] : 0;
    tn_guard_resume(frame, tn_guard_recover);
}

#ifdef _WIN64
// rcx = call, rdx = context, r8 = record.  The frame: 32 bytes of home space
// for the callee, the record's address at 32, MXCSR at 40, the x87 control
// word at 44, xmm6..xmm15 from 48, the TEB's exception list at 208, after the
// eight callee-saved registers.  64-bit Windows keeps no frames in that list,
// but wine links its own dispatcher frames there: the abandoned dispatch's
// frame must not stay linked for the next exception to find.
asm(R"(
    .intel_syntax noprefix
    .text
    .p2align 4
    .globl tn_guard_invoke
    .def tn_guard_invoke; .scl 2; .type 32; .endef
    .seh_proc tn_guard_invoke
    .seh_handler tn_guard_handler, @except
tn_guard_invoke:
    push rbp
    .seh_pushreg rbp
    push rbx
    .seh_pushreg rbx
    push rsi
    .seh_pushreg rsi
    push rdi
    .seh_pushreg rdi
    push r12
    .seh_pushreg r12
    push r13
    .seh_pushreg r13
    push r14
    .seh_pushreg r14
    push r15
    .seh_pushreg r15
    sub rsp, 216
    .seh_stackalloc 216
    movaps xmmword ptr [rsp + 48], xmm6
    .seh_savexmm xmm6, 48
    movaps xmmword ptr [rsp + 64], xmm7
    .seh_savexmm xmm7, 64
    movaps xmmword ptr [rsp + 80], xmm8
    .seh_savexmm xmm8, 80
    movaps xmmword ptr [rsp + 96], xmm9
    .seh_savexmm xmm9, 96
    movaps xmmword ptr [rsp + 112], xmm10
    .seh_savexmm xmm10, 112
    movaps xmmword ptr [rsp + 128], xmm11
    .seh_savexmm xmm11, 128
    movaps xmmword ptr [rsp + 144], xmm12
    .seh_savexmm xmm12, 144
    movaps xmmword ptr [rsp + 160], xmm13
    .seh_savexmm xmm13, 160
    movaps xmmword ptr [rsp + 176], xmm14
    .seh_savexmm xmm14, 176
    movaps xmmword ptr [rsp + 192], xmm15
    .seh_savexmm xmm15, 192
    .seh_endprologue
    mov qword ptr [rsp + 32], r8
    mov rax, qword ptr gs:[0]
    mov qword ptr [rsp + 208], rax
    stmxcsr dword ptr [rsp + 40]
    fnstcw word ptr [rsp + 44]
    mov rax, rcx
    mov rcx, rdx
    call rax
    xor eax, eax
    jmp 1f
    .globl tn_guard_recover
tn_guard_recover:
    mov rax, qword ptr [rsp + 208]
    mov qword ptr gs:[0], rax
    fninit
    fldcw word ptr [rsp + 44]
    ldmxcsr dword ptr [rsp + 40]
    cld
    mov eax, 1
1:
    movaps xmm6, xmmword ptr [rsp + 48]
    movaps xmm7, xmmword ptr [rsp + 64]
    movaps xmm8, xmmword ptr [rsp + 80]
    movaps xmm9, xmmword ptr [rsp + 96]
    movaps xmm10, xmmword ptr [rsp + 112]
    movaps xmm11, xmmword ptr [rsp + 128]
    movaps xmm12, xmmword ptr [rsp + 144]
    movaps xmm13, xmmword ptr [rsp + 160]
    movaps xmm14, xmmword ptr [rsp + 176]
    movaps xmm15, xmmword ptr [rsp + 192]
    add rsp, 216
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
    .seh_endproc

    .p2align 4
    .globl tn_guard_resume
    .def tn_guard_resume; .scl 2; .type 32; .endef
tn_guard_resume:
    mov rsp, rcx
    jmp rdx
    .att_syntax
)");
#else
// cdecl: call, context, record at [ebp+8], [ebp+12], [ebp+16].  Below the
// four callee-saved registers, the registration record: the previous head of
// the chain, the handler, the record's address, and the x87 control word.
asm(R"(
    .intel_syntax noprefix
    .text
    .p2align 4
    .globl tn_guard_invoke
    .def tn_guard_invoke; .scl 2; .type 32; .endef
tn_guard_invoke:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    sub esp, 16
    mov eax, dword ptr [ebp + 16]
    mov dword ptr [esp + 8], eax
    mov dword ptr [esp + 4], offset tn_guard_handler
    fnstcw word ptr [esp + 12]
    mov eax, dword ptr fs:[0]
    mov dword ptr [esp], eax
    mov dword ptr fs:[0], esp
    push dword ptr [ebp + 12]
    call dword ptr [ebp + 8]
    add esp, 4
    xor eax, eax
    jmp 1f
    .globl tn_guard_recover
tn_guard_recover:
    fninit
    fldcw word ptr [esp + 12]
    cld
    mov eax, 1
1:
    mov ecx, dword ptr [esp]
    mov dword ptr fs:[0], ecx
    add esp, 16
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

    .p2align 4
    .globl tn_guard_resume
    .def tn_guard_resume; .scl 2; .type 32; .endef
tn_guard_resume:
    mov eax, dword ptr [esp + 8]
    mov esp, dword ptr [esp + 4]
    jmp eax
    .att_syntax
)");
#endif

namespace toolkit {

namespace {

// The file name of the module that holds `address`; empty when none does.
std::string module_at(const void* address) {
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<const char*>(address), &module))
        return {};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string name(path, length);
    const std::size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool guarded_call(void (*call)(void*), void* context, const void* function, const char* name, std::string& fault) {
    GuardRecord record{};
    record.magic = guard_magic;
    if (tn_guard_invoke(call, context, &record) == 0) return true;

    ++faults_caught;
    FaultReport report;
    report.code = record.code;
    report.address = reinterpret_cast<std::uintptr_t>(record.address);
    report.module = module_at(record.address);
    if (record.code == EXCEPTION_ACCESS_VIOLATION && record.parameters >= 2) {
        report.has_access = true;
        report.access = static_cast<std::uint32_t>(record.information[0]);
        report.target = record.information[1];
    }
    report.function = name ? name : "";
    report.function_module = module_at(function);
    fault = describe_fault(report);
    return false;
}

unsigned library_faults() { return faults_caught; }

}  // namespace toolkit
