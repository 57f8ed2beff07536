// Drives the real gorrery.exe as a user would: pages of our own on disk,
// typing into the URL field, clicking a link, Back and Forward, resizing, a
// failed load reaching the Errors window, and closing the last frame; a page
// with a table and pictures is read back from the document window's pixels,
// and a selection is copied to the clipboard.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/program_driver_win32.h"

namespace {

using namespace program_driver;


// A folder of pages for this run; the first link sits at the top left.
struct Pages {
  std::string dir;
  Pages() {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    dir = std::string(tmp) + "orrery_ui_test";
    CreateDirectoryA(dir.c_str(), nullptr);
    write("one.htm",
          "<HTML><HEAD><TITLE>Page One</TITLE></HEAD><BODY><A HREF=\"two.htm\">GO TO TWO GO TO TWO GO TO TWO</A>"
          "<P>Some text of the first page.</BODY></HTML>");
    write("two.htm", "<HTML><HEAD><TITLE>Page Two</TITLE></HEAD><BODY><P>Second page.</BODY></HTML>");
    write("three.htm", "<HTML><HEAD><TITLE>Page Three</TITLE></HEAD><BODY><P>Typed.</BODY></HTML>");
    write("pics.htm",
          "<HTML><HEAD><TITLE>Pictures</TITLE></HEAD><BODY><P>Alpha beta gamma."
          "<TABLE BORDER><TR><TD>Red</TD><TD><IMG SRC=\"red.gif\"></TD></TR>"
          "<TR><TD>Green</TD><TD><IMG SRC=\"green.gif\" WIDTH=40 HEIGHT=30></TD></TR></TABLE>"
          "<P>Delta epsilon.</BODY></HTML>");
    write_bytes("red.gif", solid_gif(40, 30, 255, 0, 0));
    write_bytes("green.gif", solid_gif(40, 30, 0, 255, 0));
  }
  void write(const char* name, const char* text) { write_bytes(name, std::string(text)); }
  void write_bytes(const char* name, const std::string& bytes) {
    FILE* f = fopen((dir + "\\" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // A GIF of one colour. Two-bit codes never grow past three bits because a
  // clear code follows every second pixel, so no real compressor is needed.
  static std::string solid_gif(int width, int height, int r, int g, int b) {
    std::string out = "GIF87a";
    auto word = [&out](int v) {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>(v >> 8);
    };
    word(width);
    word(height);
    out += static_cast<char>(0x81);  // global table of 4 entries
    out += '\0';
    out += '\0';
    const int table[4][3] = {{0, 0, 0}, {r, g, b}, {255, 255, 255}, {0, 0, 0}};
    for (const auto& c : table)
      for (int k = 0; k < 3; k++) out += static_cast<char>(c[k]);
    out += ',';
    word(0);
    word(0);
    word(width);
    word(height);
    out += '\0';
    out += static_cast<char>(2);  // minimum code size
    std::string data;
    unsigned bits = 0;
    int count = 0;
    auto code = [&](unsigned c) {
      bits |= c << count;
      count += 3;
      while (count >= 8) {
        data += static_cast<char>(bits & 0xFF);
        bits >>= 8;
        count -= 8;
      }
    };
    for (int i = 0; i < width * height; i++) {
      if (i % 2 == 0) code(4);
      code(1);
    }
    code(5);
    if (count > 0) data += static_cast<char>(bits & 0xFF);
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t n = data.size() - at < 255 ? data.size() - at : 255;
      out += static_cast<char>(n);
      out.append(data, at, n);
    }
    out += '\0';
    out += ';';
    return out;
  }
  std::string url(const char* name) const {
    std::string p = dir + "\\" + name;
    for (char& c : p) {
      if (c == '\\') c = '/';
      if (c == ':') c = '|';
    }
    return "file:///" + p;
  }
};






// Waits until the window shows at least n pixels of a colour.
bool wait_pixels(HWND hwnd, uint32_t rgb, int n, int ms, Capture* c) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (c->take(hwnd) && c->count(rgb) >= n) return true;
    Sleep(50);
  }
  return false;
}

std::string clipboard_text() {
  std::string text;
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); i++) Sleep(20);
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const char* p = static_cast<const char*>(GlobalLock(h))) {
      text = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

const uint32_t kLinkBlue = 0x0000FF;

// Clicks the first link of the page, found by its colour.
void click_first_link(HWND doc) {
  Capture c;
  POINT at = {30, 27};
  if (c.take(doc) && c.find(kLinkBlue, 0, &at)) at.x += 2;
  PostMessageA(doc, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y + 2));
  PostMessageA(doc, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y + 2));
}

class Browser : public ::testing::Test {
 protected:
  Pages pages;
  Running app;
  HWND frame = nullptr;

  void SetUp() override {
    ASSERT_TRUE(app.start("-nosplash -local " + pages.url("one.htm")));
    frame = app.find("Orrery_Frame", nullptr, 20000);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(wait_title(frame, "Page One", 10000)) << title_of(frame);
  }
};

TEST_F(Browser, TypedUrlLinkBackResizeErrorsAndExit) {
  // Typing into the URL field and pressing Enter loads the typed URL.
  HWND combo = child_of_class(frame, "ComboBox");
  ASSERT_NE(combo, nullptr);
  HWND edit = child_of_class(combo, "Edit");
  ASSERT_NE(edit, nullptr);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : pages.url("three.htm")) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
  PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
  ASSERT_TRUE(wait_title(frame, "Page Three", 10000)) << title_of(frame);

  // Enter on an unedited field loads nothing.
  PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
  Sleep(300);
  EXPECT_NE(title_of(frame).find("Page Three"), std::string::npos);

  // Back returns to the first page; its link (top left) leads to page two.
  PostMessageA(frame, WM_COMMAND, 20, 0);
  ASSERT_TRUE(wait_title(frame, "Page One", 10000)) << title_of(frame);
  HWND doc = child_of_class(frame, "Orrery_HTML");
  ASSERT_NE(doc, nullptr);
  Sleep(200);
  click_first_link(doc);
  if (!wait_title(frame, "Page Two", 10000)) {
    char text[2048] = "";
    if (HWND e = app.find("#32770", "Errors", 100)) GetDlgItemTextA(e, 1345, text, sizeof text);
    FAIL() << title_of(frame) << " errors: " << text;
  }

  // The link's visit replaced the newer entries: Back is page one, Forward two.
  PostMessageA(frame, WM_COMMAND, 20, 0);
  ASSERT_TRUE(wait_title(frame, "Page One", 10000));
  PostMessageA(frame, WM_COMMAND, 21, 0);
  ASSERT_TRUE(wait_title(frame, "Page Two", 10000));

  // Resizing the frame lays the document area out again.
  SetWindowPos(frame, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);
  Sleep(300);
  RECT fr, dr;
  GetClientRect(frame, &fr);
  GetWindowRect(doc, &dr);
  EXPECT_EQ(dr.right - dr.left, fr.right);
  EXPECT_GT(dr.bottom - dr.top, 0);
  EXPECT_LT(dr.bottom - dr.top, fr.bottom);

  // A file that is not there is reported in the Errors window, which
  // disables its frame until it is closed.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : pages.url("missing.htm")) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
  PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
  HWND errors = app.find("#32770", "Errors", 10000);
  ASSERT_NE(errors, nullptr);
  char text[2048] = "";
  for (int i = 0; i < 100 && !text[0]; i++) {
    GetDlgItemTextA(errors, 1345, text, sizeof text);
    Sleep(20);
  }
  EXPECT_NE(std::string(text).find("missing.htm"), std::string::npos) << text;
  EXPECT_FALSE(IsWindowEnabled(frame));
  PostMessageA(errors, WM_COMMAND, IDOK, 0);
  for (int i = 0; i < 100 && IsWindow(errors); i++) Sleep(20);
  EXPECT_FALSE(IsWindow(errors));
  EXPECT_TRUE(IsWindowEnabled(frame));

  // Closing the last frame ends the program cleanly.
  PostMessageA(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(10000), 0u);
}

TEST_F(Browser, NewWindowThenClosingBothEndsTheProgram) {
  PostMessageA(frame, WM_COMMAND, 2, 0);  // New Window opens the home page
  HWND second = nullptr;
  for (int i = 0; i < 500 && !second; i++) {
    HWND h = nullptr;
    while ((h = FindWindowExA(nullptr, h, "Orrery_Frame", nullptr)))
      if (h != frame && app.ours(h)) second = h;
    Sleep(20);
  }
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(wait_title(second, "Welcome", 10000)) << title_of(second);
  // Closing one of two frees it without asking; the program goes on.
  PostMessageA(frame, WM_CLOSE, 0, 0);
  for (int i = 0; i < 200 && IsWindow(frame); i++) Sleep(20);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_EQ(WaitForSingleObject(app.pi.hProcess, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  PostMessageA(second, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(10000), 0u);
}

}  // namespace

namespace {
TEST_F(Browser, ClickingALinkFollowsIt) {
  HWND doc = child_of_class(frame, "Orrery_HTML");
  ASSERT_NE(doc, nullptr);
  Sleep(300);
  click_first_link(doc);
  EXPECT_TRUE(wait_title(frame, "Page Two", 10000)) << title_of(frame);
  PostMessageA(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(10000), 0u);
}
}  // namespace

namespace {
// A page with a table and two pictures: both are drawn, in their own colours,
// the table's borders too; Select All and Copy put the page's text on the
// clipboard; Back and Forward walk the window's own history.
TEST_F(Browser, PicturesTableSelectionAndHistory) {
  HWND combo = child_of_class(frame, "ComboBox");
  ASSERT_NE(combo, nullptr);
  HWND edit = child_of_class(combo, "Edit");
  ASSERT_NE(edit, nullptr);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : pages.url("pics.htm")) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
  PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
  ASSERT_TRUE(wait_title(frame, "Pictures", 10000)) << title_of(frame);
  HWND doc = child_of_class(frame, "Orrery_HTML");
  ASSERT_NE(doc, nullptr);

  // Pixels can be read only with a display driver (the run under Xvfb sets
  // ORRERY_PIXELS); without one the checks of what is drawn are left out.
  Capture c;
  bool pixels = c.take(doc);
  if (getenv("ORRERY_PIXELS")) {
    ASSERT_TRUE(pixels) << "the document window cannot be read";
  }
  if (pixels) {
    // 40 x 30 pixels each, drawn 1:1 (the green one was sized by the page).
    EXPECT_TRUE(wait_pixels(doc, 0xFF0000, 40 * 30, 10000, &c)) << c.count(0xFF0000);
    EXPECT_TRUE(wait_pixels(doc, 0x00FF00, 40 * 30, 10000, &c)) << c.count(0x00FF00);
    EXPECT_LE(c.count(0xFF0000), 40 * 30);
    POINT red = {}, green = {};
    EXPECT_TRUE(c.find(0xFF0000, 0, &red));
    EXPECT_TRUE(c.find(0x00FF00, 0, &green));
    EXPECT_GT(green.y, red.y + 30) << "the second row lies below the first";
    EXPECT_EQ(green.x, red.x) << "one column holds both pictures";
    // Dark pixels: text and the table's borders.
    int dark = 0;
    for (uint32_t p : c.pixels) dark += (p & 0xFFFFFF) == 0;
    EXPECT_GT(dark, 200);
  }

  // Select All, then Copy: the text in reading order, the cells included.
  OpenClipboard(nullptr);
  EmptyClipboard();
  CloseClipboard();
  PostMessageA(frame, WM_COMMAND, 14, 0);
  PostMessageA(frame, WM_COMMAND, 12, 0);
  std::string text;
  for (int i = 0; i < 100 && text.find("epsilon") == std::string::npos; i++) {
    Sleep(50);
    text = clipboard_text();
  }
  size_t a = text.find("Alpha beta gamma."), r = text.find("Red"), g = text.find("Green"),
         d = text.find("Delta epsilon.");
  EXPECT_NE(a, std::string::npos) << text;
  EXPECT_NE(d, std::string::npos) << text;
  EXPECT_TRUE(a < r && r < g && g < d) << text;
  // The selection is painted highlighted: the selection colour now shows.
  if (pixels) {
    COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    uint32_t rgb = static_cast<uint32_t>(GetRValue(h)) << 16 | GetGValue(h) << 8 | GetBValue(h);
    Capture lit;
    EXPECT_TRUE(wait_pixels(doc, rgb, 50, 3000, &lit)) << lit.count(rgb);
  }

  // Back to page one, Forward to the pictures again, which are drawn again.
  PostMessageA(frame, WM_COMMAND, 20, 0);
  ASSERT_TRUE(wait_title(frame, "Page One", 10000)) << title_of(frame);
  PostMessageA(frame, WM_COMMAND, 20, 0);  // nothing older: stays
  Sleep(300);
  EXPECT_NE(title_of(frame).find("Page One"), std::string::npos);
  PostMessageA(frame, WM_COMMAND, 21, 0);
  ASSERT_TRUE(wait_title(frame, "Pictures", 10000)) << title_of(frame);
  if (pixels) {
    EXPECT_TRUE(wait_pixels(doc, 0xFF0000, 40 * 30, 10000, &c));
  }
  PostMessageA(frame, WM_COMMAND, 21, 0);  // nothing newer: stays
  Sleep(300);
  EXPECT_NE(title_of(frame).find("Pictures"), std::string::npos);

  PostMessageA(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(10000), 0u);
}
}  // namespace
