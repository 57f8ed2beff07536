// orrery-dump as a script would use it: real files through file: URLs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs the built orrery-dump through a shell and judges it by its exit code, its standard output
// and the files it writes. The tests share one function that runs the command and one temporary
// directory, whose files are overwritten and left behind. Page tests search the output for
// fragments, with a loopback server for HTTP. Picture tests turn the written BMP and a reference
// file into the same RGB form and compare the two. Tests that need Python or the reference
// pictures skip when those are absent.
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
  // For example "/tmp/orrery-dump-test" becomes "Z:/tmp/orrery-dump-test"; a path that already
  // starts with a drive letter is left alone.
  if (d[0] == '/') d = "Z:" + d;
  system(("mkdir \"" + d + "\" 2>NUL").c_str());
#else
  // The -p option makes this succeed when the directory exists, as it does from the second call
  // on.
  system(("mkdir -p '" + d + "'").c_str());
#endif
  return d;
}

struct Result {
  // -1 when the shell could not be started or, outside Windows, when the command did not exit
  // normally. The tool itself exits with 0, 1 or 2.
  int code;
  std::string out;
};

// The arguments go into the command line as they are, so a caller must put double quotes around a
// path that may contain spaces; both shells accept those.
Result run(const std::string& args) {
#ifdef _WIN32
  // The extra outer pair of quotes is for cmd, which strips the first and last quote of such a
  // line and must still find the program path quoted.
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
  // Reading to the end comes first: a child blocked on a full pipe would never exit, and this call
  // waits for its exit.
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

// Binary mode keeps line ends and picture bytes exact. A failed ASSERT leaves only this function,
// so the calling test goes on with the failure recorded.
void write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

}  // namespace

TEST(Dump, PageLoadsThroughTheFilePipeline) {
  std::string dir = temp_dir();
  // The space in the name has to survive both the shell and the conversion from path to file: URL.
  std::string page = dir + "/page one.html";
  write(page, "<title>T</title><h1>Hello</h1>\r\n<p>Some <b>bold</b> text.\n<ul><li>one<li>two</ul>");
  Result r = run("\"" + page + "\"");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Hello"), std::string::npos) << r.out;
  // Finding the sentence in one piece shows that the tags are gone and that the bold element did
  // not split the line.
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
  // The exit code is what can be checked, since run() discards standard error, where the message
  // goes.
  EXPECT_NE(r.code, 0);
}

TEST(Dump, BadArgumentsShowUsage) {
  // A width of 0 is below the lowest allowed value of 1, so the tool stops before it tries to load
  // "x". The second call fails for want of a target.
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
  // Port 0 asks the system to pick an unused port, and getsockname then tells which. The socket is
  // closed afterwards so that the server can bind that number.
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
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that the
      // child inherited from the test program.
      _exit(127);
    }
    // Wait until it answers.
    for (int i = 0; i < 100; i++) {
      // Each attempt uses a new socket, as one whose connect failed cannot be relied on for
      // another try. With 50 ms between them, 100 attempts give the server about five seconds.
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
    // The pid stays -1 when no server was started, and kill(-1, ...) would signal every process
    // the user may signal. Waiting afterwards reaps the child.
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
  // The skip returns from the test, and the destructor still stops a server that was started but
  // never answered.
  if (!server.start(dir)) GTEST_SKIP() << "python3 http.server did not start";
  std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  Result r = run(base + "/page.html");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Over HTTP."), std::string::npos) << r.out;
  Result e = run("--elements " + base + "/page.html");
  // The page holds only "b.html"; the full address in the element list shows that the link was
  // resolved against the URL of the page.
  EXPECT_NE(e.out.find("href=\"" + base + "/b.html\""), std::string::npos) << e.out;
  EXPECT_NE(run(base + "/missing.html").code, 0);
}
#endif

namespace {

// Pixels as RGB triples, top row first.
struct Rgb {
  // A width of 0 marks a picture that could not be read. Otherwise pixels should hold width *
  // height * 3 bytes.
  int width = 0, height = 0;
  std::string pixels;
};

// A missing file gives an empty string, which the readers below turn into a failed read.
std::string slurp(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

// Reads a little-endian number, highest byte first: bytes 0x36 0x01 give 1, then 1 << 8 | 0x36 =
// 310. The caller must make sure that the bytes are there.
unsigned le(const std::string& s, size_t at, int bytes) {
  unsigned v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A BMP of 1, 8 or 24 bits, as the program writes them.
Rgb read_bmp(const std::string& path) {
  Rgb out;
  std::string s = slurp(path);
  if (s.size() < 54 || s.compare(0, 2, "BM") != 0) return out;
  unsigned offset = le(s, 10, 4), header = le(s, 14, 4);
  out.width = static_cast<int>(le(s, 18, 4));
  out.height = static_cast<int>(le(s, 22, 4));
  int bits = static_cast<int>(le(s, 28, 2));
  // BMP rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
  // words, so 32 bytes.
  size_t row = ((static_cast<size_t>(out.width) * bits + 31) / 32) * 4;
  size_t table = 14 + header;
  if (s.size() < offset + row * out.height) return Rgb{};
  // The file stores the bottom row first, so reading from the last row back gives the top row
  // first.
  for (int y = out.height - 1; y >= 0; y--) {
    const char* r = s.data() + offset + row * y;
    for (int x = 0; x < out.width; x++) {
      unsigned char c[3];
      if (bits == 24) {
        // Samples are stored blue, green, red; the four-byte colour table entries below have the
        // same order.
        c[0] = r[x * 3 + 2], c[1] = r[x * 3 + 1], c[2] = r[x * 3];
      } else {
        // With one bit per pixel the leftmost pixel is the highest bit: x = 10 is in byte 1,
        // shifted right by 7 - 2 = 5.
        unsigned index = bits == 8 ? static_cast<unsigned char>(r[x]) : (static_cast<unsigned char>(r[x / 8]) >> (7 - x % 8)) & 1;
        size_t e = table + index * 4;
        c[0] = s[e + 2], c[1] = s[e + 1], c[2] = s[e];
      }
      out.pixels.append(reinterpret_cast<char*>(c), 3);
    }
  }
  return out;
}

// P6 (colour) or P4 (bitmap: 1 is black) files.
Rgb read_pnm(const std::string& path) {
  Rgb out;
  std::string s = slurp(path);
  int maxval = 1, kind = 0;
  size_t at = 0;
  if (sscanf(s.c_str(), "P%d", &kind) != 1) return out;
  // A P4 header has no maximum value, so two numbers are read and the third keeps its 1.
  int fields[3] = {0, 0, 1}, want = kind == 6 ? 3 : 2, got = 0;
  at = 2;
  while (got < want && at < s.size()) {
    while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) at++;
    size_t end = at;
    while (end < s.size() && isdigit(static_cast<unsigned char>(s[end]))) end++;
    fields[got++] = atoi(s.substr(at, end - at).c_str());
    at = end;
  }
  at++;  // the single white-space byte before the samples
  out.width = fields[0], out.height = fields[1], maxval = fields[2];
  (void)maxval;
  if (kind == 6) {
    out.pixels = s.substr(at, static_cast<size_t>(out.width) * out.height * 3);
  } else {
    // Bitmap rows here are padded to whole bytes only: 10 pixels take 17 / 8 = 2 bytes, where a
    // BMP row would take 4.
    size_t row = (out.width + 7) / 8;
    for (int y = 0; y < out.height; y++)
      for (int x = 0; x < out.width; x++) {
        bool black = (static_cast<unsigned char>(s[at + y * row + x / 8]) >> (7 - x % 8)) & 1;
        out.pixels.append(3, black ? '\0' : '\xff');
      }
  }
  return out;
}

// The GIF oracle's view: colour indices (.idx) and their palette (.pal).
Rgb read_indexed(const std::string& stem) {
  Rgb out;
  std::string idx = slurp(stem + ".idx"), pal = slurp(stem + ".pal");
  int transparent = -1;
  if (FILE* f = fopen((stem + ".info").c_str(), "r")) {
    if (fscanf(f, "%d %d %d", &out.width, &out.height, &transparent) != 3) out.width = 0;
    fclose(f);
  }
  // The palette has 256 entries of three bytes. With all 768 present any index is in range, as 255
  // * 3 + 3 = 768.
  if (pal.size() < 768 || idx.size() < static_cast<size_t>(out.width) * out.height) return Rgb{};
  for (unsigned char i : idx) out.pixels.append(pal, i * 3, 3);
  return out;
}

std::string images_dir() {
  const char* d = getenv("ORRERY_IMAGES_DIR");
  std::string dir = d ? d : "";
#ifdef _WIN32
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return dir;
}

}  // namespace

// Pictures made by real tools, decoded by our decoders and written as BMP
// files, must show the pixels the tools' own readers give.
TEST(Dump, PicturesBecomeBmpFiles) {
  std::string dir = images_dir();
  if (dir.empty()) GTEST_SKIP() << "ORRERY_IMAGES_DIR is not set (scripts/test.sh makes the pictures)";
  const struct { const char* picture; const char* oracle; } cases[] = {
      {"logo.gif", "logo"},                  // GIF colours kept
      {"base.jpg", "base.direct.pnm"},       // JPEG in 24-bit colour
      {"rose.xbm", "rose.pbm"},              // X bitmap
  };
  for (const auto& c : cases) {
    std::string out = temp_dir() + "/" + c.picture + ".bmp";
    // Without this, a file left by an earlier run could pass for the output of this one.
    remove(out.c_str());
    Result r = run("--image \"" + out + "\" \"" + dir + "/" + c.picture + "\"");
    EXPECT_EQ(r.code, 0) << c.picture;
    std::string oracle = dir + "/" + c.oracle;
    // A reference name with a dot is a single PNM file; one without is the stem of the .idx, .pal
    // and .info files.
    Rgb got = read_bmp(out), want = strchr(c.oracle, '.') ? read_pnm(oracle) : read_indexed(oracle);
    // Guards the comparisons below: if both reads failed, two empty pictures would count as equal.
    ASSERT_GT(want.width, 0) << c.oracle;
    EXPECT_EQ(got.width, want.width) << c.picture;
    EXPECT_EQ(got.height, want.height) << c.picture;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel strings.
    EXPECT_TRUE(got.pixels == want.pixels) << c.picture;
  }
}

TEST(Dump, CutShortPictureWritesWhatWasDecodedAndFails) {
  std::string dir = images_dir();
  if (dir.empty()) GTEST_SKIP() << "ORRERY_IMAGES_DIR is not set (scripts/test.sh makes the pictures)";
  for (const char* name : {"logo.gif", "base.jpg"}) {
    std::string whole = slurp(dir + "/" + name);
    ASSERT_FALSE(whole.empty()) << name;
    std::string half = temp_dir() + "/half-" + name, out = half + ".bmp";
    // The cut has to fall after the picture's size in the header, or no width could be known.
    write(half, whole.substr(0, whole.size() / 2));
    remove(out.c_str());
    Result r = run("--image \"" + out + "\" \"" + half + "\"");
    // The tool writes the partial picture and still reports failure, so a bad exit code and a
    // readable file are expected together.
    EXPECT_NE(r.code, 0) << name;
    Rgb got = read_bmp(out);
    EXPECT_GT(got.width, 0) << name;  // the rows decoded so far were written
  }
}
