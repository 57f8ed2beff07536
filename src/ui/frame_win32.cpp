// Frame windows, the window context list, start-up classes, the status
// stack's drawing, modal state and the exit sequence.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "config/preferences_win32.h"
#include "core/app.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/status.h"
#include "core/strtab.h"
#include "html/doc_cache.h"
#include "html/document.h"
#include "net/url.h"
#include "protocols/load_request.h"
#include "resource.h"
#include "history/global_history.h"
#include "history/session_history.h"
#include "images/colour_win32.h"
#include "ui/ui_win32.h"

// Opens, lays out and closes the top-level windows and keeps the linked list of contexts behind
// them. OpenDocumentWindow makes a context, creates a frame whose WM_CREATE builds the toolbar and
// status bar, adds the document view and then starts the load. From then on frame_proc finds the
// context in the window's extra bytes and hands messages to the menu, key, cursor and layout
// helpers. A closing frame goes to Plan_close, or to ExitProgram when it is the last one.
// g_window_list, g_last_active and g_exiting are shared by these paths. ui_statusbar_font has to
// run before the GWC class is registered and before the first frame is created, since both use
// what it sets.
const char kProgram[] = "Orrery";
const char kProduct[] = "Grand Orrery";
HFONT g_status_font;
int g_status_line_height;
int g_combo_height;
HBRUSH g_face_brush;
HCURSOR g_cursor_wait, g_cursor_working, g_cursor_link;
bool g_exiting;

// Counts up and is not lowered when a window closes, so a number is not used twice in one run.
static int g_window_counter;
// The frame that last became active. WM_DESTROY clears it, and readers still test it with IsWindow
// before use.
static HWND g_last_active;
static int g_first_x = PREFS_CW_USEDEFAULT, g_first_y = 0;
// Set by the first create_frame call. The saved position applies to that frame, and later ones are
// placed by the system.
static bool g_first_placed;

// Registration, creation and lookup build the name here, so they agree: "Frame" gives
// "Orrery_Frame". Text too long for the buffer is cut but still terminated.
void class_name_of(char* out, size_t size, const char* suffix) { snprintf(out, size, "%s_%s", kProgram, suffix); }
bool kiosk_mode() { return g_prefs.kiosk; }
HINSTANCE app_instance() { return static_cast<HINSTANCE>(g_app.instance); }
// A null context counts as idle (0), so message handlers can ask before a context is attached.
int BusyLevel(const WindowContext* w) { return w ? status_level(w) : 0; }

// External contexts and contexts without a frame window are left out, so the result can be 0 while
// g_window_list is not empty. The close and quit decisions rest on this number.
static int count_frames() {
  int n = 0;
  for (WindowContext* c = g_window_list; c; c = c->next)
    if (c->wintype != WT_EXTERNAL && c->hwnd_frame) n++;
  return n;
}

WindowContext* last_active_context() {
  if (g_last_active && IsWindow(g_last_active)) return ContextFromWindow(g_last_active);
  return nullptr;
}

// ---------------------------------------------------------------- contexts

WindowContext* Plan_create(int type) {
  // Zeroed memory gives null handles and empty strings. Plan_close depends on that when it cleans
  // up a context whose window was not fully built.
  WindowContext* w = static_cast<WindowContext*>(calloc(1, sizeof(WindowContext)));
  if (!w) {
    report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  w->wintype = static_cast<int16_t>(type);
  w->popup_element = -1;
  // The zero left by calloc could be taken for a real handle; -1 is the invalid socket value.
  w->connection.socket = -1;
  // Plan_close tests the same two types before it frees these members, so both conditions have to
  // change together.
  if (type == WT_DOCUMENT || type == WT_EXTERNAL) {
    w->doc_cache = strtab_new();
    w->doc_request = request_new_for(format_intern("www/present"));
    w->image_request = request_new_for(format_intern("www/inline_image"));
    w->form_request = request_new_for(format_intern("www/present"));
    // One test covers the four allocations. The context is not in the list yet, so releasing its
    // parts and the block itself is enough.
    if (!w->doc_cache || !w->doc_request || !w->image_request || !w->form_request) {
      if (w->doc_cache) strtab_free(w->doc_cache);
      request_free(w->doc_request);
      request_free(w->image_request);
      request_free(w->form_request);
      free(w);
      report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
      return nullptr;
    }
    w->form_request->method = METHOD_POST;
    w->form_request->content_type = format_intern("application/x-www-form-urlencoded");
  }
  // External contexts get no number and do not advance the counter.
  if (type != WT_EXTERNAL) w->window_number = ++g_window_counter;
  // Linked last, so a context that failed above does not show up in the list. The newest is at the
  // head, and ExitProgram therefore closes newest first.
  w->next = g_window_list;
  g_window_list = w;
  return w;
}

static void unlink_context(WindowContext* w) {
  // p points at the link itself, not at a node, so removing the head needs no special case. A
  // context that is not listed leaves the list unchanged.
  for (WindowContext** p = &g_window_list; *p; p = &(*p)->next)
    if (*p == w) {
      *p = w->next;
      return;
    }
}

// Frees the context, so callers must not touch w afterwards. Tasks are stopped first, while the
// context they work for still exists.
void Plan_close(WindowContext* w) {
  if (!w) return;
  window_tasks_kill(w);
  // Unlinked before the window is destroyed: the frame's WM_DESTROY then no longer counts this
  // context, and posts the quit message if no other frame remains.
  unlink_context(w);
  // DestroyWindow sends WM_DESTROY to the frame and its children before it returns. The URL bar
  // and button bar free their parts of the context there, so w must stay allocated until after
  // this call.
  if (w->hwnd_frame && IsWindow(H(w->hwnd_frame))) DestroyWindow(H(w->hwnd_frame));
  w->hwnd_frame = nullptr;
  if (w->wintype == WT_DOCUMENT || w->wintype == WT_EXTERNAL) {
    document_detach(w);
    cache_free_all(w);
    request_free(w->doc_request);
    request_free(w->image_request);
    request_free(w->form_request);
    session_free(w);
    if (w->connection.kind != KEPT_NONE && g_load_hooks.close_kept_connection)
      g_load_hooks.close_kept_connection(w);
  } else {
    // A context of another type has none of the members above. Its type number is reported, and
    // the common members below are still released.
    report_message_number(nullptr, 150, w->wintype);
  }
  status_free_all(w);
  free(w->presented_url);
  free(w->pending_errors);
  free(w);
  // The last frame's destruction ends the message loop; a context list
  // holding only windowless contexts counts as empty here.
  if (count_frames() == 0 && !g_app.hidden_window) PostQuitMessage(0);
}

WindowContext* ContextFromWindow(HWND hwnd) {
  // Climbs from any child to the window that stores the context. From the URL edit field the path
  // is edit, combo box, GWC bar, toolbar, and the toolbar has the pointer. GetParent gives the
  // owner of a pop-up, so a dialog owned by a frame resolves to that frame.
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  char cls[64], want[64];
  GetClassNameA(hwnd, cls, sizeof cls);
  // These classes keep the context pointer at offset 0 of their extra bytes. A new class that
  // stores it there has to be added here, and a class that stores something else must not be.
  static const char* const own[] = {"Frame", "HTML", "TBar", "BHBar"};
  for (const char* s : own) {
    class_name_of(want, sizeof want, s);
    if (lstrcmpiA(cls, want) == 0) return reinterpret_cast<WindowContext*>(GetWindowLongPtrA(hwnd, 0));
  }
  HWND parent = GetParent(hwnd);
  return parent ? ContextFromWindow(parent) : nullptr;
}

// ---------------------------------------------------------------- titles

void UpdateTitle(WindowContext* w) {
  // A kiosk frame is created without a caption, so there is nothing to set.
  if (!w || !w->hwnd_frame || kiosk_mode()) return;
  char title[300], shown[400];
  if (!w->doc) {
    // The loaded text is itself the format string and receives kProduct as its single argument.
    snprintf(shown, sizeof shown, load_text(117), kProduct);
  } else {
    char untitled[64];
    snprintf(untitled, sizeof untitled, "%s", load_text(20047));
    short_title(w->doc->title, w->doc->url, untitled, title, sizeof title);
    // The buffer has room for the longest result: 12 characters of product name, 4 for " - [", up
    // to 299 of title and the closing bracket make 316.
    snprintf(shown, sizeof shown, "%s - [%s]", kProduct, title);
  }
  SetWindowTextA(H(w->hwnd_frame), shown);
}

// ---------------------------------------------------------------- status

void SetStatusOverride(WindowContext* w, const char* text) {
  if (!w) return;
  // Skips the redraw when the same text comes again, as it does while the mouse moves. The
  // comparison stops at what the field can hold, so a text that was cut when stored still matches.
  // Empty or null text goes on and clears the override.
  if (text && *text && strncmp(text, w->status_override, sizeof w->status_override - 1) == 0) return;
  snprintf(w->status_override, sizeof w->status_override, "%s", text ? text : "");
  statusbar_draw_text(w);
}

void RefreshPointer(WindowContext* w) {
  if (!w || !w->hwnd_frame) return;
  POINT p;
  // Moving the pointer to where it already is makes Windows ask for the cursor shape again, so a
  // changed busy level shows without the user moving the mouse.
  if (GetCursorPos(&p)) SetCursorPos(p.x, p.y);
}

void status_show(WindowContext* w) {
  if (!w) return;
  // A non-null stack means work is in progress. The gauge, the stop button and the globe follow
  // that one test.
  if (w->status_stack) {
    statusbar_draw_gauge(w, status_gauge_percent(w));
    // Above level 2 a hover text would hide the progress text, so it is dropped before drawing.
    if (w->status_stack->level > 2) w->status_override[0] = 0;
    statusbar_draw_text(w);
    if (w->hwnd_stop) SendMessageA(H(w->hwnd_stop), UM_BTN_ENABLE, 1, 0);
    globe_start(w);
  } else {
    statusbar_draw_gauge(w, 0);
    statusbar_draw_text(w);
    if (w->hwnd_stop) SendMessageA(H(w->hwnd_stop), UM_BTN_ENABLE, 0, 0);
    globe_stop(w);
  }
}

static void status_changed(WindowContext* w) {
  if (!w || !w->hwnd_frame || g_exiting) return;
  status_show(w);
  toolbar_refresh(w);
  RefreshPointer(w);
}

// ---------------------------------------------------------------- modal

static BOOL CALLBACK enable_top(HWND hwnd, LPARAM enable) {
  char cls[64], frame[64];
  GetClassNameA(hwnd, cls, sizeof cls);
  class_name_of(frame, sizeof frame, "Frame");
  // The hidden window is included because create_frame makes it the owner of the frames.
  if (lstrcmpiA(cls, frame) == 0 || hwnd == g_app.hidden_window) EnableWindow(hwnd, static_cast<BOOL>(enable));
  // FALSE would end the enumeration at this window and leave later frames unchanged.
  return TRUE;
}

bool ModalEnter(bool use_semaphore) {
  // When the semaphore is taken, this returns before any window is disabled, so a caller that gets
  // false must not call ModalLeave. After true, ModalLeave needs the same argument, or the
  // semaphore stays held.
  if (use_semaphore && !modal_try_take(&g_modal_semaphore)) {
    MessageBeep(MB_ICONERROR);
    return false;
  }
  EnumThreadWindows(GetCurrentThreadId(), enable_top, FALSE);
  return true;
}

void ModalLeave(bool use_semaphore) {
  EnumThreadWindows(GetCurrentThreadId(), enable_top, TRUE);
  if (use_semaphore) modal_release(&g_modal_semaphore);
}

WindowContext* FrontmostFrame() {
  char cls[64];
  class_name_of(cls, sizeof cls, "Frame");
  // Walks the Z order from the top down, so the first match is the frontmost one.
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
    char c[64];
    GetClassNameA(h, c, sizeof c);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // Another running copy of the program uses the same class name, so the process is compared
    // too.
    if (pid == GetCurrentProcessId() && lstrcmpiA(c, cls) == 0) return ContextFromWindow(h);
  }
  return nullptr;
}

void ActivateWindow(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return;
  SetForegroundWindow(hwnd);
  // Coming to the foreground does not open a minimised window.
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
}

// Finds the enabled pop-up a disabled window waits for and brings it forward.
static HWND enabled_child_popup(HWND parent) {
  // Goes depth first along the owner chain. If a frame owns a dialog that is itself disabled by a
  // message box, the dialog fails the test and the search continues below it to the message box.
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (GetWindow(h, GW_OWNER) != parent) continue;
    if (IsWindowEnabled(h) && IsWindowVisible(h)) return h;
    if (HWND deeper = enabled_child_popup(h)) return deeper;
  }
  return nullptr;
}

void bring_dialog_forward(HWND hwnd) {
  if (HWND h = enabled_child_popup(hwnd)) SetForegroundWindow(h);
}

// ---------------------------------------------------------------- exit

static bool ask_exit(HWND owner) {
  char q[256];
  snprintf(q, sizeof q, "%s", load_text(111));
  // MessageBoxA disables just its owner, and this call disables the other frames as well. Without
  // the semaphore it cannot fail, so the result is not tested, and the question can appear while
  // something else holds the semaphore.
  ModalEnter(false);
  int answer = MessageBoxA(owner, q, kProduct, MB_YESNO | MB_ICONQUESTION);
  ModalLeave(false);
  return answer == IDYES;
}

void ExitProgram() {
  if (g_exiting) return;
  // Stops a second entry while windows are being destroyed, and tells WM_DESTROY to leave the
  // contexts to Plan_close.
  g_exiting = true;
  HWND frame = (g_last_active && IsWindow(g_last_active)) ? g_last_active : nullptr;
  if (!frame && g_window_list && g_window_list->hwnd_frame) frame = H(g_window_list->hwnd_frame);
  // A minimised frame is skipped because the rectangle of an icon is not a size to reopen with.
  if (frame && IsWindow(frame) && !IsIconic(frame)) SaveWindowGeometry(frame);
  // A failed write keeps the old file, and has been reported.
  history_save();
  while (g_window_list) Plan_close(g_window_list);
  g_exiting = false;
}

void ui_close_all_windows() { ExitProgram(); }

// ---------------------------------------------------------------- frame

void frame_layout(WindowContext* w) {
  // A minimised frame has an empty client area, and laying out in it would shrink the children to
  // nothing.
  if (!w || !w->hwnd_frame || IsIconic(H(w->hwnd_frame))) return;
  RECT rc;
  GetClientRect(H(w->hwnd_frame), &rc);
  int width = rc.right, height = rc.bottom;
  if (w->hwnd_toolbar) {
    MoveWindow(H(w->hwnd_toolbar), 0, 0, width, w->toolbar_height, TRUE);
    if (w->hwnd_urlbar) SendMessageA(H(w->hwnd_urlbar), UM_TB_LAYOUT, 0, reinterpret_cast<LPARAM>(w));
    if (w->hwnd_buttonbar) SendMessageA(H(w->hwnd_buttonbar), UM_TB_LAYOUT, 0, reinterpret_cast<LPARAM>(w));
  }
  int status_h = w->hwnd_status ? w->status_height : 0;
  if (w->hwnd_status) MoveWindow(H(w->hwnd_status), 0, height - status_h, width, status_h, TRUE);
  if (w->hwnd_doc) {
    RECT old;
    GetWindowRect(H(w->hwnd_doc), &old);
    // With a client height of 400, a toolbar of 60 and a status bar of 22, the document gets 318.
    // A frame lower than its bars would give a negative height, hence the clamp.
    int doc_h = height - w->toolbar_height - status_h;
    if (doc_h < 0) doc_h = 0;
    bool width_changed = old.right - old.left != width;
    if (width_changed) {
      // Lines break differently at a new width. The flag is set before MoveWindow, which repaints
      // at once when its last argument is TRUE.
      w->reformat_pending = 1;
      InvalidateRect(H(w->hwnd_doc), nullptr, TRUE);
    }
    MoveWindow(H(w->hwnd_doc), 0, w->toolbar_height, width, doc_h, TRUE);
    // A height change only changes how far the document can scroll.
    if (!width_changed) docview_document_changed(w);
  }
}

static LRESULT frame_create(HWND hwnd, LPCREATESTRUCTA cs) {
  WindowContext* w = static_cast<WindowContext*>(cs->lpCreateParams);
  SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(w));
  // This runs inside CreateWindowExA, before create_frame has the handle. The bars created below
  // need the context to be complete enough to find their frame.
  w->hwnd_frame = hwnd;
  ToolbarMetrics m;
  toolbar_metrics(g_app.border_height, kiosk_mode(), g_prefs.show_toolbar, &m);
  w->toolbar_height = m.toolbar_height;
  RECT rc;
  GetClientRect(hwnd, &rc);
  // Returning -1 makes CreateWindowExA fail, and create_frame then sees a null handle.
  // toolbar_create reads toolbar_height, so that is set first.
  if (!toolbar_create(w, hwnd, rc.right)) return -1;
  if (!kiosk_mode()) {
    // Nine border units plus one text line: a border of 1 and a line of 13 give 22.
    // statusbar_create positions the bar from this value.
    w->status_height = 9 * g_app.border_height + g_status_line_height;
    if (!statusbar_create(w, hwnd, rc.right)) return -1;
  }
  return 0;
}

static void frame_close(WindowContext* w, HWND hwnd) {
  // Running tasks raise the question just for the last frame, since closing it ends the program.
  bool only = count_frames() <= 1;
  if (only && tasks_any()) {
    if (!ask_exit(hwnd)) return;
    // The question was modal: the window may have gone meanwhile.
    w = ContextFromWindow(hwnd);
    if (!w) return;
  }
  // Counted again instead of reusing the first result, as windows may have opened or closed while
  // the question was up.
  if (count_frames() > 1)
    Plan_close(w);
  else
    ExitProgram();
}

// On palette displays: the program palette into the document area again,
// and a repaint when the colours moved. False elsewhere.
static bool realize_program_palette(WindowContext* w) {
  if (!w || !w->hwnd_doc || !program_palette()) return false;
  HWND doc = H(w->hwnd_doc);
  HDC dc = GetDC(doc);
  if (!dc) return false;
  bool ok = palette_select(dc);
  // The HTML class is registered with CS_OWNDC, so its device context keeps the selected palette
  // after this call.
  ReleaseDC(doc, dc);
  InvalidateRect(doc, nullptr, TRUE);
  return ok;
}

static LRESULT CALLBACK frame_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Stored at the first creation message, ahead of WM_CREATE. Some messages arrive even earlier
  // and see a null w, which is why the handlers test it.
  if (msg == WM_NCCREATE) SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams));
  WindowContext* w = reinterpret_cast<WindowContext*>(GetWindowLongPtrA(hwnd, 0));
  switch (msg) {
    case WM_CREATE:
      return frame_create(hwnd, reinterpret_cast<LPCREATESTRUCTA>(lp));
    case WM_ACTIVATE:
      // Deactivation does not clear the record, so the last active frame stays known while another
      // program or a dialog is in front.
      if (LOWORD(wp) != WA_INACTIVE) g_last_active = hwnd;
      break;
    case WM_USER: {
      if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
      // This is the frame itself if it owns no pop-up. Otherwise the dialog must come forward,
      // because the frame below it may be disabled.
      HWND popup = GetLastActivePopup(hwnd);
      BringWindowToTop(popup);
      if (g_app.nt) SetForegroundWindow(popup); else SetFocus(popup);
      return 0;
    }
    case WM_SIZE:
      if (w && wp != SIZE_MINIMIZED) frame_layout(w);
      break;
    case UM_TB_LAYOUT:
      frame_layout(w);
      return 0;
    case WM_COMMAND:
      // A command that frame_command does not take falls through to the default procedure.
      if (w && frame_command(w, LOWORD(wp))) return 0;
      break;
    case WM_INITMENU:
      if (w) menu_init_frame(w, reinterpret_cast<HMENU>(wp));
      return 0;
    case WM_MENUSELECT:
      if (w) menu_select(w, reinterpret_cast<HMENU>(lp), LOWORD(wp), HIWORD(wp));
      break;
    case WM_KEYDOWN:
      if (w) {
        KeyDecision d = frame_key(static_cast<unsigned>(wp), BusyLevel(w), !w->hwnd_urlbar);
        switch (d.action) {
          case KEY_FOCUS_URL: SendMessageA(H(w->hwnd_toolbar), UM_TB_FOCUS_FIRST, 0, 0); return 0;
          case KEY_STOP: window_tasks_kill(w); return 0;
          case KEY_VSCROLL: docview_scroll(w, true, d.code, 0); return 0;
          case KEY_HSCROLL: docview_scroll(w, false, d.code, 0); return 0;
        }
      }
      break;
    // Sent while a dialog or menu runs its own message loop. The main loop does not turn then, so
    // the idle pump is called from here.
    case WM_ENTERIDLE:
      app_pump_while_idle();
      return 0;
    case WM_NCLBUTTONDOWN: {
      HWND focus = GetFocus();
      char cls[32] = "";
      // The focus lies in the edit field inside the combo box, so its parent is the window to
      // compare. A click on the title bar or border leaves the focus where it is, and an open list
      // would stay open.
      if (focus) GetClassNameA(GetParent(focus) ? GetParent(focus) : focus, cls, sizeof cls);
      if (lstrcmpiA(cls, "ComboBox") == 0) SendMessageA(GetParent(focus), CB_SHOWDROPDOWN, FALSE, 0);
      break;
    }
    case WM_NCHITTEST: {
      // The default procedure finds the hit code first; the busy level may then replace it.
      LRESULT hit = DefWindowProcA(hwnd, msg, wp, lp);
      return busy_hit_code(BusyLevel(w), static_cast<int>(hit));
    }
    case WM_MOUSEACTIVATE: {
      int hit = static_cast<short>(LOWORD(lp));
      POINT p;
      GetCursorPos(&p);
      HWND under = WindowFromPoint(p);
      // The test of under matters: with no stop button the handle is null, and a null window under
      // the pointer would match it.
      bool on_stop = w && under && under == H(w->hwnd_stop);
      bool on_globe = w && under && under == H(w->hwnd_globe);
      switch (busy_mouse_activate(BusyLevel(w), hit, GetActiveWindow() == hwnd, on_stop, on_globe,
                                  g_prefs.globe_stophome)) {
        case MA_ACTIVATE_ONLY: return MA_ACTIVATE;
        case MA_ACTIVATE_EAT: return MA_ACTIVATEANDEAT;
        case MA_NOACTIVATE_EAT_IT:
          // The answer below stops the system from activating the frame and discards the click, so
          // the frame is activated here.
          SetActiveWindow(hwnd);
          return MA_NOACTIVATEANDEAT;
      }
      break;
    }
    case WM_SETCURSOR: {
      if (!IsWindowEnabled(hwnd)) {
        // A disabled window still gets this message for a click, with the button message in the
        // high word. It is used to lead the user to the dialog that blocks the frame.
        if (HIWORD(lp) == WM_LBUTTONDOWN || HIWORD(lp) == WM_RBUTTONDOWN) bring_dialog_forward(hwnd);
        return TRUE;
      }
      int hit = static_cast<short>(LOWORD(lp));
      HWND from = reinterpret_cast<HWND>(wp);
      if (w && from == H(w->hwnd_stop)) {
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
        return TRUE;
      }
      int level = BusyLevel(w);
      switch (busy_cursor(level, hit, IsIconic(hwnd), w && w->over_link)) {
        case CURSOR_ARROW: SetCursor(LoadCursor(nullptr, IDC_ARROW)); return TRUE;
        case CURSOR_WORKING: SetCursor(g_cursor_working); return TRUE;
        case CURSOR_WAIT: SetCursor(g_cursor_wait); return TRUE;
        case CURSOR_LINK: SetCursor(g_cursor_link); return TRUE;
        case CURSOR_KEEP:
          // Scroll bars belong to the document window, so the sender alone cannot tell them from
          // the page. The hit code does, and link text goes away over them.
          if (from != H(w->hwnd_doc) || hit == HIT_HSCROLL || hit == HIT_VSCROLL) {
            w->over_link = 0;
            SetStatusOverride(w, "");
          }
          return TRUE;
      }
      break;
    }
    case WM_SYSCOLORCHANGE:
      // Pictures that show the setting colours follow them (every frame asks; it is cheap).
      palette_refresh_colours();
      if (w && w->hwnd_doc) SendMessageA(H(w->hwnd_doc), UM_DOC_SYSCOLOR, 0, 0);
      break;
    case WM_QUERYNEWPALETTE:
      return realize_program_palette(w) ? TRUE : FALSE;
    case WM_PALETTECHANGED:
      // The window that caused the change receives this message too. Answering its own change
      // would start an endless exchange.
      if (reinterpret_cast<HWND>(wp) != hwnd) realize_program_palette(w);
      return 0;
    case WM_CLOSE:
      if (w) frame_close(w, hwnd);
      else DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (g_last_active == hwnd) g_last_active = nullptr;
      if (w && !g_exiting) {
        // Destroyed by the system rather than by closing: forget the context.
        bool listed = false;
        // Plan_close unlinks before it destroys, so on that path w is not found and its members
        // are left to Plan_close.
        for (WindowContext* c = g_window_list; c; c = c->next) listed |= c == w;
        if (listed) { w->hwnd_frame = nullptr; w->hwnd_doc = nullptr; }
      }
      if (count_frames() == 0) PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

static HWND create_frame(WindowContext* w) {
  char cls[64], caption[300];
  class_name_of(cls, sizeof cls, "Frame");
  snprintf(caption, sizeof caption, load_text(117), kProduct);
  HWND owner = H(g_app.hidden_window);
  HWND hwnd;
  if (kiosk_mode()) {
    hwnd = CreateWindowExA(0, cls, "", WS_POPUP | WS_MAXIMIZE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                           GetSystemMetrics(SM_CYSCREEN), owner, nullptr, app_instance(), w);
  } else {
    int x = g_first_placed ? CW_USEDEFAULT : g_prefs.window_x;
    int y = g_first_placed ? 0 : g_prefs.window_y;
    // The settings have their own marker for a default position; it becomes the one Windows
    // expects. With CW_USEDEFAULT in x the system ignores y.
    if (x == PREFS_CW_USEDEFAULT) x = CW_USEDEFAULT;
    int width = g_prefs.window_width > 0 ? g_prefs.window_width : CW_USEDEFAULT;
    int height = g_prefs.window_height > 0 ? g_prefs.window_height : CW_USEDEFAULT;
    HMENU menu = LoadMenuA(app_instance(), MAKEINTRESOURCEA(IDR_MAINMENU));
    hwnd = CreateWindowExA(0, cls, caption, WS_OVERLAPPEDWINDOW, x, y, width, height, owner, menu,
                           app_instance(), w);
    // A created window owns its menu and destroys it. Without a window the menu would be left
    // over.
    if (!hwnd && menu) DestroyMenu(menu);
  }
  g_first_placed = true;
  (void)g_first_x; (void)g_first_y;
  if (!hwnd) report_system_error(146, cls, nullptr);
  return hwnd;
}

// Takes ownership of post_data: it is freed on the failing paths and when there is no URL, and is
// otherwise handed to load_url. Callers must not free it. Returns the result of the load, or -1
// when no window could be made.
int OpenDocumentWindow(const char* url, const char* referer, int transaction, int load_flags,
                       char* post_data, const char* progress_client) {
  WindowContext* w = Plan_create(WT_DOCUMENT);
  if (!w) {
    free(post_data);
    return -1;
  }
  w->transaction = transaction;
  // A non-empty client name also switches off the text and gauge drawing in the status bar.
  if (progress_client && *progress_client) snprintf(w->progress_client, sizeof w->progress_client, "%s", progress_client);
  HWND frame = create_frame(w);
  if (!frame || !docview_create(w, frame)) {
    free(post_data);
    Plan_close(w);
    return -1;
  }
  // The WM_SIZE sent during creation came before the document view existed, so the layout is
  // repeated before the window is shown.
  frame_layout(w);
  ShowWindow(frame, kiosk_mode() ? SW_SHOWMAXIMIZED : SW_SHOW);
  UpdateWindow(frame);
  SetFocus(frame);
  g_last_active = frame;
  errors_flush_pending(w);
  int result;
  if (url && *url) {
    result = load_url(w, url, true, post_data != nullptr, (load_flags & LRF_RELOAD) != 0, false,
                      post_data, referer);
  } else {
    free(post_data);
    char home[1100], fallback[1100];
    home_page_url(home, sizeof home, false);
    result = load_url(w, home, true, false, false, false, nullptr, nullptr);
    // The start page is tried just once, and not at all when it is the address that has already
    // failed.
    if (result < 0) {
      home_page_url(fallback, sizeof fallback, true);
      if (lstrcmpiA(home, fallback) != 0) result = load_url(w, fallback, true, false, false, false, nullptr, nullptr);
    }
  }
  return result;
}

int OpenOrLoad(WindowContext* w, const char* url, const char* referer) {
  if (!w) return OpenDocumentWindow(url, referer, 0, 0, nullptr, nullptr);
  return load_url(w, url, true, false, false, false, nullptr, referer);
}

bool ui_open_first_window(const char* url) { return OpenDocumentWindow(url, nullptr, 0, 0, nullptr, nullptr) >= -1; }

const char* ui_home_page_setting() { return g_prefs.home_page; }

// ---------------------------------------------------------------- classes

bool ui_statusbar_font() {
  extern void ui_install_hooks();
  // Besides the font this step installs the hooks and the cleanup. ui_release tests its handles,
  // so registering it before they exist does no harm if creation fails.
  ui_install_hooks();
  ui_view_install_hooks();
  app_add_cleanup(ui_release);
  HDC dc = GetDC(nullptr);
  int points = g_app.small_screen ? 6 : 8;
  // Points to pixels: 8 points at 96 dpi give 8 * 96 / 72 = 10 in whole numbers. The minus sign
  // asks for character height instead of cell height.
  int height = -(points * GetDeviceCaps(dc, LOGPIXELSY) / 72);
  g_status_font = CreateFontA(height, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DRAFT_QUALITY, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
  if (!g_status_font) {
    ReleaseDC(nullptr, dc);
    char size[16];
    snprintf(size, sizeof size, "%d", points);
    report_system_error(148, size, "MS Sans Serif");
    return false;
  }
  HGDIOBJ old = SelectObject(dc, g_status_font);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  // Measured with the font selected. frame_create builds the height of the status bar from it.
  g_status_line_height = tm.tmHeight + tm.tmExternalLeading;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // ui_register_gwc_class passes this brush as the class background, so it must exist by then.
  g_face_brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  return g_face_brush != nullptr;
}

static bool register_class(const char* suffix, UINT style, WNDPROC proc, int extra, HICON icon, HCURSOR cursor,
                           HBRUSH background) {
  char cls[64];
  class_name_of(cls, sizeof cls, suffix);
  WNDCLASSA wc = {};
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.hInstance = app_instance();
  wc.hIcon = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  // Windows copies the name during registration, so a local buffer will do.
  wc.lpszClassName = cls;
  if (RegisterClassA(&wc)) return true;
  report_system_error(145, cls, nullptr);
  return false;
}

bool ui_register_frame_class() {
  g_cursor_wait = LoadCursor(nullptr, IDC_WAIT);
  g_cursor_working = LoadCursorA(app_instance(), MAKEINTRESOURCEA(IDC_WORKING));
  if (!g_cursor_working) g_cursor_working = LoadCursor(nullptr, IDC_APPSTARTING);
  // There is no class cursor because the shape is chosen in WM_SETCURSOR, and a class cursor would
  // compete with it.
  return register_class("Frame", CS_OWNDC, frame_proc, 4, LoadIconA(app_instance(), MAKEINTRESOURCEA(IDI_APP)),
                        nullptr, nullptr);
}

bool ui_register_gwc_class() {
  // No extra bytes: these windows hold no context and find it through their parent.
  return register_class("GWC", 0, gwc_proc, 0, nullptr, LoadCursor(nullptr, IDC_ARROW), g_face_brush);
}

bool ui_register_html_class() {
  g_cursor_link = LoadCursorA(app_instance(), MAKEINTRESOURCEA(IDC_LINK));
  if (!g_cursor_link) g_cursor_link = LoadCursor(nullptr, IDC_HAND);
  // Without CS_DBLCLKS the window would get no double-click messages.
  return register_class("HTML", CS_OWNDC | CS_DBLCLKS, doc_proc, 8,
                        LoadIconA(app_instance(), MAKEINTRESOURCEA(IDI_DOC)), LoadCursor(nullptr, IDC_ARROW),
                        reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
}

void ui_release() {
  if (g_status_font) DeleteObject(g_status_font);
  if (g_face_brush) DeleteObject(g_face_brush);
  // Cleared so that a second call finds nothing to delete.
  g_status_font = nullptr;
  g_face_brush = nullptr;
}

// The home page as a URL; the fallback is the start page shipped with the program.
void home_page_url(char* out, size_t size, bool fallback) {
  char dir[MAX_PATH + 2];
  snprintf(dir, sizeof dir, "%s\\", g_app.program_dir);
  if (fallback) {
    char name[64];
    snprintf(name, sizeof name, "%s", load_text(127));
    app_home_page_url(name, dir, out, size);
  } else {
    app_home_page_url(g_prefs.home_page, dir, out, size);
  }
}
