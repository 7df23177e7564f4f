// Files of the native tests, one folder per test: ctest runs tests in
// parallel processes, which must not write each other's files.  The folders
// are under $TMPDIR (else /tmp) and go when the test process ends,
// unless one of its tests failed: then they stay for a look.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace testing_support {

class TempFolders {
public:
    static TempFolders& of_this_process() {
        static TempFolders folders;
        return folders;
    }
    void add(const std::filesystem::path& folder) { folders_.insert(folder); }
    ~TempFolders() {
        const auto* run = ::testing::UnitTest::GetInstance();
        if (run->failed_test_count() > 0) return;
        std::error_code ignored;
        for (const auto& folder : folders_) std::filesystem::remove_all(folder, ignored);
    }

private:
    std::set<std::filesystem::path> folders_;
};

inline std::string temp_path(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tn_" + std::to_string(::getpid()) + "_" +
                                 (test ? std::string(test->test_suite_name()) + "." + test->name() : "none"));
    std::filesystem::create_directories(dir);
    TempFolders::of_this_process().add(dir);
    return (dir / name).string();
}

}  // namespace testing_support
