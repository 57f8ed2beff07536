// orrery-dump as a script would use it: real files through file: URLs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string tool() {
  const char* bin = getenv("ORRERY_BINARY_DIR");
  std::string p = std::string(bin ? bin : ".") + "/src/protocols/orrery-dump";
#ifdef _WIN32
  p += ".exe";
  if (p[0] == '/') p = "Z:" + p;
#endif
  return p;
}

std::string temp_dir() {
  const char* t = getenv("TMPDIR");
  std::string d = std::string(t && *t ? t : "/tmp") + "/orrery-dump-test";
#ifdef _WIN32
  if (d[0] == '/') d = "Z:" + d;
  system(("mkdir \"" + d + "\" 2>NUL").c_str());
#else
  system(("mkdir -p '" + d + "'").c_str());
#endif
  return d;
}

struct Result {
  int code;
  std::string out;
};

Result run(const std::string& args) {
#ifdef _WIN32
  std::string cmd = "\"\"" + tool() + "\" " + args + " 2>NUL\"";
#else
  std::string cmd = "'" + tool() + "' " + args + " 2>/dev/null";
#endif
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
#ifdef _WIN32
  r.code = status;
#else
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  std::string clean;
  for (char c : r.out)
    if (c != '\r') clean += c;
  r.out = clean;
  return r;
}

void write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

}  // namespace

TEST(Dump, PageLoadsThroughTheFilePipeline) {
  std::string dir = temp_dir();
  std::string page = dir + "/page one.html";
  write(page, "<title>T</title><h1>Hello</h1>\r\n<p>Some <b>bold</b> text.\n<ul><li>one<li>two</ul>");
  Result r = run("\"" + page + "\"");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Hello"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Some bold text."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("one"), std::string::npos) << r.out;

  Result e = run("--elements \"" + page + "\"");
  EXPECT_EQ(e.code, 0);
  EXPECT_NE(e.out.find("bold"), std::string::npos) << e.out;

  Result s = run("--source \"" + page + "\"");
  EXPECT_EQ(s.code, 0);
  EXPECT_NE(s.out.find("<b>bold</b>"), std::string::npos) << s.out;
}

TEST(Dump, DirectoryBecomesAListing) {
  std::string dir = temp_dir();
  write(dir + "/listed.txt", "x");
  Result r = run("\"" + dir + "/\"");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("listed.txt"), std::string::npos) << r.out;
}

TEST(Dump, MissingFileFailsWithAMessage) {
  Result r = run("\"" + temp_dir() + "/no such file.html\"");
  EXPECT_NE(r.code, 0);
}

TEST(Dump, BadArgumentsShowUsage) {
  EXPECT_EQ(run("--width 0 x").code, 2);
  EXPECT_EQ(run("").code, 2);
}

#ifndef _WIN32
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

// python3's http.server on loopback, serving dir.
struct PythonServer {
  pid_t pid = -1;
  int port = 0;
  bool start(const std::string& dir) {
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    port = free_port();
    pid = fork();
    if (pid == 0) {
      std::string p = std::to_string(port);
      freopen("/dev/null", "w", stderr);
      freopen("/dev/null", "w", stdout);
      execl("/usr/bin/python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
            dir.c_str(), (char*)nullptr);
      _exit(127);
    }
    // Wait until it answers.
    for (int i = 0; i < 100; i++) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (up) return true;
      usleep(50000);
    }
    return false;
  }
  ~PythonServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST(Dump, PageLoadsOverHttp) {
  std::string dir = temp_dir() + "/www";
  system(("mkdir -p '" + dir + "'").c_str());
  write(dir + "/page.html", "<title>Served</title><p>Over <i>HTTP</i>.<a href=\"b.html\">b</a>");
  PythonServer server;
  if (!server.start(dir)) GTEST_SKIP() << "python3 http.server did not start";
  std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  Result r = run(base + "/page.html");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Over HTTP."), std::string::npos) << r.out;
  Result e = run("--elements " + base + "/page.html");
  EXPECT_NE(e.out.find("href=\"" + base + "/b.html\""), std::string::npos) << e.out;
  EXPECT_NE(run(base + "/missing.html").code, 0);
}
#endif
