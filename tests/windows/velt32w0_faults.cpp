// velt32w0.dll that faults on request (see fault_on_request.h) and is the
// practice stand-in otherwise.
#define GetGUid standin_GetGUid
#define AspettaEvento standin_AspettaEvento
#include "velt32w0.cpp"
#undef GetGUid
#undef AspettaEvento

#include "fault_on_request.h"

namespace {
int guids = 0, waits = 0;
}

extern "C" {

const char* TN_STDCALL GetGUid(void) {
    faults::fault_if_asked("GetGUid", guids);
    return standin_GetGUid();
}

std::int32_t TN_STDCALL AspettaEvento(const char* event_name, std::int32_t milliseconds) {
    faults::fault_if_asked("AspettaEvento", waits);
    return standin_AspettaEvento(event_name, milliseconds);
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&GetGUid), GetGUid_fn>);
static_assert(std::is_same_v<decltype(&AspettaEvento), AspettaEvento_fn>);
