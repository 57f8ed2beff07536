// The Win32-only parts of drawing: the selection region, the text colour
// setter, and small holders for the GDI objects painting creates.
#pragma once
#include <windows.h>

#include "layout/draw.h"

// Sets dc's text colour for a text element (own colour, link colours,
// document TEXT, system or setting).
void text_colour(HDC dc, const Element* e, const Document* doc);

// Union of the window rectangles the range [start, end) covers, clipped to
// the client rectangle. The caller owns the region (DeleteObject); null when
// empty or out of memory.
HRGN selection_region(WindowContext* w, TextAnchor start, TextAnchor end);

// One GDI object owned for a scope. Copying would delete twice.
template <typename H>
class GdiObject {
 public:
  explicit GdiObject(H h = nullptr) : h_(h) {}
  ~GdiObject() {
    if (h_) DeleteObject(h_);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  H get() const { return h_; }
  H release() {
    H h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  H h_;
};

// A window's DC for a scope (GetDC / ReleaseDC).
class WindowDC {
 public:
  explicit WindowDC(HWND hwnd) : hwnd_(hwnd), dc_(hwnd ? GetDC(hwnd) : nullptr) {}
  ~WindowDC() {
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND hwnd_;
  HDC dc_;
};

// The DC painting should use: w->hdc while a paint or print has set it,
// else the document window's own DC for this scope.
class DrawDC {
 public:
  explicit DrawDC(WindowContext* w);
  DrawDC(const DrawDC&) = delete;
  DrawDC& operator=(const DrawDC&) = delete;
  HDC get() const { return given_ ? given_ : own_.get(); }

 private:
  HDC given_;
  WindowDC own_;
};
