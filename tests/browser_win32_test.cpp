// The whole browser against the nginx that tests/servers.sh starts outside
// (ORRERY_NGINX_PORT, ORRERY_SERVERS_DIR): pages typed into the URL bar and
// reached by a link, pictures arriving slowly and drawn as they arrive, the
// disk cache across two runs of the program, and visited links.
//
// What is drawn is read off the screen, which needs Wine's X11 driver: the
// Pictures and Visited tests are run again under Xvfb (tests/browser.cmake);
// under the null driver the pixel checks are left out.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resource.h"

#include "program_driver_win32.h"

namespace {

using namespace program_driver;

// ------------------------------------------------------------ files, paths


bool file_exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read_file(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(text.data(), 1, text.size(), f);
  return fclose(f) == 0;
}

void remove_tree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = dir + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// A folder of this test's own under the temporary directory.
struct TempDir {
  std::string path;
  explicit TempDir(const char* name) {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    path = std::string(tmp) + "orrery_browser_" + name + "_" + std::to_string(GetCurrentProcessId());
    remove_tree(path);
    CreateDirectoryA(path.c_str(), nullptr);
  }
  ~TempDir() { remove_tree(path); }
  std::string file(const char* name) const { return path + "\\" + name; }
};

std::string file_url(const std::string& windows_file) {
  std::string p = windows_file;
  for (char& c : p) {
    if (c == '\\') c = '/';
    if (c == ':') c = '|';
  }
  return "file:///" + p;
}

// ------------------------------------------------------------ the servers

const char* nginx_port() { return getenv("ORRERY_NGINX_PORT"); }

std::string servers_dir() {
  const char* d = getenv("ORRERY_SERVERS_DIR");
  return d ? windows_path(d) : std::string();
}

std::string site(const char* path) { return std::string("http://127.0.0.1:") + nginx_port() + path; }

std::string access_log() { return read_file(servers_dir() + "\\access.log"); }

// Requests logged for a path, by the quoted request line of the log format.
int logged(const std::string& log, const char* path) {
  std::string needle = std::string("\"GET ") + path + " HTTP/";
  int n = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) n++;
  return n;
}

bool wait_logged(const char* path, int at_least, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (logged(access_log(), path) >= at_least) return true;
    Sleep(20);
  }
  return false;
}

// One request of our own, answered and logged after whatever nginx had
// finished before it: when it is in the log, earlier requests are too.
bool fetch_marker(const std::string& path) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return false;
  bool ok = false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(atoi(nginx_port())));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (send(s, req.data(), static_cast<int>(req.size()), 0) == static_cast<int>(req.size())) {
      char buf[512];
      int n;
      while ((n = recv(s, buf, sizeof buf, 0)) > 0) ok = true;
    }
  }
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return ok && wait_logged(path.c_str(), 1, 5000);
}

// ------------------------------------------------------------ the settings file

std::string settings_path() {
  char dir[MAX_PATH];
  GetWindowsDirectoryA(dir, sizeof dir);
  std::string p = dir;
  if (p.back() != '\\') p += '\\';
  return p + "gorrery.ini";
}

// Our settings for one test; the file as it was comes back afterwards.
struct Settings {
  std::string path = settings_path(), before;
  bool existed = false;
  Settings() {
    existed = file_exists(path);
    if (existed) before = read_file(path);
  }
  // Colours are pinned, so what is drawn can be compared; the frame sits at
  // the screen's top left, wide enough for the picture line.
  bool write(const TempDir& dir, const std::string& cache_dir = "", int verify = 0) {
    std::string ini =
        "[Main]\r\n"
        "Enable_Disk_Cache=" + std::string(cache_dir.empty() ? "no" : "yes") + "\r\n"
        "Display Inline Images=yes\r\n"
        "Display_Images_Progressively=yes\r\n"
        "Use_System_Colors=no\r\n"
        "Ignore_Document_Attributes=no\r\n"
        "Anchor Underline=yes\r\n"
        "Anchor_Visitation_Horizon=1\r\n"
        "GlobHist_File=" + dir.file("globhist.htm") + "\r\n"
        "Hotlist_File=" + dir.file("hotlist.htm") + "\r\n"
        "[Settings]\r\n"
        "Anchor Color=0,0,255\r\n"
        "Anchor Color Visited=0,128,128\r\n"
        "Text_Color=0,0,0\r\n"
        "Background_Color=255,255,255\r\n"
        "[Document Windows]\r\n"
        "x=0\r\ny=0\r\nwidth=760\r\nheight=560\r\n";
    if (!cache_dir.empty())
      ini += "[MainDiskCache]\r\nDirectory=" + cache_dir + "\r\nVerify_Policy=" + std::to_string(verify) +
             "\r\nSize_Kilobytes=2048\r\nClear_On_Exit=no\r\n";
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return write_file(path, ini);
  }
  ~Settings() {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (existed)
      write_file(path, before);
    else
      DeleteFileA(path.c_str());
  }
};

// ------------------------------------------------------------ the program





std::string errors_text(Running& app) {
  char text[2048] = "";
  if (HWND e = app.find("#32770", "Errors", 100)) GetDlgItemTextA(e, 1345, text, sizeof text);
  return text;
}

void type_url(HWND frame, const std::string& url) {
  HWND combo = child_of_class(frame, "ComboBox");
  HWND edit = combo ? child_of_class(combo, "Edit") : nullptr;
  ASSERT_NE(edit, nullptr) << "no URL field";
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : url) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
  PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
}

// ------------------------------------------------------------ pixels

// As a PPM file, to look at when a check fails.
void save_ppm(const Capture& c, const std::string& path) {
  std::string out = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
  for (int y = 0; y < c.height; y++)
    for (int x = 0; x < c.width; x++) {
      uint32_t p = c.at(x, y);
      out += static_cast<char>(p >> 16);
      out += static_cast<char>(p >> 8);
      out += static_cast<char>(p);
    }
  write_file(path, out);
}

bool display_readable() {
  HDC desktop = GetDC(nullptr);
  if (!desktop) return false;
  COLORREF c = GetPixel(desktop, 0, 0);
  ReleaseDC(nullptr, desktop);
  return c != CLR_INVALID && getenv("ORRERY_PIXELS") != nullptr;
}

// A picture as the window should show it, 0x00RRGGBB top row first; pixels
// of kAny match whatever is there.
const uint32_t kAny = 0xFF000000;
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// servers.sh writes each picture's pixels as binary PPM (P6) or PBM (P4).
bool read_netpbm(const std::string& path, Picture* out, uint32_t zero = 0xFFFFFF, uint32_t one = 0) {
  std::string d = read_file(path);
  if (d.size() < 3 || d[0] != 'P' || (d[1] != '6' && d[1] != '4')) return false;
  bool ppm = d[1] == '6';
  size_t at = 2;
  int fields[3] = {0, 0, 0};
  for (int f = 0; f < (ppm ? 3 : 2); f++) {
    while (at < d.size() && isspace(static_cast<unsigned char>(d[at]))) at++;
    while (at < d.size() && isdigit(static_cast<unsigned char>(d[at]))) fields[f] = fields[f] * 10 + (d[at++] - '0');
  }
  at++;  // the one white-space byte before the pixels
  out->width = fields[0];
  out->height = fields[1];
  size_t row = ppm ? out->width * 3u : (out->width + 7u) / 8u;
  if (out->width <= 0 || out->height <= 0 || d.size() < at + row * out->height) return false;
  out->rgb.resize(static_cast<size_t>(out->width) * out->height);
  for (int y = 0; y < out->height; y++)
    for (int x = 0; x < out->width; x++) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data()) + at + y * row;
      uint32_t c;
      if (ppm)
        c = static_cast<uint32_t>(p[3 * x]) << 16 | p[3 * x + 1] << 8 | p[3 * x + 2];
      else
        c = (p[x / 8] >> (7 - x % 8)) & 1 ? one : zero;
      out->rgb[static_cast<size_t>(y) * out->width + x] = c;
    }
  return true;
}

// Pixels of the window at (left, top) that differ from the picture, and the
// first of them, described.
int mismatches(const Capture& c, POINT origin, const Picture& p, std::string* first, int tolerance = 0) {
  int n = 0;
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      uint32_t got = c.at(origin.x + x, origin.y + y), want = p.at(x, y);
      if (want == kAny || Capture::close_to(got, want, tolerance)) continue;
      if (n++ == 0 && first) {
        char text[96];
        snprintf(text, sizeof text, "(%d,%d) is %06X, not %06X", x, y, got, want);
        *first = text;
      }
    }
  return n;
}

// Per row of the picture at origin: 2 when the whole row is as it should
// be, 1 when only its left half is, 0 otherwise.
std::vector<int> row_states(const Capture& c, POINT origin, const Picture& p) {
  std::vector<int> rows(p.height, 0);
  for (int y = 0; y < p.height; y++) {
    int bad_left = 0, bad_right = 0;
    for (int x = 0; x < p.width; x++) {
      uint32_t want = p.at(x, y);
      if (want != kAny && c.at(origin.x + x, origin.y + y) != want) (x < p.width / 2 ? bad_left : bad_right)++;
    }
    rows[y] = bad_left ? 0 : bad_right ? 1 : 2;
  }
  return rows;
}

const uint32_t kPageBackground = 0xC0FFC0;  // the picture page's BGCOLOR
const uint32_t kLink = 0x0000FF, kVisited = 0x008080;

// ------------------------------------------------------------ the tests

class Nginx : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nginx_port() || !getenv("ORRERY_SERVERS_DIR"))
      GTEST_SKIP() << "ORRERY_NGINX_PORT / ORRERY_SERVERS_DIR are not set: start tests/servers.sh "
                      "(scripts/test.sh does) and export them";
  }
};

// 1. A page typed into the URL bar comes from nginx, and so does the page
// its link leads to.
TEST_F(Nginx, UrlBarThenLink) {
  TempDir dir("urlbar");
  Settings settings;
  ASSERT_TRUE(settings.write(dir));
  ASSERT_TRUE(write_file(dir.file("start.htm"),
                         "<HTML><HEAD><TITLE>Local start</TITLE></HEAD><BODY><P>Here.</BODY></HTML>"));
  int links_before = logged(access_log(), "/links.html");
  int pictures_before = logged(access_log(), "/pictures/index.html");

  Running app;
  ASSERT_TRUE(app.start("-nosplash " + file_url(dir.file("start.htm"))));
  HWND frame = app.find("Orrery_Frame", nullptr, 20000);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(wait_title(frame, "Local start", 10000)) << title_of(frame);

  type_url(frame, site("/links.html"));
  ASSERT_TRUE(wait_title(frame, "Link page", 15000)) << title_of(frame) << " errors: " << errors_text(app);
  EXPECT_TRUE(wait_logged("/links.html", links_before + 1, 5000)) << access_log();

  // The link is the first thing on the page, at its top left.
  HWND doc = child_of_class(frame, "Orrery_HTML");
  ASSERT_NE(doc, nullptr);
  POINT at = {32, 29};  // where the first line of text lies (found by colour when the screen is readable)
  Capture c;
  if (display_readable()) {
    for (int i = 0; i < 100 && !(c.take(doc) && c.find(kLink, 0, &at)); i++) Sleep(50);
    at.x += 2;
    at.y += 2;
  }
  PostMessageA(doc, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  PostMessageA(doc, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  ASSERT_TRUE(wait_title(frame, "Picture page", 15000)) << title_of(frame) << " errors: " << errors_text(app);
  EXPECT_TRUE(wait_logged("/pictures/index.html", pictures_before + 1, 5000)) << access_log();

  EXPECT_EQ(app.close_and_wait(frame, 15000), 0u);
}

// 2. The four pictures arrive at 1 KB/s: while they come, the plain GIF
// shows its top rows and not yet the rest, and the interlaced one a coarse
// whole; at the end each is drawn as it is, the transparent GIF showing the
// page's background, the XBM in the text and background colours.
TEST_F(Nginx, PicturesArriveAndAreDrawn) {
  if (!display_readable()) GTEST_SKIP() << "the screen cannot be read here: this one runs under Xvfb (run_x11.sh)";
  std::string expected = servers_dir() + "\\expected\\";
  Picture interlaced, transparent, photo, bitmap;
  ASSERT_TRUE(read_netpbm(expected + "interlaced.ppm", &interlaced));
  ASSERT_TRUE(read_netpbm(expected + "transparent.ppm", &transparent));
  ASSERT_TRUE(read_netpbm(expected + "progressive.ppm", &photo));
  ASSERT_TRUE(read_netpbm(expected + "bitmap.pbm", &bitmap, 0xFFFFFF, 0x000000));
  Picture transparent_opaque = transparent;
  for (uint32_t& p : transparent_opaque.rgb)
    if (p == 0xFF00FF) p = kAny;
  for (uint32_t& p : transparent.rgb)
    if (p == 0xFF00FF) p = kPageBackground;
  // JPEG is lossy and smooths colour across block edges: compare the inner
  // part of each solid quadrant only, loosely.
  Picture photo_inner;
  photo_inner.width = photo_inner.height = 40;
  photo_inner.rgb.resize(40 * 40);

  TempDir dir("pictures");
  Settings settings;
  ASSERT_TRUE(settings.write(dir));
  Running app;
  ASSERT_TRUE(app.start("-nosplash " + site("/pictures/index.html")));
  HWND frame = app.find("Orrery_Frame", nullptr, 20000);
  ASSERT_NE(frame, nullptr);
  HWND doc = nullptr;
  for (int i = 0; i < 500 && !doc; i++, Sleep(20)) doc = child_of_class(frame, "Orrery_HTML");
  ASSERT_NE(doc, nullptr);

  // The finished state: every picture as it should be. The interlaced and
  // the transparent GIF are found by their top left colours; all four stand
  // on one line, equally spaced, so the JPEG and the XBM follow.
  auto all_right = [&](const Capture& c, std::string* report) {
    POINT gi, gt;
    if (!c.find(0xFF0000, 0, &gi) || !c.find(0x8000FF, 0, &gt)) {
      *report = "the GIFs are not on the screen";
      return false;
    }
    std::string first;
    int step = gt.x - gi.x;
    POINT pj = {gi.x + 2 * step, gi.y}, px = {gi.x + 3 * step, gi.y};
    int bad_gi = mismatches(c, gi, interlaced, &first);
    std::string first_gi = first;
    int bad_gt = mismatches(c, gt, transparent, &first);
    std::string first_gt = first;
    int bad_jp = 0;
    std::string first_jp;
    for (int q = 0; q < 4; q++) {
      int ox = (q % 2) * 48 + 4, oy = (q / 2) * 48 + 4;
      for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) photo_inner.rgb[y * 40 + x] = photo.at(ox + x, oy + y);
      POINT o = {pj.x + ox, pj.y + oy};
      int bad = mismatches(c, o, photo_inner, &first, 24);
      if (bad && first_jp.empty()) first_jp = "quadrant " + std::to_string(q) + " " + first;
      bad_jp += bad;
    }
    int bad_xb = mismatches(c, px, bitmap, &first);
    std::string first_xb = first;
    *report = "interlaced GIF at (" + std::to_string(gi.x) + "," + std::to_string(gi.y) + "): " +
              std::to_string(bad_gi) + " wrong " + first_gi + "; transparent GIF at (" + std::to_string(gt.x) +
              "," + std::to_string(gt.y) + "): " + std::to_string(bad_gt) + " wrong " + first_gt +
              "; JPEG: " + std::to_string(bad_jp) + " wrong " + first_jp + "; XBM: " + std::to_string(bad_xb) +
              " wrong " + first_xb;
    return bad_gi == 0 && bad_gt == 0 && bad_jp == 0 && bad_xb == 0;
  };

  bool partial = false, coarse = false, done = false;
  std::string report;
  Capture c;
  // At 1 KB/s, one after another, all of them take about 15 s.
  DWORD deadline = GetTickCount() + 60000;
  while (!done && GetTickCount() < deadline) {
    Sleep(30);
    if (!c.take(doc)) continue;
    // Every reading kept as a file, for looking into a failure by eye.
    if (const char* dump = getenv("ORRERY_BROWSER_DUMP"))
      save_ppm(c, windows_path(dump) + "\\" + std::to_string(GetTickCount()) + ".ppm");
    POINT gi, gt;
    bool have_gi = c.find(0xFF0000, 0, &gi), have_gt = c.find(0x8000FF, 0, &gt);
    // The plain GIF part way: rows from the top as they will be, the rest
    // not yet (its transparent pixels show what lies beneath, so they are
    // left out here).
    if (have_gt) {
      std::vector<int> rows = row_states(c, gt, transparent_opaque);
      int shown = 0;
      while (shown < transparent.height && rows[shown] == 2) shown++;
      bool rest_missing = true;
      for (int y = shown; y < transparent.height; y++) rest_missing = rest_missing && rows[y] != 2;
      if (shown > 0 && shown < transparent.height && rest_missing) partial = true;
    }
    // The interlaced GIF part way: rows whose solid left half is already
    // right while their noise is not yet, i.e. filled in from a coarser pass.
    if (have_gi) {
      std::vector<int> rows = row_states(c, gi, interlaced);
      int early = 0;
      for (int r : rows) early += r == 1;
      if (early >= 8) coarse = true;
    }
    done = all_right(c, &report);
  }
  if (!done) {
    // Tells a picture left undrawn from one drawn wrong: what a fresh paint shows.
    InvalidateRect(doc, nullptr, TRUE);
    std::string repainted;
    bool right = false;
    for (int i = 0; i < 100 && !right; i++, Sleep(50)) right = c.take(doc) && all_right(c, &repainted);
    ADD_FAILURE() << "the pictures were not all drawn right within 60 s: " << report << "\nafter a repaint "
                  << (right ? "they are all right (so a finished picture was not drawn when it came)"
                            : "still not: " + repainted)
                  << "\nerrors: " << errors_text(app);
  }
  EXPECT_TRUE(partial) << "no reading showed the plain GIF's top rows with the rest still to come";
  EXPECT_TRUE(coarse) << "no reading showed rows of the interlaced GIF filled in before their own pass";
  // Magenta is the transparent GIF's transparent colour: it must not show.
  EXPECT_EQ(c.count(0xFF00FF), 0);

  std::string log = access_log();
  for (const char* p : {"/pictures/img/interlaced.gif", "/pictures/img/transparent.gif",
                        "/pictures/img/progressive.jpg", "/pictures/img/bitmap.xbm"})
    EXPECT_GE(logged(log, p), 1) << p;
  EXPECT_EQ(app.close_and_wait(frame, 15000), 0u);
}

// 3. The disk cache outlives the program: a page stored by one run is
// served by the next without nginx when the policy is never to verify, and
// fetched again when it is always to.
TEST_F(Nginx, DiskCacheAcrossRuns) {
  TempDir dir("cache");
  std::string cache = dir.file("cache");
  ASSERT_TRUE(CreateDirectoryA(cache.c_str(), nullptr));
  Settings settings;
  const char* page = "/cached.html";
  int serial = 0;
  auto run = [&](int verify, int* requests_after) {
    ASSERT_TRUE(settings.write(dir, cache, verify));
    int before = logged(access_log(), page);
    Running app;
    ASSERT_TRUE(app.start("-nosplash " + site(page)));
    HWND frame = app.find("Orrery_Frame", nullptr, 20000);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(wait_title(frame, "Cached page", 15000)) << title_of(frame) << " errors: " << errors_text(app);
    EXPECT_EQ(app.close_and_wait(frame, 15000), 0u);
    std::string marker = "/empty?after-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    ASSERT_TRUE(fetch_marker(marker)) << "nginx did not answer the marker request";
    *requests_after = logged(access_log(), page) - before;
  };

  int fetched = -1;
  run(0, &fetched);
  EXPECT_EQ(fetched, 1) << "the first run fetches the page once";
  std::string index = read_file(cache + "\\MAIN.NDX");
  EXPECT_NE(index.find(site(page)), std::string::npos) << "index: " << index;

  run(0, &fetched);
  EXPECT_EQ(fetched, 0) << "Verify_Policy 0: the second run must be served from the cache\n" << access_log();

  run(2, &fetched);
  EXPECT_EQ(fetched, 1) << "Verify_Policy 2: the page is checked with nginx again\n" << access_log();
}

// 4. After the link's page was visited and the window went Back, the link
// is drawn in the visited colour; the global history written at exit holds
// the visited URL.
TEST_F(Nginx, VisitedLinkChangesColourAndIsRecorded) {
  TempDir dir("visited");
  Settings settings;
  ASSERT_TRUE(settings.write(dir));
  std::string history = dir.file("globhist.htm");
  ASSERT_FALSE(file_exists(history));
  bool pixels = display_readable();

  Running app;
  ASSERT_TRUE(app.start("-nosplash " + site("/links.html")));
  HWND frame = app.find("Orrery_Frame", nullptr, 20000);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(wait_title(frame, "Link page", 15000)) << title_of(frame) << " errors: " << errors_text(app);
  HWND doc = child_of_class(frame, "Orrery_HTML");
  ASSERT_NE(doc, nullptr);

  POINT at = {32, 29};  // where the first line of text lies (found by colour when the screen is readable)
  Capture c;
  if (pixels) {
    // Never visited (a fresh history): the link colour, no visited colour.
    bool seen = false;
    for (int i = 0; i < 200 && !seen; i++, Sleep(50)) seen = c.take(doc) && c.count(kLink) > 40;
    ASSERT_TRUE(seen) << c.count(kLink);
    EXPECT_EQ(c.count(kVisited), 0);
    ASSERT_TRUE(c.find(kLink, 0, &at));
    at.x += 2;
    at.y += 2;
  }
  PostMessageA(doc, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  PostMessageA(doc, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  ASSERT_TRUE(wait_title(frame, "Picture page", 15000)) << title_of(frame) << " errors: " << errors_text(app);

  PostMessageA(frame, WM_COMMAND, IDM_BACK, 0);
  ASSERT_TRUE(wait_title(frame, "Link page", 15000)) << title_of(frame);
  if (pixels) {
    bool recoloured = false;
    for (int i = 0; i < 200 && !recoloured; i++, Sleep(50))
      recoloured = c.take(doc) && c.count(kVisited) > 40 && c.count(kLink) == 0;
    EXPECT_TRUE(recoloured) << "visited colour " << c.count(kVisited) << " pixels, link colour " << c.count(kLink);
  }

  EXPECT_EQ(app.close_and_wait(frame, 15000), 0u);
  std::string written = read_file(history);
  EXPECT_NE(written.find(site("/pictures/index.html")), std::string::npos) << history << ":\n" << written;
}

}  // namespace
