// The toolbar container, the URL bar with its combo box, the button bar, the
// bitmap push buttons, the animated globe, the tooltip and the status bar.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/app.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/status.h"
#include "history/session_history.h"
#include "html/document.h"
#include "protocols/load_request.h"
#include "resource.h"
#include "ui/ui_win32.h"

// Builds and runs the controls around the document: a toolbar holding the URL bar and button bar,
// their bitmap buttons, the globe, one tooltip and the status bar. toolbar_proc creates the two
// bars as generic windows, and gwc_proc swaps in their real procedures. Button clicks are posted
// to the frame as commands, while keys typed in the URL field go from the edit field to the
// toolbar and on to the URL bar, which starts the load. Handles and state live in the window
// context, which must outlive the windows because the bars free their parts in WM_DESTROY.
// ui_urlbar_metrics and ui_buttonbar_positions have to run before the first toolbar is created,
// and the status font must exist before them.
enum {
  // Polls for the mouse leaving a button. The globe runs this timer and GLOBE_TIMER on one window,
  // so the two ids must differ.
  LEAVE_TIMER = 43970,
  GLOBE_TIMER = 1,
  TIP_TIMER = 2,
  ID_STATUSBAR = 0x7F71,
  ID_TOOLBAR = 0x7F73,
  ID_URLBAR = 0x7F74,
  ID_BUTTONBAR = 0x7F75,
  ID_COMBO = 0x7F76,
  URL_FIELD_LIMIT = 1023,  // what a load reads back from the field
};

// One for each URL bar. The toolbar allocates it before creating the bar, whose WM_CREATE fails
// without it, and the bar frees it in WM_DESTROY.
struct UrlBarState {
  HWND back, forward, globe;
  // Set by the combo box's notifications and required by urlbar_load. Code that sets the text
  // itself has to clear it afterwards.
  int edited;
  int select_whole;
  // Nonzero while the combo box has the focus; the label then reads "Go To:" instead of "URL:".
  int label_goto;
  // This member and the next are read as one null-ended array, so they must stay adjacent and in
  // this order, and the second must stay null.
  HWND combo;
  HWND terminator;  // with combo: the context's tab_stops list
  RECT label;
  // While set, losing the focus does not put the document's URL back into the field.
  bool enter_processing;
};

// Allocated by make_button and handed to the window, which frees it together with the bitmaps in
// WM_NCDESTROY.
struct PushButton {
  HWND hwnd;
  bool enabled;
  int command;
  HBITMAP up, down, disabled;
  // The size of the picture. The window is larger by one border unit on each side.
  int width, height;
  WindowContext* w;
  // The down picture needs both: the button was pressed here and the pointer is still over it.
  bool pressed, inside;
};

// State of the globe, owned by its window in the same way as PushButton.
struct AnimatedButton {
  HWND hwnd;
  bool enabled;
  int command;
  int frame;
  // Pictures already combined with the button face colour. A slot stays null if its bitmap could
  // not be made.
  HBITMAP frames[16];
  // Nonzero while the animation runs. Start and stop report the earlier state from it.
  UINT_PTR timer;
  // Cleared when the system colours change; the next paint builds the pictures again.
  bool cache_valid;
  WindowContext* w;
  bool pressed;
};

// One button: its command, three bitmap resources and the gap to the next button in border units.
struct ButtonRow {
  int command, up, down, disabled, gap;
};

// Rows run from left to right, and a gap of 12 ends a group. g_button_x has 16 slots, so the table
// must not grow beyond that.
static const ButtonRow kButtons[] = {
    {22, 20486, 20487, 20488, 1},  {3, 20504, 20505, 20506, 1},   {4, 20513, 20514, 20515, 12},
    {27, 20492, 20493, 20494, 1},  {26, 20516, 20517, 20518, 12}, {15, 20483, 20484, 20485, 1},
    {16, 20510, 20511, 20512, 12}, {7, 20489, 20490, 20491, 1},   {6, 20519, 20520, 20521, 12},
    {24, 20498, 20499, 20500, 1},  {25, 20495, 20496, 20497, 12}, {30, 20501, 20502, 20503, 1},
    {43, 20507, 20508, 20509, 0},
};
static const ButtonRow kKioskButtons[] = {{20, 20528, 20529, 20530, 12}, {7, 20489, 20490, 20491, 1}};
// Indexed like the rows of the table in use and shared by the button bars of all windows.
static int g_button_x[16];
// Pixel positions computed once at start-up and shared by every URL bar.
static int g_back_x, g_forward_x, g_label_left, g_label_right, g_combo_left, g_label_top;
// Holds the last text taken from a URL field, either for loading or just before the field was
// reset.
char g_shared_url[1024];

// The positions and the buttons are both made from this table. They match by index, so both steps
// must see the same kiosk setting.
static const ButtonRow* button_table(int* count) {
  if (kiosk_mode()) {
    *count = 2;
    return kKioskButtons;
  }
  *count = sizeof kButtons / sizeof kButtons[0];
  return kButtons;
}

// The border thickness in pixels, the unit that most distances here are multiples of.
static int U() { return g_app.border_height; }

// ---------------------------------------------------------------- metrics

bool ui_urlbar_metrics() {
  // The height a drop-down list takes, measured on a real one.
  HWND probe = CreateWindowA("COMBOBOX", "", WS_POPUP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 0, 100, 100, nullptr,
                             nullptr, app_instance(), nullptr);
  if (probe) {
    // The height of the box follows its font, so the font is set before measuring.
    SendMessageA(probe, WM_SETFONT, reinterpret_cast<WPARAM>(g_status_font), 0);
    RECT r;
    GetWindowRect(probe, &r);
    g_combo_height = r.bottom - r.top;
    DestroyWindow(probe);
  }
  // Used when the probe could not be created or gave no height.
  if (g_combo_height <= 0) g_combo_height = 21;
  int u = U();
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, g_status_font);
  SIZE sz = {};
  // Measured with the longer of the two labels, so the combo box stays in place when the label
  // changes.
  GetTextExtentPoint32A(dc, "Go To:", 6, &sz);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  g_back_x = 8 * u;
  g_forward_x = 14 * u + 20;
  g_label_left = 28 * u + 40;
  // With a unit of 1 and a text width of 36, the buttons start at 8 and 34, the label at 68, and
  // the combo box at 36 + 40 + 36 = 112. The 20s and 40s in these lines are the widths of the two
  // 20-pixel button pictures.
  g_label_right = 36 * u + 40 + sz.cx;
  g_label_top = 8 * u;
  g_combo_left = g_label_right;
  return true;
}

bool ui_buttonbar_positions() {
  int count;
  const ButtonRow* rows = button_table(&count);
  int x = 8 * U();
  for (int i = 0; i < count; i++) {
    g_button_x[i] = x;
    // With a unit of 1 the first buttons start at 8, 33, 58 and 94. A button is 24 pixels plus two
    // borders wide, so a gap of 1 lets neighbours share a border line.
    x += rows[i].gap * U() + 24;
  }
  return true;
}

// ---------------------------------------------------------------- tooltip

struct Tooltip {
  HWND popup;
  HWND tool;
  // Screen coordinates taken when the tool was set; the timer compares the pointer with them.
  RECT tool_rect;
  // A tool_id of 0 means no tool, and -2 means a tool that has no text to show.
  TooltipState state;
  char text[256];
  RECT rect;
};
// One tooltip serves all windows, so its state is static and its class needs no extra bytes.
static Tooltip g_tip;

static LRESULT CALLBACK tooltip_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 132));
      FillRect(dc, &r, yellow);
      DeleteObject(yellow);
      FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      HGDIOBJ old = SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
      SetBkMode(dc, TRANSPARENT);
      // The 2-pixel inset matches the 4 extra pixels that tooltip_set adds to the width and
      // height.
      TextOutA(dc, 2, 2, g_tip.text, lstrlenA(g_tip.text));
      SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_TIMER: {
      bool on_tool = false;
      if (g_tip.tool && IsWindow(g_tip.tool)) {
        POINT p;
        GetCursorPos(&p);
        HWND active = GetActiveWindow();
        bool in_active = false;
        // Climbs from the tool to its frame. The tip disappears when that frame is no longer
        // active, even with the pointer still on the tool.
        for (HWND h = g_tip.tool; h; h = GetParent(h)) in_active |= h == active;
        on_tool = in_active && PtInRect(&g_tip.tool_rect, p);
      }
      if (!on_tool) {
        // Forgetting the tool lets the next mouse move over it start afresh.
        g_tip.tool = nullptr;
        g_tip.state.tool_id = 0;
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      // tooltip_tick decides whether it is time to show. The window is shown without activation,
      // so the focus stays where it was.
      if (tooltip_tick(&g_tip.state) && g_tip.state.tool_id != -2)
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      else
        ShowWindow(hwnd, SW_HIDE);
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

static bool tooltip_ensure() {
  // Created on first use, and again if the window has gone in the meantime.
  if (g_tip.popup && IsWindow(g_tip.popup)) return true;
  g_tip.popup = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "Orrery_ToolTip", "", WS_POPUP, 0, 0, 200, 20,
                                nullptr, nullptr, app_instance(), nullptr);
  if (!g_tip.popup) return false;
  // Runs for as long as the window exists, so the handler also has to cope with having no tool.
  SetTimer(g_tip.popup, TIP_TIMER, 500, nullptr);
  return true;
}

void tooltip_set(int id, HWND tool) {
  if (!tooltip_ensure()) return;
  // An id of 0 hides the tip, for example while a button is held down.
  if (id == 0) {
    ShowWindow(g_tip.popup, SW_HIDE);
    tooltip_hide(&g_tip.state);
    return;
  }
  // Every mouse move over a button leads here. Returning for the same tool keeps its text, place
  // and waiting time; otherwise the wait would begin again with each move.
  if (tool == g_tip.tool && g_tip.state.tool_id != 0) return;
  if (g_tip.tool && g_tip.tool != tool) ShowWindow(g_tip.popup, SW_HIDE);
  tooltip_new_tool(&g_tip.state, id);
  g_tip.tool = tool;
  GetWindowRect(tool, &g_tip.tool_rect);
  char text[300];
  // Tips are stored 256 above the command number: command 22 uses string 278.
  int n = LoadStringA(GetModuleHandleA(nullptr), id + 256, text, sizeof text);
  const char* shown = text;
  if (n <= 0) text[0] = 0;
  // With a line break in the string, the part after it is the tip. Without one the whole string is
  // used.
  if (const char* nl = strchr(text, '\n')) shown = nl + 1;
  snprintf(g_tip.text, sizeof g_tip.text, "%s", shown);
  if (!g_tip.text[0]) {
    // Not 0, so the early return above still recognises the tool, and the timer knows not to show
    // an empty box.
    g_tip.state.tool_id = -2;
    return;
  }
  HDC dc = GetDC(g_tip.popup);
  HGDIOBJ old = SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
  SIZE sz;
  GetTextExtentPoint32A(dc, g_tip.text, lstrlenA(g_tip.text), &sz);
  SelectObject(dc, old);
  ReleaseDC(g_tip.popup, dc);
  POINT p;
  GetCursorPos(&p);
  // Placed 16 pixels below the pointer without being shown. The timer does that later.
  SetWindowPos(g_tip.popup, nullptr, p.x, p.y + 16, sz.cx + 4, sz.cy + 4, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(g_tip.popup, nullptr, TRUE);
}

// ---------------------------------------------------------------- push buttons

static HBITMAP load_bitmap(int id) {
  // The caller owns the bitmap and must delete it. A missing resource gives null.
  return static_cast<HBITMAP>(LoadImageA(app_instance(), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
}

static HWND g_help_button;  // last button that put its help text up

static void button_help(PushButton* b, bool on) {
  if (!b->w) return;
  if (on) {
    // The text is loaded once when the pointer arrives, not for each further mouse move. The
    // command number is also the number of the help text.
    if (g_help_button != b->hwnd) {
      char text[256];
      snprintf(text, sizeof text, "%s", load_text(b->command));
      SetStatusOverride(b->w, text);
      g_help_button = b->hwnd;
    }
  } else {
    SetStatusOverride(b->w, "");
    g_help_button = nullptr;
  }
}

static LRESULT CALLBACK pushbtn_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  PushButton* b = reinterpret_cast<PushButton*>(GetWindowLongPtrA(hwnd, 0));
  switch (msg) {
    case WM_NCCREATE:
      // The state comes in as the creation parameter, and w is not valid for this message before
      // it is stored. Leaving the switch lets the default procedure continue the creation.
      b = static_cast<PushButton*>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams);
      b->hwnd = hwnd;
      SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(b));
      break;
    case WM_NCDESTROY:
      if (b) {
        if (b->up) DeleteObject(b->up);
        if (b->down) DeleteObject(b->down);
        if (b->disabled) DeleteObject(b->disabled);
        // Otherwise a new button that happened to get the same handle would be taken as already
        // showing its help.
        if (g_help_button == hwnd) g_help_button = nullptr;
        free(b);
        SetWindowLongPtrA(hwnd, 0, 0);
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      // The whole window gets the frame colour and the picture is drawn one unit inside it, which
      // leaves a border.
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      // Disabled wins over pressed. A pressed button shows its up picture again while the pointer
      // is dragged away from it.
      HBITMAP bm = !b->enabled ? b->disabled : (b->pressed && b->inside) ? b->down : b->up;
      if (bm) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, bm);
        if (!BitBlt(dc, U(), U(), b->width, b->height, mem, 0, 0, SRCCOPY)) report_system_error(151, nullptr, nullptr);
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case UM_BTN_ENABLE:
      // Each toolbar refresh sends this to the buttons, so an unchanged state must not cause a
      // repaint.
      if (b->enabled != (wp != 0)) {
        b->enabled = wp != 0;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_MOUSEMOVE: {
      // Hover help is left out above busy level 2, where the progress text has priority, and while
      // another window is in front.
      if (!b->w || BusyLevel(b->w) > 2 || GetForegroundWindow() != H(b->w->hwnd_frame)) break;
      // During capture the pointer can be left of or above the button, so the words must be read
      // as signed values.
      int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
      if (!b->pressed) {
        tooltip_set(b->command, hwnd);
        button_help(b, true);
        // The button learns that the mouse has left by polling its position. Setting the timer
        // again with the same id just restarts the 150 milliseconds.
        SetTimer(hwnd, LEAVE_TIMER, 150, nullptr);
      } else {
        tooltip_set(0, hwnd);
        bool inside = x > 0 && y > 0 && x < b->width && y < b->height;
        button_help(b, inside);
        // Repaints when the pointer crosses the edge, not for every move.
        if (inside != b->inside) {
          b->inside = inside;
          InvalidateRect(hwnd, nullptr, FALSE);
        }
      }
      return 0;
    }
    case WM_TIMER:
      if (wp == LEAVE_TIMER) {
        POINT p;
        GetCursorPos(&p);
        RECT r;
        GetWindowRect(hwnd, &r);
        if (!PtInRect(&r, p) || b->pressed == false) {
          if (!PtInRect(&r, p)) {
            KillTimer(hwnd, LEAVE_TIMER);
            // The next button may have put up its own help already; that text must stay.
            if (g_help_button == hwnd) button_help(b, false);
          }
        }
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (!b->enabled) return 0;
      // With capture, the release reaches this window even if the pointer has left it.
      SetCapture(hwnd);
      b->pressed = true;
      b->inside = true;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
      if (b->pressed) {
        int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
        bool inside = x > 0 && y > 0 && x < b->width + 2 * U() && y < b->height + 2 * U();
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once. That handler would
        // otherwise treat the click as cancelled.
        b->pressed = false;
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        if (b->w) SetStatusOverride(b->w, "");
        g_help_button = nullptr;
        // Posted, not sent: the command may close the window, and this handler must be done with b
        // before that happens.
        if (inside && b->w && b->w->hwnd_frame)
          PostMessageA(H(b->w->hwnd_frame), WM_COMMAND, static_cast<WPARAM>(b->command), 0);
      }
      return 0;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      // Losing the capture, for example to a dialog, cancels the press and no command goes out.
      if (b && b->pressed) {
        b->pressed = false;
        if (GetCapture() == hwnd) ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        if (b->w) SetStatusOverride(b->w, "");
      }
      break;
    case WM_SETCURSOR:
      // Answered here so that the message does not reach the frame, which might choose a busy
      // cursor.
      SetCursor(LoadCursor(nullptr, IDC_ARROW));
      return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

static HWND make_button(WindowContext* w, HWND parent, int x, int command, int up, int down, int disabled,
                        int size) {
  PushButton* b = static_cast<PushButton*>(calloc(1, sizeof(PushButton)));
  if (!b) return nullptr;
  b->w = w;
  b->command = command;
  b->enabled = true;
  b->up = load_bitmap(up);
  b->down = load_bitmap(down);
  // A row with 0 for the disabled picture gets a common one.
  b->disabled = load_bitmap(disabled ? disabled : 32644);
  b->width = b->height = size;
  char cls[64];
  class_name_of(cls, sizeof cls, "PUSHBTN");
  RECT pr;
  GetClientRect(parent, &pr);
  // Picture plus two borders: 24 with a unit of 1 gives 26. In a bar of height 36 the button
  // starts at (36 - 26 + 1) / 2 = 5.
  int h = size + 2 * U();
  // The command doubles as the control id, which the button bar reads back to decide what to
  // enable. The window receives b and keeps it.
  HWND hwnd = CreateWindowA(cls, "", WS_CHILD | WS_VISIBLE, x, (pr.bottom - h + 1) / 2, size + 2 * U(), h, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(command)), app_instance(), b);
  if (!hwnd) {
    if (b->up) DeleteObject(b->up);
    if (b->down) DeleteObject(b->down);
    if (b->disabled) DeleteObject(b->disabled);
    free(b);
    report_system_error(146, cls, nullptr);
  }
  return hwnd;
}

// ---------------------------------------------------------------- globe

static void globe_build(AnimatedButton* g, HDC dc) {
  for (int i = 0; i < 16; i++) {
    if (g->frames[i]) DeleteObject(g->frames[i]);
    g->frames[i] = nullptr;
    HBITMAP src = load_bitmap(CMD_GLOBE_FIRST + i);
    // Made from the window's device context; a fresh memory context would give a monochrome
    // bitmap.
    HBITMAP dst = CreateCompatibleBitmap(dc, 32, 32);
    if (!dst) {
      if (src) DeleteObject(src);
      // The slot stays null and painting skips it.
      continue;
    }
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, dst);
    RECT r = {0, 0, 32, 32};
    // The face colour goes in first. White pixels of the picture are then left out, so this
    // background shows through them.
    FillRect(mem, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (src) {
      HDC smem = CreateCompatibleDC(dc);
      HGDIOBJ sold = SelectObject(smem, src);
      TransparentBlt(mem, 0, 0, 32, 32, smem, 0, 0, 32, 32, RGB(255, 255, 255));
      // A bitmap cannot be deleted while it is selected, so the old one goes back first.
      SelectObject(smem, sold);
      DeleteDC(smem);
      DeleteObject(src);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    g->frames[i] = dst;
  }
  // Set even if some pictures are missing, so that a failure is not repeated with every paint.
  g->cache_valid = true;
}

static void globe_free(AnimatedButton* g) {
  for (HBITMAP& f : g->frames) {
    if (f) DeleteObject(f);
    f = nullptr;
  }
  // The next paint sees this and builds the pictures again, in the colours of that moment.
  g->cache_valid = false;
}

static LRESULT CALLBACK animbtn_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  AnimatedButton* g = reinterpret_cast<AnimatedButton*>(GetWindowLongPtrA(hwnd, 0));
  switch (msg) {
    case WM_NCCREATE:
      g = static_cast<AnimatedButton*>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams);
      g->hwnd = hwnd;
      SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(g));
      break;
    case WM_NCDESTROY:
      if (g) {
        // The timer goes before the state it works on is freed.
        if (g->timer) KillTimer(hwnd, GLOBE_TIMER);
        globe_free(g);
        free(g);
        SetWindowLongPtrA(hwnd, 0, 0);
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!g->cache_valid) globe_build(g, dc);
      // The mask keeps the index within the 16 slots.
      if (HBITMAP f = g->frames[g->frame & 15]) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, f);
        if (!BitBlt(dc, 0, 0, 32, 32, mem, 0, 0, SRCCOPY)) report_system_error(151, nullptr, nullptr);
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case UM_GLOBE_START:
      // Returns 1 if the animation was running already, so a second start neither resets the
      // picture nor adds a timer.
      if (g->timer) return 1;
      // At 100 milliseconds a picture, one turn of 16 takes 1.6 seconds.
      g->timer = SetTimer(hwnd, GLOBE_TIMER, 100, nullptr);
      return 0;
    case UM_GLOBE_STOP: {
      // The earlier state is the result. urlbar_suspend uses it to know whether to resume later.
      bool was = g->timer != 0;
      if (was) KillTimer(hwnd, GLOBE_TIMER);
      g->timer = 0;
      // Back to the first picture, the position of rest.
      g->frame = 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return was;
    }
    case WM_TIMER:
      if (wp == GLOBE_TIMER) {
        g->frame = (g->frame + 1) % 16;
        InvalidateRect(hwnd, nullptr, FALSE);
        // Paint messages come after other work in the queue. Updating at once keeps the globe
        // moving during a load.
        UpdateWindow(hwnd);
      } else if (wp == LEAVE_TIMER) {
        POINT p;
        GetCursorPos(&p);
        RECT r;
        GetWindowRect(hwnd, &r);
        if (!PtInRect(&r, p)) {
          KillTimer(hwnd, LEAVE_TIMER);
          if (g->w) SetStatusOverride(g->w, "");
        }
      }
      return 0;
    case WM_ENABLE:
      g->enabled = wp != 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case UM_DOC_SYSCOLOR:
      // The stored pictures contain the old face colour and have to be rebuilt.
      globe_free(g);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      // The globe gives help and takes clicks just when this setting is on; otherwise it is an
      // indicator.
      if (g_prefs.globe_stophome && g->w && GetForegroundWindow() == H(g->w->hwnd_frame)) {
        char text[256];
        snprintf(text, sizeof text, "%s", load_text(CMD_GLOBE_FIRST));
        SetStatusOverride(g->w, text);
        SetTimer(hwnd, LEAVE_TIMER, 150, nullptr);
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (g_prefs.globe_stophome) {
        g->pressed = true;
        SetCapture(hwnd);
      }
      return 0;
    case WM_LBUTTONUP:
      if (g->pressed) {
        // As with the push buttons, cleared before the capture is given up. A release outside the
        // 32 by 32 picture sends no command.
        g->pressed = false;
        ReleaseCapture();
        int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
        if (x > 0 && y > 0 && x < 32 && y < 32 && g->w && g->w->hwnd_frame)
          PostMessageA(H(g->w->hwnd_frame), WM_COMMAND, CMD_GLOBE_FIRST, 0);
      }
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursor(nullptr, IDC_ARROW));
      return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// True means the globe was running already. False covers both a fresh start and a window without a
// globe.
bool globe_start(WindowContext* w) {
  if (!w || !w->hwnd_globe) return false;
  return SendMessageA(H(w->hwnd_globe), UM_GLOBE_START, 0, 0) != 0;
}

// True if the animation ran until now, false if it was at rest or there is no globe.
bool globe_stop(WindowContext* w) {
  if (!w || !w->hwnd_globe) return false;
  return SendMessageA(H(w->hwnd_globe), UM_GLOBE_STOP, 0, 0) != 0;
}

// A report interrupts the animation; the globe resumes only if it ran.
int urlbar_suspend(WindowContext* w) { return globe_stop(w) ? 1 : 0; }
void urlbar_restore(WindowContext* w, int previous) {
  // The work may have ended while the report was up. Without a status stack nothing would stop the
  // globe again, so it stays at rest.
  if (previous && w && w->status_stack) globe_start(w);
}

bool ui_register_button_classes() {
  char cls[64];
  WNDCLASSA wc = {};
  wc.hInstance = app_instance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Room for the pointer to the button's own state. Both button classes are registered from this
  // structure.
  wc.cbWndExtra = sizeof(void*);
  wc.lpfnWndProc = pushbtn_proc;
  class_name_of(cls, sizeof cls, "PUSHBTN");
  wc.lpszClassName = cls;
  if (!RegisterClassA(&wc)) {
    report_system_error(145, cls, nullptr);
    return false;
  }
  WNDCLASSA tip = {};
  tip.hInstance = app_instance();
  tip.lpfnWndProc = tooltip_proc;
  tip.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // This name carries no prefix from class_name_of and must match the one in tooltip_ensure.
  tip.lpszClassName = "Orrery_ToolTip";
  if (!RegisterClassA(&tip)) {
    report_system_error(145, "Orrery_ToolTip", nullptr);
    return false;
  }
  wc.lpfnWndProc = animbtn_proc;
  class_name_of(cls, sizeof cls, "ANIMBTN");
  if (!RegisterClassA(&wc)) {
    report_system_error(145, cls, nullptr);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- URL bar

static WNDPROC g_edit_proc;

// Null when no context can be reached from the field. Callers then drop the notification.
static HWND toolbar_of(HWND edit) {
  WindowContext* w = ContextFromWindow(edit);
  return w ? H(w->hwnd_toolbar) : nullptr;
}

// Replaces the procedure of the edit field inside the combo box. Focus changes and the Tab, Return
// and Escape keys go to the toolbar, and the rest goes to the saved original procedure.
static LRESULT CALLBACK url_edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETFOCUS:
      if (HWND tb = toolbar_of(hwnd)) PostMessageA(tb, UM_TB_FOCUS_IN, reinterpret_cast<WPARAM>(hwnd), 0);
      break;
    case WM_KILLFOCUS:
      // Posted so that it is handled after the focus has settled. The toolbar asks GetFocus where
      // it went, and during this message the answer would come too early.
      if (HWND tb = toolbar_of(hwnd)) PostMessageA(tb, UM_TB_FOCUS_OUT, wp, 0);
      break;
    case WM_KEYDOWN:
      if (wp == VK_TAB || wp == VK_RETURN || wp == VK_ESCAPE) {
        if (HWND tb = toolbar_of(hwnd))
          SendMessageA(tb, wp == VK_TAB ? UM_URL_TAB : wp == VK_RETURN ? UM_URL_ENTER : UM_URL_ESCAPE, 0, 0);
        return 0;
      }
      break;
    case WM_KEYUP:
    case WM_CHAR:
      // The key-down was handled above. Its character is swallowed as well, or the single-line
      // field would beep.
      if (wp == VK_TAB || wp == VK_RETURN || wp == VK_ESCAPE) return 0;
      break;
    case WM_COMMAND:
      // Accelerators reach the field that holds the focus.
      if (HIWORD(wp) == 1 || lp == 0) {
        // With the focus here, the editing commands act on the typed text and not on the document.
        // Others are passed on to the frame below.
        switch (LOWORD(wp)) {
          case CMD_CUT: SendMessageA(hwnd, WM_CUT, 0, 0); return 0;
          case CMD_COPY: SendMessageA(hwnd, WM_COPY, 0, 0); return 0;
          case CMD_PASTE: SendMessageA(hwnd, WM_PASTE, 0, 0); return 0;
          case CMD_SELECT_ALL: SendMessageA(hwnd, EM_SETSEL, 0, -1); return 0;
          case CMD_UNDO: SendMessageA(hwnd, WM_UNDO, 0, 0); return 0;
        }
        if (WindowContext* w = ContextFromWindow(hwnd))
          return SendMessageA(H(w->hwnd_frame), WM_COMMAND, wp, lp);
        return 0;
      }
      break;
  }
  return CallWindowProcA(g_edit_proc, hwnd, msg, wp, lp);
}

static void urlbar_fill(WindowContext* w, HWND bar) {
  UrlBarState* s = w->urlbar;
  if (!s || !s->combo) return;
  // The focus is in the box or its edit field, so the user may have been typing. The text is kept
  // in g_shared_url before the document's URL replaces it.
  if (GetFocus() && (GetFocus() == s->combo || GetParent(GetFocus()) == s->combo))
    GetWindowTextA(s->combo, g_shared_url, sizeof g_shared_url);
  s->edited = 0;
  s->label_goto = 0;
  InvalidateRect(bar, &s->label, TRUE);
  EnableWindow(s->combo, TRUE);
  SetWindowTextA(s->combo, w->doc && w->doc->url ? w->doc->url : "");
  SendMessageA(s->combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  s->edited = 0;  // setting the text above notified an edit
  // A page can be left through history just below busy level 3, so both buttons are also disabled
  // during heavier work.
  if (s->back) SendMessageA(s->back, UM_BTN_ENABLE, session_can_back(w) && BusyLevel(w) <= 2, 0);
  if (s->forward) SendMessageA(s->forward, UM_BTN_ENABLE, session_can_forward(w) && BusyLevel(w) <= 2, 0);
}

// Loads what the user typed, only when it was edited.
static void urlbar_load(WindowContext* w) {
  UrlBarState* s = w->urlbar;
  if (!s || !s->edited) return;
  char field[URL_FIELD_LIMIT + 1];
  GetWindowTextA(s->combo, field, sizeof field);
  url_field_text(field, URL_FIELD_LIMIT, g_shared_url, sizeof g_shared_url);
  // Cleared before the load, so that a message arriving during it does not load the same text
  // again.
  s->edited = 0;
  char url[sizeof g_shared_url], referer[1100] = "";
  // Copied because resetting the field can overwrite g_shared_url during the load. The referer is
  // copied for the same reason: its document may be replaced.
  snprintf(url, sizeof url, "%s", g_shared_url);
  if (w->doc && w->doc->url) snprintf(referer, sizeof referer, "%s", w->doc->url);
  const char* ref = referer[0] ? referer : nullptr;
  // A negative key state means the key is down. Shift opens a new window, Control downloads, and
  // Shift wins if both are held.
  if (GetKeyState(VK_SHIFT) < 0)
    OpenDocumentWindow(url, ref, 0, 0, nullptr, nullptr);
  else if (GetKeyState(VK_CONTROL) < 0)
    download_url(w, url, ref, nullptr, 0);
  else
    OpenOrLoad(w, url, ref);
}

static LRESULT CALLBACK urlbar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // This window stores no context; the lookup climbs to the toolbar.
  WindowContext* w = ContextFromWindow(hwnd);
  UrlBarState* s = w ? w->urlbar : nullptr;
  switch (msg) {
    case WM_CREATE: {
      // The toolbar must have attached the state before creating this window.
      if (!w || !s) return -1;
      int u = U();
      s->label = {g_label_left, g_label_top, g_label_right, g_label_top + g_combo_height};
      // The height of 100 includes the list that drops down. The visible box takes its height from
      // the font.
      s->combo = CreateWindowA("COMBOBOX", "",
                               WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                               g_combo_left, g_label_top, 200, 100, hwnd, reinterpret_cast<HMENU>(ID_COMBO),
                               app_instance(), nullptr);
      if (!s->combo) return -1;
      SendMessageA(s->combo, WM_SETFONT, reinterpret_cast<WPARAM>(g_status_font), 0);
      // Keeps typed text within what urlbar_load can read back, so that nothing is cut there.
      SendMessageA(s->combo, CB_LIMITTEXT, URL_FIELD_LIMIT, 0);
      if (HWND edit = GetWindow(s->combo, GW_CHILD)) {
        // Edit fields share one window procedure, so a single saved pointer serves every window.
        g_edit_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(url_edit_proc)));
        SendMessageA(edit, EM_LIMITTEXT, URL_FIELD_LIMIT, 0);
      }
      s->back = make_button(w, hwnd, g_back_x, CMD_BACK, 20, 32640, 32642, 20);
      s->forward = make_button(w, hwnd, g_forward_x, CMD_FORWARD, 21, 32641, 32643, 20);
      AnimatedButton* g = static_cast<AnimatedButton*>(calloc(1, sizeof(AnimatedButton)));
      if (g) {
        g->w = w;
        g->command = CMD_GLOBE_FIRST;
        g->enabled = true;
        char cls[64];
        class_name_of(cls, sizeof cls, "ANIMBTN");
        // Position and size are provisional until the first WM_SIZE. The window takes over g.
        s->globe = CreateWindowA(cls, "", WS_CHILD | WS_VISIBLE, 0, 0, 2 * u + 32, 2 * u + 32, hwnd, nullptr,
                                 app_instance(), g);
        if (!s->globe) free(g);
      }
      w->hwnd_globe = s->globe;
      // The toolbar walks the combo box and its null terminator through this pointer, which is
      // valid as long as the state is.
      w->tab_stops = reinterpret_cast<void**>(&s->combo);
      return 0;
    }
    case WM_SIZE: {
      int width = LOWORD(lp), height = HIWORD(lp);
      // At a width of 600 with the box starting at 112, it is 440 wide and ends at 552. The globe
      // starts at 564, so 12 pixels stay free between them.
      if (s && s->combo) MoveWindow(s->combo, g_combo_left, g_label_top, width - g_combo_left - 48, 100, TRUE);
      if (s && s->globe) MoveWindow(s->globe, width - 36, (height - 32) / 2 - 1, 32, 32, TRUE);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (s) {
        // The area is cleared first, as the shorter label would leave parts of the longer one
        // behind.
        FillRect(dc, &s->label, g_face_brush);
        HGDIOBJ old = SelectObject(dc, g_status_font);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        const char* text = s->label_goto ? "Go To:" : "URL:";
        DrawTextA(dc, text, -1, &s->label, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_COMMAND:
      if (s && reinterpret_cast<HWND>(lp) == s->combo) {
        switch (HIWORD(wp)) {
          case CBN_EDITCHANGE:
          case CBN_SELCHANGE:
            // Text set by the program can arrive here as well, which is why urlbar_fill and
            // urlbar_show clear the flag afterwards.
            s->edited = 1;
            break;
          case CBN_SETFOCUS:
            s->label_goto = 1;
            InvalidateRect(hwnd, &s->label, TRUE);
            break;
          case CBN_KILLFOCUS:
            s->label_goto = 0;
            InvalidateRect(hwnd, &s->label, TRUE);
            break;
          case CBN_DROPDOWN: {
            char text[URL_FIELD_LIMIT + 1];
            GetWindowTextA(s->combo, text, sizeof text);
            int at = static_cast<int>(SendMessageA(s->combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                   reinterpret_cast<LPARAM>(text)));
            // Moves an entry that matches the typed text to the top: a, b, c with c typed becomes
            // c, a, b. At 0 it is there already, and a negative result means it is not in the
            // list.
            if (at > 0) {
              SendMessageA(s->combo, CB_DELETESTRING, at, 0);
              SendMessageA(s->combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(text));
              // Deleting the selected entry can empty the field, so the text is put back.
              SetWindowTextA(s->combo, text);
            }
            break;
          }
        }
        return 0;
      }
      break;
    case UM_TB_INIT:
    case UM_TB_REFRESH:
    case UM_URL_RESET:
      if (w) urlbar_fill(w, hwnd);
      // The bar is created hidden and appears after it has been filled.
      if (msg == UM_TB_INIT) ShowWindow(hwnd, SW_SHOW);
      return 0;
    case UM_URL_GO:
      if (w) urlbar_load(w);
      return 0;
    case UM_URL_TAB:
      if (!w) return 0;
      // The focus moves before the load, while w is known to be valid; loading may change the
      // windows.
      SetFocus(H(w->hwnd_frame));
      urlbar_load(w);
      return 1;
    case UM_URL_ENTER:
      if (!w) return 0;
      SetFocus(H(w->hwnd_frame));
      urlbar_load(w);
      // Tells the toolbar that the key was dealt with, so it does not send UM_URL_GO as well.
      return 1;
    case UM_TB_LAYOUT:
    case UM_TB_MENU:
      return 0;
    case UM_GLOBE_START:
    case UM_GLOBE_STOP:
      // The globe's answer goes back unchanged, since callers use it to learn whether it was
      // running.
      return s && s->globe ? SendMessageA(s->globe, msg, wp, lp) : 0;
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(g_face_brush);
    case WM_DESTROY:
      if (w && w->urlbar) {
        // tab_stops points into the state freed below. A parent gets WM_DESTROY before its
        // children, so later messages must find these members null.
        w->tab_stops = nullptr;
        w->hwnd_globe = nullptr;
        free(w->urlbar);
        w->urlbar = nullptr;
      }
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

void urlbar_show(WindowContext* w, const char* url) {
  if (!w) return;
  // The history is updated first, then the text is set, so changes to the list cannot disturb what
  // the field shows.
  urlbar_add_history(w, url);
  if (w->urlbar && w->urlbar->combo) {
    SetWindowTextA(w->urlbar->combo, url);
    w->urlbar->edited = 0;
  }
}

// This and the next functions present the combo box as a plain list to url_history_add; self is
// the window handle.
static int combo_count(void* self) { return static_cast<int>(SendMessageA(static_cast<HWND>(self), CB_GETCOUNT, 0, 0)); }
static int combo_get(void* self, int i, char* buf, int size) {
  HWND c = static_cast<HWND>(self);
  int n = static_cast<int>(SendMessageA(c, CB_GETLBTEXTLEN, i, 0));
  // The length excludes the terminator, so a text as long as the buffer does not fit: 1023
  // characters need a buffer of 1024. An invalid index gives a negative length and also ends here.
  if (n < 0 || n >= size) return -1;
  return static_cast<int>(SendMessageA(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf)));
}
static bool combo_remove(void* self, int i) {
  return SendMessageA(static_cast<HWND>(self), CB_DELETESTRING, i, 0) != CB_ERR;
}
static bool combo_insert(void* self, const char* text) {
  // New entries go in at the top, so the most recent one comes first.
  LRESULT r = SendMessageA(static_cast<HWND>(self), CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(text));
  return r != CB_ERR && r != CB_ERRSPACE;
}

void urlbar_add_history(WindowContext* w, const char* url) {
  // Kiosk mode has no URL bar, and a window may have lost its own while closing.
  if (!w || kiosk_mode() || !w->urlbar || !w->urlbar->combo) return;
  UrlList list = {w->urlbar->combo, combo_count, combo_get, combo_remove, combo_insert};
  url_history_add(&list, url);
}

// ---------------------------------------------------------------- button bar

static LRESULT CALLBACK buttonbar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowContext* w = ContextFromWindow(hwnd);
  switch (msg) {
    case WM_CREATE: {
      if (!w) return -1;
      int count;
      const ButtonRow* rows = button_table(&count);
      // The extra zeroed slot ends the array, so the refresh loop needs no count.
      HWND* buttons = static_cast<HWND*>(calloc(count + 1, sizeof(HWND)));
      if (!buttons) return -1;
      for (int i = 0; i < count; i++) {
        buttons[i] = make_button(w, hwnd, g_button_x[i], rows[i].command, rows[i].up, rows[i].down,
                                 rows[i].disabled, 24);
        // status_show enables this button, and the frame treats the pointer over it specially.
        if (rows[i].command == CMD_STOP) w->hwnd_stop = buttons[i];
      }
      w->buttons = reinterpret_cast<void**>(buttons);
      return 0;
    }
    case UM_TB_INIT:
    case UM_TB_REFRESH: {
      if (!w || !w->buttons) return 0;
      // The conditions are gathered once for the whole row, then applied to each button by its
      // control id.
      EnableInputs in = enable_inputs(w);
      HWND* buttons = reinterpret_cast<HWND*>(w->buttons);
      for (int i = 0; buttons[i]; i++) {
        int cmd = GetDlgCtrlID(buttons[i]);
        SendMessageA(buttons[i], UM_BTN_ENABLE, button_enabled(cmd, &in, w->status_stack != nullptr), 0);
      }
      if (msg == UM_TB_INIT) ShowWindow(hwnd, SW_SHOW);
      return 0;
    }
    case UM_URL_GO:
    case UM_URL_RESET:
    case UM_TB_MENU:
    case UM_TB_LAYOUT:
      return 0;
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(g_face_brush);
    case WM_DESTROY:
      if (w) {
        // Just the array of handles is freed; the buttons are child windows and are destroyed by
        // the system.
        free(w->buttons);
        w->buttons = nullptr;
        // Status changes during the rest of the shutdown test this handle before sending to the
        // button.
        w->hwnd_stop = nullptr;
      }
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// ---------------------------------------------------------------- generic child

// The creation parameter names the real procedure; it takes over at WM_CREATE.
LRESULT CALLBACK gwc_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    WNDPROC real = reinterpret_cast<WNDPROC>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams);
    if (!real) return -1;
    // From here on messages go straight to the real procedure, so it does not see WM_NCCREATE or
    // anything else that came before.
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(real));
    // The second parameter is 0, not the creation structure. Procedures started this way must not
    // read it and have to find their context through the parent.
    return CallWindowProcA(real, hwnd, WM_CREATE, wp, 0);
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// ---------------------------------------------------------------- container

static void toolbar_place(WindowContext* w) {
  ToolbarMetrics m;
  // Computed afresh on each call, so the heights follow the current settings.
  toolbar_metrics(U(), kiosk_mode(), g_prefs.show_toolbar, &m);
  RECT rc;
  GetClientRect(H(w->hwnd_toolbar), &rc);
  // The place of the URL bar depends on whether there is a button bar to share the height with.
  bool buttons = w->hwnd_buttonbar != nullptr;
  if (w->hwnd_urlbar)
    MoveWindow(H(w->hwnd_urlbar), 0, urlbar_y(rc.bottom, m.buttonbar_height, m.urlbar_height, buttons), rc.right,
               m.urlbar_height, TRUE);
  // When the toolbar is too low for the calculation, the result is negative and the bar goes to
  // the top edge instead.
  if (w->hwnd_buttonbar)
    MoveWindow(H(w->hwnd_buttonbar), 0, buttonbar_y(rc.bottom, m.buttonbar_height, m.urlbar_height) < 0 ? 0 :
               buttonbar_y(rc.bottom, m.buttonbar_height, m.urlbar_height), rc.right, m.buttonbar_height, TRUE);
}

static bool in_tab_stops(WindowContext* w, HWND h) {
  if (!w->tab_stops) return false;
  // The focus is usually in the edit field, while the list names the combo box around it. Climbing
  // through the parents makes both count as inside.
  for (; h; h = GetParent(h))
    for (void** p = w->tab_stops; *p; p++)
      if (H(*p) == h) return true;
  return false;
}

static LRESULT CALLBACK toolbar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Stored before WM_CREATE because the bars created there find their context through these extra
  // bytes.
  if (msg == WM_NCCREATE)
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams));
  WindowContext* w = reinterpret_cast<WindowContext*>(GetWindowLongPtrA(hwnd, 0));
  switch (msg) {
    case WM_CREATE: {
      // Set from within the creation, as toolbar_place needs the handle before toolbar_create has
      // returned it.
      w->hwnd_toolbar = hwnd;
      char gwc[64];
      class_name_of(gwc, sizeof gwc, "GWC");
      ToolbarMetrics m;
      toolbar_metrics(U(), kiosk_mode(), g_prefs.show_toolbar, &m);
      RECT rc;
      GetClientRect(hwnd, &rc);
      if (!kiosk_mode()) {
        // The URL bar's WM_CREATE refuses to start without this state, so it comes before the
        // window.
        w->urlbar = static_cast<UrlBarState*>(calloc(1, sizeof(UrlBarState)));
        if (!w->urlbar) return -1;
        w->urlbar->select_whole = 1;
        w->hwnd_urlbar = CreateWindowA(gwc, "", WS_CHILD, 0, 0, rc.right, m.urlbar_height, hwnd,
                                       reinterpret_cast<HMENU>(ID_URLBAR), app_instance(),
                                       reinterpret_cast<LPVOID>(urlbar_proc));
        if (!w->hwnd_urlbar) {
          report_system_error(146, gwc, nullptr);
          return -1;
        }
      }
      // With the setting off hwnd_buttonbar stays null, and layout, refresh and painting take that
      // as no button bar.
      if (g_prefs.show_toolbar) {
        w->hwnd_buttonbar = CreateWindowA(gwc, "", WS_CHILD, 0, 0, rc.right, m.buttonbar_height, hwnd,
                                          reinterpret_cast<HMENU>(ID_BUTTONBAR), app_instance(),
                                          reinterpret_cast<LPVOID>(buttonbar_proc));
        if (!w->hwnd_buttonbar) {
          report_system_error(146, gwc, nullptr);
          return -1;
        }
      }
      // Both bars get their places while hidden; the messages below fill them and then show them.
      toolbar_place(w);
      if (w->hwnd_urlbar) SendMessageA(H(w->hwnd_urlbar), UM_TB_INIT, 0, reinterpret_cast<LPARAM>(w));
      if (w->hwnd_buttonbar) SendMessageA(H(w->hwnd_buttonbar), UM_TB_INIT, 0, reinterpret_cast<LPARAM>(w));
      return 0;
    }
    case WM_SIZE:
      if (w) toolbar_place(w);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!kiosk_mode()) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        int u = U();
        // A line of one unit along the lower edge separates the toolbar from the document. With a
        // button bar, a second one runs just below it.
        RECT line = {0, rc.bottom - u, rc.right, rc.bottom};
        FillRect(dc, &line, GetSysColorBrush(COLOR_WINDOWTEXT));
        if (w && w->hwnd_buttonbar) {
          ToolbarMetrics m;
          toolbar_metrics(u, false, true, &m);
          RECT mid = {0, m.buttonbar_height, rc.right, m.buttonbar_height + u};
          FillRect(dc, &mid, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case UM_URL_TAB:
      if (w && w->hwnd_urlbar && SendMessageA(H(w->hwnd_urlbar), UM_URL_TAB, 0, 0)) return 0;
      return 0;
    case UM_URL_ESCAPE:
      // Escape drops what was typed: the document's URL returns and the frame gets the focus.
      if (w && w->hwnd_urlbar) SendMessageA(H(w->hwnd_urlbar), UM_URL_RESET, 0, 0);
      if (w) SetFocus(H(w->hwnd_frame));
      return 0;
    case UM_URL_ENTER:
      if (!w || !w->urlbar) return 0;
      // The load moves the focus and may run messages. The flag keeps UM_TB_FOCUS_OUT from
      // resetting the field in the meantime.
      w->urlbar->enter_processing = true;
      // A URL bar that does not take the Enter message is asked to load with UM_URL_GO instead.
      if (!SendMessageA(H(w->hwnd_urlbar), UM_URL_ENTER, 0, 0)) {
        SendMessageA(H(w->hwnd_urlbar), UM_URL_GO, 0, 0);
        SetFocus(H(w->hwnd_frame));
      }
      // The context may have closed while the URL loaded into a new window.
      w = reinterpret_cast<WindowContext*>(GetWindowLongPtrA(hwnd, 0));
      if (w && w->urlbar) w->urlbar->enter_processing = false;
      return 0;
    case UM_TB_FOCUS_IN:
      return 0;
    case UM_TB_FOCUS_OUT:
      if (!w || !w->urlbar || w->urlbar->enter_processing) return 0;
      // Going from the edit field to the list of the same combo box is not leaving, so typed text
      // survives it.
      if (!in_tab_stops(w, GetFocus())) SendMessageA(H(w->hwnd_urlbar), UM_URL_RESET, 0, 0);
      return 0;
    case UM_TB_FOCUS_FIRST:
      if (w && w->tab_stops && w->tab_stops[0]) SetFocus(H(w->tab_stops[0]));
      return 0;
    case WM_COMMAND:
      // Commands from child buttons go to the frame.
      if (w) return SendMessageA(H(w->hwnd_frame), WM_COMMAND, wp, lp);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

HWND toolbar_create(WindowContext* w, HWND frame, int width) {
  char cls[64];
  class_name_of(cls, sizeof cls, "TBar");
  // WS_CLIPCHILDREN keeps the toolbar's own painting off the bars. The context goes along as the
  // creation parameter.
  HWND h = CreateWindowA(cls, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, w->toolbar_height, frame,
                         reinterpret_cast<HMENU>(ID_TOOLBAR), app_instance(), w);
  if (!h) report_system_error(146, cls, nullptr);
  return h;
}

// The bars read the history, the document and the busy level from the context at this moment, so
// this has to be called after a change to them.
void toolbar_refresh(WindowContext* w) {
  if (!w) return;
  if (w->hwnd_urlbar) SendMessageA(H(w->hwnd_urlbar), UM_TB_REFRESH, 0, reinterpret_cast<LPARAM>(w));
  if (w->hwnd_buttonbar) SendMessageA(H(w->hwnd_buttonbar), UM_TB_REFRESH, 0, reinterpret_cast<LPARAM>(w));
}

// ---------------------------------------------------------------- status bar

static void status_geometry_of(WindowContext* w) {
  // The panels are stored in the context, and the drawing functions rely on them. WM_SIZE keeps
  // them current.
  RECT rc;
  GetClientRect(H(w->hwnd_status), &rc);
  PanelGeometry t, g;
  status_geometry(rc.right, rc.bottom, U(), g_app.small_screen, &t, &g);
  w->text_panel.outer = {t.outer_left, t.outer_top, t.outer_right, t.outer_bottom};
  w->text_panel.inner = {t.inner_left, t.inner_top, t.inner_right, t.inner_bottom};
  w->text_panel.border = t.border;
  w->gauge_panel.outer = {g.outer_left, g.outer_top, g.outer_right, g.outer_bottom};
  w->gauge_panel.inner = {g.inner_left, g.inner_top, g.inner_right, g.inner_bottom};
  w->gauge_panel.border = g.border;
}

static void draw_text_panel(WindowContext* w, HDC dc) {
  // Hover text has priority. When it is empty, the text of the status stack appears again.
  const char* text = w->status_override[0] ? w->status_override : status_text(w);
  RECT r = {w->text_panel.inner.left, w->text_panel.inner.top, w->text_panel.inner.right,
            w->text_panel.inner.bottom};
  HGDIOBJ old = SelectObject(dc, g_status_font);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  // ETO_OPAQUE fills the panel in the same call, so a short text fully replaces a long one.
  // Clipping keeps a long text out of the gauge.
  ExtTextOutA(dc, r.left + w->text_panel.text_x, r.top + w->text_panel.text_y, ETO_CLIPPED | ETO_OPAQUE, &r, text,
              static_cast<UINT>(strlen(text)), nullptr);
  SelectObject(dc, old);
}

static void draw_gauge(WindowContext* w, HDC dc, int p, bool full) {
  // Values outside the range are clamped: -5 becomes 0 and 130 becomes 100.
  if (p < 0) p = 0;
  if (p > 100) p = 100;
  PanelGeometry g = {};
  g.inner_left = w->gauge_panel.inner.left;
  g.inner_right = w->gauge_panel.inner.right;
  int right;
  gauge_span(&g, p, &right);
  RECT fill = {g.inner_left, w->gauge_panel.inner.top, right, w->gauge_panel.inner.bottom};
  FillRect(dc, &fill, GetSysColorBrush(COLOR_WINDOWTEXT));
  // A growing bar covers its new part by itself. Going from 60 to 20 leaves old colour to the
  // right of 20, so the rest is cleared then and in a full paint.
  if (p < w->gauge_percent || full) {
    // At 0 the clearing starts at the left edge, so no sliver of the bar remains.
    RECT rest = {p == 0 ? g.inner_left : right, w->gauge_panel.inner.top, g.inner_right, w->gauge_panel.inner.bottom};
    FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
  }
  // The next call compares with this value, and WM_PAINT draws it again.
  w->gauge_percent = p;
}

static void sunken(HDC dc, const PanelRect& o, int b) {
  RECT top = {o.left, o.top, o.right, o.top + b}, left = {o.left, o.top, o.left + b, o.bottom};
  RECT right = {o.right - b, o.top, o.right, o.bottom}, bottom = {o.left, o.bottom - b, o.right, o.bottom};
  // Dark edges at the top and left and light ones at the right and bottom make the panel look
  // sunken. The light ones are drawn last and win where the edges meet.
  FillRect(dc, &top, GetSysColorBrush(COLOR_BTNSHADOW));
  FillRect(dc, &left, GetSysColorBrush(COLOR_BTNSHADOW));
  FillRect(dc, &right, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
  FillRect(dc, &bottom, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
}

void statusbar_draw_text(WindowContext* w) {
  // Drawn directly instead of being invalidated, so the text changes even while no paint messages
  // are handled. With a progress client the panels stay empty, here and in WM_PAINT.
  if (!w || !w->hwnd_status || w->progress_client[0]) return;
  HDC dc = GetDC(H(w->hwnd_status));
  draw_text_panel(w, dc);
  ReleaseDC(H(w->hwnd_status), dc);
}

void statusbar_draw_gauge(WindowContext* w, int percent) {
  if (!w || !w->hwnd_status || w->progress_client[0]) return;
  HDC dc = GetDC(H(w->hwnd_status));
  // Not a full paint, so just the changed part of the gauge is drawn.
  draw_gauge(w, dc, percent, false);
  ReleaseDC(H(w->hwnd_status), dc);
}

static LRESULT CALLBACK statusbar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams));
  WindowContext* w = reinterpret_cast<WindowContext*>(GetWindowLongPtrA(hwnd, 0));
  switch (msg) {
    case WM_CREATE:
      w->hwnd_status = hwnd;
      return 0;
    case WM_SIZE:
      // Also runs for the size message during creation, so the panels are set before the first
      // paint.
      if (w) status_geometry_of(w);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (w) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        int u = U();
        // One unit of dark line at the top, one of highlight below it and one of shadow at the
        // bottom, painted even with a progress client.
        RECT band = {0, 0, rc.right, u};
        FillRect(dc, &band, GetSysColorBrush(COLOR_WINDOWTEXT));
        band = {0, u, rc.right, 2 * u};
        FillRect(dc, &band, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        band = {0, rc.bottom - u, rc.right, rc.bottom};
        FillRect(dc, &band, GetSysColorBrush(COLOR_BTNSHADOW));
        if (!w->progress_client[0]) {
          draw_text_panel(w, dc);
          sunken(dc, w->text_panel.outer, w->text_panel.border);
          sunken(dc, w->gauge_panel.outer, w->gauge_panel.border);
          // The background may have been erased, so the full gauge is drawn from the remembered
          // value.
          draw_gauge(w, dc, w->gauge_percent, true);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

HWND statusbar_create(WindowContext* w, HWND frame, int width) {
  char cls[64];
  class_name_of(cls, sizeof cls, "BHBar");
  RECT rc;
  GetClientRect(frame, &rc);
  // Set against the lower edge: a client height of 400 and a bar of 22 give a top of 378.
  // status_height must be set before the call.
  HWND h = CreateWindowA(cls, "", WS_CHILD | WS_VISIBLE, 0, rc.bottom - w->status_height, width, w->status_height,
                         frame, reinterpret_cast<HMENU>(ID_STATUSBAR), app_instance(), w);
  if (!h) report_system_error(146, cls, nullptr);
  return h;
}

bool ui_register_toolbar_classes() {
  char cls[64];
  WNDCLASSA wc = {};
  wc.hInstance = app_instance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Windows expects a system colour number plus one in place of a brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.cbWndExtra = 4;
  wc.lpfnWndProc = toolbar_proc;
  class_name_of(cls, sizeof cls, "TBar");
  wc.lpszClassName = cls;
  if (!RegisterClassA(&wc)) {
    report_system_error(145, cls, nullptr);
    return false;
  }
  // Set after the toolbar class is registered, so it applies to the status bar alone. Its panels
  // depend on the width, so any change of size has to repaint the whole bar.
  wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = statusbar_proc;
  class_name_of(cls, sizeof cls, "BHBar");
  if (!RegisterClassA(&wc)) {
    report_system_error(145, cls, nullptr);
    return false;
  }
  return true;
}
