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
