/*
 * Supplies the far end of loopback connections for tests: a listener, blocking helpers for one
 * accepted connection, and a private nginx run as a child process from a temporary directory.
 * Waits for a connection or for data are bounded by poll, so a silent other side cannot hang a
 * test. A descriptor or process id of -1 means there is none, which makes closing or stopping
 * twice harmless.
 */
#include "net/net_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool TestListener::open(const char* address, int backlog, int fixed_port) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(fixed_port));
  sa.sin_addr.s_addr = inet_addr(address);
  socklen_t len = sizeof sa;
  // With port 0 the kernel picks a free one at bind; getsockname then writes the real number back
  // into sa.
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close();
    return false;
  }
  port = ntohs(sa.sin_port);
  return true;
}

int TestListener::accept_one(int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return -1;
  // Close-on-exec keeps the nginx child from inheriting a copy, which would hold the connection
  // open after peer_close.
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void TestListener::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool peer_send(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would end the test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string peer_read(int fd, size_t want, int timeout_ms) {
  std::string got;
  while (got.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    // The time-out applies to each wait, not to the whole read. On expiry or close the bytes so
    // far are returned, and a large last chunk can make the result longer than want.
    if (poll(&p, 1, timeout_ms) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void peer_close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool TestNginx::start() {
  const char* nginx = "/usr/sbin/nginx";
  if (access(nginx, X_OK) != 0) return false;
  char tmpl[] = "/tmp/orrery-nginx-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir = tmpl;
  chmod(tmpl, 0755);  // the worker reads the files as another user
  TestListener probe;
  if (!probe.open()) return false;
  port = probe.port;
  // The configuration needs a port number in advance, and nginx must be able to bind it itself.
  probe.close();
  std::string www = dir + "/www";
  mkdir(www.c_str(), 0755);
  FILE* f = fopen((www + "/index.html").c_str(), "w");
  if (!f) return false;
  fputs("<title>t</title>hello\n", f);
  fclose(f);
  f = fopen((dir + "/nginx.conf").c_str(), "w");
  if (!f) return false;
  fprintf(f,
          "daemon off; pid %s/nginx.pid; error_log %s/error.log; events {}\n"
          "http { access_log %s/access.log; client_body_temp_path %s/t1; proxy_temp_path %s/t2;\n"
          " fastcgi_temp_path %s/t3; uwsgi_temp_path %s/t4; scgi_temp_path %s/t5;\n"
          " server { listen 127.0.0.1:%d; root %s; } }\n",
          dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
          dir.c_str(), port, www.c_str());
  fclose(f);
  std::string conf = dir + "/nginx.conf";
  // "daemon off" keeps nginx in this very child, so pid stays valid for the signal and the wait in
  // stop.
  pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(nginx, nginx, "-p", dir.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  if (pid < 0) return false;
  // Ready when it accepts.
  for (int i = 0; i < 200; i++) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (up) return true;
    // nginx ended early, for example because exec failed. It is reaped here, and pid is cleared so
    // that stop does not signal a reused number.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    // 200 tries 10 ms apart give nginx about two seconds.
    usleep(10000);
  }
  return false;
}

void TestNginx::stop() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    // Waits for the exit so that nginx no longer writes into the directory removed below.
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
  if (!dir.empty()) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
    dir.clear();
  }
}
