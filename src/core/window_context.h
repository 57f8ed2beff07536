// The record of one window, used by every subsystem.
//
// Window-system handles are kept as void* so portable code can carry them;
// Win32 code casts them to HWND/HDC. The record is created zero-filled and
// freed only when its window closes (after its tasks were killed).
#pragma once
#include <cstdint>

struct ConnBuffer;
struct UrlBarState;
struct LoadRequest;
struct SessionHistory;
struct StrTab;
struct Document;

enum {
  WT_DOCUMENT = 1,  // frame with a document area
  WT_EXTERNAL = 4,  // no windows: loads requested by another program
};

enum {
  KEPT_NONE = 0,
  KEPT_FTP = 1,
  KEPT_NEWS = 2,
  KEPT_HTTP = 4,
};

// The server connection a window keeps open between requests.
struct KeptConnection {
  int32_t kind;
  uint32_t address;
  int32_t socket;     // -1 after closing
  ConnBuffer* buffer; // receive buffer kept with the connection (HTTP), or null
  uint32_t in_use;    // id of the task using it now, 0 when free: no other task may read its replies
};

struct StatusEntry {
  StatusEntry* next;
  int range_lo;  // gauge percentage where this entry's progress starts (0..99)
  int range_hi;  // ... and ends (range_lo..100)
  int total;     // units that make up the range, at least 1
  int done;
  int level;     // busy level: 0 idle, 2 background, 3+ foreground load
  char* text;    // owned
};

struct PanelRect {
  int left, top, right, bottom;
};

struct TextPanel {
  PanelRect outer, inner;
  int border;
  int text_x, text_y;
};

struct GaugePanel {
  PanelRect outer, inner;
  int border;
};

struct WindowContext {
  int16_t wintype;
  int scroll_x;
  int scroll_y;
  int reformat_pending;
  int selecting;
  void* hwnd_doc;
  void* hdc;
  void* hwnd_frame;
  void* hwnd_toolbar;
  void* hwnd_status;
  void* hwnd_errors;
  int toolbar_height;
  void* hwnd_urlbar;
  UrlBarState* urlbar;
  void** tab_stops;
  void* hwnd_buttonbar;
  void** buttons;
  int status_height;
  int gauge_percent;
  char status_override[256];
  TextPanel text_panel;
  GaugePanel gauge_panel;
  int popup_element;
  LoadRequest* doc_request;
  LoadRequest* image_request;
  LoadRequest* form_request;
  SessionHistory* history;
  int history_index;
  StrTab* doc_cache;
  Document* doc;
  WindowContext* next;
  int window_number;
  int progress_depth;
  int transaction;
  int transaction_result;
  char progress_client[32];
  int presented_format;  // FormatId
  int file_format;       // FormatId
  char* presented_url;   // owned
  StatusEntry* status_stack;
  void* hwnd_stop;
  void* hwnd_globe;
  int images_loading;
  KeptConnection connection;
  char find_text[516];
  int find_match_case;
  int over_link;
  // Reports held for this window's Errors window until it exists (owned).
  char* pending_errors;
};

// The context list, newest first.
extern WindowContext* g_window_list;
