// The image cache and the loading machines over the real file: access
// method, with GIF files made by ImageMagick when the test runs.
#include "images/inline_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/status.h"
#include "core/window_context.h"
#include "html/document.h"
#include "html/html_sink.h"
#include "html/later_hooks.h"
#include "images/colour.h"
#include "pipeline/conversion.h"
#include "pipeline/local_file.h"
#include "pipeline/mime.h"
#include "pipeline/present.h"
#include "protocols/load_request.h"

namespace {

std::vector<std::string> g_reports;
bool record_report(WindowContext*, const char* line) {
  g_reports.push_back(line);
  return true;
}

// Counts the GIF streams made and the most pictures loading at once.
StreamConstructor g_real_gif;
int g_gif_streams;
int g_most_loading;
// Stands in the GIF constructor hook and passes each call on to the real constructor. The peak is
// sampled only when a GIF stream is made, so loads that end before that point do not show in
// g_most_loading.
Stream* counting_gif(WindowContext* w, LoadRequest* req, void* p, FormatId in, FormatId out, Stream* s) {
  g_gif_streams++;
  if (w && w->images_loading > g_most_loading) g_most_loading = w->images_loading;
  return g_real_gif(w, req, p, in, out, s);
}

int g_invalidations, g_whole_invalidations, g_refreshes, g_reformats, g_rows_drawn;
// A null area stands for the whole window and is counted apart from the invalidations that name a
// rectangle.
void count_invalidate(WindowContext*, const Rect32* area) {
  if (area) g_invalidations++;
  else g_whole_invalidations++;
}
void count_refresh(WindowContext*) { g_refreshes++; }
void count_reformat(WindowContext*) { g_reformats++; }
void count_rows(WindowContext*, int32_t) { g_rows_drawn++; }
int never_resized(Document*) { return 0; }

void request_info(LoadRequest* req, DocRequestInfo* out) {
  *out = DocRequestInfo{};
  // The URL falls back to an empty string, so out->url is not null even for a request without an
  // anchor or an address.
  out->url = req && req->anchor && req->anchor->current_url ? req->anchor->current_url : "";
  if (req && req->anchor) out->fragment = anchor_fragment(req->anchor);
}
bool on_screen(WindowContext*) { return true; }

// A stand-in "http" method that redirects every request to redirect_target.
std::string g_redirect_target;
// The anchor must hold the new address before LOAD_REDIRECTED is returned, because the return
// value itself carries no address.
int redirecting_load(LoadRequest* req, WindowContext*) {
  anchor_set_current(req->anchor, g_redirect_target.c_str());
  return LOAD_REDIRECTED;
}

// Each test gets fresh preferences, hooks, counters and a temporary directory. The usual path is
// make_gif for the files, make_document for the elements and load_document to run the loading task
// to its end.
class InlineImages : public ::testing::Test {
 protected:
  std::string dir;
  WindowContext window{};
  Document* doc = nullptr;

  void SetUp() override {
    if (system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    prefs_set_defaults(&g_prefs);
    g_prefs.display_images_progressively = false;
    scheduler_reset();
    g_message_hooks.errors_append = record_report;
    g_reports.clear();
    ASSERT_EQ(mime_init(), 0);
    local_file_register();
    g_html_hooks.request_info = request_info;
    g_present_hooks.html = new_html_presenter;
    g_load_hooks.window_on_screen = on_screen;
    inline_images_install_hooks();
    // Taken after the install call has filled the hook and before counting_gif replaces it. In the
    // other order counting_gif would end up calling itself.
    g_real_gif = g_constructor_hooks.inline_gif;
    g_constructor_hooks.inline_gif = counting_gif;
    g_gif_streams = g_most_loading = 0;
    g_invalidations = g_whole_invalidations = g_refreshes = g_reformats = g_rows_drawn = 0;
    g_inline_image_hooks = InlineImageHooks{};
    g_inline_image_hooks.invalidate = count_invalidate;
    g_inline_image_hooks.window_refresh = count_refresh;
    g_inline_image_hooks.reformat = count_reformat;
    g_inline_image_hooks.find_resized_image = never_resized;
    g_inline_image_hooks.draw_rows = count_rows;
    g_display_kind = DISPLAY_DIRECT;

    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orrery_inline_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    window.wintype = WT_DOCUMENT;
    // The zeroed window would otherwise hold 0, which is a valid descriptor number.
    window.connection.socket = -1;
    g_window_list = &window;
  }
  // The order matters: tasks go first because they work on the window and its document, and the
  // document goes before the image store because its elements point at image records.
  void TearDown() override {
    while (task_first()) task_kill(task_first());
    if (doc) document_free(doc);
    doc = nullptr;
    window.doc = nullptr;
    if (window.doc_request) request_free(window.doc_request);
    status_free_all(&window);
    g_window_list = nullptr;
    image_store_free();
    g_html_hooks = HtmlHooks{};
    g_constructor_hooks = ConstructorHooks{};
    g_load_hooks = LoadHooks{};
    g_message_hooks.errors_append = nullptr;
    access_method_set("http", nullptr, nullptr);
    mime_free_all();
    prefs_free(&g_prefs);
    // gtest runs TearDown even when SetUp skipped or failed early, and dir is still empty if that
    // happened before mkdtemp.
    if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
  }

  // A GIF made by ImageMagick from args (e.g. "-size 7x5 xc:red").
  std::string make_gif(const std::string& name, const std::string& args) {
    // The path is quoted for the shell, while args is left bare so that it splits into separate
    // options. EXPECT is used because the ASSERT macros cannot return from a function that has a
    // result.
    std::string path = dir + "/" + name;
    EXPECT_EQ(system(("convert " + args + " '" + path + "'").c_str()), 0) << args;
    return "file://" + path;
  }
  std::string url_of(const std::string& name) { return "file://" + dir + "/" + name; }

  // A document of IMG elements for urls, shown in the window.
  void make_document(const std::vector<std::string>& urls, const std::string& background = "") {
    doc = document_new(url_of("page.html").c_str());
    ASSERT_NE(doc, nullptr);
    int32_t prev = -1;
    for (size_t k = 0; k < urls.size(); k++) {
      // The elements form a doubly linked list by index: three URLs give 0, 1, 2 with tail 2, and
      // an empty list leaves tail at -1. The previous element is reached by its index and not by a
      // kept pointer, so the code does not depend on the array staying in place while it grows.
      int32_t i = document_append_element(doc);
      ASSERT_GE(i, 0);
      Element* e = &doc->elements[i];
      e->kind = EL_IMAGE;
      e->next = -1;
      e->prev = prev;
      e->image = image_get(urls[k].c_str(), 0, 0, doc, i);
      ASSERT_NE(e->image, nullptr);
      if (prev >= 0) doc->elements[prev].next = i;
      prev = i;
    }
    doc->tail = prev;
    // Index -1 marks the background as the user, since no element has that number.
    if (!background.empty()) doc->background = image_get(background.c_str(), 0, 0, doc, -1);
    window.doc = doc;
  }

  void run_tasks() {
    // The bound turns a loop that never ends into a failed check. A failing ASSERT here leaves
    // only run_tasks, and the calling test goes on.
    for (long i = 0; i < 1000000 && tasks_any(); i++) ASSERT_EQ(task_step(), 1) << "stuck";
    ASSERT_FALSE(tasks_any());
  }

  void load_document(bool flag) {
    DocImagesData* d = (DocImagesData*)calloc(1, sizeof(DocImagesData));
    d->load_flag = flag;
    ASSERT_NE(task_spawn(load_document_images, d, &window), nullptr);
    run_tasks();
  }
};

TEST_F(InlineImages, ASharedPictureIsFetchedOnceAndFillsBothElements) {
  std::string a = make_gif("a.gif", "-size 7x5 xc:red");
  std::string b = make_gif("b.gif", "-size 3x4 xc:blue");
  std::string missing = url_of("missing.gif");
  make_document({a, b + "#part", a, missing, "no-scheme.gif"});
  load_document(true);

  ImageRecord* ra = doc->elements[0].image;
  EXPECT_EQ(doc->elements[2].image, ra);
  // The two users are elements 0 and 2, which name the same URL.
  EXPECT_EQ(ra->users_count, 2);
  EXPECT_EQ(ra->status, 0);
  EXPECT_EQ(ra->width, 7);
  EXPECT_EQ(ra->height, 5);
  EXPECT_EQ(ra->rows_ready, 5);
  ASSERT_NE(ra->bits, nullptr);
  ASSERT_NE(ra->device_info, nullptr);
  ASSERT_NE(ra->palette, nullptr);
  // A red pixel, through the picture's own colours.
  const DeviceInfo* info = (const DeviceInfo*)ra->device_info;
  // A pixel in bits is an index into the colour table, not a colour. The picture has a single
  // colour, so it does not matter which row is stored first.
  EXPECT_EQ(info->table.rgb[ra->bits[0]].red, 255);
  EXPECT_EQ(info->table.rgb[ra->bits[0]].blue, 0);

  // A fragment in SRC keeps its record.
  ImageRecord* rb = doc->elements[1].image;
  EXPECT_STREQ(rb->url, (b + "#part").c_str());
  EXPECT_EQ(rb->status, 0);
  EXPECT_EQ(rb->width, 3);

  EXPECT_EQ(doc->elements[3].image->status, IMAGE_FAILED);
  // Finished early (no scheme): failed, and not left marked as loading.
  EXPECT_EQ(doc->elements[4].image->status, IMAGE_FAILED);
  // One stream for a.gif and one for b.gif: the repeated URL shares a record, and the two failing
  // pictures never reach the GIF constructor.
  EXPECT_EQ(g_gif_streams, 2);
  // A failed picture does not count as missing; only those not fetched do.
  EXPECT_FALSE(doc->images_missing);
  EXPECT_EQ(window.images_loading, 0);
  EXPECT_EQ(window.status_stack, nullptr);
  EXPECT_EQ(g_refreshes, 1);
  for (int i = 0; i < image_cache_count(); i++)
    EXPECT_FALSE(image_cache_at(i)->status & IMAGE_LOADING) << image_cache_at(i)->url;
}

TEST_F(InlineImages, WithoutInlineImagesOnlyTheBackgroundIsFetched) {
  std::string a = make_gif("a.gif", "-size 4x4 xc:green");
  std::string bg = make_gif("bg.gif", "-size 2x2 xc:white");
  make_document({a}, bg);
  EXPECT_EQ(doc->background->users_count, 1);  // the document's BACKGROUND is a user
  load_document(false);
  EXPECT_EQ(doc->background->status, 0);
  EXPECT_EQ(doc->elements[0].image->status, IMAGE_NOT_LOADED);
  EXPECT_TRUE(doc->images_missing);
  EXPECT_EQ(g_whole_invalidations, 1);

  // "Load Missing Images" fetches the rest.
  ASSERT_NE(images_load_missing(&window), nullptr);
  run_tasks();
  EXPECT_EQ(doc->elements[0].image->status, 0);
  EXPECT_FALSE(doc->images_missing);
  // One stream for the background and one for a.gif, so the second load did not fetch the
  // background again.
  EXPECT_EQ(g_gif_streams, 2);
}

TEST_F(InlineImages, ParallelLoadsStayWithinMaxConnections) {
  std::vector<std::string> urls;
  for (int i = 0; i < 9; i++)
    urls.push_back(make_gif("p" + std::to_string(i) + ".gif", "-size 120x90 plasma:fractal -colors 200"));
  // Each case pairs a limit with the expected peak of images_loading. Nine pictures are more than
  // the largest limit of 5, so the limit and not the supply decides the peak.
  struct {
    int max_connections;
    int most;
  } cases[] = {{5, 5}, {2, 2}, {1, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.max_connections);
    g_prefs.max_connections = c.max_connections;
    g_most_loading = 0;
    make_document(urls);
    load_document(true);
    for (int i = 0; i < 9; i++) EXPECT_EQ(doc->elements[i].image->status, 0) << i;
    // Below 2 every picture loads on the document's own task.
    EXPECT_EQ(g_most_loading, c.most);
    EXPECT_EQ(window.images_loading, 0);
    // The window lets go of the document before it is freed. Emptying the store makes the next
    // round fetch all nine again; records already loaded would make no GIF streams and leave the
    // peak at 0.
    window.doc = nullptr;
    document_free(doc);
    doc = nullptr;
    image_store_free();
  }
}

TEST_F(InlineImages, ARedirectedPictureStillReachesItsRecord) {
  std::string a = make_gif("a.gif", "-size 6x2 xc:yellow");
  g_redirect_target = a;
  ASSERT_EQ(access_method_set("http", redirecting_load, nullptr), 0);
  // The .invalid domain is reserved and never resolves, so the address can only be served by the
  // method registered above.
  make_document({"http://pictures.invalid/moved.gif"});
  load_document(true);
  ImageRecord* r = doc->elements[0].image;
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->width, 6);
  // The record stays under the address written in the document, which is where the element looks
  // for it.
  EXPECT_EQ(image_find(a.c_str()), nullptr);  // no second record under the new URL
}

TEST_F(InlineImages, StoppingAProgressiveLoadKeepsTheRowsShown) {
  g_prefs.display_images_progressively = true;
  // Large enough to need several steps, so that the load can be stopped halfway; the check on
  // tasks_any below confirms it.
  std::string big = make_gif("big.gif", "-size 400x300 plasma:fractal -colors 250");
  make_document({big});
  DocImagesData* d = (DocImagesData*)calloc(1, sizeof(DocImagesData));
  d->load_flag = 1;
  Task* t = task_spawn(load_document_images, d, &window);
  ASSERT_NE(t, nullptr);
  ImageRecord* r = doc->elements[0].image;
  // Runs until some rows are in, the tasks end or the step limit is reached; the checks that
  // follow tell these cases apart.
  for (int i = 0; i < 100000 && r->rows_ready < 10 && tasks_any(); i++) task_step();
  ASSERT_TRUE(tasks_any()) << "the picture arrived in one step";
  ASSERT_GE(r->rows_ready, 1);
  EXPECT_TRUE(r->status & IMAGE_LOADING);
  while (task_first()) task_kill(task_first());
  // Compared for equality, so this also proves that the loading bit is gone once the task has been
  // killed.
  EXPECT_EQ(r->status, IMAGE_PARTIAL);
  EXPECT_TRUE(image_needs_loading(r));
  EXPECT_NE(r->bits, nullptr);
  EXPECT_EQ(window.status_stack, nullptr);
  EXPECT_TRUE(doc->images_missing);
}

TEST_F(InlineImages, ProgressiveRowsAreDrawnForEveryUser) {
  g_prefs.display_images_progressively = true;
  g_prefs.reformat_handling = 2;
  std::string a = make_gif("a.gif", "-size 50x40 plasma:fractal -colors 100");
  make_document({a, a});
  load_document(true);
  EXPECT_EQ(doc->elements[0].image->status, 0);
  EXPECT_GE(g_rows_drawn, 2);
  // Both elements share one record, so each batch of rows has to call the draw hook twice and the
  // total stays even.
  EXPECT_EQ(g_rows_drawn % 2, 0);  // both users each time
}

TEST_F(InlineImages, ACacheEvictsOnlyRecordsNobodyUsesOrLoads) {
  // With a limit of 3, a, b and c fill the table. Adding d evicts c, because a is loading and b
  // has a user. Adding e finds nothing to evict, which gives four records: a, b, d and e. Once a
  // stops loading, adding f evicts it.
  g_prefs.image_cache_number = 3;
  ImageRecord* a = image_get("file:///a", 0, 0, nullptr, 1);
  ImageRecord* b = image_get("file:///b", 0, 0, nullptr, -1);  // a background user
  ImageRecord* c = image_get("file:///c", 0, 0, nullptr, 2);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(image_drop_user(a, nullptr, 1), 0);
  ASSERT_EQ(image_drop_user(c, nullptr, 2), 0);
  // A user is known by its document and element index, so dropping the same one twice fails the
  // second time.
  EXPECT_EQ(image_drop_user(c, nullptr, 2), -1);
  a->status |= IMAGE_LOADING;  // unused but loading: kept
  ASSERT_NE(image_get("file:///d", 0, 0, nullptr, 3), nullptr);
  EXPECT_EQ(image_find("file:///a"), a);
  EXPECT_EQ(image_find("file:///b"), b);
  EXPECT_EQ(image_find("file:///c"), nullptr);
  // All in use or loading: the table grows past its limit.
  ASSERT_NE(image_get("file:///e", 0, 0, nullptr, 4), nullptr);
  EXPECT_EQ(image_cache_count(), 4);
  a->status &= ~IMAGE_LOADING;
  ASSERT_NE(image_get("file:///f", 0, 0, nullptr, 5), nullptr);
  EXPECT_EQ(image_find("file:///a"), nullptr);
}

// Two users ask for the same URL with different sizes. A size counts only if both sides are given:
// 10 by 0 is passed over for the later 30 by 40, while a complete 10 by 20 is kept against it. A
// negative side discards its pair, so -5 by 20 leaves 0 by 0.
TEST_F(InlineImages, AttributesGiveTheSizeUntilDataArrives) {
  struct {
    int w1, h1, w2, h2, width, height;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},  {10, 20, 0, 0, 10, 20}, {0, 0, 10, 20, 10, 20},
      {10, 0, 30, 40, 30, 40}, {10, 20, 30, 40, 10, 20}, {-5, 20, 0, 0, 0, 0},
  };
  int n = 0;
  for (auto& c : cases) {
    // A new URL for each case keeps it from finding the record, and the size, of the case before.
    std::string url = "file:///size" + std::to_string(n++);
    ImageRecord* r = image_get(url.c_str(), c.w1, c.h1, nullptr, 1);
    ASSERT_EQ(image_get(url.c_str(), c.w2, c.h2, nullptr, 2), r);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    EXPECT_EQ(r->users_count, 2);
    EXPECT_EQ(r->status, IMAGE_NOT_LOADED);
  }
}

TEST_F(InlineImages, ResetMakesPublishedPicturesNotLoaded) {
  std::string a = make_gif("a.gif", "-size 4x4 xc:red");
  make_document({a, url_of("missing.gif")});
  load_document(true);
  ASSERT_EQ(doc->elements[0].image->status, 0);
  EXPECT_EQ(document_reset_images(doc, false), 1);
  EXPECT_EQ(doc->elements[0].image->status, IMAGE_NOT_LOADED);
  EXPECT_EQ(doc->elements[0].image->bits, nullptr);
  // The elements gave no size of their own, so none is left once the decoded one is dropped.
  EXPECT_EQ(doc->elements[0].image->width, 0);
  EXPECT_TRUE(document_images_missing(doc));
  // Failed pictures were reset too: nothing is left to reset.
  EXPECT_EQ(doc->elements[1].image->status, IMAGE_NOT_LOADED);
  EXPECT_EQ(document_reset_images(doc, false), 0);
}

}  // namespace
