// Decisions of the window shell that need no window system: which commands
// are enabled, scroll arithmetic, what a busy window still accepts, the URL
// bar's history list, tooltip timing, the frame's keys, titles and the
// status bar's geometry. The Win32 files only feed these and act on them.
#pragma once
#include <cstddef>
#include <cstdint>

// Command numbers shared by menus, accelerators and buttons.
enum {
  CMD_NEW_WINDOW = 2,
  CMD_OPEN_URL = 3,
  CMD_OPEN_LOCAL = 4,
  CMD_CLOSE = 5,
  CMD_SAVE_AS = 6,
  CMD_PRINT = 7,
  CMD_PAGE_SETUP = 8,
  CMD_EXIT = 10,
  CMD_CUT = 11,
  CMD_COPY = 12,
  CMD_PASTE = 13,
  CMD_SELECT_ALL = 14,
  CMD_FIND = 15,
  CMD_FIND_AGAIN = 16,
  CMD_VIEW_SOURCE = 17,
  CMD_PREFERENCES = 18,
  CMD_HELPERS = 19,
  CMD_BACK = 20,
  CMD_FORWARD = 21,
  CMD_HOME = 22,
  CMD_HISTORY = 23,
  CMD_HOTLIST = 24,
  CMD_ADD_HOTLIST = 25,
  CMD_LOAD_IMAGES = 26,
  CMD_RELOAD = 27,
  CMD_TILE = 28,
  CMD_CASCADE = 29,
  CMD_HELP = 30,
  CMD_ABOUT = 31,
  CMD_POPUP_LOAD_IMAGE = 32,
  CMD_POPUP_OPEN_IMAGE = 33,
  CMD_POPUP_COPY_IMAGE = 34,
  CMD_POPUP_WALLPAPER = 35,
  CMD_POPUP_DOWNLOAD_IMAGE = 36,
  CMD_POPUP_OPEN_LINK = 37,
  CMD_POPUP_OPEN_LINK_NEW = 38,
  CMD_POPUP_DOWNLOAD_LINK = 39,
  CMD_POPUP_ADD_LINK = 40,
  CMD_CLONE_WINDOW = 41,
  CMD_SET_HOME_PAGE = 42,
  CMD_STOP = 43,
  CMD_NEXT_WINDOW = 44,
  CMD_MORE_WINDOWS = 56,
  CMD_WINDOW_FIRST = 57,
  CMD_WINDOW_LAST = 65,
  CMD_UNDO = 153,
  CMD_GLOBE_FIRST = 336,
  CMD_GLOBE_LAST = 351,
  CMD_COUNT = 352,  // commands below this number fit an EnableSet
};

// A set of command numbers below CMD_COUNT.
struct EnableSet {
  uint32_t bits[(CMD_COUNT + 31) / 32];
};
bool enable_has(const EnableSet* s, int cmd);
void enable_put(EnableSet* s, int cmd, bool on);

// What the enabling rules look at.
struct EnableInputs {
  int level;               // busy level of the window
  bool has_doc;
  bool selection;          // the document has a non-empty selection
  bool focus_in_toolbar;   // the keyboard focus is inside the toolbar container
  bool focus_in_edit;      // the focus is an EDIT control
  bool edit_selection;     // ... with a non-empty selection
  bool edit_can_undo;
  bool clipboard_text;     // CF_TEXT available
  bool history_older;
  bool history_newer;
  bool images_missing;
  bool reloadable;
  bool has_source;         // the document kept its HTML source
  bool find_text;          // a previous Find left a text
};

// The commands of the frame menu that are enabled (every command the rules
// name; those they do not name are absent, i.e. grayed by the caller when it
// lists them among the unfinished ones).
EnableSet menu_enable_set(const EnableInputs* in);
// Commands grayed when the frame's menu opens while a foreground load runs.
extern const int kBusyGrayed[];
extern const int kBusyGrayedCount;
// Enabled state of a button-bar button.
bool button_enabled(int cmd, const EnableInputs* in, bool status_busy);

// Scroll codes (the system's SB_ values).
enum {
  SCROLL_LINE_UP = 0,
  SCROLL_LINE_DOWN = 1,
  SCROLL_PAGE_UP = 2,
  SCROLL_PAGE_DOWN = 3,
  SCROLL_THUMB_POSITION = 4,
  SCROLL_THUMB_TRACK = 5,
  SCROLL_TOP = 6,
  SCROLL_BOTTOM = 7,
};

// New scroll position for code from current, in a view extent pixels long
// (client height or width), clamped to 0..max. thumb is in scroll-bar steps
// of unit pixels. An unknown code answers current.
int32_t scroll_step(int code, int32_t current, int32_t extent, int32_t thumb, int32_t unit,
                    int32_t max);

// Scroll bar set-up for a formatted document.
struct ScrollRanges {
  int32_t max_y, max_x;   // largest scroll positions
  int32_t unit;           // pixels per vertical scroll-bar step
  int32_t v_range, v_page;
  int32_t h_range, h_page;
};
void scroll_ranges(int32_t doc_width, int32_t doc_height, int32_t margin_top, int32_t view_width,
                   int32_t view_height, bool version4, ScrollRanges* out);

// What a busy window does with the pointer.
enum {
  HIT_ERROR = -2,
  HIT_CLIENT = 1,
  HIT_CAPTION = 2,
  HIT_HSCROLL = 6,
  HIT_VSCROLL = 7,
  HIT_MINBUTTON = 8,
  HIT_MAXBUTTON = 9,
  HIT_BORDER_FIRST = 10,
  HIT_BORDER_LAST = 17,
};
// The hit code a frame answers: at level 3 or more only the caption, the
// scroll bars, the boxes and the borders keep theirs.
int busy_hit_code(int level, int hit);

enum MouseActivate {
  MA_DEFAULT_HANDLING,   // let the system decide
  MA_ACTIVATE_ONLY,      // activate, pass the click on
  MA_ACTIVATE_EAT,       // activate, swallow the click
  MA_NOACTIVATE_EAT_IT,  // busy: make the frame active, swallow the click
};
int busy_mouse_activate(int level, int hit, bool frame_active, bool on_stop, bool on_globe,
                        bool globe_stophome);

enum CursorChoice {
  CURSOR_DEFAULT,     // default handling
  CURSOR_ARROW,
  CURSOR_WORKING,     // arrow marked as working (0x146)
  CURSOR_WAIT,
  CURSOR_LINK,
  CURSOR_KEEP,        // keep the current cursor
};
int busy_cursor(int level, int hit, bool minimised, bool over_link);

// The frame's keys (virtual-key codes of the system).
enum KeyAction {
  KEY_NONE,
  KEY_FOCUS_URL,
  KEY_STOP,
  KEY_VSCROLL,
  KEY_HSCROLL,
};
struct KeyDecision {
  int action;
  int code;  // scroll code for the scroll actions
};
// kiosk_without_urlbar: Tab has nowhere to go then and does nothing.
KeyDecision frame_key(unsigned vk, int level, bool kiosk_without_urlbar);

// The URL bar's drop-down list, seen through a few operations so the same
// rule serves the combo box and the tests.
struct UrlList {
  void* self;
  int (*count)(void* self);
  // Copies entry i into buffer (size bytes); returns its length or -1.
  int (*get)(void* self, int i, char* buffer, int size);
  bool (*remove)(void* self, int i);
  // Inserts at position 0; false when the list has no room.
  bool (*insert_top)(void* self, const char* text);
};
// An empty URL is ignored; an exact duplicate is removed; the URL goes to
// the top, dropping the last entries while the list is full. Answers whether
// it was inserted (false once the list is empty and still refuses).
bool url_history_add(const UrlList* list, const char* url);

// The program-wide tooltip counter (500 ms ticks).
struct TooltipState {
  int count;
  int tool_id;  // 0 none
};
void tooltip_new_tool(TooltipState* s, int id);  // a new tool under the pointer
void tooltip_hide(TooltipState* s);              // id 0: hide now
// One tick with the pointer still on the tool: answers whether the tip shows.
bool tooltip_tick(TooltipState* s);

// Window caption text: the title cut to 45 characters and "..." past 48,
// else the URL abbreviated, else untitled. Returns out.
char* short_title(const char* title, const char* url, const char* untitled, char* out, size_t size);

// Status bar geometry for a bar w wide and h high with border unit u.
struct PanelGeometry {
  int outer_left, outer_top, outer_right, outer_bottom;
  int inner_left, inner_top, inner_right, inner_bottom;
  int border;
};
void status_geometry(int w, int h, int u, bool small_screen, PanelGeometry* text, PanelGeometry* gauge);
// The filled span of the gauge at percent p (clamped): [left, right).
void gauge_span(const PanelGeometry* gauge, int p, int* fill_right);

// Heights in pixels of the toolbar parts.
struct ToolbarMetrics {
  int urlbar_height;
  int buttonbar_height;
  int toolbar_height;
};
void toolbar_metrics(int u, bool kiosk, bool show_toolbar, ToolbarMetrics* out);
int urlbar_y(int toolbar_height, int buttonbar_height, int urlbar_height, bool buttons_shown);
int buttonbar_y(int toolbar_height, int buttonbar_height, int urlbar_height);

// Copies the typed URL text: at most limit characters, trailing spaces dropped.
size_t url_field_text(const char* field, size_t limit, char* out, size_t size);
