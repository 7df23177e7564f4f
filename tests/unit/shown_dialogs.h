// The dialogs a unit test's operation showed on the headless desktop.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "toolkit/headless/headless.h"

namespace testing_support {

// No dialog at all for an empty `piece`; else exactly one plain message, and
// `piece` in its text.  Fatal when the count is wrong: call it inside
// ASSERT_NO_FATAL_FAILURE to stop the test there.
inline void expect_message_holding(const std::string& piece) {
    const auto& dialogs = toolkit::headless::dialogs();
    if (piece.empty()) {
        EXPECT_TRUE(dialogs.empty());
        return;
    }
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, toolkit::headless::DialogKind::message);
    EXPECT_NE(dialogs[0].text.find(piece), std::string::npos) << dialogs[0].text;
}

}  // namespace testing_support
