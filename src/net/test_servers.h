// Test support for native tests that talk to real servers on loopback:
// free ports, starting and stopping server processes, and a scripted peer
// for what no real server does. POSIX only.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_servers {

inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, (sockaddr*)&a, sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, (sockaddr*)&a, &n);
  close(s);
  return ntohs(a.sin_port);
}

inline bool port_open(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, (sockaddr*)&a, sizeof a) == 0;
  close(s);
  return ok;
}

// Polls until cond holds, for at most three seconds.
inline bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 300; i++) {
    if (cond()) return true;
    usleep(10000);
  }
  return cond();
}

inline bool wait_port(int port) {
  return wait_for([port] { return port_open(port); });
}

// Starts argv[0] (a full path) with its output thrown away.
inline pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!wait_for([&] { return waitpid(pid, nullptr, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = 0;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), 0644);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Open file descriptors of this process, to see that nothing leaked.
inline int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

inline void send_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += (size_t)n;
  }
}

// A peer on a free port that accepts `count` connections one after the
// other, reads each request head and lets a script answer it.
struct ScriptedServer {
  int listener = -1;
  int port = 0;
  std::thread thread;
  std::vector<std::string> requests;
  int connections = 0;

  void start(int count, std::function<void(int fd, int index)> script) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, (sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(listener, (sockaddr*)&a, &n);
    port = ntohs(a.sin_port);
    listen(listener, 4);
    thread = std::thread([this, count, script] {
      for (int i = 0; i < count; i++) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        int nodelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
        requests.push_back(head);
        connections++;
        script(fd, i);
        close(fd);
      }
    });
  }
  // One connection answered with a fixed reply.
  void start_reply(const std::string& reply) {
    start(1, [reply](int fd, int) { send_all(fd, reply); });
  }
  void join() {
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
    listener = -1;
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace test_servers
