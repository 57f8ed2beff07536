/*
 * Moves the settings between a Preferences record and an INI-style store, driven by one table of
 * key descriptors. Start-up calls prefs_set_defaults and then prefs_read, because each read passes
 * the field's current value as the fallback for a missing key. The read walks the table in order,
 * so a key can depend on earlier ones, and then builds the custom menu, runs the viewer hooks and
 * applies the fix-ups. Three writers pick their keys from the same table: the full save by save
 * number, the geometry and helper saves by flag. The store and path of the latest read are kept in
 * file-level state for prefs_save.
 */
#include "config/preferences.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"

// Static storage starts zeroed, so custom_menu is null when prefs_set_defaults first tests it for
// a list to free.
Preferences g_prefs;

namespace {

PrefsColor default_text_color() { return PREFS_RGB(0, 0, 0); }
PrefsColor default_window_color() { return PREFS_RGB(255, 255, 255); }
void default_screen_size(int* width, int* height) {
  *width = 1024;
  *height = 768;
}

}  // namespace

// These pointers are called without a null test, so a replacement must fill in all three. Replace
// them before prefs_set_defaults, which asks for the colours then and stores the answers.
PrefsPlatform g_prefs_platform = {default_text_color, default_window_color, default_screen_size};
// All hooks start null, and each call below tests its hook first, so the settings work without a
// viewer table.
PrefsViewerHooks g_prefs_viewers = {};

namespace {

// The type selects the cast applied to the field's address as well as the text form. It must match
// the member's declared C++ type, because the compiler cannot check access through an offset.
enum PrefType : unsigned char {
  PT_YESNO,   // bool, "yes"/"no"
  PT_INT,     // int, "%d"
  PT_LONG,    // long, "%ld"
  PT_BYTE,    // unsigned char, "%u"
  PT_STRING,  // char[size]
  PT_COLOR,   // PrefsColor, "%d,%d,%d"
  PT_INCHES,  // float, read with atof, written "%f"
};

// Bit values, tested with & so that they can be combined in one descriptor.
enum : unsigned char {
  PF_NONE = 0,
  PF_DEFAULT_MESSAGE = 1,   // the default text is message number def_num
  PF_SYS_TEXT = 2,          // default: the system window-text colour
  PF_SYS_WINDOW = 4,        // default: the system window colour
  PF_PROXY_DEFAULT = 8,     // a non-empty value becomes the three proxies' default
  // The zero is stored through an int pointer, so this flag fits PT_INT keys only.
  PF_NOT_IN_KIOSK = 16,     // not read in kiosk mode; the value is then 0
  PF_GEOMETRY = 32,         // written by the window-geometry save
  PF_HELPERS = 64,          // written with the viewer table
};

// One setting. The table is in the order keys are read at start-up; save is
// the key's place in the full save (0: not written by it).
struct PrefKey {
  const char* section;
  // The exact spelling is part of the file format, including the mix of spaces and underscores.
  // Changing it would orphan values that users have already saved.
  const char* key;
  PrefType type;
  unsigned char flags;
  // Byte position inside Preferences, turned into an address by field(). Sixteen bits are enough
  // while the record stays below 64 KB.
  unsigned short offset;
  unsigned short size;  // PT_STRING: the field's size
  long def_num;         // numbers, colours, a message number
  // Used when PF_DEFAULT_MESSAGE is not set. Inches are kept as text too and converted with atof.
  const char* def_text; // strings and inches
  int lo, hi;           // numbers outside lo..hi are clamped (when lo < hi)
  unsigned char save;
};

// offsetof also accepts an array element, which is how the four margins get a descriptor each.
#define FIELD(f) (unsigned short)offsetof(Preferences, f)
#define YESNO(sec, key, f, def, save) {sec, key, PT_YESNO, PF_NONE, FIELD(f), 0, def, nullptr, 0, 0, save}
#define NUM(sec, key, t, f, def, lo, hi, save, flags) {sec, key, t, flags, FIELD(f), 0, def, nullptr, lo, hi, save}
#define STR(sec, key, f, def, save, flags) \
  {sec, key, PT_STRING, flags, FIELD(f), (unsigned short)sizeof(Preferences::f), 0, def, 0, 0, save}
// The save number is fixed at 0, so keys defined this way are read but left out of the full save.
#define STRMSG(sec, key, f, msg) \
  {sec, key, PT_STRING, PF_DEFAULT_MESSAGE, FIELD(f), (unsigned short)sizeof(Preferences::f), msg, nullptr, 0, 0, 0}
#define COLOR(sec, key, f, def, flags, save) {sec, key, PT_COLOR, flags, FIELD(f), 0, (long)(def), nullptr, 0, 0, save}
#define INCHES(sec, key, f, save) {sec, key, PT_INCHES, PF_NONE, FIELD(f), 0, 0, "0.75", 0, 0, save}

const char MAIN[] = "Main";
const char SERVICES[] = "Services";
// The colour keys live in a section spelled "Settings", whatever the constant is called.
const char COLORS[] = "Settings";
const char FONTS[] = "Fonts";
const char MAILTO[] = "Mailto";
const char DISK_CACHE[] = "MainDiskCache";
const char WINDOWS[] = "Document Windows";
const char PAGE[] = "PageSetup";
const char HELPERS[] = "Helpers";
const char CUSTOM[] = "Custom_URL_Menu";

// Some rows depend on their position. Kiosk must come before the Document Caching row, whose
// handling tests p->kiosk. Proxy_Server must come before the three protocol proxies, or it would
// overwrite values already read for them. Save numbers are independent of row order: margin_right
// is read before margin_top but saved after it, as 39 and 38.
const PrefKey kKeys[] = {
    YESNO(MAIN, "Enable_Disk_Cache", enable_disk_cache, 0, 7),
    STR(DISK_CACHE, "Directory", cache_directory, "", 4, PF_NONE),
    NUM(DISK_CACHE, "Size_Kilobytes", PT_LONG, cache_size_kilobytes, 2048, 0, 0x7fffffff, 1, PF_NONE),
    NUM(DISK_CACHE, "Verify_Policy", PT_INT, cache_verify_policy, 0, 0, 2, 2, PF_NONE),
    YESNO(DISK_CACHE, "Clear_On_Exit", cache_clear_on_exit, 0, 3),
    YESNO(MAIN, "Use_System_Colors", use_system_colors, 0, 5),
    YESNO(MAIN, "Ignore_Document_Attributes", ignore_document_attributes, 0, 6),
    STR(FONTS, "Main", font_main, "Times New Roman", 11, PF_NONE),
    STR(FONTS, "Header", font_header, "Arial", 12, PF_NONE),
    STR(FONTS, "Monospace", font_monospace, "Courier New", 13, PF_NONE),
    STR(MAIN, "Accept_Language_Header", accept_language_header, "", 22, PF_NONE),
    STR(MAILTO, "Email_Address", email_address, "", 23, PF_NONE),
    // One setting under two names: SMTP_Server is read second and so wins.
    STR(MAILTO, "Email_Server", email_server, "", 24, PF_NONE),
    STR(MAILTO, "SMTP_Server", email_server, "", 25, PF_NONE),
    STR(MAIN, "Default_Character_Set", default_character_set, "iso-8859-1", 0, PF_NONE),
    YESNO(MAIN, "Display Inline Images", display_inline_images, 1, 15),
    YESNO(MAIN, "Disable_KeepAlive", disable_keepalive, 0, 0),
    YESNO(MAIN, "Dither_Colors", dither_colors, 1, 16),
    YESNO(MAIN, "Display_Images_Progressively", display_images_progressively, 1, 17),
    YESNO(MAIN, "Strict_HTML", strict_html, 0, 0),
    STR(MAIN, "Temp_Directory", temp_directory, "", 0, PF_NONE),
    YESNO(MAIN, "Delete_Temp_Files_On_Exit", delete_temp_files_on_exit, 1, 19),
    YESNO(SERVICES, "Use_PW_Seal", use_pw_seal, 0, 0),
    YESNO(SERVICES, "Use_Async_DNS", use_async_dns, 1, 0),
    YESNO(MAIN, "Anchor Underline", anchor_underline, 1, 18),
    YESNO(MAIN, "Globe_StopHome", globe_stophome, 0, 0),
    YESNO(MAIN, "Kiosk", kiosk, 0, 0),
    YESNO(MAIN, "Show Toolbar", show_toolbar, 0, 36),
    COLOR(COLORS, "Anchor Color", anchor_color, PREFS_RGB(0, 0, 255), PF_NONE, 32),
    COLOR(COLORS, "Anchor Color Visited", anchor_color_visited, PREFS_RGB(0, 128, 128), PF_NONE, 33),
    COLOR(COLORS, "Text_Color", text_color, 0, PF_SYS_TEXT, 34),
    COLOR(COLORS, "Background_Color", background_color, 0, PF_SYS_WINDOW, 35),
    STR(MAIN, "Help_File", help_file, "help/topics.htm", 0, PF_NONE),
    STRMSG(MAIN, "Hotlist_File", hotlist_file, 128),
    STRMSG(MAIN, "GlobHist_File", globhist_file, 129),
    STR(SERVICES, "NNTP_Server", nntp_server, "", 29, PF_NONE),
    STR(SERVICES, "Proxy_Server", proxy_server, "", 0, PF_PROXY_DEFAULT),
    STR(SERVICES, "HTTP_Proxy_Server", http_proxy_server, "", 26, PF_NONE),
    STR(SERVICES, "Gopher_Proxy_Server", gopher_proxy_server, "", 27, PF_NONE),
    STR(SERVICES, "FTP_Proxy_Server", ftp_proxy_server, "", 28, PF_NONE),
    STR(SERVICES, "No_Proxy", no_proxy, "", 30, PF_NONE),
    STR(MAIN, "Home Page", home_page, "initial.htm", 31, PF_NONE),
    YESNO(MAIN, "Show Server Errors", show_server_errors, 0, 14),
    NUM(MAIN, "Max_Connections", PT_INT, max_connections, 5, 1, 0x7fffffff, 0, PF_NONE),
    NUM(MAIN, "Reformat_Handling", PT_BYTE, reformat_handling, 1, 0, 0, 8, PF_NONE),
    NUM(MAIN, "Display_Text_Size", PT_INT, display_text_size, 2, 0, 4, 9, PF_NONE),
    NUM(MAIN, "Print_Text_Size", PT_INT, print_text_size, 1, 0, 4, 10, PF_NONE),
    NUM("Document Caching", "Number", PT_INT, document_cache_number, 4, 0, 0x7fffffff, 0, PF_NOT_IN_KIOSK),
    NUM("Image Caching", "Number", PT_INT, image_cache_number, 50, 0, 0x7fffffff, 0, PF_NONE),
    NUM(MAIN, "Anchor_Visitation_Horizon", PT_INT, anchor_visitation_horizon, 1, 0, 0, 21, PF_NONE),
    NUM(MAIN, "History_Expire_Days", PT_INT, history_expire_days, 60, 0, 0, 20, PF_NONE),
    NUM(MAIN, "Socket_Connect_Timeout", PT_INT, socket_connect_timeout, 120, 0, 0, 0, PF_NONE),
    NUM(WINDOWS, "width", PT_INT, window_width, 500, 0, 0, 0, PF_GEOMETRY),
    NUM(WINDOWS, "height", PT_INT, window_height, 400, 0, 0, 0, PF_GEOMETRY),
    NUM(WINDOWS, "x", PT_INT, window_x, PREFS_CW_USEDEFAULT, 0, 0, 0, PF_GEOMETRY),
    NUM(WINDOWS, "y", PT_INT, window_y, 0, 0, 0, 0, PF_GEOMETRY),
    INCHES(PAGE, "margin_left", margins[MARGIN_LEFT], 37),
    INCHES(PAGE, "margin_right", margins[MARGIN_RIGHT], 39),
    INCHES(PAGE, "margin_top", margins[MARGIN_TOP], 38),
    INCHES(PAGE, "margin_bottom", margins[MARGIN_BOTTOM], 40),
    STR(PAGE, "header_left", header_left, "&w", 41, PF_NONE),
    STR(PAGE, "header_right", header_right, "Page &p of &P", 42, PF_NONE),
    STR(PAGE, "footer_left", footer_left, "&D", 43, PF_NONE),
    STR(PAGE, "footer_right", footer_right, "&t", 44, PF_NONE),
    STR(HELPERS, "telnet", helper_telnet, "", 0, PF_HELPERS),
    STR(HELPERS, "mailto", helper_mailto, "", 0, PF_HELPERS),
};

const int kKeyCount = (int)(sizeof kKeys / sizeof kKeys[0]);
// Must equal the highest save number in the table. A row numbered 45 would be skipped by
// prefs_write until this is raised.
const int kLastSave = 44;

// Borrowed, not owned: the store given to prefs_read has to stay alive as long as prefs_save or
// prefs_store may be used.
const IniStore* g_last_store;
// A private copy, so the caller's path buffer may go away after the read. Paths over 1023
// characters are cut.
char g_last_path[1024];

void* field(Preferences* p, const PrefKey& k) { return (char*)p + k.offset; }
const void* field(const Preferences* p, const PrefKey& k) { return (const char*)p + k.offset; }

// Copies with truncation and always terminates: "abcdef" into a size of 4 gives "abc". The size
// must be at least 1, since size - 1 would wrap at 0, and the buffers must not overlap because of
// memcpy.
void copy_text(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Folds only A to Z, so the result does not depend on the locale.
bool same_ci(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b + 32) : *b;
    if (x != y) return false;
  }
  // The loop ends when either string runs out. The two bytes are equal here only if both did, so
  // "yes" does not match "yes1".
  return *a == *b;
}

// Equal bounds, such as 0 and 0, mean no limit. With Verify_Policy's 0..2, a stored 5 becomes 2
// and -1 becomes 0.
long clamp(const PrefKey& k, long v) {
  if (k.lo >= k.hi) return v;
  return v < k.lo ? k.lo : v > k.hi ? k.hi : v;
}

// For example, (300, -1, 256) becomes (0, 0, 255), which packs to 0x00FF0000.
PrefsColor color_of(int r, int g, int b) {
  // Out-of-range components: red and green become 0, blue 255.
  if (r < 0 || r > 255) r = 0;
  if (g < 0 || g > 255) g = 0;
  if (b < 0 || b > 255) b = 255;
  return PREFS_RGB(r, g, b);
}

// "%d,%d,%d" as scanf reads it; components that do not parse stay 0. Large
// numbers saturate rather than overflow.
PrefsColor parse_color(const char* s) {
  int c[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++) {
    if (i > 0) {
      // The comma must follow the digits directly, while blanks are accepted after it. "10, 20,30"
      // reads fully, but "10 ,20,30" stops here and yields 10,0,0.
      if (*s != ',') break;
      s++;
    }
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') s++;
    bool minus = *s == '-';
    if (*s == '-' || *s == '+') s++;
    // A component without digits ends the whole scan, so the ones after it stay 0 too.
    if (*s < '0' || *s > '9') break;
    long v = 0;
    // Every digit is consumed even once v stops growing, so the next comma is still found. The
    // value cannot exceed 999999, which fits an int and is still out of range for color_of.
    for (; *s >= '0' && *s <= '9'; s++)
      if (v < 100000) v = v * 10 + (*s - '0');
    c[i] = (int)(minus ? -v : v);
  }
  return color_of(c[0], c[1], c[2]);
}

// Inverse of parse_color for packed colours. Red is the low byte, so 0x00FF0000 prints as
// "0,0,255".
void format_color(PrefsColor c, char* out, size_t size) {
  snprintf(out, size, "%d,%d,%d", (int)(c & 0xff), (int)((c >> 8) & 0xff), (int)((c >> 16) & 0xff));
}

// Writes one field from its descriptor without touching the store. System colours and message
// texts are fetched at this moment, so their sources must be ready before the defaults are set.
void set_default(Preferences* p, const PrefKey& k) {
  void* f = field(p, k);
  switch (k.type) {
    case PT_YESNO: *(bool*)f = k.def_num != 0; break;
    case PT_INT: *(int*)f = (int)k.def_num; break;
    case PT_LONG: *(long*)f = k.def_num; break;
    case PT_BYTE: *(unsigned char*)f = (unsigned char)k.def_num; break;
    case PT_STRING:
      copy_text((char*)f, k.size, (k.flags & PF_DEFAULT_MESSAGE) ? load_text((int)k.def_num) : k.def_text);
      break;
    case PT_COLOR:
      *(PrefsColor*)f = (k.flags & PF_SYS_TEXT)     ? g_prefs_platform.window_text_color()
                        : (k.flags & PF_SYS_WINDOW) ? g_prefs_platform.window_color()
                                                    : (PrefsColor)k.def_num;
      break;
    case PT_INCHES: *(float*)f = (float)atof(k.def_text); break;
  }
}

// Expects the field to hold a valid value already, since that value is the fallback passed to the
// store. This is also how a value set by an earlier row, such as the general proxy, carries over
// when the key is absent.
void read_key(Preferences* p, const PrefKey& k, const IniStore* s, const char* path) {
  void* f = field(p, k);
  char buf[64];
  switch (k.type) {
    case PT_YESNO: {
      // Only "yes" and "true" in any case turn a setting on. Other text, including "1" or "on",
      // turns it off.
      s->get_string(k.section, k.key, *(bool*)f ? "yes" : "no", buf, sizeof buf, path);
      *(bool*)f = same_ci(buf, "yes") || same_ci(buf, "true");
      break;
    }
    case PT_INT: *(int*)f = (int)clamp(k, s->get_int(k.section, k.key, *(int*)f, path)); break;
    // The store's integer reader works with int, so the current long is narrowed for the fallback.
    // The 0..0x7fffffff limits of the one PT_LONG key keep its value within that range.
    case PT_LONG: *(long*)f = clamp(k, s->get_int(k.section, k.key, (int)*(long*)f, path)); break;
    case PT_BYTE:
      *(unsigned char*)f = (unsigned char)s->get_int(k.section, k.key, *(unsigned char*)f, path);
      break;
    case PT_STRING: {
      // The current value is the default; give the reader its own copy so
      // the default and the output never overlap.
      char cur[1024];
      // 1024 matches the largest string fields in the record, so the fallback is not shortened. A
      // larger field would need a larger buffer here.
      copy_text(cur, sizeof cur, (const char*)f);
      s->get_string(k.section, k.key, cur, (char*)f, k.size, path);
      break;
    }
    case PT_COLOR: {
      char def[32];
      // The fallback goes through the same text form as a stored colour, so one parse handles both
      // cases.
      format_color(*(PrefsColor*)f, def, sizeof def);
      s->get_string(k.section, k.key, def, buf, sizeof buf, path);
      *(PrefsColor*)f = parse_color(buf);
      break;
    }
    case PT_INCHES: {
      char def[32];
      snprintf(def, sizeof def, "%g", (double)*(float*)f);
      s->get_string(k.section, k.key, def, buf, sizeof buf, path);
      double v = atof(buf);
      // A margin that is no number, negative or absurd would wreck the page
      // layout; such a value keeps the current one.
      if (std::isfinite(v) && v >= 0 && v <= 100) *(float*)f = (float)v;
      break;
    }
  }
}

// Converts one field to text and hands it to the store, returning the store's result so that
// callers can collect failures.
int write_key(const Preferences* p, const PrefKey& k, const IniStore* s, const char* path) {
  const void* f = field(p, k);
  char buf[64];
  // Stays on buf for formatted values. Strings and yes/no repoint it, so a long string is passed
  // whole instead of going through the 64-byte buffer.
  const char* text = buf;
  switch (k.type) {
    case PT_YESNO: text = *(const bool*)f ? "yes" : "no"; break;
    case PT_INT: snprintf(buf, sizeof buf, "%d", *(const int*)f); break;
    case PT_LONG: snprintf(buf, sizeof buf, "%ld", *(const long*)f); break;
    case PT_BYTE: snprintf(buf, sizeof buf, "%u", (unsigned)*(const unsigned char*)f); break;
    case PT_STRING: text = (const char*)f; break;
    case PT_COLOR: format_color(*(const PrefsColor*)f, buf, sizeof buf); break;
    // Six decimals are written, so the default margin is stored as "0.750000".
    case PT_INCHES: snprintf(buf, sizeof buf, "%f", (double)*(const float*)f); break;
  }
  return s->put_string(k.section, k.key, text, path);
}

// With an empty fallback, a missing key and an empty one look the same, and callers need only test
// the first character.
void read_string(const IniStore* s, const char* path, const char* section, const char* key, char* out,
                 int size) {
  s->get_string(section, key, "", out, size, path);
}

// The Custom URL menu: Enable, Name, Count and the numbered items, kept in
// order in a list keyed by title (the first of two equal titles wins).
int read_custom_menu(Preferences* p, const IniStore* s, const char* path) {
  char buf[64];
  s->get_string(CUSTOM, "Enable", p->custom_menu_enable ? "yes" : "no", buf, sizeof buf, path);
  p->custom_menu_enable = same_ci(buf, "yes") || same_ci(buf, "true");
  // Leaves p->custom_menu as it is. prefs_read has already cleared it, so a disabled menu ends up
  // with a null list.
  if (!p->custom_menu_enable) return 0;
  // A separate copy keeps the fallback and the output buffer from being the same memory.
  char cur[sizeof p->custom_menu_name];
  copy_text(cur, sizeof cur, p->custom_menu_name);
  s->get_string(CUSTOM, "Name", cur, p->custom_menu_name, sizeof p->custom_menu_name, path);
  if (!p->custom_menu_name[0]) copy_text(p->custom_menu_name, sizeof p->custom_menu_name, "URL");
  s->get_string(CUSTOM, "Count", "0", buf, sizeof buf, path);
  int count = atoi(buf);  // a string, not the integer reader: no 0x prefixes
  // Bounds the loop below: a Count of 40 reads 32 items, and -3 reads none. With 0 the menu is
  // still on, with an empty list.
  if (count > PREFS_CUSTOM_MENU_MAX) count = PREFS_CUSTOM_MENU_MAX;
  if (count < 0) count = 0;

  StrTab* list = strtab_new();
  if (!list) {
    // Switching the menu off keeps the enabled flag and the list in step: after this function, an
    // enabled menu has a list.
    p->custom_menu_enable = false;
    return -1;
  }
  // Item numbers in the file start at 1. A URL takes precedence, so command_n is looked up only
  // when URL_n is empty, and an item with neither becomes a separator.
  for (int n = 1; n <= count; n++) {
    char key[32];
    char title[256];
    char url[1024];
    char command[261];  // "+" and up to 259 characters
    snprintf(key, sizeof key, "Title_%d", n);
    read_string(s, path, CUSTOM, key, title, 255);
    snprintf(key, sizeof key, "URL_%d", n);
    read_string(s, path, CUSTOM, key, url, sizeof url);
    // Points at whichever text wins: the URL, the command buffer or the separator mark.
    const char* value = url;
    if (url[0]) {
      if (!title[0]) copy_text(title, sizeof title, url);  // the first 255 characters
    } else {
      snprintf(key, sizeof key, "command_%d", n);
      // The leading plus sign marks the value as a command, so one list can hold URLs and
      // commands. The text is read in behind it, and command[1] then tells whether there was any.
      command[0] = '+';
      read_string(s, path, CUSTOM, key, command + 1, 260);
      if (command[1]) {
        value = command;
        // An item without a title would show as a blank line in the menu.
        if (!title[0]) copy_text(title, sizeof title, command + 1);
      } else {
        // The list is keyed by title, so each separator needs a distinct one or later separators
        // would be refused. Item 3 gets "__CustomURLSeparator2", replacing any title the file
        // gave.
        snprintf(title, sizeof title, "__CustomURLSeparator%d", n - 1);
        value = "-";
      }
    }
    // strtab_add refuses a title already present: the first one stays.
    strtab_add(list, title, value, 0);
  }
  // Ownership passes to the record. The old pointer is overwritten without being freed, so the
  // caller must have released it first.
  p->custom_menu = list;
  return 0;
}

// Runs after all keys are read, because it depends on the stored position and kiosk flag and
// overrides the stored toolbar setting.
void fix_up(Preferences* p) {
  int width = 0, height = 0;
  g_prefs_platform.screen_size(&width, &height);
  // One bad coordinate resets both. On a 1024 x 768 screen, x = 1200 goes to system placement,
  // while x = 1024 is still accepted. PREFS_CW_USEDEFAULT is itself negative, so it also lands
  // here, which sets y to 0.
  if (p->window_x < 0 || p->window_x > width || p->window_y < 0 || p->window_y > height) {
    p->window_x = PREFS_CW_USEDEFAULT;
    p->window_y = 0;
  }
  // The button bar always comes back on at start-up.
  p->show_toolbar = true;
  p->button_size = PREFS_BUTTON_SIZE;
  p->button_table = p->kiosk ? PREFS_BUTTONS_KIOSK : PREFS_BUTTONS_FULL;
}

}  // namespace

// The record must be zeroed or already in use, because custom_menu is examined before anything is
// cleared.
void prefs_set_defaults(Preferences* p) {
  if (p->custom_menu) strtab_free(p->custom_menu);
  // Also drops the pointer just freed and clears fields that have no table row, such as
  // custom_menu_enable.
  memset(p, 0, sizeof *p);
  for (int i = 0; i < kKeyCount; i++) set_default(p, kKeys[i]);
  // The custom menu keys are not in the table, so this default has to be set by hand.
  copy_text(p->custom_menu_name, sizeof p->custom_menu_name, "URL");
  p->button_size = PREFS_BUTTON_SIZE;
  if (g_prefs_viewers.init) g_prefs_viewers.init();
}

int prefs_read(Preferences* p, const IniStore* store, const char* path) {
  // Remembered before any key is read, so prefs_store and prefs_path already answer when the
  // viewer hooks run.
  g_last_store = store;
  copy_text(g_last_path, sizeof g_last_path, path);
  for (int i = 0; i < kKeyCount; i++) {
    const PrefKey& k = kKeys[i];
    // The file's value is ignored, not just overridden, and p->kiosk is known because its row
    // comes earlier.
    if ((k.flags & PF_NOT_IN_KIOSK) && p->kiosk) {
      *(int*)field(p, k) = 0;
      continue;
    }
    read_key(p, k, store, path);
    // Seeds the three proxies before their own rows are read. With Proxy_Server "p:80" and only
    // FTP_Proxy_Server set, to "f:21", HTTP and Gopher end up as "p:80" and FTP as "f:21".
    if ((k.flags & PF_PROXY_DEFAULT) && p->proxy_server[0]) {
      copy_text(p->http_proxy_server, sizeof p->http_proxy_server, p->proxy_server);
      copy_text(p->gopher_proxy_server, sizeof p->gopher_proxy_server, p->proxy_server);
      copy_text(p->ftp_proxy_server, sizeof p->ftp_proxy_server, p->proxy_server);
    }
  }
  // A repeated read must release the earlier list. The pointer is nulled because read_custom_menu
  // can return without setting it.
  if (p->custom_menu) {
    strtab_free(p->custom_menu);
    p->custom_menu = nullptr;
  }
  // A failure here is reported only at the end, so the viewer table and the fix-ups are still
  // processed.
  int rc = read_custom_menu(p, store, path);
  // The table loop has already read the telnet and mailto helpers, so a save hook that writes them
  // has the stored values and not the defaults.
  if (g_prefs_viewers.load) g_prefs_viewers.load(store, path);
  // Written straight back, so the file holds the built-in types and
  // consecutive numbers after every start.
  if (g_prefs_viewers.save) g_prefs_viewers.save(store, path);
  fix_up(p);
  return rc;
}

int prefs_write(const Preferences* p, const IniStore* store, const char* path) {
  int rc = 0;
  // Scans the table once per save number, which gives the file order without a second sorted
  // table. Counting from 1 leaves out rows numbered 0, among them the geometry and helper keys.
  for (int order = 1; order <= kLastSave; order++)
    for (int i = 0; i < kKeyCount; i++)
      if (kKeys[i].save == order) {
        int r = write_key(p, kKeys[i], store, path);
        // Keeps the first error while the remaining keys are still attempted.
        if (r < 0 && rc == 0) rc = r;
      }
  if (g_prefs_viewers.save) {
    int r = g_prefs_viewers.save(store, path);
    if (r < 0 && rc == 0) rc = r;
  }
  return rc;
}

int prefs_save() {
  // A null store means prefs_read has not supplied a destination yet.
  if (!g_last_store) return -1;
  return prefs_write(&g_prefs, g_last_store, g_last_path);
}

int prefs_write_geometry(Preferences* p, const IniStore* store, const char* path, int x, int y, int width,
                         int height) {
  // The record is updated first because write_key takes its values from there. It keeps the new
  // geometry even if writing fails.
  p->window_x = x;
  p->window_y = y;
  p->window_width = width;
  p->window_height = height;
  int rc = 0;
  for (int i = 0; i < kKeyCount; i++)
    if (kKeys[i].flags & PF_GEOMETRY) {
      int r = write_key(p, kKeys[i], store, path);
      if (r < 0 && rc == 0) rc = r;
    }
  return rc;
}

// Selects rows by flag, since their save number is 0 and the full save's own loop passes over
// them.
int prefs_write_helpers(const Preferences* p, const IniStore* store, const char* path) {
  int rc = 0;
  for (int i = 0; i < kKeyCount; i++)
    if (kKeys[i].flags & PF_HELPERS) {
      int r = write_key(p, kKeys[i], store, path);
      if (r < 0 && rc == 0) rc = r;
    }
  return rc;
}

void prefs_free(Preferences* p) {
  if (p->custom_menu) {
    strtab_free(p->custom_menu);
    // Nulling the pointer lets a later prefs_free or prefs_set_defaults run without freeing the
    // list twice.
    p->custom_menu = nullptr;
  }
  if (g_prefs_viewers.release) g_prefs_viewers.release();
}

const IniStore* prefs_store() { return g_last_store; }
// Returns the internal buffer, not a copy: the next prefs_read changes the text behind a pointer
// that a caller has kept.
const char* prefs_path() { return g_last_store ? g_last_path : nullptr; }
