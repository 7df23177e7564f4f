// relay (build/native/tests/tools/relay): a loopback TCP relay for tests and benchmarks that need a database
// server "across a network".  It listens on 127.0.0.1, forwards every
// connection to a PostgreSQL unix socket or to a loopback TCP port, and
//
//   - delays each direction by a set time (microseconds): what a LAN adds;
//   - counts round trips: a run of bytes from the client that follows bytes
//     from the server (or opens the connection) is one request, so one round
//     trip the client waits for;
//   - on request stops forwarding while keeping every socket open: a server
//     that never answers.
//
//   relay (--to-socket PATH | --to-port N) [--delay-us N] [--port-file F]
//         [--stats-file F] [--hold-file F] [--silent-hold 1] [--max-seconds N]
//
// --port-file F   the port it listens on is written to F (whole, by rename)
//                 once it accepts connections; without it the port goes to
//                 stdout as one line.
// --stats-file F  on SIGUSR1, when a hold begins or ends, and when it ends,
//                 the counters are written to F (whole, by rename), one
//                 "name value" a line: holding (1 or 0), connections,
//                 round_trips, bytes_to_server, bytes_to_client.  A reader
//                 removes F, sends SIGUSR1 (or starts or ends a hold) and
//                 waits for F to appear.
// --hold-file F   while F exists nothing is read or written on any
//                 connection (new ones are accepted and held too).  SIGUSR2
//                 starts a hold, a second SIGUSR2 ends it.  No byte moves
//                 once the stats file says "holding 1".
// --silent-hold 1 during a hold the clients' packets are dropped before this
//                 host's TCP sees them, so nothing is acknowledged either: a
//                 server machine gone from the network, which the client's
//                 TCP keepalives and user timeout can notice (a plain hold
//                 looks alive to them).  When the hold ends, the clients'
//                 retransmissions get through again.
//
// It ends on SIGTERM or SIGINT, when its parent process goes (checked every
// 20 ms), or after --max-seconds (default 3600).  Bounded: at most 64 connections, at most
// 4 MiB waiting in each direction of each.  Loopback only.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kMaxWaiting = 4u << 20;
constexpr std::int64_t kHousekeepingNs = 20'000'000;  // parent, hold file, lifetime

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_dump = 0;
volatile sig_atomic_t g_hold = 0;  // toggled by SIGUSR2

void on_stop(int) { g_stop = 1; }
void on_dump(int) { g_dump = 1; }
void on_hold(int) { g_hold = !g_hold; }

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "relay: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: relay (--to-socket PATH | --to-port N) [--delay-us N] [--port-file F]\n"
               "             [--stats-file F] [--hold-file F] [--silent-hold 1] [--max-seconds N]\n");
  std::exit(2);
}

void write_whole_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) die("cannot write " + temporary);
  std::fputs(text.c_str(), f);
  if (std::fclose(f) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) die("cannot write " + path);
}

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A socket filter that drops every packet: attached to a client's socket, the
// kernel discards its segments before TCP acknowledges them.
void set_silent(int fd, bool silent) {
  if (silent) {
    static sock_filter drop_all[] = {{BPF_RET | BPF_K, 0, 0, 0}};
    sock_fprog program{1, drop_all};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
  } else {
    int unused = 0;
    setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
  }
}

struct Chunk {
  std::int64_t due_ns;
  std::string bytes;
};

// One direction of one connection: bytes read from `from`, waiting until
// their time has come to be written to `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> waiting;
  std::size_t waiting_bytes = 0;
  std::size_t written_of_front = 0;
  bool from_closed = false;

  bool due(std::int64_t now) const { return !waiting.empty() && waiting.front().due_ns <= now; }
};

struct Connection {
  Direction up;    // client -> server
  Direction down;  // server -> client
  bool server_spoke_last = true;  // the first bytes of the client open a round trip
  bool done = false;
};

struct Counters {
  std::uint64_t connections = 0, round_trips = 0, bytes_to_server = 0, bytes_to_client = 0;

  std::string text(bool holding) const {
    return std::string("holding ") + (holding ? "1" : "0") + "\nconnections " + std::to_string(connections) +
           "\nround_trips " + std::to_string(round_trips) + "\nbytes_to_server " + std::to_string(bytes_to_server) +
           "\nbytes_to_client " + std::to_string(bytes_to_client) + "\n";
  }
};

struct Target {
  std::string socket_path;
  int port = 0;

  int connect_to() const {
    int fd;
    if (!socket_path.empty()) {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (socket_path.size() >= sizeof address.sun_path) return -1;
      std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
      }
    } else {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(std::uint16_t(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    set_nonblocking(fd);
    return fd;
  }
};

class Relay {
 public:
  Relay(Target target, std::int64_t delay_ns, std::string hold_file)
      : target_(std::move(target)), delay_ns_(delay_ns), hold_file_(std::move(hold_file)) {}

  int listen_on_loopback() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) die("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
    if (listen(listener_, 16) != 0) die("listen");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    set_nonblocking(listener_);
    return ntohs(address.sin_port);
  }

  const Counters& counters() const { return counters_; }

  // --silent-hold: the clients' sockets drop their packets while `silent`.
  void set_silent_hold(bool enabled) { silent_hold_ = enabled; }
  void holding_changed(bool holding) {
    silent_ = silent_hold_ && holding;
    if (!silent_hold_) return;
    for (auto& c : connections_) set_silent(c.up.from, silent_);
  }

  // One turn of the loop: wait for a socket or for the next due chunk (at
  // most kHousekeepingNs), then move what can be moved.
  void turn(bool holding) {
    const std::int64_t now = now_ns();
    std::int64_t wake = now + kHousekeepingNs;
    std::vector<pollfd> fds;
    std::vector<std::pair<Connection*, int>> owners;  // which socket of which connection
    fds.push_back({listener_, short(connections_.size() < kMaxConnections ? POLLIN : 0), 0});
    owners.push_back({nullptr, 0});
    for (auto& c : connections_) {
      if (holding) {
        // Keep watching for nothing: the sockets stay open, nothing moves.
        continue;
      }
      for (Direction* d : {&c.up, &c.down}) {
        short want = 0;
        if (!d->from_closed && d->waiting_bytes < kMaxWaiting) want |= POLLIN;
        fds.push_back({d->from, want, 0});
        owners.push_back({&c, d == &c.up ? 1 : 2});
        if (!d->waiting.empty()) {
          if (d->due(now)) {
            fds.push_back({d->to, POLLOUT, 0});
            owners.push_back({&c, d == &c.up ? 3 : 4});
          } else if (d->waiting.front().due_ns < wake) {
            wake = d->waiting.front().due_ns;
          }
        }
      }
    }
    std::int64_t timeout = wake - now;
    if (timeout < 0) timeout = 0;
    timespec t{time_t(timeout / 1'000'000'000), long(timeout % 1'000'000'000)};
    sigset_t none;
    sigemptyset(&none);
    const int ready = ppoll(fds.data(), fds.size(), &t, &none);
    if (ready < 0) {
      if (errno == EINTR) return;
      die("poll");
    }
    if (fds[0].revents & POLLIN) accept_one();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Connection& c = *owners[i].first;
      switch (owners[i].second) {
        case 1: read_from(c, c.up, true); break;
        case 2: read_from(c, c.down, false); break;
        case 3: write_due(c, c.up); break;
        case 4: write_due(c, c.down); break;
      }
    }
    if (!holding) {
      // Delay 0, or chunks that became due while we slept: write them now.
      const std::int64_t later = now_ns();
      for (auto& c : connections_)
        for (Direction* d : {&c.up, &c.down})
          if (d->due(later)) write_due(c, *d);
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->done) {
        close(it->up.from);
        close(it->down.from);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool hold_file_exists() const {
    struct stat st;
    return !hold_file_.empty() && stat(hold_file_.c_str(), &st) == 0;
  }

 private:
  void accept_one() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int server = target_.connect_to();
    if (server < 0) {
      close(client);  // the client sees the refusal as a closed connection
      return;
    }
    if (silent_) set_silent(client, true);
    Connection c;
    c.up.from = client;
    c.up.to = server;
    c.down.from = server;
    c.down.to = client;
    connections_.push_back(std::move(c));
    ++counters_.connections;
  }

  void read_from(Connection& c, Direction& d, bool upward) {
    char buffer[65536];
    const ssize_t n = read(d.from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      c.done = true;
      return;
    }
    if (n == 0) {
      d.from_closed = true;
      // The other side learns of the close once everything before it has
      // arrived; an empty chunk stands for it.
      d.waiting.push_back({now_ns() + delay_ns_, std::string()});
      return;
    }
    if (upward) {
      if (c.server_spoke_last) ++counters_.round_trips;
      c.server_spoke_last = false;
      counters_.bytes_to_server += std::uint64_t(n);
    } else {
      c.server_spoke_last = true;
      counters_.bytes_to_client += std::uint64_t(n);
    }
    d.waiting.push_back({now_ns() + delay_ns_, std::string(buffer, std::size_t(n))});
    d.waiting_bytes += std::size_t(n);
  }

  void write_due(Connection& c, Direction& d) {
    const std::int64_t now = now_ns();
    while (d.due(now)) {
      Chunk& front = d.waiting.front();
      if (front.bytes.empty()) {  // the sender closed: pass the close on
        shutdown(d.to, SHUT_WR);
        d.waiting.pop_front();
        if (c.up.from_closed && c.down.from_closed && c.up.waiting.empty() && c.down.waiting.empty())
          c.done = true;
        continue;
      }
      const ssize_t n = send(d.to, front.bytes.data() + d.written_of_front,
                             front.bytes.size() - d.written_of_front, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) c.done = true;
        return;
      }
      d.written_of_front += std::size_t(n);
      if (d.written_of_front < front.bytes.size()) return;
      d.waiting_bytes -= front.bytes.size();
      d.written_of_front = 0;
      d.waiting.pop_front();
    }
  }

  Target target_;
  std::int64_t delay_ns_;
  std::string hold_file_;
  bool silent_hold_ = false;
  bool silent_ = false;
  int listener_ = -1;
  std::deque<Connection> connections_;
  Counters counters_;
};

}  // namespace

int main(int argc, char** argv) {
  Target target;
  std::int64_t delay_us = 0, max_seconds = 3600;
  std::string port_file, stats_file, hold_file;
  bool silent_hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (option == "--to-socket") target.socket_path = value;
    else if (option == "--to-port") target.port = std::atoi(value);
    else if (option == "--delay-us") delay_us = std::atoll(value);
    else if (option == "--port-file") port_file = value;
    else if (option == "--stats-file") stats_file = value;
    else if (option == "--hold-file") hold_file = value;
    else if (option == "--max-seconds") max_seconds = std::atoll(value);
    else if (option == "--silent-hold") silent_hold = std::atoi(value) != 0;
    else usage();
  }
  if (target.socket_path.empty() == (target.port <= 0) || delay_us < 0 || max_seconds <= 0) usage();

  const pid_t parent = getppid();
  prctl(PR_SET_TIMERSLACK, 1UL);  // wake on time: the delays are microseconds

  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = on_dump;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = on_hold;
  sigaction(SIGUSR2, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The signals arrive only inside ppoll, so that no flag is missed between
  // its test and the wait.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);

  Relay relay(target, delay_us * 1000, hold_file);
  relay.set_silent_hold(silent_hold);
  const int port = relay.listen_on_loopback();
  if (port_file.empty()) {
    std::printf("%d\n", port);
    std::fflush(stdout);
  } else {
    write_whole_file(port_file, std::to_string(port) + "\n");
  }

  const std::int64_t end = now_ns() + max_seconds * 1'000'000'000;
  std::int64_t next_check = 0;
  bool holding = false;
  while (!g_stop) {
    const std::int64_t now = now_ns();
    if (now >= next_check) {
      if (getppid() != parent || now >= end) break;
      next_check = now + kHousekeepingNs;
    }
    const bool hold = g_hold || relay.hold_file_exists();
    if (hold != holding) {
      holding = hold;
      relay.holding_changed(holding);
      g_dump = 1;  // the stats file says when the hold has begun or ended
    }
    if (g_dump) {
      g_dump = 0;
      if (!stats_file.empty()) write_whole_file(stats_file, relay.counters().text(holding));
    }
    relay.turn(holding);
  }
  if (!stats_file.empty()) write_whole_file(stats_file, relay.counters().text(holding));
  return 0;
}
