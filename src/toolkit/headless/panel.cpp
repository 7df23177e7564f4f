// The native build has no installer window: no panel is ever built, the flags
// are all that exists, and progress reports go to the test hook only.
#include "toolkit/headless/headless.h"
#include "toolkit/installer.h"
#include "toolkit/toolkit.h"

namespace toolkit {

std::function<void(const std::string&, std::uint32_t)>& headless::progress_hook() {
    static std::function<void(const std::string&, std::uint32_t)> hook;
    return hook;
}

namespace panel {

void desktop_progress_update(const std::string& text, std::uint32_t done, std::uint32_t /*total*/) {
    if (auto& hook = headless::progress_hook()) hook(text, done);
}

PanelScope::PanelScope(void* parent_window) : parent_window_(parent_window) {
    paused = false;
    abort_requested = false;
}

PanelScope::~PanelScope() = default;

}  // namespace panel

}  // namespace toolkit
