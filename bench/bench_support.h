// What the loader benchmarks share: a load in a child process of its own, the
// settings of an ODBC connection string, and the private PostgreSQL server's
// databases through psql.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace bench {

namespace fs = std::filesystem;

inline fs::path self_dir() { return fs::canonical("/proc/self/exe").parent_path(); }

// A fresh folder of this run under $TMPDIR (else /tmp), named after `name`.
inline fs::path make_work_folder(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}

inline long env_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Runs `work` in a child process in `folder`; gives its seconds (what `work`
// returned) and the child's peak MiB.
inline std::pair<double, double> in_child(const fs::path& folder, const std::function<double()>& work) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        double seconds = -1;
        if (chdir(folder.c_str()) == 0) {
            try {
                seconds = work();
            } catch (...) {
            }
        }
        (void)!write(channel[1], &seconds, sizeof seconds);
        _exit(seconds < 0 ? 1 : 0);
    }
    close(channel[1]);
    double seconds = -1;
    (void)!read(channel[0], &seconds, sizeof seconds);
    close(channel[0]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    if (seconds < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

inline std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The ODBC connection string with the value of `key` (any case) replaced, or
// added when it has none; with `found`, the value it had.
inline std::string with_setting(const std::string& connection, const std::string& key, const std::string& value,
                                std::string* found = nullptr) {
    const std::string folded = lower(connection);
    const std::string wanted = lower(key);
    std::size_t start = 0;
    while (start < connection.size()) {
        std::size_t end = connection.find(';', start);
        if (end == std::string::npos) end = connection.size();
        const std::size_t equals = folded.find('=', start);
        if (equals != std::string::npos && equals < end) {
            std::string name = folded.substr(start, equals - start);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (name == wanted) {
                if (found) *found = connection.substr(equals + 1, end - equals - 1);
                return connection.substr(0, equals + 1) + value + connection.substr(end);
            }
        }
        start = end + 1;
    }
    std::string text = connection;
    if (!text.empty() && text.back() != ';') text += ';';
    return text + key + "=" + value + ";";
}

// One statement on the server's maintenance database, through psql on the
// server's own socket (PGHOST, PGPORT, PGUSER).
inline void psql(const std::string& sql) {
    run("PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 -d postgres -c '" + sql +
        "' >/dev/null");
}

// A fresh database `name`, a copy of `from`.
inline void copy_database(const std::string& name, const std::string& from) {
    psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    psql("CREATE DATABASE " + name + " TEMPLATE " + from);
}

}  // namespace bench
