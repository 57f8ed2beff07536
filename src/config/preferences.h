// The settings record and its keys in the settings file.
//
// Every setting lives in g_prefs, which every subsystem reads directly. One
// table of key descriptors (preferences.cpp) gives each key its section, name,
// type, default and place in the record; defaults, reading and writing all
// come from it. Text fields hold at most sizeof(field) - 1 characters.
#pragma once
#include <cstdint>

#include "config/ini_store.h"
#include "core/strtab.h"

typedef uint32_t PrefsColor;  // 0x00BBGGRR, the Win32 COLORREF layout

#define PREFS_RGB(r, g, b) ((PrefsColor)((r) | ((g) << 8) | ((b) << 16)))

enum {
  PREFS_CW_USEDEFAULT = (int)0x80000000,  // "let the system place the window"
  PREFS_CUSTOM_MENU_MAX = 32,
  PREFS_BUTTON_SIZE = 24,
};

// Which button table the button bar uses (set by the start-up fix-ups).
enum PrefsButtonTable { PREFS_BUTTONS_FULL = 0, PREFS_BUTTONS_KIOSK = 1 };

// Page margins in memory order.
enum { MARGIN_LEFT, MARGIN_TOP, MARGIN_RIGHT, MARGIN_BOTTOM, MARGIN_COUNT };

struct Preferences {
  // [Main]
  char home_page[1024];                 // "Home Page"
  char help_file[260];                  // Help_File
  char hotlist_file[260];               // Hotlist_File
  char globhist_file[260];              // GlobHist_File
  char temp_directory[260];             // Temp_Directory
  bool delete_temp_files_on_exit;       // Delete_Temp_Files_On_Exit
  bool enable_disk_cache;               // Enable_Disk_Cache
  bool use_system_colors;               // Use_System_Colors
  bool ignore_document_attributes;      // Ignore_Document_Attributes
  bool display_inline_images;           // "Display Inline Images"
  bool dither_colors;                   // Dither_Colors
  bool display_images_progressively;    // Display_Images_Progressively
  unsigned char reformat_handling;      // Reformat_Handling: 1 once, 2 after each image
  bool strict_html;                     // Strict_HTML
  bool disable_keepalive;               // Disable_KeepAlive
  bool anchor_underline;                // "Anchor Underline"
  bool show_server_errors;              // "Show Server Errors"
  bool globe_stophome;                  // Globe_StopHome
  bool kiosk;                           // Kiosk
  bool show_toolbar;                    // "Show Toolbar"
  char accept_language_header[31];      // Accept_Language_Header
  char default_character_set[63];       // Default_Character_Set
  int display_text_size;                // Display_Text_Size, 0..4
  int print_text_size;                  // Print_Text_Size, 0..4
  int max_connections;                  // Max_Connections
  int anchor_visitation_horizon;        // Anchor_Visitation_Horizon (days)
  int history_expire_days;              // History_Expire_Days
  int socket_connect_timeout;           // Socket_Connect_Timeout (seconds)

  // [Services]
  char proxy_server[1024];              // Proxy_Server (read only: the default of the three below)
  char http_proxy_server[1024];         // HTTP_Proxy_Server
  char gopher_proxy_server[1024];       // Gopher_Proxy_Server
  char ftp_proxy_server[1024];          // FTP_Proxy_Server
  char no_proxy[1024];                  // No_Proxy
  char nntp_server[256];                // NNTP_Server
  bool use_async_dns;                   // Use_Async_DNS
  bool use_pw_seal;                     // Use_PW_Seal

  // [Settings]
  PrefsColor anchor_color;              // "Anchor Color"
  PrefsColor anchor_color_visited;      // "Anchor Color Visited"
  PrefsColor text_color;                // Text_Color
  PrefsColor background_color;          // Background_Color

  // [Fonts]
  char font_main[63];                   // Main
  char font_header[63];                 // Header
  char font_monospace[63];              // Monospace

  // [Mailto]
  char email_address[255];              // Email_Address
  char email_server[255];               // Email_Server and SMTP_Server (one setting)

  // [MainDiskCache]
  char cache_directory[260];            // Directory
  long cache_size_kilobytes;            // Size_Kilobytes
  int cache_verify_policy;              // Verify_Policy: 0 never, 1 once per session, 2 always
  bool cache_clear_on_exit;             // Clear_On_Exit

  int document_cache_number;            // [Document Caching] Number (0 in kiosk mode)
  int image_cache_number;               // [Image Caching] Number

  // [Document Windows]
  int window_width;                     // width
  int window_height;                    // height
  int window_x;                         // x (PREFS_CW_USEDEFAULT: system placement)
  int window_y;                         // y

  // [PageSetup]
  float margins[MARGIN_COUNT];          // inches: left, top, right, bottom
  char header_left[64];                 // header_left
  char header_right[64];                // header_right
  char footer_left[64];                 // footer_left
  char footer_right[64];                // footer_right

  // [Helpers], saved with the viewer table
  char helper_telnet[260];              // telnet
  char helper_mailto[260];              // mailto

  // [Custom_URL_Menu]
  bool custom_menu_enable;              // Enable
  char custom_menu_name[255];           // Name ("URL" when empty)
  StrTab* custom_menu;                  // title -> URL, "+command" or "-"; owned here, null when off

  // Start-up fix-ups for the button bar (not in the file).
  int button_size;                      // PREFS_BUTTON_SIZE
  int button_table;                     // PrefsButtonTable
};

extern Preferences g_prefs;

// What the preferences need from the system. Natively (and in tests) the
// defaults below stand in: black on white, a 1024 x 768 screen.
struct PrefsPlatform {
  PrefsColor (*window_text_color)();    // system window-text colour
  PrefsColor (*window_color)();         // system window colour
  void (*screen_size)(int* width, int* height);
};
extern PrefsPlatform g_prefs_platform;

// The viewer table (MIME registry) is another subsystem's; it is created,
// read, written and freed through these, each skipped while null. The
// registry's own save also writes the [Helpers] keys (prefs_write_helpers).
struct PrefsViewerHooks {
  int (*init)();
  int (*load)(const IniStore* store, const char* path);
  int (*save)(const IniStore* store, const char* path);
  void (*release)();
};
extern PrefsViewerHooks g_prefs_viewers;

// Every field to its default; creates the viewer registry (hook). Frees a
// custom menu list left from before.
void prefs_set_defaults(Preferences* p);

// Reads every key in the start-up order over the current values (a missing
// key keeps the value), then the custom URL menu, then the viewer table (load
// then save, hooks), then the start-up fix-ups. Remembers store and path for
// prefs_save. Returns 0, or -1 when out of memory for the custom menu (the
// other settings are read).
int prefs_read(Preferences* p, const IniStore* store, const char* path);

// Writes every key of the full save in its order, then the viewer table
// (hook). Returns 0 or the first negative INI_ERR_ code (writing goes on).
int prefs_write(const Preferences* p, const IniStore* store, const char* path);

// prefs_write of g_prefs to the store and path prefs_read last used (the
// Preferences, Page Setup and Set Home Page commands). -1 before any read.
int prefs_save();

// The window-geometry save of the exit sequence: stores the frame's outer
// rectangle in memory and in [Document Windows]. The caller skips minimised
// frames (SaveWindowGeometry in preferences_win32.h does).
int prefs_write_geometry(Preferences* p, const IniStore* store, const char* path, int x, int y,
                         int width, int height);

// The [Helpers] keys telnet and mailto, written with the viewer table.
int prefs_write_helpers(const Preferences* p, const IniStore* store, const char* path);

// At exit: the custom menu list and the viewer registry (hook).
void prefs_free(Preferences* p);

// Store and path remembered by prefs_read (null before it), for other
// subsystems that keep their own keys in the settings file.
const IniStore* prefs_store();
const char* prefs_path();
