// The pointer in a real document window under Wine: clicks on links with
// Shift and Ctrl, the drag threshold, dragging selections both ways, the
// auto-scroll step, and scrolling.
#include "layout/draw_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/preferences.h"
#include "core/window_context.h"
#include "layout/fonts_win32.h"
#include "layout/layout.h"
#include "layout/layout_test_util.h"

namespace {

// Each hook leaves its last argument here. SetUp clears g_followed, g_opened and g_downloaded, so
// an empty one means no call.
std::string g_followed, g_opened, g_downloaded, g_referer;

void on_follow(WindowContext*, const char* url, const char* referer) {
  g_followed = url;
  g_referer = referer ? referer : "";
}
void on_open(WindowContext*, const char* url, const char*) { g_opened = url; }
void on_download(WindowContext*, const char* url, const char*) { g_downloaded = url; }
void no_beep() {}
std::string g_status;
void on_status(WindowContext* w) { g_status = w->status_override; }

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(h, m, wp, lp); }

// Reads the whole table first so that other keys keep their state; 0x80 is the bit that marks a
// key as down.
void set_keys(bool shift, bool control) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  keys[VK_CONTROL] = control ? 0x80 : 0;
  SetKeyboardState(keys);
}

class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_set_defaults(&g_prefs);
    g_prefs.kiosk = false;
    layout_test_setup();
    // Comes after layout_test_setup, whose fake measurer would otherwise be the last one
    // installed.
    fonts_win32_init();
    g_draw_hooks = DrawHooks();
    g_draw_hooks.follow_link = on_follow;
    g_draw_hooks.open_in_new_window = on_open;
    g_draw_hooks.download = on_download;
    g_draw_hooks.beep = no_beep;
    g_draw_hooks.status_changed = on_status;
    g_status.clear();
    g_followed.clear();
    g_opened.clear();
    g_downloaded.clear();
    set_keys(false, false);

    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrreryPointerTest";
    // From the second test on the class already exists and registering it fails; the result is
    // ignored because the window can be made from the earlier registration.
    RegisterClassA(&wc);
    hwnd = CreateWindowA("OrreryPointerTest", "t", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, 0, 0, 400, 300,
                         nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    memset(&w, 0, sizeof w);
    w.wintype = WT_DOCUMENT;
    w.hwnd_doc = hwnd;
    w.hwnd_frame = hwnd;
    HDC dc = GetDC(hwnd);
    // Replaces the parameters that layout_test_setup made without a device context.
    format_params_init(dc);
    ReleaseDC(hwnd, dc);
  }
  void TearDown() override {
    // Ends a press or drag still under way while its document and window exist.
    pointer_cancel(&w);
    layout_test_release(&w);
    DestroyWindow(hwnd);
    fonts_release();
    prefs_free(&g_prefs);
  }
  // Formats at the client size with the window's own device context, then sets the scroll bars
  // itself, since nothing else in the fixture does.
  Document* load(const char* html) {
    Document* doc = layout_test_build(&w, html, strlen(html), true, nullptr);
    EXPECT_NE(doc, nullptr);
    RECT rc;
    GetClientRect(hwnd, &rc);
    Rect32 rect = {0, 0, rc.right, rc.bottom};
    HDC dc = GetDC(hwnd);
    int32_t old = 0;
    EXPECT_EQ(layout_document(doc, &rect, dc, false, &old), 0);
    ReleaseDC(hwnd, dc);
    SCROLLINFO si = {sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, doc->doc_height, static_cast<UINT>(rc.bottom), 0, 0};
    SetScrollInfo(hwnd, SB_VERT, &si, FALSE);
    si.nMax = doc->doc_width;
    si.nPage = static_cast<UINT>(rc.right);
    SetScrollInfo(hwnd, SB_HORZ, &si, FALSE);
    return doc;
  }
  int32_t text(const Document* doc, int nth) const {
    for (int32_t i = 0; i >= 0; i = doc->elements[i].next)
      if (doc->elements[i].kind == EL_TEXT && nth-- == 0) return i;
    return -1;
  }
  // Turns a document position into window coordinates by taking off the scroll offset: dx pixels
  // in from the left edge, halfway down the box.
  Point32 inside(const Document* doc, int32_t e, int32_t dx = 2) const {
    const Rect32& b = doc->elements[e].box;
    return {b.left + dx - w.scroll_x, (b.top + b.bottom) / 2 - w.scroll_y};
  }
  void click(Point32 p) {
    pointer_press(&w, p);
    pointer_release(&w, p);
  }
  WindowContext w;
  HWND hwnd = nullptr;
};

TEST_F(Pointer, ClicksFollowOpenOrDownload) {
  Document* doc = load("<a href=\"#there\">jump</a> and <a href=\"other.html\">other</a>");
  // The texts are "jump", " and " and "other", so the second link is index 2.
  int32_t first = text(doc, 0), other = text(doc, 2);
  click(inside(doc, first));
  // A link to a place in the same page is followed as written, but opened in a new window with the
  // full address.
  EXPECT_EQ(g_followed, "#there");
  EXPECT_EQ(g_referer, "http://h/page.html");
  set_keys(true, false);
  click(inside(doc, first));
  EXPECT_EQ(g_opened, "http://h/page.html#there");
  set_keys(false, true);
  click(inside(doc, other));
  EXPECT_EQ(g_downloaded, "http://h/other.html");
  // In kiosk mode the modifiers do nothing.
  g_prefs.kiosk = true;
  g_followed.clear();
  // Control is still down from the step above, yet the link is followed, not downloaded.
  click(inside(doc, other));
  EXPECT_EQ(g_followed, "http://h/other.html");
}

TEST_F(Pointer, ASmallDragIsStillAClick) {
  Document* doc = load("<a href=\"go.html\">a rather long link text</a>");
  int32_t t = text(doc, 0);
  Point32 p = inside(doc, t, 10);
  pointer_press(&w, p);
  pointer_move(&w, {p.x + 3, p.y + 4});  // squared distance 25
  pointer_release(&w, {p.x + 3, p.y + 4});
  EXPECT_EQ(g_followed, "http://h/go.html");
  EXPECT_EQ(doc->sel_start.element, -1);

  g_followed.clear();
  pointer_press(&w, p);
  pointer_move(&w, {p.x + 5, p.y + 1});  // 26: a drag
  pointer_move(&w, {p.x + 60, p.y});
  pointer_release(&w, {p.x + 60, p.y});
  EXPECT_EQ(g_followed, "");
  EXPECT_EQ(doc->sel_start.element, t);
  EXPECT_LT(doc->sel_start.offset, doc->sel_end.offset);
  // 1 because the press is the earlier end of the selection; dragging upward gives 0.
  EXPECT_EQ(doc->anchor_is_start, 1);
  EXPECT_EQ(w.selecting, 0);
}

TEST_F(Pointer, DraggingUpwardKeepsTheAnchorsOrdered) {
  Document* doc = load("first line<br>second line");
  int32_t a = text(doc, 0), b = text(doc, 1);
  ASSERT_GE(b, 0);
  Point32 from = inside(doc, b, 30), to = inside(doc, a, 14);
  pointer_press(&w, from);
  // Six pixels up is a squared distance of 36, past the 25 that still counts as a click, so the
  // drag has begun before the pointer reaches the first line.
  pointer_move(&w, {from.x, from.y - 6});
  pointer_move(&w, to);
  pointer_release(&w, to);
  EXPECT_EQ(doc->sel_start.element, a);
  EXPECT_EQ(doc->sel_end.element, b);
  EXPECT_GT(doc->sel_start.offset, 0);
  EXPECT_EQ(doc->anchor_is_start, 0);
  // A click on plain text clears it.
  click(inside(doc, a));
  EXPECT_EQ(doc->sel_start.element, -1);
  EXPECT_EQ(doc->sel_end.element, -1);
}

TEST_F(Pointer, DraggingPastTheEndTakesTheLastWordWhole) {
  Document* doc = load("drag to the end");
  int32_t t = text(doc, 0);
  Point32 p = inside(doc, t, 1);
  pointer_press(&w, p);
  // Lands well to the right of the text. The end offset is then the full text_length, one past the
  // last character.
  pointer_move(&w, {p.x + 300, p.y});
  pointer_release(&w, {p.x + 300, p.y});
  EXPECT_EQ(doc->sel_start.element, t);
  EXPECT_EQ(doc->sel_start.offset, 0);
  EXPECT_EQ(doc->sel_end.element, t);
  EXPECT_EQ(doc->sel_end.offset, static_cast<int32_t>(doc->elements[t].text_length));
}

TEST_F(Pointer, DraggingBelowTheWindowScrollsAnEighthPerStep) {
  std::string html;
  // Eighty lines make the document tall enough that two steps are not cut short by the end of the
  // range.
  for (int i = 0; i < 80; i++) html += "line of text<br>";
  Document* doc = load(html.c_str());
  ASSERT_GT(doc->doc_height, 1000);
  RECT rc;
  GetClientRect(hwnd, &rc);
  // Integer division: a client height of 260 gives 32 for one step and 64 for two.
  int32_t step = rc.bottom / 8;
  Point32 p = inside(doc, text(doc, 0), 5);
  pointer_press(&w, p);
  // Starts the drag inside the window (squared distance 100) before the pointer leaves it.
  pointer_move(&w, {p.x + 10, p.y});
  pointer_move(&w, {p.x, rc.bottom + 40});
  EXPECT_EQ(w.scroll_y, step);
  pointer_timer(&w);  // the pointer is still outside
  EXPECT_EQ(w.scroll_y, 2 * step);
  pointer_move(&w, {p.x, rc.bottom / 2});
  pointer_timer(&w);  // back inside: no more scrolling
  EXPECT_EQ(w.scroll_y, 2 * step);
  pointer_release(&w, {p.x, rc.bottom / 2});
  EXPECT_GT(doc->sel_end.element, doc->sel_start.element);
}

TEST_F(Pointer, ScrollingIsClampedToTheRange) {
  std::string html;
  for (int i = 0; i < 40; i++) html += "line<br>";
  Document* doc = load(html.c_str());
  SCROLLINFO si = {sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, SB_VERT, &si);
  ASSERT_EQ(si.nMax, doc->doc_height);
  // Far past the end, to be cut back. The bar's maximum is inclusive: with a height of 700 and a
  // page of 260 the last position is 700 - 260 + 1 = 441, which shows 441 to 700.
  scroll_to(&w, 0, 1000000);
  // The last position that still fills the page.
  EXPECT_EQ(w.scroll_y, doc->doc_height - static_cast<int32_t>(si.nPage) + 1);
  si.fMask = SIF_POS;
  GetScrollInfo(hwnd, SB_VERT, &si);
  EXPECT_EQ(si.nPos, w.scroll_y);
  scroll_to(&w, -50, -50);
  EXPECT_EQ(w.scroll_x, 0);
  EXPECT_EQ(w.scroll_y, 0);
}

}  // namespace

namespace {

TEST_F(Pointer, HoverShowsTheLinkTargetOnce) {
  Document* doc = load("plain <a href=\"t.html\">link</a>");
  int32_t plain = text(doc, 0), link = text(doc, 1);
  pointer_move(&w, inside(doc, link));
  EXPECT_EQ(g_status, "Link: http://h/t.html");
  EXPECT_EQ(w.over_link, 1);
  // A marker: on_status would overwrite it, so its survival shows that moving within the same link
  // reports nothing again.
  g_status = "unchanged";
  pointer_move(&w, inside(doc, link, 4));
  EXPECT_EQ(g_status, "unchanged");
  pointer_move(&w, inside(doc, plain));
  EXPECT_EQ(g_status, "");
  EXPECT_EQ(w.over_link, 0);
}

TEST_F(Pointer, GrowingTheSelectionInvalidatesNothing) {
  Document* doc = load("some words to select here");
  int32_t t = text(doc, 0);
  UpdateWindow(hwnd);
  // Empties the update region, so an area found later can come only from the selection calls.
  ValidateRect(hwnd, nullptr);
  selection_update(&w, {t, 0}, {t, 4}, 0, 0);
  selection_update(&w, {t, 0}, {t, 10}, 0, 0);
  RECT r;
  EXPECT_FALSE(GetUpdateRect(hwnd, &r, FALSE)) << "highlighting is drawn at once, not by a repaint";
  EXPECT_EQ(doc->sel_end.offset, 10);
}

}  // namespace
