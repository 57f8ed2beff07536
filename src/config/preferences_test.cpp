// The settings record against real files, through the store of the build
// (natively our own, under Wine the kernel32 one), and against a recording
// store for the order and form of every key.
#include "config/preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef ORRERY_WIN32
#include "config/ini_store_win32.h"
// Tests that work on a real file go through kStore, so one set of expectations holds both stores
// to the same parsing.
static const IniStore* const kStore = &g_ini_win32;
#else
static const IniStore* const kStore = &g_ini_native;
#endif

namespace {

// A fixed screen size keeps the position check independent of the machine the tests run on.
void screen_1024x768(int* w, int* h) {
  *w = 1024;
  *h = 768;
}
PrefsColor black() { return PREFS_RGB(0, 0, 0); }
PrefsColor white() { return PREFS_RGB(255, 255, 255); }

// Gives a test its own directory, named after the test, and a record already filled with defaults.
// Tests that need a file create it themselves through write_file, read or a save.
class PrefsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before prefs_set_defaults, which takes the text and background colours from
    // these hooks.
    g_prefs_platform = {black, white, screen_1024x768};
    g_prefs_viewers = {};
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("orrery_prefs_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left behind, so old keys cannot leak
    // into this one.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "gorrery.ini").string();
    // Starts the record from zero bytes, the custom_menu pointer included, so that
    // prefs_set_defaults does not meet leftover memory.
    memset(&p_, 0, sizeof p_);
    prefs_set_defaults(&p_);
  }
  void TearDown() override {
    prefs_free(&p_);
    std::filesystem::remove_all(dir_);
  }

  void write_file(const std::string& text) {
    // Binary mode keeps "\n" a single line feed on Windows too. Opening also truncates, so the
    // text passed in becomes the whole file.
    std::ofstream f(path_, std::ios::binary);
    f << text;
  }
  // Defaults, then the file.
  int read(const std::string& text) {
    write_file(text);
    // Without this reset, a loop over cases would carry values from one case to the next, because
    // a key missing from the file leaves the record's value standing.
    prefs_set_defaults(&p_);
    return prefs_read(&p_, kStore, path_.c_str());
  }

  std::filesystem::path dir_;
  std::string path_;
  Preferences p_;
};

// A missing file is not an error: prefs_read returns 0 and the defaults stand. The checks at the
// end cover values that the read itself sets, such as show_toolbar, which is off in the defaults
// and on after reading.
TEST_F(PrefsFile, MissingFileKeepsTheDefaults) {
  std::filesystem::remove(path_);
  ASSERT_EQ(prefs_read(&p_, kStore, path_.c_str()), 0);
  EXPECT_STREQ(p_.home_page, "initial.htm");
  EXPECT_STREQ(p_.help_file, "help/topics.htm");
  EXPECT_STREQ(p_.hotlist_file, "hotlist.htm");
  EXPECT_STREQ(p_.globhist_file, "globhist.htm");
  EXPECT_STREQ(p_.default_character_set, "iso-8859-1");
  EXPECT_STREQ(p_.font_main, "Times New Roman");
  EXPECT_STREQ(p_.header_right, "Page &p of &P");
  EXPECT_TRUE(p_.delete_temp_files_on_exit);
  EXPECT_FALSE(p_.enable_disk_cache);
  EXPECT_TRUE(p_.use_async_dns);
  EXPECT_EQ(p_.reformat_handling, 1);
  EXPECT_EQ(p_.display_text_size, 2);
  EXPECT_EQ(p_.max_connections, 5);
  EXPECT_EQ(p_.cache_size_kilobytes, 2048);
  EXPECT_EQ(p_.document_cache_number, 4);
  EXPECT_EQ(p_.image_cache_number, 50);
  EXPECT_EQ(p_.socket_connect_timeout, 120);
  EXPECT_EQ(p_.anchor_color, PREFS_RGB(0, 0, 255));
  EXPECT_EQ(p_.anchor_color_visited, PREFS_RGB(0, 128, 128));
  EXPECT_EQ(p_.background_color, white());
  EXPECT_EQ(p_.window_width, 500);
  EXPECT_EQ(p_.window_x, PREFS_CW_USEDEFAULT);
  EXPECT_FLOAT_EQ(p_.margins[MARGIN_BOTTOM], 0.75f);
  EXPECT_FALSE(p_.custom_menu_enable);
  EXPECT_EQ(p_.custom_menu, nullptr);
  // The start-up fix-ups.
  EXPECT_TRUE(p_.show_toolbar);
  EXPECT_EQ(p_.button_size, 24);
  EXPECT_EQ(p_.button_table, PREFS_BUTTONS_FULL);
}

// Letter case, surrounding blanks and a pair of quotes do not matter, but other spellings count as
// no, even "1" and "on". Display Inline Images is on by default, so it shows that an unknown or
// empty value switches a setting off instead of leaving the default.
TEST_F(PrefsFile, YesIsTrueOnlyForYesOrTrue) {
  struct Case {
    const char* value;
    bool expect;
  } cases[] = {{"YES", true}, {"yes", true}, {"True", true}, {" yes ", true}, {"\"yes\"", true},
               {"1", false},  {"y", false},  {"on", false},  {"", false},     {"yess", false}};
  for (const Case& c : cases) {
    read(std::string("[Main]\nKiosk=") + c.value + "\nDisplay Inline Images=" + c.value + "\n");
    EXPECT_EQ(p_.kiosk, c.expect) << c.value;
    EXPECT_EQ(p_.display_inline_images, c.expect) << c.value;
  }
}

// The components do not share one rule: a red value out of range becomes 0, a blue one becomes
// 255, so "300,20,400" gives 0,20,255 and "-1,-1,-1" gives 0,0,255. Parsing stops at the first
// mismatch and the rest stay 0. In "1 ,2,3" the blank before the comma ends it after the 1, while
// blanks before a number are skipped.
TEST_F(PrefsFile, ColoursAreClampedPerComponent) {
  struct Case {
    const char* value;
    PrefsColor expect;
  } cases[] = {
      {"300,20,400", PREFS_RGB(0, 20, 255)}, {"12,34,56", PREFS_RGB(12, 34, 56)},
      {"-1,-1,-1", PREFS_RGB(0, 0, 255)},    {"255,255,255", PREFS_RGB(255, 255, 255)},
      {"10,20", PREFS_RGB(10, 20, 0)},       {"1 ,2,3", PREFS_RGB(1, 0, 0)},
      {"purple", PREFS_RGB(0, 0, 0)},        {"99999999999,1,1", PREFS_RGB(0, 1, 1)},
      {" 7, 8, 9", PREFS_RGB(7, 8, 9)},
  };
  for (const Case& c : cases) {
    read(std::string("[Settings]\nAnchor Color=") + c.value + "\n");
    EXPECT_EQ(p_.anchor_color, c.expect) << c.value;
  }
}

// Proxy_Server stands in for a protocol that has no key of its own, so here FTP keeps its own
// address and the other two take the shared one. It does not work the other way: HTTP_Proxy_Server
// alone leaves FTP empty.
TEST_F(PrefsFile, ProxyServerIsTheDefaultOfTheThreeProxies) {
  read("[Services]\nProxy_Server=http://gate:3128/\nFTP_Proxy_Server=http://ftpgate:21/\n");
  EXPECT_STREQ(p_.http_proxy_server, "http://gate:3128/");
  EXPECT_STREQ(p_.gopher_proxy_server, "http://gate:3128/");
  EXPECT_STREQ(p_.ftp_proxy_server, "http://ftpgate:21/");
  read("[Services]\nHTTP_Proxy_Server=http://h:80/\n");
  EXPECT_STREQ(p_.http_proxy_server, "http://h:80/");
  EXPECT_STREQ(p_.ftp_proxy_server, "");
}

// Both keys fill email_server. SMTP_Server is read second, with the Email_Server value as its
// fallback, so it wins when both are present and changes nothing when it is absent.
TEST_F(PrefsFile, SmtpServerAndEmailServerAreOneSetting) {
  read("[Mailto]\nSMTP_Server=smtp.b\nEmail_Server=mail.a\n");
  EXPECT_STREQ(p_.email_server, "smtp.b");
  read("[Mailto]\nEmail_Server=mail.a\n");
  EXPECT_STREQ(p_.email_server, "mail.a");
}

// Kiosk mode overrides the file: Number=9 for documents becomes 0, while the image cache keeps its
// 7. This relies on Kiosk being known by the time the document cache number is settled.
TEST_F(PrefsFile, KioskModeDropsDocumentCachingAndUsesTheShortButtonTable) {
  read("[Main]\nKiosk=yes\n[Document Caching]\nNumber=9\n[Image Caching]\nNumber=7\n");
  EXPECT_EQ(p_.document_cache_number, 0);
  EXPECT_EQ(p_.image_cache_number, 7);
  EXPECT_EQ(p_.button_table, PREFS_BUTTONS_KIOSK);
  read("[Main]\nKiosk=no\n[Document Caching]\nNumber=9\n");
  EXPECT_EQ(p_.document_cache_number, 9);
  EXPECT_EQ(p_.button_table, PREFS_BUTTONS_FULL);
}

// The file's "no" is overruled by the fix-up in prefs_read, so hiding the toolbar lasts for one
// session at most.
TEST_F(PrefsFile, ToolbarComesBackOnAfterEveryStart) {
  read("[Main]\nShow Toolbar=no\n");
  EXPECT_TRUE(p_.show_toolbar);
}

// One bad coordinate discards the pair: x becomes PREFS_CW_USEDEFAULT and y becomes 0, so 10,900
// loses its valid x as well. The limits are inclusive, which is why 1024,768 is kept on a 1024x768
// screen. The size is not part of the check, so the width of 640 survives.
TEST_F(PrefsFile, WindowOutsideTheScreenGetsTheSystemPlacement) {
  struct Case {
    int x, y, expect_x, expect_y;
  } cases[] = {
      {2000, 10, PREFS_CW_USEDEFAULT, 0}, {-5, 10, PREFS_CW_USEDEFAULT, 0}, {10, 900, PREFS_CW_USEDEFAULT, 0},
      {10, -1, PREFS_CW_USEDEFAULT, 0},   {100, 50, 100, 50},               {1024, 768, 1024, 768},
  };
  for (const Case& c : cases) {
    read("[Document Windows]\nx=" + std::to_string(c.x) + "\ny=" + std::to_string(c.y) + "\nwidth=640\n");
    EXPECT_EQ(p_.window_x, c.expect_x) << c.x << "," << c.y;
    EXPECT_EQ(p_.window_y, c.expect_y) << c.x << "," << c.y;
    EXPECT_EQ(p_.window_width, 640);
  }
}

// Values beyond a limit move to the nearest one: text size 9 becomes 4, -3 becomes 0, and
// Max_Connections has a floor of 1. Reformat_Handling=2 is within range and passes through. Digits
// before other text still count, so "12abc" reads as 12.
TEST_F(PrefsFile, NumbersOutsideTheirRangeAreClamped) {
  read("[Main]\nDisplay_Text_Size=9\nPrint_Text_Size=-3\nMax_Connections=0\nReformat_Handling=2\n"
       "History_Expire_Days=12abc\n[MainDiskCache]\nVerify_Policy=7\nSize_Kilobytes=-10\n"
       "[Image Caching]\nNumber=-4\n");
  EXPECT_EQ(p_.display_text_size, 4);
  EXPECT_EQ(p_.print_text_size, 0);
  EXPECT_EQ(p_.max_connections, 1);
  EXPECT_EQ(p_.reformat_handling, 2);
  EXPECT_EQ(p_.history_expire_days, 12);
  EXPECT_EQ(p_.cache_verify_policy, 2);
  EXPECT_EQ(p_.cache_size_kilobytes, 0);
  EXPECT_EQ(p_.image_cache_number, 0);
}

// Margins are not clamped: a negative, huge or overflowing number falls back to the default of
// 0.75. Text without a number parses as 0, which is a valid margin, so "abc" gives 0 and not the
// default.
TEST_F(PrefsFile, MarginsAreInches) {
  struct Case {
    const char* value;
    float expect;
  } cases[] = {{"1.5", 1.5f}, {"0", 0.0f}, {"abc", 0.0f}, {"1e999", 0.75f}, {"-1", 0.75f}, {"1e9", 0.75f}};
  for (const Case& c : cases) {
    read(std::string("[PageSetup]\nmargin_top=") + c.value + "\n");
    EXPECT_FLOAT_EQ(p_.margins[MARGIN_TOP], c.expect) << c.value;
    // margin_left is not in the file, so a change here would mean that one margin's value had
    // spilled into another.
    EXPECT_FLOAT_EQ(p_.margins[MARGIN_LEFT], 0.75f);
  }
}

// Text that is too long is cut, not refused. From 3000 characters home_page keeps 1023 and
// accept_language_header keeps 30, both still ending in a zero byte.
TEST_F(PrefsFile, LongTextsAreCutToTheirField) {
  std::string longpage(3000, 'h');
  read("[Main]\nHome Page=" + longpage + "\nAccept_Language_Header=" + longpage + "\n");
  EXPECT_EQ(strlen(p_.home_page), 1023u);
  EXPECT_EQ(strlen(p_.accept_language_header), 30u);
}

struct MenuItem {
  std::string title, value;
};

// Copies the table into strings of its own, so a result stays valid after the next read rebuilds
// the menu. A null custom_menu and an empty one both give an empty vector; tests that must tell
// them apart look at the pointer.
std::vector<MenuItem> menu_items(const Preferences& p) {
  std::vector<MenuItem> items;
  for (int i = 0; p.custom_menu && i < strtab_count(p.custom_menu); i++) {
    const char* key = nullptr;
    const char* value = nullptr;
    strtab_get(p.custom_menu, i, &key, &value, nullptr);
    // A std::string cannot be built from a null pointer, so a missing value gets a visible marker.
    items.push_back({key, value ? value : "<null>"});
  }
  return items;
}

// Covers the forms an entry can take. A URL without a title is its own title, cut to 255
// characters while the value stays whole; a command gets a "+" in front; an entry with neither URL
// nor command turns into a separator, and its title "Gap" is dropped. The separator's name carries
// the zero-based position, 3 for the fourth entry, which keeps its key unique in the table.
TEST_F(PrefsFile, CustomUrlMenuItems) {
  // The prefix has 17 characters, so 283 more make 300, enough to go past the title limit of 255.
  std::string url300 = "http://127.0.0.1/" + std::string(283, 'a');
  read("[Custom_URL_Menu]\nEnable=yes\nName=Sites\nCount=6\n"
       "Title_1=Local\nURL_1=http://127.0.0.1/\n"
       "URL_2=" + url300 + "\n"
       "Title_3=Editor\ncommand_3=notepad.exe\n"
       "Title_4=Gap\n"
       "Title_5=Local\nURL_5=http://127.0.0.1/second\n"
       "command_6=calc.exe\n");
  EXPECT_STREQ(p_.custom_menu_name, "Sites");
  std::vector<MenuItem> items = menu_items(p_);
  ASSERT_EQ(items.size(), 5u);  // the second "Local" is dropped: the list is keyed by title
  EXPECT_EQ(items[0].title, "Local");
  EXPECT_EQ(items[0].value, "http://127.0.0.1/");
  EXPECT_EQ(items[1].title, url300.substr(0, 255));
  EXPECT_EQ(items[1].value, url300);
  EXPECT_EQ(items[2].title, "Editor");
  EXPECT_EQ(items[2].value, "+notepad.exe");
  EXPECT_EQ(items[3].title, "__CustomURLSeparator3");
  EXPECT_EQ(items[3].value, "-");
  EXPECT_EQ(items[4].title, "calc.exe");
  EXPECT_EQ(items[4].value, "+calc.exe");
}

// Count is capped at 32, so 40 valid entries yield 32 items, and an empty Name falls back to
// "URL".
TEST_F(PrefsFile, CustomUrlMenuCountAndName) {
  std::string text = "[Custom_URL_Menu]\nEnable=true\nName=\nCount=40\n";
  for (int n = 1; n <= 40; n++) text += "URL_" + std::to_string(n) + "=http://127.0.0.1/" + std::to_string(n) + "\n";
  read(text);
  EXPECT_STREQ(p_.custom_menu_name, "URL");
  EXPECT_EQ(menu_items(p_).size(), 32u);

  read("[Custom_URL_Menu]\nEnable=yes\nCount=0\n");
  ASSERT_NE(p_.custom_menu, nullptr);  // an empty menu is still built
  EXPECT_EQ(strtab_count(p_.custom_menu), 0);

  // A negative count is treated like zero and adds no items.
  read("[Custom_URL_Menu]\nEnable=yes\nCount=-3\n");
  EXPECT_EQ(menu_items(p_).size(), 0u);

  read("[Custom_URL_Menu]\nEnable=yes\nCount=0x2\nURL_1=http://127.0.0.1/\n");
  EXPECT_EQ(menu_items(p_).size(), 0u);  // atoi stops at the x

  // With Enable=no the other keys have no effect and the pointer stays null, unlike the enabled
  // menu with no items above.
  read("[Custom_URL_Menu]\nEnable=no\nCount=3\nURL_1=http://127.0.0.1/\n");
  EXPECT_EQ(p_.custom_menu, nullptr);
}

// Sets every field the full save writes to something other than its default.
void change_everything(Preferences* p) {
  strcpy(p->cache_directory, "C:\\cache dir");
  p->cache_size_kilobytes = 8192;
  // The numbers here stay inside the ranges the reader enforces; a value beyond them would come
  // back clamped and fail the comparison.
  p->cache_verify_policy = 2;
  p->cache_clear_on_exit = true;
  p->use_system_colors = true;
  p->ignore_document_attributes = true;
  p->enable_disk_cache = true;
  p->reformat_handling = 2;
  p->display_text_size = 4;
  p->print_text_size = 0;
  strcpy(p->font_main, "Liberation Serif");
  strcpy(p->font_header, "Liberation Sans");
  strcpy(p->font_monospace, "Liberation Mono");
  p->show_server_errors = true;
  p->display_inline_images = false;
  p->dither_colors = false;
  p->display_images_progressively = false;
  p->anchor_underline = false;
  p->delete_temp_files_on_exit = false;
  p->history_expire_days = 7;
  p->anchor_visitation_horizon = 3;
  strcpy(p->accept_language_header, "de");
  strcpy(p->email_address, "me@127.0.0.1");
  // The full save writes both mail keys. As SMTP_Server wins on reading, both have to carry this
  // address for it to come back.
  strcpy(p->email_server, "127.0.0.1");
  // Three different proxies make a mix-up between the keys visible.
  strcpy(p->http_proxy_server, "http://gate:3128/");
  strcpy(p->gopher_proxy_server, "http://gopher:70/");
  strcpy(p->ftp_proxy_server, "http://ftp:21/");
  strcpy(p->nntp_server, "news.local");
  strcpy(p->no_proxy, "127.0.0.1, localhost");
  // Quotes, an equals sign and semicolons all mean something in an ini file. The value opens with
  // a quote but does not close with one, so a reader that strips quotes carelessly would damage
  // it.
  strcpy(p->home_page, "\"quoted\" home=page; with ;semicolon");
  // Three different components reveal swapped red and blue.
  p->anchor_color = PREFS_RGB(1, 2, 3);
  p->anchor_color_visited = PREFS_RGB(4, 5, 6);
  p->text_color = PREFS_RGB(7, 8, 9);
  p->background_color = PREFS_RGB(250, 251, 252);
  // Reading forces the toolbar on, so false could not survive the round trip.
  p->show_toolbar = true;
  p->margins[MARGIN_LEFT] = 0.5f;
  p->margins[MARGIN_TOP] = 1.25f;
  p->margins[MARGIN_RIGHT] = 0.0f;
  p->margins[MARGIN_BOTTOM] = 2.0f;
  strcpy(p->header_left, "&t");
  // An empty text must be written as an empty key. If the key were left out, the reader would
  // bring back the default "Page &p of &P".
  strcpy(p->header_right, "");
  strcpy(p->footer_left, "&p/&P");
  strcpy(p->footer_right, "&w &D");
}

// Compares field by field, and the macros add the field's name to a failure. A field added to the
// full save needs a line here and in change_everything, or its loss would go unnoticed.
void expect_same(const Preferences& a, const Preferences& b) {
#define SAME_TEXT(f) EXPECT_STREQ(a.f, b.f) << #f
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
  SAME_TEXT(cache_directory); SAME(cache_size_kilobytes); SAME(cache_verify_policy); SAME(cache_clear_on_exit);
  SAME(use_system_colors); SAME(ignore_document_attributes); SAME(enable_disk_cache); SAME(reformat_handling);
  SAME(display_text_size); SAME(print_text_size); SAME_TEXT(font_main); SAME_TEXT(font_header);
  SAME_TEXT(font_monospace); SAME(show_server_errors); SAME(display_inline_images); SAME(dither_colors);
  SAME(display_images_progressively); SAME(anchor_underline); SAME(delete_temp_files_on_exit);
  SAME(history_expire_days); SAME(anchor_visitation_horizon); SAME_TEXT(accept_language_header);
  SAME_TEXT(email_address); SAME_TEXT(email_server); SAME_TEXT(http_proxy_server);
  SAME_TEXT(gopher_proxy_server); SAME_TEXT(ftp_proxy_server); SAME_TEXT(nntp_server); SAME_TEXT(no_proxy);
  SAME_TEXT(home_page); SAME(anchor_color); SAME(anchor_color_visited); SAME(text_color);
  SAME(background_color); SAME(show_toolbar); SAME_TEXT(header_left); SAME_TEXT(header_right);
  SAME_TEXT(footer_left); SAME_TEXT(footer_right);
  // Margins pass through decimal text with six places, so they are compared with float tolerance.
  for (int i = 0; i < MARGIN_COUNT; i++) EXPECT_FLOAT_EQ(a.margins[i], b.margins[i]) << "margin " << i;
  // Not written by the full save: they stay what the reader started with.
  SAME_TEXT(default_character_set); SAME(kiosk); SAME(max_connections); SAME(window_width);
#undef SAME
#undef SAME_TEXT
}

// The first pass writes the defaults into a new file, but a key the save forgot would still match,
// since back starts from the same defaults. The second pass, with changed values, exposes such a
// key and also overwrites keys that already exist.
TEST_F(PrefsFile, RoundTripOfTheWholeRecord) {
  std::filesystem::remove(path_);
  ASSERT_EQ(prefs_write(&p_, kStore, path_.c_str()), 0);
  Preferences back;
  memset(&back, 0, sizeof back);
  prefs_set_defaults(&back);
  ASSERT_EQ(prefs_read(&back, kStore, path_.c_str()), 0);
  p_.show_toolbar = true;  // the fix-up
  expect_same(p_, back);

  change_everything(&p_);
  ASSERT_EQ(prefs_write(&p_, kStore, path_.c_str()), 0);
  // Puts back on the defaults again, so a lost key shows as a default and not as a value left from
  // the first pass.
  prefs_set_defaults(&back);
  ASSERT_EQ(prefs_read(&back, kStore, path_.c_str()), 0);
  expect_same(p_, back);
  prefs_free(&back);
}

// These two saves touch just their own keys. The geometry save also updates the record, so memory
// and file agree without a new read.
TEST_F(PrefsFile, GeometryAndHelpersAreSavedOnTheirOwn) {
  std::filesystem::remove(path_);
  ASSERT_EQ(prefs_write_geometry(&p_, kStore, path_.c_str(), 30, 40, 800, 600), 0);
  EXPECT_EQ(p_.window_x, 30);
  strcpy(p_.helper_telnet, "telnet.exe %s");
  strcpy(p_.helper_mailto, "mail.exe");
  ASSERT_EQ(prefs_write_helpers(&p_, kStore, path_.c_str()), 0);
  // Wipes the values set above, so what is checked next must have come from the file. Position
  // 30,40 lies on the test screen and passes the position check.
  prefs_set_defaults(&p_);
  ASSERT_EQ(prefs_read(&p_, kStore, path_.c_str()), 0);
  EXPECT_EQ(p_.window_x, 30);
  EXPECT_EQ(p_.window_y, 40);
  EXPECT_EQ(p_.window_width, 800);
  EXPECT_EQ(p_.window_height, 600);
  EXPECT_STREQ(p_.helper_telnet, "telnet.exe %s");
  EXPECT_STREQ(p_.helper_mailto, "mail.exe");
  EXPECT_STREQ(p_.home_page, "initial.htm");  // nothing else was written
}

// prefs_save takes no arguments: it writes g_prefs through the store and path that prefs_read was
// last given.
TEST_F(PrefsFile, SaveUsesTheStoreAndPathOfTheLastRead) {
  std::filesystem::remove(path_);
  prefs_set_defaults(&g_prefs);
  ASSERT_EQ(prefs_read(&g_prefs, kStore, path_.c_str()), 0);
  EXPECT_STREQ(prefs_path(), path_.c_str());
  strcpy(g_prefs.home_page, "http://127.0.0.1/home.html");
  ASSERT_EQ(prefs_save(), 0);
  char out[64];
  // Asks the store directly, so the check does not depend on the reader under test.
  kStore->get_string("Main", "Home Page", "", out, sizeof out, path_.c_str());
  EXPECT_STREQ(out, "http://127.0.0.1/home.html");
  // g_prefs outlives the test, and TearDown releases just the fixture's own record.
  prefs_free(&g_prefs);
}

// A store that answers every read with its default and records each call.
std::vector<std::string> g_calls;

// Returns the length actually stored, not the longer one snprintf reports when it cuts. A null
// default counts as empty text.
int rec_get_string(const char* section, const char* key, const char* def, char* out, int size, const char*) {
  g_calls.push_back(std::string(section) + "/" + key);
  snprintf(out, (size_t)size, "%s", def ? def : "");
  return (int)strlen(out);
}
int rec_get_int(const char* section, const char* key, int def, const char*) {
  g_calls.push_back(std::string(section) + "/" + key);
  return def;
}
// Numbers, colours and flags arrive here already turned into text, so the log shows the exact form
// that would go into the file.
int rec_put_string(const char* section, const char* key, const char* value, const char*) {
  g_calls.push_back(std::string(section) + "/" + key + "=" + value);
  return INI_OK;
}
const IniStore kRecorder = {rec_get_string, rec_get_int, rec_put_string};

// The order carries meaning: Proxy_Server precedes the three proxies it stands in for,
// Email_Server precedes SMTP_Server, and Kiosk precedes the document cache number. The list ends
// at Custom_URL_Menu/Enable because the menu is off by default, and its other keys are then not
// asked for.
TEST_F(PrefsFile, ReadsKeysInStartUpOrder) {
  g_calls.clear();
  prefs_read(&p_, &kRecorder, "unused");
  const std::vector<std::string> expect = {
      "Main/Enable_Disk_Cache", "MainDiskCache/Directory", "MainDiskCache/Size_Kilobytes",
      "MainDiskCache/Verify_Policy", "MainDiskCache/Clear_On_Exit", "Main/Use_System_Colors",
      "Main/Ignore_Document_Attributes", "Fonts/Main", "Fonts/Header", "Fonts/Monospace",
      "Main/Accept_Language_Header", "Mailto/Email_Address", "Mailto/Email_Server", "Mailto/SMTP_Server",
      "Main/Default_Character_Set", "Main/Display Inline Images", "Main/Disable_KeepAlive",
      "Main/Dither_Colors", "Main/Display_Images_Progressively", "Main/Strict_HTML", "Main/Temp_Directory",
      "Main/Delete_Temp_Files_On_Exit", "Services/Use_PW_Seal", "Services/Use_Async_DNS",
      "Main/Anchor Underline", "Main/Globe_StopHome", "Main/Kiosk", "Main/Show Toolbar",
      "Settings/Anchor Color", "Settings/Anchor Color Visited", "Settings/Text_Color",
      "Settings/Background_Color", "Main/Help_File", "Main/Hotlist_File", "Main/GlobHist_File",
      "Services/NNTP_Server", "Services/Proxy_Server", "Services/HTTP_Proxy_Server",
      "Services/Gopher_Proxy_Server", "Services/FTP_Proxy_Server", "Services/No_Proxy", "Main/Home Page",
      "Main/Show Server Errors", "Main/Max_Connections", "Main/Reformat_Handling", "Main/Display_Text_Size",
      "Main/Print_Text_Size", "Document Caching/Number", "Image Caching/Number",
      "Main/Anchor_Visitation_Horizon", "Main/History_Expire_Days", "Main/Socket_Connect_Timeout",
      "Document Windows/width", "Document Windows/height", "Document Windows/x", "Document Windows/y",
      "PageSetup/margin_left", "PageSetup/margin_right", "PageSetup/margin_top", "PageSetup/margin_bottom",
      "PageSetup/header_left", "PageSetup/header_right", "PageSetup/footer_left", "PageSetup/footer_right",
      "Helpers/telnet", "Helpers/mailto", "Custom_URL_Menu/Enable",
  };
  EXPECT_EQ(g_calls, expect);
}

// Pins the text forms: flags as yes or no, colours as decimal red,green,blue, margins with six
// decimals. Show Toolbar is "no" because this record holds plain defaults; the fix-up that turns
// it on belongs to reading.
TEST_F(PrefsFile, WritesKeysInSaveOrderWithTheirCodecs) {
  g_calls.clear();
  prefs_write(&p_, &kRecorder, "unused");
  const std::vector<std::string> expect = {
      "MainDiskCache/Size_Kilobytes=2048", "MainDiskCache/Verify_Policy=0", "MainDiskCache/Clear_On_Exit=no",
      "MainDiskCache/Directory=", "Main/Use_System_Colors=no", "Main/Ignore_Document_Attributes=no",
      "Main/Enable_Disk_Cache=no", "Main/Reformat_Handling=1", "Main/Display_Text_Size=2",
      "Main/Print_Text_Size=1", "Fonts/Main=Times New Roman", "Fonts/Header=Arial",
      "Fonts/Monospace=Courier New", "Main/Show Server Errors=no", "Main/Display Inline Images=yes",
      "Main/Dither_Colors=yes", "Main/Display_Images_Progressively=yes", "Main/Anchor Underline=yes",
      "Main/Delete_Temp_Files_On_Exit=yes", "Main/History_Expire_Days=60", "Main/Anchor_Visitation_Horizon=1",
      "Main/Accept_Language_Header=", "Mailto/Email_Address=", "Mailto/Email_Server=", "Mailto/SMTP_Server=",
      "Services/HTTP_Proxy_Server=", "Services/Gopher_Proxy_Server=", "Services/FTP_Proxy_Server=",
      "Services/NNTP_Server=", "Services/No_Proxy=", "Main/Home Page=initial.htm",
      "Settings/Anchor Color=0,0,255", "Settings/Anchor Color Visited=0,128,128", "Settings/Text_Color=0,0,0",
      "Settings/Background_Color=255,255,255", "Main/Show Toolbar=no", "PageSetup/margin_left=0.750000",
      "PageSetup/margin_top=0.750000", "PageSetup/margin_right=0.750000", "PageSetup/margin_bottom=0.750000",
      "PageSetup/header_left=&w", "PageSetup/header_right=Page &p of &P", "PageSetup/footer_left=&D",
      "PageSetup/footer_right=&t",
  };
  EXPECT_EQ(g_calls, expect);

  g_calls.clear();
  // The arguments are x, y, width, height, but the size is written first. A negative x is stored
  // as given, since the screen check belongs to reading.
  prefs_write_geometry(&p_, &kRecorder, "unused", -8, 0, 1040, 780);
  const std::vector<std::string> geometry = {"Document Windows/width=1040", "Document Windows/height=780",
                                             "Document Windows/x=-8", "Document Windows/y=0"};
  EXPECT_EQ(g_calls, geometry);
}

// The viewer table is another subsystem's: it is reached only through hooks.
std::vector<std::string> g_viewer_calls;

// Setting defaults runs init, reading runs load, a full save runs the save hook twice, and freeing
// runs release. SetUp had already set defaults before the hooks were in place, so init is logged
// once.
TEST_F(PrefsFile, ViewerTableHooksRunAtTheirPlaces) {
  g_viewer_calls.clear();
  g_prefs_viewers.init = []() { g_viewer_calls.push_back("init"); return 0; };
  g_prefs_viewers.load = [](const IniStore*, const char*) { g_viewer_calls.push_back("load"); return 0; };
  g_prefs_viewers.save = [](const IniStore*, const char*) { g_viewer_calls.push_back("save"); return 0; };
  g_prefs_viewers.release = []() { g_viewer_calls.push_back("free"); };
  prefs_set_defaults(&p_);
  prefs_read(&p_, &kRecorder, "unused");
  prefs_write(&p_, &kRecorder, "unused");
  // TearDown frees the same record again, so prefs_free has to accept one that was already
  // released.
  prefs_free(&p_);
  const std::vector<std::string> expect = {"init", "load", "save", "save", "free"};
  EXPECT_EQ(g_viewer_calls, expect);
  // Takes the hooks off before TearDown, whose prefs_free would otherwise call release once more.
  g_prefs_viewers = {};
}

}  // namespace
