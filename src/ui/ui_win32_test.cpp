// Drives the real gorrery.exe as a user would: pages of our own on disk,
// typing into the URL field, clicking a link, Back, resizing, a failed load
// reaching the Errors window, and closing the last frame.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string windows_path(const char* unix_path) {
  std::string p = unix_path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string exe_path() {
  const char* bin = getenv("ORRERY_BINARY_DIR");
  return windows_path(bin ? bin : ".") + "\\gorrery.exe";
}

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
  }
  void write(const char* name, const char* text) {
    FILE* f = fopen((dir + "\\" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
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

struct Running {
  PROCESS_INFORMATION pi = {};
  bool start(const std::string& args) {
    std::string cmd = "\"" + exe_path() + "\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    return CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  }
  bool ours(HWND h) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    return pid == pi.dwProcessId;
  }
  HWND find(const char* cls, const char* title, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
      HWND h = nullptr;
      while ((h = FindWindowExA(nullptr, h, cls, title)))
        if (ours(h)) return h;
      Sleep(20);
    }
    return nullptr;
  }
  DWORD wait_exit(int ms) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 99);
      return 0xdead;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  ~Running() {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 98);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

std::string title_of(HWND h) {
  char t[512] = "";
  GetWindowTextA(h, t, sizeof t);
  return t;
}

// The caption changes as soon as the title has been read; the load ends a
// little later, and until then the window takes no navigation.
bool wait_title(HWND frame, const std::string& part, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (title_of(frame).find(part) != std::string::npos) {
      Sleep(400);
      return true;
    }
    Sleep(20);
  }
  return false;
}

struct Search {
  const char* cls;
  HWND found;
};

BOOL CALLBACK match_class(HWND h, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  char c[64];
  GetClassNameA(h, c, sizeof c);
  if (lstrcmpiA(c, s->cls) != 0) return TRUE;
  s->found = h;
  return FALSE;
}

HWND child_of_class(HWND parent, const char* cls) {
  Search s = {cls, nullptr};
  EnumChildWindows(parent, match_class, reinterpret_cast<LPARAM>(&s));
  return s.found;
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
  PostMessageA(doc, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 16));
  PostMessageA(doc, WM_LBUTTONUP, 0, MAKELPARAM(30, 16));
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
  PostMessageA(doc, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 16));
  PostMessageA(doc, WM_LBUTTONUP, 0, MAKELPARAM(30, 16));
  EXPECT_TRUE(wait_title(frame, "Page Two", 10000)) << title_of(frame);
  PostMessageA(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(10000), 0u);
}
}  // namespace
