// Test support: runs the real gorrery.exe of the build and finds its
// windows, for the tests that drive the program as a user would.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace program_driver {

// Unix paths from the build reach Windows calls through drive Z:.
inline std::string windows_path(const char* unix_path) {
  std::string p = unix_path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

inline std::string exe_path() {
  const char* bin = getenv("ORRERY_BINARY_DIR");
  return windows_path(bin ? bin : ".") + "\\gorrery.exe";
}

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
  // A top-level window of this process by class (and title, when given).
  HWND find(const char* cls, const char* title, int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
      HWND h = nullptr;
      while ((h = FindWindowExA(nullptr, h, cls, title)))
        if (ours(h)) return h;
      Sleep(20);
    }
    return nullptr;
  }
  // Waits for the program to end. With answer_yes, a question the program
  // asks meanwhile (a load still running when the window was closed: exit
  // anyway?) is answered Yes; without, it is left standing, and the wait
  // fails.
  DWORD wait_exit(int ms, bool answer_yes = false) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
      }
      if (answer_yes)
        if (HWND question = find("#32770", nullptr, 0)) PostMessageA(question, WM_COMMAND, IDYES, 0);
    }
    TerminateProcess(pi.hProcess, 99);
    return 0xdead;
  }
  DWORD close_and_wait(HWND window, int ms) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    return wait_exit(ms, true);
  }
  ~Running() {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 98);
      WaitForSingleObject(pi.hProcess, 5000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

inline std::string title_of(HWND h) {
  char t[512] = "";
  GetWindowTextA(h, t, sizeof t);
  return t;
}

// The caption changes once the title has been read; the load ends a little
// later, and until then the window takes no navigation: the pause only lets
// it settle, nothing is concluded from it.
inline bool wait_title(HWND frame, const std::string& part, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (title_of(frame).find(part) != std::string::npos) {
      Sleep(400);
      return true;
    }
    Sleep(20);
  }
  return false;
}

struct ClassSearch {
  const char* cls;
  HWND found;
};

inline BOOL CALLBACK match_class(HWND h, LPARAM lp) {
  ClassSearch* s = reinterpret_cast<ClassSearch*>(lp);
  char c[64];
  GetClassNameA(h, c, sizeof c);
  if (lstrcmpiA(c, s->cls) != 0) return TRUE;
  s->found = h;
  return FALSE;
}

inline HWND child_of_class(HWND parent, const char* cls) {
  ClassSearch s = {cls, nullptr};
  EnumChildWindows(parent, match_class, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The document window's client area, read off the screen (a window's bits
// stay in the process that owns it; only a display driver has a screen).
struct Capture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
  bool take(HWND hwnd) {
    RECT rc;
    if (!GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return false;
    width = rc.right;
    height = rc.bottom;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, dib);
    POINT origin = {0, 0};
    ClientToScreen(hwnd, &origin);
    HDC desktop = GetDC(nullptr);
    bool ok = desktop && dib && mem && BitBlt(mem, 0, 0, width, height, desktop, origin.x, origin.y, SRCCOPY);
    if (desktop) ReleaseDC(nullptr, desktop);
    GdiFlush();
    pixels.clear();
    if (ok) pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + width * height);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
    return ok;
  }
  uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000;  // no colour of ours
    return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
  }
  int count(uint32_t rgb) const {
    int n = 0;
    for (uint32_t p : pixels) n += (p & 0xFFFFFF) == rgb;
    return n;
  }
  // The first pixel in reading order within `tolerance` of a colour.
  bool find(uint32_t rgb, int tolerance, POINT* where) const {
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        if (close_to(at(x, y), rgb, tolerance)) {
          where->x = x;
          where->y = y;
          return true;
        }
    return false;
  }
  static bool close_to(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
      int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
      if (d > tolerance || d < -tolerance) return false;
    }
    return true;
  }
};

}  // namespace program_driver
