/*
 * Runs the Windows preferences step against a real settings file and a real window. Keys are
 * written and checked with the kernel32 profile calls directly, so the results do not rest on the
 * store being tested. The tests share g_prefs and g_ini, so they release the one and reset the
 * other.
 */
#include "config/preferences_win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/ini_store_win32.h"

namespace {

class PrefsWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("orrery_prefs_w32_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "gorrery.ini").string();
  }
  void TearDown() override {
    prefs_free_win32();
    std::filesystem::remove_all(dir_);
  }
  // A missing key gives -1, which differs from the positions and sizes expected below.
  int stored(const char* key) { return (int)GetPrivateProfileIntA("Document Windows", key, -1, path_.c_str()); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(PrefsWin32, LoadTakesSystemColoursAndTheKernelStore) {
  WritePrivateProfileStringA("Main", "Home Page", "http://127.0.0.1/", path_.c_str());
  prefs_load_win32(path_.c_str());
  EXPECT_EQ(g_ini, &g_ini_win32);
  EXPECT_STREQ(g_prefs.home_page, "http://127.0.0.1/");
  EXPECT_EQ(g_prefs.text_color, (PrefsColor)GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(g_prefs.background_color, (PrefsColor)GetSysColor(COLOR_WINDOW));
  // g_ini outlives the test, so the native store is put back.
  g_ini = &g_ini_native;
}

TEST_F(PrefsWin32, GeometryIsSavedUnlessMinimised) {
  prefs_load_win32(path_.c_str());
  HWND w = CreateWindowA("STATIC", "frame", WS_OVERLAPPEDWINDOW, 50, 60, 300, 200, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(w, nullptr);
  SaveWindowGeometry(w);
  EXPECT_EQ(stored("x"), 50);
  EXPECT_EQ(stored("y"), 60);
  EXPECT_EQ(stored("width"), 300);
  EXPECT_EQ(stored("height"), 200);
  EXPECT_EQ(g_prefs.window_width, 300);

  // Moving the window first makes a mistaken save visible: x would become 70 and the width would
  // no longer be 300.
  MoveWindow(w, 70, 80, 320, 240, FALSE);
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(w));
  SaveWindowGeometry(w);
  EXPECT_EQ(stored("x"), 50);
  EXPECT_EQ(g_prefs.window_width, 300);
  DestroyWindow(w);
  g_ini = &g_ini_native;
}

}  // namespace
