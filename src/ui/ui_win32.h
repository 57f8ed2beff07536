// The window shell: frame and document windows, the toolbar, status bar,
// commands, dialogs and the document view. Shared between the ui/ files.
#pragma once
#include <windows.h>

#include <cstdint>

#include "core/window_context.h"
#include "ui/ui_logic.h"

// ---------------------------------------------------------------- public
// Start-up and shutdown steps (slots of WinMain).
void ui_prefs_load(const char* settings_path);
bool ui_statusbar_font();
bool ui_register_frame_class();
bool ui_register_gwc_class();
bool ui_urlbar_metrics();
bool ui_buttonbar_positions();
bool ui_register_toolbar_classes();
bool ui_register_html_class();
bool ui_register_button_classes();
bool ui_open_first_window(const char* url);
void ui_close_all_windows();
const char* ui_home_page_setting();
void ui_release();

WindowContext* Plan_create(int type);
void Plan_close(WindowContext* w);
WindowContext* ContextFromWindow(HWND hwnd);
int OpenDocumentWindow(const char* url, const char* referer, int transaction, int load_flags,
                       char* post_data, const char* progress_client);
int OpenOrLoad(WindowContext* w, const char* url, const char* referer);
void ExitProgram();
int BusyLevel(const WindowContext* w);
void SetStatusOverride(WindowContext* w, const char* text);
void RefreshPointer(WindowContext* w);
bool ModalEnter(bool use_semaphore);
void ModalLeave(bool use_semaphore);
WindowContext* FrontmostFrame();
void ActivateWindow(HWND hwnd);
void UpdateTitle(WindowContext* w);
bool scroll_to_element(WindowContext* w, int32_t index);
void urlbar_add_history(WindowContext* w, const char* url);
bool globe_start(WindowContext* w);
bool globe_stop(WindowContext* w);
void tooltip_set(int id, HWND tool);

// ---------------------------------------------------------------- inside
extern const char kProgram[];     // "Orrery"
extern const char kProduct[];     // "Grand Orrery"
extern HFONT g_status_font;
extern int g_status_line_height;
extern int g_combo_height;
extern HBRUSH g_face_brush;
extern HCURSOR g_cursor_wait, g_cursor_working, g_cursor_link;
extern bool g_exiting;

// Small holder for a GDI object; copying is disabled so one owner frees it.
template <class T>
struct GdiHolder {
  T handle = nullptr;
  GdiHolder() = default;
  explicit GdiHolder(T h) : handle(h) {}
  GdiHolder(const GdiHolder&) = delete;
  GdiHolder& operator=(const GdiHolder&) = delete;
  ~GdiHolder() { reset(); }
  void reset(T h = nullptr) {
    if (handle) DeleteObject(handle);
    handle = h;
  }
  operator T() const { return handle; }
};

void class_name_of(char* out, size_t size, const char* suffix);
bool kiosk_mode();
inline HWND H(void* p) { return static_cast<HWND>(p); }
HINSTANCE app_instance();
WindowContext* last_active_context();

// Frame layout after a size or toolbar change.
void frame_layout(WindowContext* w);
EnableInputs enable_inputs(WindowContext* w);

// The toolbar container, URL bar, buttons, globe and status bar.
HWND toolbar_create(WindowContext* w, HWND frame, int width);
HWND statusbar_create(WindowContext* w, HWND frame, int width);
void toolbar_refresh(WindowContext* w);       // UM_TB_REFRESH to the bars
void statusbar_draw_text(WindowContext* w);
void statusbar_draw_gauge(WindowContext* w, int percent);
void status_show(WindowContext* w);            // the status stack changed
int urlbar_suspend(WindowContext* w);
void urlbar_restore(WindowContext* w, int previous);
void urlbar_show(WindowContext* w, const char* url);
LRESULT CALLBACK gwc_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The document area. The view fills the layout, drawing and picture hooks
// with its window services (start-up, before any window).
void ui_view_install_hooks();
bool ui_styles_init();
LRESULT CALLBACK doc_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
HWND docview_create(WindowContext* w, HWND frame);
void docview_reformat(WindowContext* w);       // a document (new or again) to show and format
void docview_document_changed(WindowContext* w);
void docview_scroll(WindowContext* w, bool vertical, int code, int thumb);
void docview_select_all(WindowContext* w);
bool docview_copy(WindowContext* w);
bool docview_has_selection(WindowContext* w);
int docview_popup_menu(WindowContext* w, POINT p);

// Commands and dialogs.
void menu_init_frame(WindowContext* w, HMENU menu);
void menu_select(WindowContext* w, HMENU menu, UINT id, UINT flags);
bool frame_command(WindowContext* w, int id);
void doc_command(WindowContext* w, int id);
void home_page_url(char* out, size_t size, bool fallback);
bool errors_append(WindowContext* w, const char* text);
void errors_flush_pending(WindowContext* w);
void errors_show(WindowContext* w);
void prompt_open_url(WindowContext* w);
void about_open(HWND parent);
void bring_dialog_forward(HWND hwnd);
extern char g_shared_url[1024];
