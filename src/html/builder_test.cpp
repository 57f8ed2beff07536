// The document builder, the "text/html" sink, the document cache and the
// plain-text form, driven through the real tokenizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/strtab.h"
#include "core/window_context.h"
#include "html/builder.h"
#include "html/doc_cache.h"
#include "html/document_dump.h"
#include "html/html_sink.h"
#include "html/plaintext_render.h"
#include "html/sgml.h"
#include "pipeline/plaintext.h"

namespace {

// The environment variable wins, so a built test can run against another source tree; without it
// the path compiled in as ORRERY_TEST_SOURCE_DIR is used.
std::string testdata(const std::string& name) {
  const char* root = getenv("ORRERY_SOURCE_DIR");
  return std::string(root ? root : ORRERY_TEST_SOURCE_DIR) + "/src/html/testdata/" + name;
}

// Reads in binary so that carriage returns reach the tokenizer and the comparisons unchanged. The
// old contents of out are replaced, which lets callers reuse one string; on failure out is left as
// it was.
bool read_file(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

// Copies by length, so zero bytes survive, then frees the buffer: the caller must not touch b
// afterwards.
std::string take(ByteBuffer* b) {
  std::string s(reinterpret_cast<const char*>(bytebuffer_data(b)), bytebuffer_length(b));
  bytebuffer_free(b);
  return s;
}

// Hooks recorded by the tests; reset by the fixture.
struct Calls {
  int reformats;
  int scrolls;
  int32_t scrolled_to;
  // What record_scroll answers. False stands for an element that cannot be reached yet, which
  // makes the builder try again after the next block.
  bool scroll_result;
  std::vector<std::string> textareas;
  // One string per option: "*" if selected, then the value or "-" when there is none, then "=" and
  // the text.
  std::vector<std::string> options;
  std::vector<std::string> history;
  // test_settings hands out the address of this copy, so a test can change a setting before it
  // starts a document.
  HtmlSettings settings;
};
// Global because the hooks are plain functions and get no pointer to the fixture.
Calls g_calls;

void count_reformat(WindowContext*) { g_calls.reformats++; }
bool record_scroll(WindowContext*, int32_t element) {
  g_calls.scrolls++;
  g_calls.scrolled_to = element;
  return g_calls.scroll_result;
}
void record_textarea(DocBuilder*, const char* text, size_t n) { g_calls.textareas.emplace_back(text, n); }
void record_option(DocBuilder*, bool selected, const char* value, const char* text, size_t n) {
  g_calls.options.push_back(std::string(selected ? "*" : "") + (value ? value : "-") + "=" + std::string(text, n));
}
void record_global(const char* url, const char* title) {
  g_calls.history.push_back(std::string(url) + "|" + (title ? title : "(none)"));
}
std::vector<std::string> g_images;
std::vector<std::string> g_maps;
// Notes the URL and size as "url WxH" and answers null, so documents built with this hook hold no
// image record.
ImageRecord* record_image(const char* url, int width, int height, Document*, int32_t) {
  g_images.push_back(std::string(url) + " " + std::to_string(width) + "x" + std::to_string(height));
  return nullptr;
}
// Users the builder registers, and a record to hand back for them.
struct ImageUserCall {
  std::string url;
  Document* doc;
  int32_t element;
};
// The fixture does not clear these two lists or g_image_answer; a test that installs the hooks
// below must reset them itself.
std::vector<ImageUserCall> g_image_users;
std::vector<ImageUserCall> g_image_drops;
ImageRecord* g_image_answer;
ImageRecord* record_image_user(const char* url, int, int, Document* doc, int32_t element) {
  g_image_users.push_back({url, doc, element});
  return g_image_answer;
}
void record_image_drop(ImageRecord*, Document* doc, int32_t element) {
  g_image_drops.push_back({"", doc, element});
}
ImageMap* record_map(const char* key) {
  g_maps.push_back(key);
  return nullptr;
}

bool visited_if_seen(const char* url) { return strcmp(url, "http://h/dir/seen.html") == 0; }
const HtmlSettings* test_settings() { return &g_calls.settings; }

// Gives each test its own window and puts recording functions into the process-wide g_html_hooks.
// Tests either call build for a whole document, or start, feed and finish to look at the state
// between blocks.
class BuilderTest : public ::testing::Test {
 protected:
  WindowContext w{};
  HtmlHooks saved_hooks;

  void SetUp() override {
    saved_hooks = g_html_hooks;
    // Must come before the two lines below: it zeroes the settings and scroll_result along with
    // the counters.
    g_calls = Calls();
    g_calls.settings = g_default_html_settings;
    g_calls.scroll_result = true;
    g_html_hooks.layout_reformat = count_reformat;
    g_html_hooks.scroll_to_element = record_scroll;
    g_html_hooks.form_textarea_end = record_textarea;
    g_html_hooks.form_option = record_option;
    g_html_hooks.global_history_add = record_global;
    g_html_hooks.global_history_visited = visited_if_seen;
    g_html_hooks.settings = test_settings;
    g_html_hooks.image_get = record_image;
    g_html_hooks.map_get = record_map;
    g_images.clear();
    g_maps.clear();
  }
  void TearDown() override {
    // The documents go while the test's hooks are still in place, because freeing one can call
    // image_drop_user. With the real hooks back first, a made-up record from a test could reach
    // them.
    cache_free_all(&w);
    g_html_hooks = saved_hooks;
  }

  // Starts a document; the caller feeds and ends the returned tokenizer.
  Stream* start(const char* url = "http://h/dir/page.html", const char* fragment = nullptr,
                uint32_t flags = 0, int method = 1, const char* post = nullptr) {
    // This lives on the stack and is gone when start returns, so the sink can read it only while
    // it is being created. Tests pass method 2 together with a post body.
    DocRequestInfo info = {url, fragment, method, post, flags, 0};
    HtmlSink* sink = new_html_sink_for(&w, &info, nullptr);
    if (!sink) return nullptr;
    return new_sgml_parser(&w, &g_html_tables, &sink->sink, 0, 0);
  }
  // One call is one block. Tests that count scrolls and reformats depend on how the text is split
  // over calls.
  static void feed(Stream* p, const std::string& html) { p->cls->write_block(p, html.data(), html.size()); }

  // The result belongs to the window, not to the caller. A later build can free it, by replacing
  // the same URL or by pushing it out of the cache.
  Document* build(const std::string& html, const char* url = "http://h/dir/page.html") {
    Stream* p = start(url);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    feed(p, html);
    p->cls->finish(p);
    return w.doc;
  }
  static std::string dump(const Document* doc) {
    ByteBuffer* b = bytebuffer_new();
    EXPECT_EQ(document_dump(doc, b), 0);
    return take(b);
  }
  static std::string text(const Document* doc) {
    ByteBuffer* b = bytebuffer_new();
    EXPECT_EQ(document_text(doc, b), 0);
    return take(b);
  }
  // The plain text with CR LF turned into LF; fails on a bare CR or LF.
  static std::string lines(const std::string& crlf) {
    std::string out;
    for (size_t i = 0; i < crlf.size(); i++) {
      if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') {
        out += '\n';
        // Steps over the line feed of the pair, so the next round does not take it for a bare one:
        // "a\r\nb" becomes "a\nb".
        i++;
      } else {
        EXPECT_NE(crlf[i], '\n') << "bare line feed at " << i;
        out += crlf[i];
      }
    }
    return out;
  }
};

// Fixtures in testdata: NAME.html, its element listing NAME.elements and
// its plain text NAME.txt (LF line ends; the real text has CR LF).
// ORRERY_UPDATE_GOLDEN=1 rewrites the expected files.
const char* const kGoldenCases[] = {
    "collapse",   "line_start", "pre",        "headings",        "ordered_list", "nested_list",
    "links",      "images",     "fonts",      "body",            "rules",        "title",
    "paragraphs", "definition_list", "blockquote", "breaks",     "isindex",      "character_attrs",
    "literal",    "wrap",       "list_paragraphs",
};

// Builds each fixture afresh and compares both the element listing and the plain text, since a
// fault in one need not show in the other. With the update variable set the files are written and
// nothing is compared, so a passing update run proves nothing.
TEST_F(BuilderTest, GoldenDocuments) {
  bool update = getenv("ORRERY_UPDATE_GOLDEN") != nullptr;
  for (const char* name : kGoldenCases) {
    SCOPED_TRACE(name);
    std::string html;
    ASSERT_TRUE(read_file(testdata(std::string(name) + ".html"), &html));
    Document* doc = build(html);
    ASSERT_NE(doc, nullptr);
    std::string elements = dump(doc);
    std::string plain = lines(text(doc));
    if (update) {
      std::ofstream(testdata(std::string(name) + ".elements"), std::ios::binary) << elements;
      std::ofstream(testdata(std::string(name) + ".txt"), std::ios::binary) << plain;
      continue;
    }
    std::string expected;
    ASSERT_TRUE(read_file(testdata(std::string(name) + ".elements"), &expected));
    EXPECT_EQ(elements, expected);
    ASSERT_TRUE(read_file(testdata(std::string(name) + ".txt"), &expected));
    EXPECT_EQ(plain, expected);
  }
}

// Index of the first element in the chain of this kind whose text is text.
int32_t find_text(const Document* doc, const std::string& text) {
  // Walks the chain from element 0 by next until a negative index, so the document needs at least
  // one element. The whole run must match: "hello" does not find "hello world". The result is -1
  // if there is none, so check it before using it as an index.
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next) {
    const Element* e = &doc->elements[i];
    if (e->kind == EL_TEXT && std::string(element_text(doc, e), e->text_length) == text) return i;
  }
  return -1;
}

int count_kind(const Document* doc, int kind) {
  int n = 0;
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next) n += doc->elements[i].kind == kind;
  return n;
}

TEST_F(BuilderTest, RunsAndLinksLongerThan64KB) {
  std::string big(70000, 'a');
  std::string target = std::string(70000, 'l') + ".html";
  Document* doc = build(big + "<A HREF=" + target + ">x</A>");
  int32_t run = find_text(doc, big);
  ASSERT_GE(run, 0);
  EXPECT_EQ(doc->elements[run].text_length, 70000u);
  int32_t link = find_text(doc, "x");
  ASSERT_GE(link, 0);
  const Element* e = &doc->elements[link];
  std::string href(element_href(doc, e), e->href_length);
  EXPECT_EQ(href, "http://h/dir/" + target);
}

// The bodies "q=ab" and "q=ba" have the same length and letters, so a key made from a length or a
// plain sum would mix them up. An empty post must differ from a GET, and the last URL imitates the
// text of a key.
TEST_F(BuilderTest, CacheKeysTellEveryBodyApart) {
  struct Case {
    const char* url;
    bool post;
    const char* data;
  } cases[] = {
      {"http://h/a", false, nullptr}, {"http://h/a", true, "q=ab"}, {"http://h/a", true, "q=ba"},
      {"http://h/a", true, ""},       {"http://h/b", false, nullptr}, {"http://h/a:GET:0:", false, nullptr},
  };
  std::vector<std::string> keys;
  for (const Case& c : cases) {
    char* key = doc_cache_key(c.url, c.post, c.data);
    ASSERT_NE(key, nullptr);
    keys.push_back(key);
    free(key);
  }
  for (size_t i = 0; i < keys.size(); i++)
    for (size_t j = i + 1; j < keys.size(); j++) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
  // Without the post flag the data must not enter the key, or a GET could miss its own cached
  // document.
  char* get_with_data = doc_cache_key("http://h/a", false, "ignored");
  EXPECT_EQ(keys[0], get_with_data);
  free(get_with_data);
}

// Four documents fit. The fifth build drops the first, leaving 2 to 5; with 2 marked as displayed,
// the sixth build has to drop 3 instead.
TEST_F(BuilderTest, CacheEvictsTheOldestUndisplayedDocument) {
  const char* urls[] = {"http://h/1", "http://h/2", "http://h/3", "http://h/4", "http://h/5", "http://h/6"};
  for (int i = 0; i < 4; i++) build("page", urls[i]);
  // Finding a document does not make it newer: this one is still the next to go. Compare
  // cache_show_document, which does move it to the end.
  Document* first = cache_find_document(&w, urls[0], false, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(strtab_count(w.doc_cache), 4);

  build("page", urls[4]);
  EXPECT_EQ(strtab_count(w.doc_cache), 4);
  EXPECT_EQ(cache_find_document(&w, urls[0], false, nullptr), nullptr);
  EXPECT_NE(cache_find_document(&w, urls[4], false, nullptr), nullptr);

  // A document shown elsewhere is passed over.
  Document* second = cache_find_document(&w, urls[1], false, nullptr);
  ASSERT_NE(second, nullptr);
  second->display_count++;
  build("page", urls[5]);
  EXPECT_EQ(cache_find_document(&w, urls[1], false, nullptr), second);
  EXPECT_EQ(cache_find_document(&w, urls[2], false, nullptr), nullptr);
  // Takes back the display count raised by hand above, so the document is not left marked as shown
  // when the fixture frees the cache.
  second->display_count--;
}

// Two posts to one URL are separate entries, while a second GET of a URL takes the place of the
// first. That gives two posts and one page, so 3, which is below the limit of four and so involves
// no eviction.
TEST_F(BuilderTest, CacheKeepsPostsApartAndReplacesReloads) {
  Stream* p = start("http://h/form", nullptr, 0, 2, "q=ab");
  feed(p, "first");
  p->cls->finish(p);
  p = start("http://h/form", nullptr, 0, 2, "q=ba");
  feed(p, "second");
  p->cls->finish(p);
  Document* ab = cache_find_document(&w, "http://h/form", true, "q=ab");
  Document* ba = cache_find_document(&w, "http://h/form", true, "q=ba");
  ASSERT_NE(ab, nullptr);
  ASSERT_NE(ba, nullptr);
  EXPECT_NE(ab, ba);
  EXPECT_GE(find_text(ab, "first"), 0);

  build("again", "http://h/other");
  build("reloaded", "http://h/other");
  EXPECT_EQ(strtab_count(w.doc_cache), 3);
  EXPECT_GE(find_text(cache_find_document(&w, "http://h/other", false, nullptr), "reloaded"), 0);
}

// A cancelled document stays usable in its window, closed by an EL_END but not marked complete. It
// must not be served from the cache later, so the next document removes it.
TEST_F(BuilderTest, InterruptedDocumentLeavesTheCacheWhenReplaced) {
  Stream* p = start("http://h/partial");
  feed(p, "half a page");
  p->cls->cancel(p, STREAM_CANCEL_ABORTED);
  ASSERT_NE(w.doc, nullptr);
  EXPECT_FALSE(w.doc->complete);
  EXPECT_EQ(w.doc->elements[w.doc->tail].kind, EL_END);
  build("next", "http://h/next");
  EXPECT_EQ(cache_find_document(&w, "http://h/partial", false, nullptr), nullptr);
  EXPECT_EQ(strtab_count(w.doc_cache), 1);
}

TEST_F(BuilderTest, FindNamedElement) {
  Document* empty = document_new("http://h/empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(find_named_element(empty, "x"), -1);
  // Made without a window, so no cache owns it and the test has to free it.
  document_free(empty);

  Document* doc = build("<A NAME=n1>x</A><A NAME=n10>y</A>");
  EXPECT_EQ(find_named_element(doc, "n1"), find_text(doc, "x"));
  EXPECT_EQ(find_named_element(doc, "n10"), find_text(doc, "y"));
  // Names match whole and by case: "n" is a prefix of both anchors, and "n1" above must not stop
  // at or be confused with "n10".
  EXPECT_EQ(find_named_element(doc, "n"), -1);
  EXPECT_EQ(find_named_element(doc, "N1"), -1);
}

// In a TEXTAREA a lone CR, a CR LF pair and a lone LF each become one CR LF, so the pair must not
// count twice. In an OPTION the spaces at the front and the CR at the end are dropped. Neither
// option has an end tag: the next OPTION ends the first, and the end of the SELECT ends the
// second.
TEST_F(BuilderTest, FormTextsAreCollected) {
  build("<FORM><TEXTAREA>one\rtwo\r\nthree\nfour</TEXTAREA>"
        "<SELECT><OPTION SELECTED VALUE=v1>  One\r<OPTION>Two</SELECT></FORM>");
  ASSERT_EQ(g_calls.textareas.size(), 1u);
  EXPECT_EQ(g_calls.textareas[0], "one\r\ntwo\r\nthree\r\nfour");
  ASSERT_EQ(g_calls.options.size(), 2u);
  EXPECT_EQ(g_calls.options[0], "*v1=One");
  EXPECT_EQ(g_calls.options[1], "-=Two");
}

// A size is passed on only when both numbers are given and not zero, so 10 by nothing and 0 by 5
// are both requested as 0x0. BASE affects just the tags after it: d.gif and its map still resolve
// against the page, e.gif and bg.gif against the new base. Spaces around a URL are dropped.
TEST_F(BuilderTest, ImagesAndMapsAreRequestedByResolvedUrl) {
  build("<IMG SRC=a.gif WIDTH=10 HEIGHT=20><IMG SRC=b.gif WIDTH=10><IMG SRC=c.gif WIDTH=0 HEIGHT=5>"
        "<IMG SRC=d.gif USEMAP=\" #m\"><BASE HREF=\" http://other/base/ \">"
        "<IMG SRC=e.gif USEMAP=maps.html#n><BODY BACKGROUND=bg.gif>");
  std::vector<std::string> images = {"http://h/dir/a.gif 10x20", "http://h/dir/b.gif 0x0", "http://h/dir/c.gif 0x0",
                                     "http://h/dir/d.gif 0x0",   "http://other/base/e.gif 0x0",
                                     "http://other/base/bg.gif 0x0"};
  EXPECT_EQ(g_images, images);
  std::vector<std::string> maps = {"http://h/dir/page.html#m", "http://other/base/maps.html#n"};
  EXPECT_EQ(g_maps, maps);
}

// The background is registered with element -1, meaning the document itself. A second BODY
// replaces the picture and must give up the first, or its user would never be dropped. The four
// cases just fit the cache; a fifth would push out the first document, and its drop would be
// counted in the wrong case.
TEST_F(BuilderTest, BodyBackgroundIsTheDocumentsPicture) {
  struct Case {
    const char* html;
    std::vector<std::string> urls;  // requested, in order
    int drops;                      // users given up while building
    bool set;
  } cases[] = {
      {"<BODY BACKGROUND=bg.gif>text", {"http://h/dir/bg.gif"}, 0, true},
      {"<BODY BACKGROUND=\" \">text", {}, 0, false},
      {"<BODY BGCOLOR=#ffffff>text", {}, 0, false},
      {"<BODY BACKGROUND=one.gif><BODY BACKGROUND=two.gif>text",
       {"http://h/dir/one.gif", "http://h/dir/two.gif"}, 1, true},
  };
  // The record stays opaque here: only its address travels.
  alignas(8) static unsigned char record_storage[8];
  ImageRecord* answer = reinterpret_cast<ImageRecord*>(record_storage);
  // Takes the place of the fixture's record_image, which answers null and would leave no
  // background to check.
  g_html_hooks.image_get = record_image_user;
  g_html_hooks.image_drop_user = record_image_drop;
  g_image_answer = answer;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    g_image_users.clear();
    g_image_drops.clear();
    // Each its own URL: a document of the same URL would replace the last.
    std::string url = "http://h/dir/page" + std::to_string(n++) + ".html";
    Document* doc = build(c.html, url.c_str());
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(g_image_users.size(), c.urls.size());
    for (size_t i = 0; i < c.urls.size(); i++) {
      EXPECT_EQ(g_image_users[i].url, c.urls[i]);
      EXPECT_EQ(g_image_users[i].doc, doc);  // the document, not "any"
      EXPECT_EQ(g_image_users[i].element, -1);
    }
    ASSERT_EQ(g_image_drops.size(), (size_t)c.drops);
    for (const ImageUserCall& d : g_image_drops) {
      EXPECT_EQ(d.doc, doc);
      EXPECT_EQ(d.element, -1);
    }
    EXPECT_EQ(doc->background, c.set ? answer : nullptr);
  }
  // Freeing the documents gives the background users back.
  g_image_drops.clear();
  // Called here and not left to TearDown, so that the drops can be counted. Two of the four cases
  // end with a background, hence 2 below; drops for ordinary elements are left out by the test for
  // -1.
  cache_free_all(&w);
  int background_drops = 0;
  for (const ImageUserCall& d : g_image_drops) background_drops += d.element == -1;
  EXPECT_EQ(background_drops, 2);
  g_image_answer = nullptr;
}

TEST_F(BuilderTest, DefaultSettingsGiveTheMediumTextSize) {
  // Puts back the settings hook that was there before SetUp, so the value comes from the program's
  // defaults and not from the test's copy.
  g_html_hooks.settings = saved_hooks.settings;
  Document* doc = build("text");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(g_default_html_settings.text_size_base, 9);
  EXPECT_EQ(doc->text_size_base, 9);
}

TEST_F(BuilderTest, ShowingACachedDocumentMakesItNewest) {
  Document* first = build("<A NAME=there>x</A> y", "http://h/first");
  build("second", "http://h/second");
  cache_show_document(&w, first, "there");
  EXPECT_EQ(w.doc, first);
  EXPECT_EQ(first->display_count, 1);
  EXPECT_EQ(g_calls.scrolled_to, find_text(first, "x"));
  // The table keeps the newest document last, with its pointer stored as an integer. A count of 2
  // afterwards shows that the entry was moved, not added again.
  StrTabData newest = 0;
  strtab_get(w.doc_cache, strtab_count(w.doc_cache) - 1, nullptr, nullptr, &newest);
  EXPECT_EQ(reinterpret_cast<Document*>(newest), first);
  EXPECT_EQ(strtab_count(w.doc_cache), 2);
}

TEST_F(BuilderTest, VisitedLinksAskTheGlobalHistory) {
  Document* doc = build("<A HREF=seen.html>a</A><A HREF=new.html>b</A>");
  // Both bits are masked each time, so the check on "b" also proves that ELF_VISITED is clear
  // there.
  EXPECT_EQ(doc->elements[find_text(doc, "a")].flags & (ELF_LINK | ELF_VISITED), unsigned(ELF_LINK | ELF_VISITED));
  EXPECT_EQ(doc->elements[find_text(doc, "b")].flags & (ELF_LINK | ELF_VISITED), unsigned(ELF_LINK));
}

TEST_F(BuilderTest, FragmentIsScrolledToOnceItsAnchorIsFollowed) {
  Stream* p = start("http://h/dir/page.html", "here");
  feed(p, "<P>before <A NAME=here>x</A>");
  EXPECT_EQ(g_calls.scrolls, 0);  // the anchor is still the element being filled
  feed(p, " more");
  EXPECT_EQ(g_calls.scrolls, 1);
  EXPECT_EQ(g_calls.scrolled_to, find_text(w.doc, "x"));
  feed(p, " and more");
  p->cls->finish(p);
  EXPECT_EQ(g_calls.scrolls, 1);
  EXPECT_GT(g_calls.reformats, 0);
}

TEST_F(BuilderTest, UnreachableFragmentKeepsTheFormattedLines) {
  g_calls.scroll_result = false;
  Stream* p = start("http://h/dir/page.html", "here");
  feed(p, "<A NAME=here>x</A> y");
  EXPECT_EQ(g_calls.scrolls, 1);
  // The layout's progress is its own: a failed scroll only means "again
  // after the next block", not "format from the top".
  w.doc->last_line = 7;
  int reformats = g_calls.reformats;
  feed(p, " z");
  EXPECT_EQ(g_calls.scrolls, 2);
  EXPECT_EQ(g_calls.reformats, reformats + 1);
  EXPECT_EQ(w.doc->last_line, 7);
  g_calls.scroll_result = true;
  feed(p, " w");
  EXPECT_EQ(g_calls.scrolls, 3);
  feed(p, " v");
  EXPECT_EQ(g_calls.scrolls, 3);  // reached: not tried again
  p->cls->finish(p);
  EXPECT_EQ(g_calls.scrolls, 3);
}

// The setting turns off formatting at the end of the document as well as between blocks, and
// without formatted lines the fragment is not scrolled to either.
TEST_F(BuilderTest, NoFormattingWhileLoadingWithReformatHandlingZero) {
  g_calls.settings.reformat_handling = 0;
  Stream* p = start("http://h/dir/page.html", "here");
  feed(p, "<A NAME=here>x</A> y z");
  p->cls->finish(p);
  EXPECT_EQ(g_calls.reformats, 0);
  EXPECT_EQ(g_calls.scrolls, 0);
}

// The URL goes in before any title is known, then once more with the first title. A second TITLE
// changes the document's title but adds no further history entry.
TEST_F(BuilderTest, HistoryGetsTheUrlThenTheTitle) {
  Stream* p = start("http://h/t", nullptr, REQF_HISTORY);
  feed(p, "<TITLE>One</TITLE><TITLE>Two</TITLE>text");
  p->cls->finish(p);
  ASSERT_EQ(g_calls.history.size(), 2u);
  EXPECT_EQ(g_calls.history[0], "http://h/t|(none)");
  EXPECT_EQ(g_calls.history[1], "http://h/t|One");
  EXPECT_STREQ(w.doc->title, "Two");
}

// 100 levels go past the 32 entries of the list and font stacks. The 68 beyond are just counted,
// and their ends must use up that count before anything is popped. Otherwise the inner ends would
// empty the stacks too early, and "shallow" would not return to size 3 and level 0.
TEST_F(BuilderTest, DeepNestingStaysBalanced) {
  std::string html;
  for (int i = 0; i < 100; i++) html += "<UL><LI><FONT SIZE=7><BLOCKQUOTE><B>";
  html += "deep";
  for (int i = 0; i < 100; i++) html += "</B></BLOCKQUOTE></FONT></UL>";
  html += "shallow";
  Document* doc = build(html);
  EXPECT_EQ(count_kind(doc, EL_LIST_BEGIN), count_kind(doc, EL_LIST_END));
  EXPECT_EQ(count_kind(doc, EL_INDENT_BEGIN), count_kind(doc, EL_INDENT_END));
  int32_t last = find_text(doc, "shallow");
  ASSERT_GE(last, 0);
  const Element* e = &doc->elements[last];
  EXPECT_EQ(e->style, STYLE_NORMAL);
  EXPECT_EQ(e->size, 3);
  EXPECT_EQ(e->attrs, 0);
  EXPECT_EQ(e->level, 0);
}

TEST_F(BuilderTest, SelectionAsText) {
  Document* doc = build("<P>hello world<P>second para");
  int32_t first = find_text(doc, "hello world");
  int32_t second = find_text(doc, "second para");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Offsets count characters from the start of a run and the end is not included: 6 skips "hello
  // ". An end of 99 is cut to the run's 11 characters, and a start element of -1 means no
  // selection, which gives empty text and not an error.
  struct Case {
    TextAnchor start, end;
    const char* expected;
  } cases[] = {
      {{first, 6}, {second, 6}, "world\r\nsecond"},
      {{first, 0}, {first, 5}, "hello"},
      {{first, 6}, {first, 99}, "world"},
      {{-1, 0}, {second, 3}, ""},
  };
  for (const Case& c : cases) {
    ByteBuffer* b = bytebuffer_new();
    EXPECT_EQ(selection_text(doc, c.start, c.end, b), 0);
    EXPECT_EQ(take(b), c.expected);
  }
  EXPECT_EQ(selection_to_text(&w), nullptr);  // nothing selected
  doc->sel_start = {first, 0};
  doc->sel_end = {first, 5};
  ByteBuffer* b = selection_to_text(&w);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(take(b), "hello");
  b = document_to_text(&w);
  ASSERT_NE(b, nullptr);
  // The leading line break comes from the first P, which breaks the line even at the top of the
  // document.
  EXPECT_EQ(take(b), "\r\nhello world\r\nsecond para");
  EXPECT_EQ(w.status_stack, nullptr);
}

// The result has 02 in the top byte, then blue, green and red, so "#ff0000" gives 020000ff. In
// "red" the r is skipped and the digits "ed" count as blue. Reading stops at the x of "0x12",
// leaving 0, and of nine digits the last six remain, 456789.
TEST(Colours, HexDigitsFromTheFirstOne) {
  struct Case {
    const char* text;
    uint32_t colour;
  } cases[] = {
      {"#ff0000", 0x020000ffu}, {"ff0000", 0x020000ffu}, {"red", 0x02ed0000u},
      {"", 0x02000000u},        {"#00FF00", 0x0200ff00u}, {"0x12", 0x02000000u},
      {"#123456789", 0x02896745u},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_colour(c.text), c.colour) << c.text;
}

// Goes through the plain-text operations directly, without the tokenizer. CR alone and CR LF both
// end a line, and the tab is kept since the text has STYLE_PRE.
TEST_F(BuilderTest, PlainTextDocuments) {
  Document* doc = g_builder_plain_text_sink.open(&w, nullptr);
  ASSERT_NE(doc, nullptr);
  const char text[] = "line one\r\tindented\r";
  g_builder_plain_text_sink.add_text(doc, text, sizeof text - 1);
  g_builder_plain_text_sink.complete(doc);
  EXPECT_TRUE(doc->complete);
  // The local array named text hides the fixture's method, hence this->.
  EXPECT_EQ(lines(this->text(doc)), "line one\n\tindented\n");
  EXPECT_EQ(doc->elements[find_text(doc, "line one")].style, STYLE_PRE);
}

}  // namespace
