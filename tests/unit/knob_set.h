// A TN_TEST_* variable set (or, with nullopt, unset) for one scope.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testing_support {

class KnobSet {
public:
    KnobSet(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~KnobSet() { unsetenv(name_); }
    KnobSet(const KnobSet&) = delete;
    KnobSet& operator=(const KnobSet&) = delete;

private:
    const char* name_;
};

}  // namespace testing_support
