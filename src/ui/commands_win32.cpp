// Commands of the frame and the document area, menu enabling and help, the
// Open URL prompt, the Errors window, the About box, and the hooks by which
// the load machinery and the document builder reach the windows.
#include <windows.h>
#include <commdlg.h>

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
#include "html/later_hooks.h"
#include "history/session_history.h"
#include "images/inline_images.h"
#include "net/url.h"
#include "protocols/engine.h"
#include "protocols/load_request.h"
#include "resource.h"
#include "ui/ui_win32.h"

// Commands whose windows belong to parts of the program still to come: they
// are listed in the menus and stay gray.
static const int kUnfinished[] = {CMD_SAVE_AS, CMD_PRINT, CMD_PAGE_SETUP, CMD_FIND, CMD_FIND_AGAIN,
                                  CMD_VIEW_SOURCE, CMD_PREFERENCES, CMD_HELPERS, CMD_HISTORY, CMD_HOTLIST,
                                  CMD_ADD_HOTLIST, CMD_TILE, CMD_CASCADE};

// The commands the enabling rules decide.
static const int kManaged[] = {CMD_PASTE, CMD_CUT, CMD_UNDO, CMD_COPY, CMD_BACK, CMD_FORWARD, CMD_LOAD_IMAGES,
                               CMD_SELECT_ALL, CMD_PRINT, CMD_FIND, CMD_FIND_AGAIN, CMD_HOME, CMD_ADD_HOTLIST,
                               CMD_RELOAD, CMD_SAVE_AS, CMD_VIEW_SOURCE, CMD_CLOSE, CMD_NEW_WINDOW, CMD_EXIT,
                               CMD_OPEN_URL, CMD_OPEN_LOCAL, CMD_HELP};

// The focus window is stored in *edit whatever its class, and may be null, so a caller must check
// the result before sending it edit messages.
static bool focus_is_edit(HWND* edit) {
  HWND f = GetFocus();
  char cls[32] = "";
  if (f) GetClassNameA(f, cls, sizeof cls);
  *edit = f;
  return f && lstrcmpiA(cls, "EDIT") == 0;
}

// Takes a snapshot of the window's state for menu_enable_set. The struct starts zeroed, so the
// edit fields stay false unless an edit control has the focus.
EnableInputs enable_inputs(WindowContext* w) {
  EnableInputs in = {};
  in.level = BusyLevel(w);
  in.has_doc = w->doc != nullptr;
  in.selection = docview_has_selection(w);
  HWND edit;
  in.focus_in_edit = focus_is_edit(&edit);
  in.focus_in_toolbar = edit && w->hwnd_toolbar && IsChild(H(w->hwnd_toolbar), edit);
  if (in.focus_in_edit) {
    DWORD a = 0, b = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    // EM_GETSEL gives the start and end of the selection: 4 and 9 mean five characters, 4 and 4
    // just a caret.
    in.edit_selection = a != b;
    in.edit_can_undo = SendMessageA(edit, EM_CANUNDO, 0, 0) != 0;
    in.clipboard_text = IsClipboardFormatAvailable(CF_TEXT) != 0;
  }
  in.history_older = session_can_back(w);
  in.history_newer = session_can_forward(w);
  in.images_missing = w->doc && w->doc->images_missing;
  in.reloadable = w->doc != nullptr;
  in.has_source = w->doc && w->doc->source && bytebuffer_length(w->doc->source) > 0;
  in.find_text = w->find_text[0] != 0;
  return in;
}

// Below busy level 3 the enabling rules decide every managed command. From 3 up a fixed list is
// grayed and nothing is enabled. The unfinished commands come last because some of them are also
// managed, and the rules could have just enabled them.
void menu_init_frame(WindowContext* w, HMENU menu) {
  if (BusyLevel(w) < 3) {
    if (w->hwnd_urlbar) SendMessageA(H(w->hwnd_urlbar), UM_TB_MENU, reinterpret_cast<WPARAM>(menu), 0);
    if (w->hwnd_buttonbar) SendMessageA(H(w->hwnd_buttonbar), UM_TB_MENU, reinterpret_cast<WPARAM>(menu), 0);
    EnableInputs in = enable_inputs(w);
    EnableSet s = menu_enable_set(&in);
    for (int cmd : kManaged) EnableMenuItem(menu, cmd, MF_BYCOMMAND | (enable_has(&s, cmd) ? MF_ENABLED : MF_GRAYED));
  } else {
    for (int i = 0; i < kBusyGrayedCount; i++) EnableMenuItem(menu, kBusyGrayed[i], MF_BYCOMMAND | MF_GRAYED);
  }
  for (int cmd : kUnfinished) EnableMenuItem(menu, cmd, MF_BYCOMMAND | MF_GRAYED);
}

// The key shown last, so that repeated selections of one item do not set the status text again. No
// menu id gives -1, so the first selection gets through.
static int g_last_help_key = -1;

void menu_select(WindowContext* w, HMENU menu, UINT id, UINT flags) {
  int key;
  // Windows sends a null menu with flags 0xFFFF when the menu closes. That case, submenus and the
  // system menu share one key, which blanks the help text.
  if ((!menu && flags == 0xFFFF) || (flags & (MF_POPUP | MF_SYSMENU)))
    key = 32630;
  else if (id >= CMD_WINDOW_FIRST && id <= CMD_WINDOW_LAST)
    key = CMD_WINDOW_FIRST;
  else
    key = static_cast<int>(id);
  if (key == g_last_help_key) return;
  g_last_help_key = key;
  if (key == 32630) {
    SetStatusOverride(w, "");
    return;
  }
  char text[256];
  // The text is passed as an argument, not as the format, so a percent sign in it is copied as it
  // stands.
  snprintf(text, sizeof text, "%s", load_text(key));
  SetStatusOverride(w, text);
}

// ---------------------------------------------------------------- open local

static int g_filter_index = 1;
// Directory of the last file chosen. It is empty until the first use, which starts in the
// program's directory.
static char g_open_dir[MAX_PATH];

static void open_local(WindowContext* w) {
  HWND frame = H(w->hwnd_frame);
  char filter[512], title[128], file[MAX_PATH] = "";
  // The limit of 510 keeps two bytes back for the terminators written after the loop.
  int n = static_cast<int>(strlen(load_text_into(65, filter, sizeof filter - 2)));
  for (int i = 0; i < n; i++)
    if (filter[i] == '|') filter[i] = 0;
  // The file dialog wants pairs of strings closed by an empty one. "Text|*.txt" becomes "Text",
  // "*.txt" and then the second zero, which ends the list.
  filter[n] = filter[n + 1] = 0;
  snprintf(title, sizeof title, "%s", load_text(83));
  if (!g_open_dir[0]) snprintf(g_open_dir, sizeof g_open_dir, "%s", g_app.program_dir);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = frame;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = static_cast<DWORD>(g_filter_index);
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = g_open_dir;
  ofn.lpstrTitle = title;
  // OFN_NOCHANGEDIR keeps browsing from changing the current directory of the process.
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!ModalEnter(true)) return;
  BOOL ok = GetOpenFileNameA(&ofn);
  ModalLeave(true);
  // The dialog was modal: look the window up again.
  w = ContextFromWindow(frame);
  if (!ok || !w) return;
  g_filter_index = static_cast<int>(ofn.nFilterIndex);
  // The dialog returns a full path. It is copied whole and then cut at the last backslash, so the
  // next dialog opens in the same directory.
  snprintf(g_open_dir, sizeof g_open_dir, "%s", file);
  if (char* slash = strrchr(g_open_dir, '\\')) *slash = 0;
  char* path = path_to_url(file);
  if (!path) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return;
  }
  // Leaves room for three URL characters per path character, as escaping a byte to %20 needs, plus
  // the prefix.
  char url[MAX_PATH * 3 + 16];
  snprintf(url, sizeof url, "file:///%s", path);
  free(path);
  OpenOrLoad(w, url, nullptr);
}

// Help files ending in .hlp go to WinHelp; other names are turned into a file URL and loaded in
// the window like a page. With no help file set, nothing happens.
static void help(WindowContext* w) {
  if (!g_prefs.help_file[0]) return;
  char name[MAX_PATH * 2];
  snprintf(name, sizeof name, "%s\\%s", g_app.program_dir, g_prefs.help_file);
  size_t n = strlen(name);
  // The length test keeps name + n - 4 inside the string.
  if (n > 4 && lstrcmpiA(name + n - 4, ".hlp") == 0) {
    WinHelpA(H(g_app.hidden_window), name, HELP_CONTENTS, 0);
    return;
  }
  char* path = path_to_url(name);
  if (!path) return;
  char url[MAX_PATH * 6 + 16];
  snprintf(url, sizeof url, "file:///%s", path);
  free(path);
  load_url(w, url, true, false, false, false, nullptr, nullptr);
}

// ---------------------------------------------------------------- frame

bool frame_command(WindowContext* w, int id) {
  HWND frame = H(w->hwnd_frame);
  // In kiosk mode an id outside this list is refused before a handler sees it, and false tells the
  // caller it was not taken.
  if (kiosk_mode()) {
    static const int allowed[] = {7, 10, 11, 12, 13, 20, 41, 42};
    bool ok = false;
    for (int a : allowed) ok |= a == id;
    if (!ok) return false;
  }
  switch (id) {
    case CMD_NEW_WINDOW:
      OpenDocumentWindow(nullptr, nullptr, 0, 0, nullptr, nullptr);
      return true;
    case CMD_OPEN_URL:
      prompt_open_url(w);
      return true;
    case CMD_OPEN_LOCAL:
      open_local(w);
      return true;
    case CMD_CLOSE:
      // Posted rather than sent, so the frame handles the close after this command has returned
      // and w is no longer in use here.
      PostMessageA(frame, WM_CLOSE, 0, 0);
      return true;
    case CMD_EXIT:
      // The question is asked just when tasks are still running; an answer other than Yes counts
      // as handled and leaves the program open.
      if (tasks_any()) {
        char q[256];
        snprintf(q, sizeof q, "%s", load_text(111));
        ModalEnter(false);
        int answer = MessageBoxA(frame, q, kProduct, MB_YESNO | MB_ICONQUESTION);
        ModalLeave(false);
        if (answer != IDYES) return true;
      }
      ExitProgram();
      return true;
    case CMD_HELP:
      help(w);
      return true;
    case CMD_ABOUT:
      about_open(frame);
      return true;
    case CMD_STOP:
      window_tasks_kill(w);
      return true;
    case CMD_NEXT_WINDOW: {
      // The walk wraps from the end of the list to its head and skips contexts without a frame.
      // Arriving back at w means there is no other window to activate.
      WindowContext* next = w->next ? w->next : g_window_list;
      while (next && next != w && !next->hwnd_frame) next = next->next ? next->next : g_window_list;
      if (next && next != w) ActivateWindow(H(next->hwnd_frame));
      return true;
    }
  }
  // Every id in the globe range acts as Home, after the window's running tasks have been stopped.
  if (id >= CMD_GLOBE_FIRST && id <= CMD_GLOBE_LAST) {
    window_tasks_kill(w);
    if (w->hwnd_doc) SendMessageA(H(w->hwnd_doc), WM_COMMAND, CMD_HOME, 0);
    return true;
  }
  // Unfinished commands count as handled, so they neither reach the document window below nor go
  // back to the caller as unknown.
  for (int cmd : kUnfinished)
    if (cmd == id) return true;
  switch (id) {
    case 6: case 7: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 20: case 21: case 22:
    case 25: case 26: case 27: case 41: case 42: case 153:
      // Without a document window the id is reported in hex: 26 appears as 1a.
      if (!w->hwnd_doc) {
        char hex[16];
        snprintf(hex, sizeof hex, "%x", id);
        report_system_error(152, hex, nullptr);
        return true;
      }
      // Sent, not posted, so doc_command's work is finished when this returns, if the window
      // passes the command there.
      SendMessageA(H(w->hwnd_doc), WM_COMMAND, static_cast<WPARAM>(id), 0);
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- document

static void go_history(WindowContext* w, bool back) {
  // Levels up to 2 still allow moving through the history, the same limit below which
  // menu_init_frame applies the enabling rules.
  if (BusyLevel(w) > 2) return;
  if (back) session_back(w); else session_forward(w);
}

// The shown document wins over the history entry; null means there is neither. The string still
// belongs to the document or the entry, so callers must not free it.
static const char* current_url(WindowContext* w) {
  if (w->doc && w->doc->url) return w->doc->url;
  const SessionEntry* e = session_entry(w, w->history_index);
  return e ? e->url : nullptr;
}

// Editing commands go to the edit control that has the focus. Outside one, cut, paste and undo do
// nothing, while copy and select all act on the document.
void doc_command(WindowContext* w, int id) {
  HWND edit;
  bool in_edit = focus_is_edit(&edit);
  switch (id) {
    case CMD_CUT: if (in_edit) SendMessageA(edit, WM_CUT, 0, 0); return;
    case CMD_PASTE: if (in_edit) SendMessageA(edit, WM_PASTE, 0, 0); return;
    case CMD_UNDO: if (in_edit) SendMessageA(edit, WM_UNDO, 0, 0); return;
    case CMD_COPY:
      if (in_edit) {
        SendMessageA(edit, WM_COPY, 0, 0);
      } else if (docview_has_selection(w) && !docview_copy(w)) {
        report_message(w, 20080, nullptr, nullptr);
      }
      return;
    case CMD_SELECT_ALL:
      // The range 0 to -1 is the edit control's way of saying the whole text.
      if (in_edit) SendMessageA(edit, EM_SETSEL, 0, -1); else docview_select_all(w);
      return;
    case CMD_BACK: go_history(w, true); return;
    case CMD_FORWARD: go_history(w, false); return;
    case CMD_LOAD_IMAGES:
      // Stricter than the history commands: images are not fetched at busy level 2.
      if (w->doc && w->doc->images_missing && BusyLevel(w) < 2) images_load_missing(w);
      return;
    case CMD_HOME: {
      char home[1100], fallback[1100];
      home_page_url(home, sizeof home, false);
      // A negative result means the load could not be started, and the fallback page is tried
      // once. The comparison avoids asking for the same URL again when the home page already is
      // the fallback.
      if (load_url(w, home, true, false, false, false, nullptr, nullptr) < 0) {
        home_page_url(fallback, sizeof fallback, true);
        if (lstrcmpiA(home, fallback) != 0) load_url(w, fallback, true, false, false, false, nullptr, nullptr);
      }
      return;
    }
    case CMD_RELOAD: {
      // The history entry carries a form's POST data; a document outside it reloads by URL.
      if (session_reload(w) == 0 || !w->doc || !w->doc->url) return;
      // The URL belongs to the document, which a load may replace, so the call works from a copy.
      char copy[2048];
      snprintf(copy, sizeof copy, "%s", w->doc->url);
      load_url(w, copy, false, false, true, true, nullptr, nullptr);
      return;
    }
    case CMD_CLONE_WINDOW:
      if (w->doc && w->doc->url) {
        char copy[2048];
        snprintf(copy, sizeof copy, "%s", w->doc->url);
        OpenDocumentWindow(copy, nullptr, 0, 0, nullptr, nullptr);
      }
      return;
    case CMD_SET_HOME_PAGE: {
      // This may be the history entry's URL when no document is shown. The setting is written out
      // at once, not at exit.
      const char* url = current_url(w);
      if (!url) return;
      snprintf(g_prefs.home_page, sizeof g_prefs.home_page, "%s", url);
      prefs_save();
      return;
    }
  }
  for (int cmd : kUnfinished)
    if (cmd == id) return;
  if (id >= 8192) return;  // form controls come with the forms
  char name[] = "GDOC_OnCommand", num[16];
  snprintf(num, sizeof num, "%d", id);
  // An id that no branch above took is reported in decimal, unlike the hex in frame_command.
  report_system_error(150, name, num);
}

// ---------------------------------------------------------------- prompt

struct PromptRequest {
  // The asking frame is kept as a handle, not as a context pointer, so that its context can be
  // looked up afresh when the prompt ends.
  HWND parent;
  char result[1024];
  // Set by OK alone. Closing the prompt in another way leaves it false, and WM_DESTROY then opens
  // nothing.
  bool confirmed;
};

// The request travels in DWLP_USER from WM_INITDIALOG on; messages that arrive earlier find null
// there. OK merely records the text, and the URL is opened in WM_DESTROY, which also frees the
// request.
static INT_PTR CALLBACK prompt_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  PromptRequest* r = reinterpret_cast<PromptRequest*>(GetWindowLongPtrA(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      r = reinterpret_cast<PromptRequest*>(lp);
      SetWindowLongPtrA(dlg, DWLP_USER, lp);
      // The dialog is modeless, so disabling its parent is what makes it modal for that one window
      // while others go on working.
      EnableWindow(r->parent, FALSE);
      SetWindowTextA(dlg, "Open URL");
      SetDlgItemTextA(dlg, 521, load_text(110));
      // One byte is kept for the terminator: 1023 characters fit the 1024-byte result.
      SendDlgItemMessageA(dlg, 522, EM_LIMITTEXT, sizeof r->result - 1, 0);
      SetDlgItemTextA(dlg, 522, g_shared_url);
      EnableWindow(GetDlgItem(dlg, IDOK), GetWindowTextLengthA(GetDlgItem(dlg, 522)) > 0);
      return TRUE;
    }
    case WM_ACTIVATE:
      g_app.active_dialog = LOWORD(wp) == WA_INACTIVE ? nullptr : dlg;
      return FALSE;
    case WM_ENTERIDLE:
      app_pump_while_idle();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == 522 && HIWORD(wp) == EN_CHANGE) {
        EnableWindow(GetDlgItem(dlg, IDOK), GetWindowTextLengthA(GetDlgItem(dlg, 522)) > 0);
        return TRUE;
      }
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        if (LOWORD(wp) == IDOK) {
          char field[1024];
          GetDlgItemTextA(dlg, 522, field, sizeof field);
          url_field_text(field, sizeof field - 1, r->result, sizeof r->result);
          // Remembered so that the next prompt starts with this text.
          snprintf(g_shared_url, sizeof g_shared_url, "%s", r->result);
          r->confirmed = true;
        }
        EnableWindow(dlg, FALSE);
        // The parent must be enabled before the dialog is destroyed; otherwise Windows would pass
        // activation to some other window.
        EnableWindow(r->parent, TRUE);
        DestroyWindow(dlg);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      // Keeps a destroyed handle from staying behind as the active dialog.
      if (g_app.active_dialog == dlg) g_app.active_dialog = nullptr;
      if (r) {
        // Detached before the load starts, so a message handled meanwhile cannot find a request
        // that is about to be freed.
        SetWindowLongPtrA(dlg, DWLP_USER, 0);
        // The window asked for may have closed while the prompt was open.
        if (r->confirmed && r->result[0]) {
          if (WindowContext* w = ContextFromWindow(r->parent)) OpenOrLoad(w, r->result, nullptr);
        }
        free(r);
      }
      return TRUE;
  }
  return FALSE;
}

void prompt_open_url(WindowContext* w) {
  // On the heap because the modeless dialog outlives this function. Once it has been created,
  // WM_DESTROY frees the request. Zeroing leaves the result empty and unconfirmed.
  PromptRequest* r = static_cast<PromptRequest*>(calloc(1, sizeof(PromptRequest)));
  if (!r) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return;
  }
  r->parent = H(w->hwnd_frame);
  HWND dlg = CreateDialogParamA(app_instance(), MAKEINTRESOURCEA(IDD_PROMPT), r->parent, prompt_proc,
                                reinterpret_cast<LPARAM>(r));
  if (!dlg) {
    free(r);
    report_system_error(149, "Prompt Dialog", nullptr);
    return;
  }
  ShowWindow(dlg, SW_SHOW);
}

// ---------------------------------------------------------------- errors

enum { ERRORS_TEXT_CAP = 60000 };  // an edit control holds about this much on the small systems

// State of one Errors dialog, allocated by errors_show and freed with its text in WM_DESTROY.
struct ErrorsWindow {
  HWND edit;
  char* text;
  // The length leaves out the terminator; the size is what is allocated. So length + 1 must not
  // exceed size.
  size_t length, size;
  WindowContext* w;
};

// The Errors dialog that belongs to no window, kept here because there is no context to hold its
// handle.
static HWND g_errors_no_context;

static INT_PTR CALLBACK errors_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  ErrorsWindow* e = reinterpret_cast<ErrorsWindow*>(GetWindowLongPtrA(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      e = reinterpret_cast<ErrorsWindow*>(lp);
      SetWindowLongPtrA(dlg, DWLP_USER, lp);
      e->edit = GetDlgItem(dlg, 1345);
      // Recording the handle is what lets errors_show find this dialog again instead of making a
      // second one.
      if (e->w) e->w->hwnd_errors = dlg; else g_errors_no_context = dlg;
      RECT r;
      GetWindowRect(dlg, &r);
      // Moves the dialog right and down by about a caption button, leaving its size and stacking
      // order alone.
      SetWindowPos(dlg, nullptr, r.left + GetSystemMetrics(SM_CXSIZE) + GetSystemMetrics(SM_CXBORDER),
                   r.top + GetSystemMetrics(SM_CYSIZE) + GetSystemMetrics(SM_CYBORDER), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ShowWindow(dlg, SW_SHOW);
      if (e->w && e->w->hwnd_frame) EnableWindow(H(e->w->hwnd_frame), FALSE);
      e->size = 1024;
      e->text = static_cast<char*>(malloc(e->size));
      if (!e->text) {
        // Posted, so the dialog is fully created before it closes. Until then the text stays null,
        // which errors_append takes as a sign to use a message box.
        PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
      }
      e->text[0] = 0;
      SetWindowTextA(e->edit, e->text);
      return TRUE;
    }
    case WM_ACTIVATE:
      g_app.active_dialog = LOWORD(wp) == WA_INACTIVE ? nullptr : dlg;
      return FALSE;
    case WM_ENTERIDLE:
      app_pump_while_idle();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EnableWindow(dlg, FALSE);
        if (e && e->w && e->w->hwnd_frame) EnableWindow(H(e->w->hwnd_frame), TRUE);
        DestroyWindow(dlg);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      if (g_app.active_dialog == dlg) g_app.active_dialog = nullptr;
      if (e) {
        // The handles are cleared just when they still name this dialog, so a newer one would not
        // be forgotten.
        if (e->w && e->w->hwnd_errors == dlg) e->w->hwnd_errors = nullptr;
        if (g_errors_no_context == dlg) g_errors_no_context = nullptr;
        free(e->text);
        free(e);
        SetWindowLongPtrA(dlg, DWLP_USER, 0);
      }
      return TRUE;
  }
  return FALSE;
}

// Brings up the Errors dialog of w, or the shared one for null, making it if needed. It reports no
// failure; a caller has to look at the stored handle afterwards.
void errors_show(WindowContext* w) {
  HWND existing = w ? H(w->hwnd_errors) : g_errors_no_context;
  if (existing && IsWindow(existing)) {
    if (IsWindowEnabled(existing)) SetActiveWindow(existing); else bring_dialog_forward(existing);
    return;
  }
  ErrorsWindow* e = static_cast<ErrorsWindow*>(calloc(1, sizeof(ErrorsWindow)));
  if (!e) return;
  e->w = w;
  HWND owner = w ? H(w->hwnd_frame) : nullptr;
  HWND dlg = CreateDialogParamA(app_instance(), MAKEINTRESOURCEA(IDD_ERRORS), owner, errors_proc,
                                reinterpret_cast<LPARAM>(e));
  if (!dlg) {
    free(e);
    if (w) {
      w->hwnd_errors = nullptr;
      // Dialog setup disables the frame, so after a failure it is enabled again; otherwise the
      // window would take no more input.
      if (w->hwnd_frame) EnableWindow(H(w->hwnd_frame), TRUE);
    }
  }
}

// Appends one line and its CR LF to the buffer without touching the edit control. False means the
// buffer could not grow, and the earlier text is then intact.
static bool errors_add(ErrorsWindow* e, const char* text) {
  size_t add = strlen(text);
  // Past the cap the oldest lines go, so the newest reports stay readable.
  if (e->length + add + 3 > ERRORS_TEXT_CAP) {
    // The 3 covers CR, LF and the terminator. With 59990 characters held and 20 to add, 13 must
    // go; the cut then moves on to the end of the line it lands in, so no partial line is left at
    // the top.
    size_t drop = e->length + add + 3 - ERRORS_TEXT_CAP;
    // The new line needs all the room, so the old text goes. If it is longer than 59997 by itself,
    // its tail is kept.
    if (drop >= e->length) {
      e->length = 0;
      if (add > ERRORS_TEXT_CAP - 3) {
        text += add - (ERRORS_TEXT_CAP - 3);
        add = ERRORS_TEXT_CAP - 3;
      }
    } else {
      const char* nl = strstr(e->text + drop, "\r\n");
      size_t cut = nl ? static_cast<size_t>(nl + 2 - e->text) : drop;
      // The extra byte moves the terminator along with the text.
      memmove(e->text, e->text + cut, e->length - cut + 1);
      e->length -= cut;
    }
  }
  if (e->length + add + 3 > e->size) {
    // Grows with slack for later lines: 1000 held and 100 to add do not fit in 1024, so 2124 bytes
    // are requested.
    size_t size = e->length + add + 1024;
    char* p = static_cast<char*>(realloc(e->text, size));
    // A failed realloc leaves the old block valid, so the pointer and size are replaced only on
    // success.
    if (!p) return false;
    e->text = p;
    e->size = size;
  }
  memcpy(e->text + e->length, text, add);
  e->length += add;
  // Copies the terminator too but counts two characters, so the next append overwrites it.
  memcpy(e->text + e->length, "\r\n", 3);
  e->length += 2;
  return true;
}

// Held-back lines end with a bare newline; the edit control needs CR LF.
static void add_held(ErrorsWindow* e, char* held) {
  // Splits the text in place, so held is changed. "a\nb\n" gives two lines, because the newline at
  // the end starts no third; an empty line in the middle is kept.
  for (char* line = held; line && *line;) {
    char* nl = strchr(line, '\n');
    if (nl) *nl = 0;
    errors_add(e, line);
    if (!nl) break;
    line = nl + 1;
  }
}

// Shows the text in the Errors dialog, after lines held back earlier. False means that no window
// exists to show it in. True can also mean that the window closed meanwhile and the text was
// dropped.
bool errors_append(WindowContext* w, const char* text) {
  if (!w) {
    w = last_active_context();
    // With no window given, the last active one is used, then the head of the list, and its frame
    // is brought forward.
    if (!w) w = g_window_list;
    if (w && w->hwnd_frame) ActivateWindow(H(w->hwnd_frame));
  }
  if (!w) return false;
  HWND frame = w->hwnd_frame ? H(w->hwnd_frame) : nullptr;
  errors_show(w);
  // Creating the dialog ran messages: the window may be gone.
  if (frame && ContextFromWindow(frame) != w) return true;
  HWND dlg = H(w->hwnd_errors);
  ErrorsWindow* e = dlg ? reinterpret_cast<ErrorsWindow*>(GetWindowLongPtrA(dlg, DWLP_USER)) : nullptr;
  // The dialog or its buffer could not be had. Held lines have not been taken yet at this point,
  // so they wait for a later call.
  if (!e || !e->text) {
    char caption[256];
    snprintf(caption, sizeof caption, "%s", load_text(74));
    MessageBoxA(frame, text, caption, MB_OK | MB_ICONWARNING);
    return true;
  }
  // Lines held for the whole program go in first, then those pending for this window, then the new
  // text.
  if (char* held = messages_take_held()) {
    add_held(e, held);
    free(held);
  }
  if (w->pending_errors) {
    add_held(e, w->pending_errors);
    free(w->pending_errors);
    w->pending_errors = nullptr;
  }
  errors_add(e, text);
  SetWindowTextA(e->edit, e->text);
  // An empty selection at the end puts the caret there, and scrolling to it shows the newest line.
  SendMessageA(e->edit, EM_SETSEL, e->length, e->length);
  SendMessageA(e->edit, EM_SCROLLCARET, 0, 0);
  return true;
}

// Shows text held back earlier, if there is some, by moving it to the window's pending text and
// letting errors_append put it in the dialog.
void errors_flush_pending(WindowContext* w) {
  char* held = messages_take_held();
  if (!held && !(w && w->pending_errors)) return;
  if (held) {
    // Keep it for the window: errors_append shows it first.
    size_t a = strlen(held), b = w->pending_errors ? strlen(w->pending_errors) : 0;
    // The joined text has the held lines before the window's own. If it cannot be allocated, the
    // pending text stays as it was.
    char* joined = static_cast<char*>(malloc(a + b + 1));
    if (joined) {
      memcpy(joined, held, a);
      if (b) memcpy(joined + a, w->pending_errors, b);
      joined[a + b] = 0;
      free(w->pending_errors);
      w->pending_errors = joined;
    }
    free(held);
  }
  // The empty text adds just a blank line; the call is made for the pending lines that go in
  // before it.
  errors_append(w, "");
}

// ---------------------------------------------------------------- about

static HWND g_about;
// Loaded by about_open, drawn in WM_ERASEBKGND and deleted in WM_DESTROY.
static HBITMAP g_about_bitmap;

static INT_PTR CALLBACK about_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      char caption[128], version[128];
      // Strings 70 and 71 serve as formats, so each may hold a single %s and no other conversion.
      snprintf(caption, sizeof caption, load_text(70), kProduct);
      SetWindowTextA(dlg, caption);
      snprintf(version, sizeof version, load_text(71), "2.10R9");
      SetDlgItemTextA(dlg, 739, version);
      // Zeroed so that a missing bitmap counts as 0 by 0 and the layout shrinks to the column of
      // buttons.
      BITMAP bm = {};
      if (g_about_bitmap) GetObject(g_about_bitmap, sizeof bm, &bm);
      HWND ok = GetDlgItem(dlg, IDOK);
      RECT br;
      GetWindowRect(ok, &br);
      int bw = br.right - br.left, bh = br.bottom - br.top;
      // The column beside the picture has a 6-pixel margin on both sides, and three button heights
      // with four gaps set the least height. A 300 by 200 picture and 75 by 23 buttons give 387 by
      // 200, since 3 * 23 + 24 is just 93.
      RECT want = {0, 0, bm.bmWidth + bw + 12, bm.bmHeight > 3 * bh + 24 ? bm.bmHeight : 3 * bh + 24};
      // Turns the wanted client area into the size of the outer window, with caption and borders.
      AdjustWindowRectEx(&want, static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongA(dlg, GWL_EXSTYLE)));
      int ww = want.right - want.left, wh = want.bottom - want.top;
      SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - ww) / 2, (GetSystemMetrics(SM_CYSCREEN) - wh) / 2,
                   ww, wh, SWP_NOZORDER);
      // Approximates the client height again from the outer size; it is used below just when there
      // is no bitmap to align with.
      int ch = want.bottom - want.top - (GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME));
      MoveWindow(ok, bm.bmWidth + 6, 6, bw, bh, TRUE);
      MoveWindow(GetDlgItem(dlg, 743), bm.bmWidth + 6, bh + 12, bw, bh, TRUE);
      // Sits 6 pixels above the bottom edge: with a height of 200 and a button height of 23 its
      // top is at 171.
      MoveWindow(GetDlgItem(dlg, 739), bm.bmWidth + 6, (bm.bmHeight ? bm.bmHeight : ch) - bh - 6, bw, bh, TRUE);
      EnableWindow(GetDlgItem(dlg, 743), FALSE);  // the support report comes later
      return TRUE;
    }
    case WM_ACTIVATE:
      g_app.active_dialog = LOWORD(wp) == WA_INACTIVE ? nullptr : dlg;
      return FALSE;
    case WM_ENTERIDLE:
      app_pump_while_idle();
      return TRUE;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(dlg, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
      if (g_about_bitmap) {
        HDC mem = CreateCompatibleDC(reinterpret_cast<HDC>(wp));
        HGDIOBJ old = SelectObject(mem, g_about_bitmap);
        BITMAP bm;
        GetObject(g_about_bitmap, sizeof bm, &bm);
        BitBlt(reinterpret_cast<HDC>(wp), 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        // The bitmap must leave the memory DC, since one still selected into a DC cannot be
        // deleted later.
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      // A dialog procedure's TRUE merely says the message was handled. The message's own result, 1
      // for background erased, has to be stored here.
      SetWindowLongPtrA(dlg, DWLP_MSGRESULT, 1);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      // For this message Windows takes the return value itself as the brush, without
      // DWLP_MSGRESULT. The stock brush matches the background and needs no deleting.
      return reinterpret_cast<INT_PTR>(GetStockObject(LTGRAY_BRUSH));
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EnableWindow(dlg, FALSE);
        // Ends the modal state that about_open entered, before the dialog goes, so the other
        // windows can take activation.
        ModalLeave(true);
        DestroyWindow(dlg);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      if (g_app.active_dialog == dlg) g_app.active_dialog = nullptr;
      g_about = nullptr;
      if (g_about_bitmap) DeleteObject(g_about_bitmap);
      g_about_bitmap = nullptr;
      return TRUE;
  }
  (void)lp;
  return FALSE;
}

// Allows one About box at a time. The dialog is modeless, so the modal state stays on after this
// returns and ends when the box is closed.
void about_open(HWND parent) {
  if (g_about && IsWindow(g_about)) {
    SetActiveWindow(g_about);
    return;
  }
  // Loaded before the dialog because WM_INITDIALOG measures it for the layout. A null result is
  // accepted, and the exits below delete what was loaded.
  g_about_bitmap = static_cast<HBITMAP>(LoadImageA(app_instance(), MAKEINTRESOURCEA(IDB_SPLASH), IMAGE_BITMAP, 0, 0, 0));
  if (!ModalEnter(true)) {
    if (g_about_bitmap) DeleteObject(g_about_bitmap);
    g_about_bitmap = nullptr;
    return;
  }
  g_about = CreateDialogParamA(app_instance(), MAKEINTRESOURCEA(IDD_ABOUT), parent, about_proc, 0);
  if (!g_about) {
    ModalLeave(true);
    if (g_about_bitmap) DeleteObject(g_about_bitmap);
    g_about_bitmap = nullptr;
    report_system_error(149, "About", nullptr);
    return;
  }
  ShowWindow(g_about, SW_SHOW);
}

// ---------------------------------------------------------------- hooks

static void status_changed_hook(WindowContext* w) {
  // Status changes can come for contexts without a frame or during exit, when there is nothing to
  // draw on.
  if (!w || !w->hwnd_frame || g_exiting) return;
  status_show(w);
  toolbar_refresh(w);
}

static bool load_kiosk() { return kiosk_mode(); }
static bool on_screen(WindowContext* w) { return w && w->hwnd_frame && IsWindow(H(w->hwnd_frame)); }

static void document_shown(WindowContext* w) {
  if (!on_screen(w)) return;
  UpdateTitle(w);
  docview_reformat(w);
  toolbar_refresh(w);
}

static void document_changed(WindowContext* w) {
  if (!on_screen(w)) return;
  UpdateTitle(w);
  docview_reformat(w);
  toolbar_refresh(w);
}

static void title_changed(WindowContext* w) {
  if (on_screen(w)) UpdateTitle(w);
}

static void buttons_refresh(WindowContext* w) {
  if (on_screen(w)) toolbar_refresh(w);
}

// Lets the load, status and document code reach the windows through function pointers, without
// calling the user interface directly. Until this has run, reports and document changes do not
// arrive here.
void ui_install_hooks() {
  g_message_hooks.errors_append = errors_append;
  g_message_hooks.last_active = last_active_context;
  g_message_hooks.urlbar_suspend = urlbar_suspend;
  g_message_hooks.urlbar_restore = urlbar_restore;
  g_status_hooks.changed = status_changed_hook;
  g_load_hooks.kiosk_mode = load_kiosk;
  g_load_hooks.urlbar_show = urlbar_show;
  g_load_hooks.window_on_screen = on_screen;
  g_load_hooks.document_shown = document_shown;
  // Showing a document again needs the same title, layout and toolbar work as showing it first.
  g_load_hooks.document_reshow = document_shown;
  g_load_hooks.buttons_refresh = buttons_refresh;
  g_html_hooks.scroll_to_element = scroll_to_element;
  g_html_hooks.window_document_changed = document_changed;
  g_html_hooks.window_title_changed = title_changed;
}

// The preferences step: the engine's registries first, so reading the file
// can fill them.
void ui_prefs_load(const char* settings_path) {
  engine_init();
  prefs_load_win32(settings_path);
  // Comes after the file is read, so that the engine is told once the new values are in place.
  engine_settings_changed();
}
