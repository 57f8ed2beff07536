// Starts gorrery.exe as a user would and ends it by closing its hidden window.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "program_driver_win32.h"

namespace {

using namespace program_driver;


// The program with what these tests wait for.
struct Program : Running {
  // Waits for the first frame to show its start page.
  bool wait_idle(int ms) {
    // Ready means the caption holds a '[' and does not say "No Document". The find call makes a
    // single pass, but sleeps 20 ms itself when no frame exists, so such a round takes about 40 ms
    // and the real wait can exceed ms.
    for (int waited = 0; waited < ms; waited += 20) {
      HWND frame = find("Orrery_Frame", nullptr, 0);
      char title[256] = "";
      if (frame) GetWindowTextA(frame, title, sizeof title);
      if (frame && strchr(title, '[') && !strstr(title, "No Document")) return true;
      Sleep(20);
    }
    return false;
  }
};

// GetWindowsDirectoryA ends its result with a backslash only when Windows sits in a drive's root,
// hence the check before the name is added.
std::string settings_path() {
  char dir[MAX_PATH];
  GetWindowsDirectoryA(dir, sizeof dir);
  std::string p = dir;
  if (p.back() != '\\') p += '\\';
  return p + "gorrery.ini";
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

// Binary mode keeps the \r\n pairs as given. ASSERT_NE needs a void function and on failure leaves
// only this helper, not the calling test.
void write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

}  // namespace

TEST(Startup, HiddenWindowStandsAndClosingItEndsTheProgram) {
  Program app;
  ASSERT_TRUE(app.start("-nosplash"));
  HWND hidden = app.find("Orrery_Hidden", nullptr, 10000);
  ASSERT_NE(hidden, nullptr);
  // Absence can only be shown by waiting: find polls 11 times, 20 ms apart, before it gives up.
  EXPECT_EQ(app.find("Orrery_Splash", nullptr, 200), nullptr);
  ASSERT_TRUE(app.wait_idle(10000));
  PostMessageA(hidden, WM_CLOSE, 0, 0);
  // An exit that takes too long comes back as 0xdead, so comparing with 0 also catches a hang.
  EXPECT_EQ(app.wait_exit(10000, true), 0u);
}

TEST(Startup, SplashShowsUnlessAsked) {
  Program app;
  ASSERT_TRUE(app.start(""));
  EXPECT_NE(app.find("Orrery_Splash", nullptr, 5000), nullptr);
  HWND hidden = app.find("Orrery_Hidden", nullptr, 10000);
  ASSERT_NE(hidden, nullptr);
  ASSERT_TRUE(app.wait_idle(10000));
  PostMessageA(hidden, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(10000, true), 0u);
}

TEST(Startup, SettingsFileIsCopiedOnceFromTheProgramDirectory) {
  std::string ini = settings_path();
  std::string shipped = exe_path();
  shipped = shipped.substr(0, shipped.rfind('\\')) + "\\gorrery.ini";
  write_file(shipped, "[Main]\r\nShipped=1\r\n");
  SetFileAttributesA(shipped.c_str(), FILE_ATTRIBUTE_READONLY);  // as from installation media
  // DeleteFileA refuses read-only files, so the attribute is cleared first. The first run must
  // start without a settings file.
  SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(ini.c_str());

  for (int run = 0; run < 2; run++) {
    Program app;
    ASSERT_TRUE(app.start("-nosplash -local"));
    HWND hidden = app.find("Orrery_Hidden", nullptr, 10000);
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(app.wait_idle(10000));
    PostMessageA(hidden, WM_CLOSE, 0, 0);
    EXPECT_EQ(app.wait_exit(10000, true), 0u);
    if (run == 0) {
      // The copy is the shipped file (the program adds its own sections to it).
      EXPECT_EQ(read_file(ini).rfind("[Main]\r\nShipped=1\r\n", 0), 0u);
      // The source is read-only, but the copy must not inherit that, or the settings could not be
      // written afterwards.
      EXPECT_EQ(GetFileAttributesA(ini.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
      write_file(ini, "[Main]\r\nChanged=1\r\n");  // the user's settings from now on
    }
  }
  std::string after = read_file(ini);  // not copied again
  EXPECT_NE(after.find("Changed=1"), std::string::npos);
  EXPECT_EQ(after.find("Shipped=1"), std::string::npos);
  SetFileAttributesA(shipped.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(shipped.c_str());
  DeleteFileA(ini.c_str());
}
