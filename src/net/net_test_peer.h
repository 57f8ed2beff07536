// A scripted peer on 127.0.0.1 for connection tests (POSIX only), and a
// real nginx started in a temporary folder.
#pragma once
#include <string>

struct TestListener {
  int fd = -1;
  int port = 0;
  bool open(const char* address = "127.0.0.1", int backlog = 8, int fixed_port = 0);
  int accept_one(int timeout_ms = 2000);  // connected descriptor or -1
  void close();
  ~TestListener() { close(); }
};

// Plain blocking helpers on a peer descriptor.
bool peer_send(int fd, const std::string& bytes);
std::string peer_read(int fd, size_t want, int timeout_ms = 2000);
void peer_close(int& fd);

struct TestNginx {
  std::string dir;
  int pid = -1;
  int port = 0;
  bool start();  // false: nginx missing or not started
  void stop();
  ~TestNginx() { stop(); }
};
