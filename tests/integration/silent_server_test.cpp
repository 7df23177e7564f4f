// A PostgreSQL server that stops answering, as a server machine gone from the
// network: the connection runs through the test relay (tests/tools/relay),
// which on request drops every packet of the client unanswered.  The update
// state read and a table load each end with their error, rather than waiting
// for as long as the installer runs; a rerun once the server answers again
// converges.
//
// The moment of the silence is picked by a seeded generator; the test prints
// its seed, and TN_FAULT_SEED=N runs the same moment again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "fault_points.h"
#include "practice_db.h"
#include "toolkit/headless/headless.h"
#include "toolkit/toolkit.h"

namespace {

using practice::call_export;
using practice::DbKind;
using practice::PracticeTest;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The relay between the stand-in and the test's server, started and ended
// by the test.
class Relay {
public:
    Relay() : folder_(std::filesystem::current_path() / "relay") {
        std::filesystem::create_directories(folder_);
        std::filesystem::remove(folder_ / "port");
        const std::string socket = std::string(std::getenv("PGHOST")) + "/.s.PGSQL." + std::getenv("PGPORT");
        pid_ = fork();
        if (pid_ == 0) {
            const std::string port = (folder_ / "port").string(), stats = (folder_ / "stats").string(),
                              hold = (folder_ / "hold").string();
            execl(TN_RELAY, TN_RELAY, "--to-socket", socket.c_str(), "--port-file", port.c_str(), "--stats-file",
                  stats.c_str(), "--hold-file", hold.c_str(), "--silent-hold", "1", "--max-seconds", "900",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        while (!std::filesystem::exists(folder_ / "port")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = std::stoi(read_file(folder_ / "port"));
    }
    ~Relay() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // The PostgreSQL connection string of the run, through the relay by TCP.
    std::string connection_string() const {
        return "Driver=PostgreSQL ANSI;Servername=127.0.0.1;Port=" + std::to_string(port_) +
               ";Database=tarvenix;Username=postgres;ConnSettings=SET client_encoding TO 'WIN1252';";
    }

    // Silent from now on, or answering again; returns once the relay says so.
    void silent(bool on) {
        if (on == silent_) return;
        silent_ = on;
        std::filesystem::remove(folder_ / "stats");
        if (on)
            std::ofstream(folder_ / "hold").put('\n');
        else
            std::filesystem::remove(folder_ / "hold");
        const std::string expected = on ? "holding 1" : "holding 0";
        while (read_file(folder_ / "stats").rfind(expected, 0) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool silent_ = false;
};

// The standard error stream of this process into a file while it lives: the
// stand-in says there why a connection failed, which in these tests is the
// expected outcome and no news for the run's output.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(to, 2);
        close(to);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

std::uint64_t seed_from_environment() {
    if (const char* named = std::getenv("TN_FAULT_SEED"); named && *named) return std::strtoull(named, nullptr, 10);
    return std::random_device{}();
}

class SilentServer : public PracticeTest {
protected:
    void SetUp() override {
        PracticeTest::SetUp();
        if (db.kind() != DbKind::postgresql) GTEST_SKIP() << "the embedded database has no server to fall silent";
        toolkit::headless::reset();
        relay_.emplace();
        through_relay_.emplace("TN_DATA_CONNECTION", relay_->connection_string());
    }
    void TearDown() override {
        if (relay_) relay_->silent(false);
        through_relay_.reset();
        relay_.reset();
    }

    // Runs `work` with the server falling silent just before the stand-in's
    // call number `at`; prints how long the call took and returns it in ms.
    template <class Work>
    long long silent_at(std::int64_t at, Work work) {
        toolkit::headless::reset();
        EXPECT_TRUE(practice::install_fault_points());
        practice::at_fault_point(at, [this] { relay_->silent(true); });
        const auto said = std::filesystem::current_path() / "stand-in-said.txt";
        const auto begun = std::chrono::steady_clock::now();
        {
            StderrToFile quiet(said);
            work();
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
        relay_->silent(false);
        // That the connection failed is what a silent server makes the
        // stand-in say; anything else it said is news, and shown.
        std::istringstream lines(read_file(said));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("vorovuro: connection failed: ", 0) != 0) std::cerr << line << "\n";
        return took;
    }

    std::optional<Relay> relay_;
    std::optional<practice::ScopedEnv> through_relay_;
};

std::string write_catalogue(int lines) {
    practice::Lines catalogue;
    for (int i = 0; i < lines; ++i)
        catalogue.push_back("K" + std::to_string(i) + ",'Comune " + std::to_string(i) +
                            "','RM','00100',S,'2015-01-01 00:00:00.000000'");
    return practice::write_file("comu_diz.txt", practice::crlf_bytes(catalogue));
}

TEST_F(SilentServer, TheStateReadAndALoadEndWithTheirErrorsAndTheRerunConverges) {
    const std::uint64_t seed = seed_from_environment();
    std::cout << "[ seed     ] " << seed << " (TN_FAULT_SEED=" << seed << " runs this moment again)" << std::endl;
    std::mt19937_64 generator(seed);

    // The state read: silent from its start (no answer to the connection),
    // and silent after the connection was made.
    for (const std::int64_t at : {std::int64_t{1}, std::int64_t{2}}) {
        SCOPED_TRACE("state read, silent at call " + std::to_string(at));
        std::vector<std::string> left;
        const long long took = silent_at(at, [&] { left = call_export(exec_get_data_upd, {"comu_diz", ""}); });
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0], "") << "no update state from a server that does not answer";
        std::cout << "[ silent   ] state read, silent at call " << at << ": ended after " << took << " ms"
                  << std::endl;
    }

    // A table load, silent at a call picked by the seed.
    const std::string file = write_catalogue(3000);
    toolkit::headless::reset();
    ASSERT_TRUE(practice::install_fault_points());
    ASSERT_EQ(practice::load_table("comu_diz", file), "success");
    const std::int64_t calls = practice::fault_point_calls();
    const auto expected = db.rows("SELECT * FROM comu_diz ORDER BY 1");
    db.exec("DELETE FROM comu_diz");
    db.exec("DELETE FROM tables");

    const std::int64_t at = 2 + static_cast<std::int64_t>(generator() % static_cast<std::uint64_t>(calls - 2));
    SCOPED_TRACE("load, silent at call " + std::to_string(at) + " of " + std::to_string(calls));
    std::string result;
    const long long took = silent_at(at, [&] { result = practice::load_table("comu_diz", file); });
    if (result == "success") {
        // Only a silence after the load's last commit (the claim's release)
        // leaves it a success: its rows and its stamp are then all there.
        db.reconnect();
        EXPECT_EQ(db.rows("SELECT * FROM comu_diz ORDER BY 1"), expected);
        EXPECT_EQ(db.rows("SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'"), (practice::Rows{{""}}));
    } else {
        EXPECT_EQ(result, "error");
    }
    std::cout << "[ silent   ] load, silent at call " << at << " of " << calls << ": ended after " << took << " ms"
              << std::endl;

    toolkit::headless::reset();
    ASSERT_TRUE(practice::install_fault_points());
    EXPECT_EQ(practice::load_table("comu_diz", file), "success");
    db.reconnect();
    EXPECT_EQ(db.rows("SELECT * FROM comu_diz ORDER BY 1"), expected);
}

}  // namespace
