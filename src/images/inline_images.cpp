/*
 * Keeps one shared record per picture URL, runs the loads that fill the records and redraws the
 * windows that show them. A document's load walks its elements and pushes one job per picture
 * needing it, on its own task or in a child task. The job marks its record as loading, joins the
 * list of active jobs and pushes the fetch. Decoder streams made during the fetch find their
 * record through that list, then publish bits and row progress into it. When the fetch ends, the
 * job settles the record's status, lets go of what it holds and has the window laid out or
 * redrawn.
 */
#include "images/inline_images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/status.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/later_hooks.h"
#include "images/colour.h"
#include "images/gif.h"
#include "images/jpeg.h"
#include "images/xbm.h"
#include "net/url.h"
#include "pipeline/conversion.h"
#include "protocols/load_request.h"

// Static storage starts zeroed, so each hook is null, and skipped, until some subsystem fills it.
InlineImageHooks g_inline_image_hooks;

namespace {

enum { STATUS_BACKGROUND = 2 };

StrTab* g_cache;             // url -> ImageRecord*
ImageJob* g_active_jobs;     // jobs between the start of their load and its end

ImageRecord* record_at(int i) {
  StrTabData data = 0;
  if (strtab_get(g_cache, i, nullptr, nullptr, &data) < 0) return nullptr;
  return (ImageRecord*)data;
}

// Frees only the decoded data. Size, status and users stay, so a caller that keeps the record must
// reset size and status itself.
void release_picture(ImageRecord* r) {
  free(r->bits);
  r->bits = nullptr;
  free(r->device_info);
  r->device_info = nullptr;
  picture_colours_free(r->palette);
  r->palette = nullptr;
}

void record_free(ImageRecord* r) {
  release_picture(r);
  free(r->users);
  free(r);
}

// Frees the first record nobody uses and nobody is loading into; false when
// every record is held (the table then grows past its limit).
bool evict_one() {
  int n = strtab_count(g_cache);
  for (int i = 0; i < n; i++) {
    ImageRecord* r = record_at(i);
    if (r && r->users_count == 0 && !(r->status & IMAGE_LOADING)) {
      // The delete changes the table's count and may shift its rows, so the loop must not go on
      // after it.
      strtab_delete(g_cache, i);
      record_free(r);
      return true;
    }
  }
  return false;
}

// Capacity grows 4, 8, 16 and so on; if realloc fails, the old list is still intact. Duplicates
// are not looked for: the same document and element added twice count as two users and need two
// drops.
int add_user(ImageRecord* r, Document* doc, int32_t element) {
  if (r->users_count >= r->users_capacity) {
    int32_t cap = r->users_capacity ? r->users_capacity * 2 : 4;
    ImageUser* u = (ImageUser*)realloc(r->users, (size_t)cap * sizeof(ImageUser));
    if (!u) return -1;
    r->users = u;
    r->users_capacity = cap;
  }
  r->users[r->users_count].document = doc;
  r->users[r->users_count].element = element;
  r->users_count++;
  return 0;
}

// --- Publishing ---------------------------------------------------------

void record_publish(ImageRecord* r, uint8_t* bits, int32_t width, int32_t height, void* palette,
                    int32_t transparent, int32_t status) {
  // The running flag belongs to the job, not to the decoder: keeping it stops
  // a second job from starting on this record before the first has ended.
  int32_t loading = r->status & IMAGE_LOADING;
  // A decoder may publish the buffer the record already holds; freeing it here would leave the
  // record with a dangling pointer. The palette gets the same test below.
  if (r->bits != bits) free(r->bits);
  r->bits = nullptr;
  free(r->device_info);
  r->device_info = nullptr;
  if (r->palette != palette) picture_colours_free(r->palette);
  r->palette = nullptr;
  // New bits start with no rows ready or drawn. The device info freed above is built again by the
  // next progress call or at the end of the load.
  r->rows_ready = r->rows_drawn = r->pass = r->pass_drawn = r->first_pass = 0;
  // A positive width means a picture. Otherwise height carries the failure status: 0 x 0 gives
  // IMAGE_FAILED, and a nonzero height is stored as the status itself.
  if (width > 0) {
    r->bits = bits;
    r->width = width;
    r->height = height;
    r->palette = palette;
    r->transparent = transparent;
    r->status = status | loading;
  } else {
    // Bits that were the record's own were spared above, so they are freed just once, here.
    free(bits);
    picture_colours_free(palette);
    r->status = (height ? height : IMAGE_FAILED) | loading;
    r->width = r->height = 0;
    r->transparent = -1;
  }
}

// The decoder gives up bits and palette with this call in every case: they end up in the record or
// are freed.
void target_publish(void* context, uint8_t* bits, int32_t width, int32_t height, void* palette,
                    int32_t transparent, int32_t status) {
  ImageRecord* r = (ImageRecord*)context;
  if (!r) {
    // Nobody wants this picture: what was handed over goes.
    free(bits);
    picture_colours_free(palette);
    return;
  }
  record_publish(r, bits, width, height, palette, transparent, status);
}

bool is_picture_element(const Element* e) {
  return e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT;
}

// The picture's place inside the element's box, in document coordinates.
Rect32 picture_area(const Element* e) {
  // The border is taken off only for links and image maps. A linked box from 10 to 114 with border
  // 2 leaves 12 to 112, a picture 100 wide.
  int32_t b = (e->flags & (ELF_LINK | ELF_ISMAP | ELF_USEMAP)) ? e->border : 0;
  Rect32 a = {e->box.left + b, e->box.top + b, e->box.right - b, e->box.bottom - b};
  return a;
}

// True when the space laid out for the picture is exactly its pixel size, so it can be drawn
// without a new layout.
bool area_fits(const Element* e, const ImageRecord* r) {
  Rect32 a = picture_area(e);
  return a.right - a.left == r->width && a.bottom - a.top == r->height;
}

// Called as rows arrive. Draws the new rows for each user of the record in each window showing
// that user's document, then notes them as drawn.
void target_progress(void* context, const ImageProgress* p) {
  ImageRecord* r = (ImageRecord*)context;
  // Without bits nothing has been published yet, or the publish reported a failure.
  if (!r || !r->bits) return;
  r->pass = p->pass;
  r->rows_ready = p->rows_ready;
  r->first_pass = p->first_pass;
  if (!r->device_info) image_prepare_device(nullptr, r);
  if (!r->device_info) return;
  // Each user is drawn from the same starting row: the row drawer records
  // what it drew, so restore that before every user.
  int32_t drawn = r->rows_drawn, pass_drawn = r->pass_drawn;
  for (int32_t u = 0; u < r->users_count; u++) {
    Document* doc = r->users[u].document;
    int32_t el = r->users[u].element;
    // Skips the background, whose element is -1, and indexes outside the document's element list.
    if (!doc || el < 0 || el >= doc->element_count) continue;
    // Several windows can show the same document, so the search does not stop at the first match.
    for (WindowContext* w = g_window_list; w; w = w->next) {
      if (w->doc != doc) continue;
      Element* e = &doc->elements[el];
      bool draw;
      // With setting 2 a box of the wrong size is laid out again at once and the rows are then
      // drawn. With other settings, rows are drawn only into a box that already fits.
      if (g_prefs.reformat_handling == 2) {
        if (g_inline_image_hooks.check_image && g_inline_image_hooks.check_image(doc, el) &&
            g_inline_image_hooks.reformat)
          g_inline_image_hooks.reformat(w);
        draw = true;
      } else {
        draw = area_fits(e, r);
      }
      if (draw && g_inline_image_hooks.draw_rows) {
        r->rows_drawn = drawn;
        r->pass_drawn = pass_drawn;
        g_inline_image_hooks.draw_rows(w, el);
      }
    }
  }
  r->rows_drawn = r->rows_ready;
  r->pass_drawn = r->pass;
}

// The flag tells load_image_loaded to keep the row count reached so far instead of raising it to
// the full height.
void target_partial(void* context) {
  ImageRecord* r = (ImageRecord*)context;
  if (r) r->status |= IMAGE_PARTIAL;
}

// The record is looked up once, when the stream is made, and the stream then keeps the bare
// pointer. While the record is marked as loading, evict_one leaves it alone even if its last user
// goes.
ImageTarget target_for(const LoadRequest* req) {
  ImageTarget t = {image_record_for_request(req), target_publish, target_progress, target_partial};
  return t;
}

Stream* inline_gif(WindowContext* w, LoadRequest* req, void*, FormatId, FormatId, Stream*) {
  GifOptions o = {w, g_display_kind, g_prefs.dither_colors, g_prefs.display_images_progressively,
                  &g_picture_colours_platform};
  ImageTarget t = target_for(req);
  return gif_stream_new(&o, &t);
}

Stream* inline_jpeg(WindowContext* w, LoadRequest* req, void*, FormatId, FormatId, Stream*) {
  JpegOptions o = {w, g_display_kind, g_prefs.display_images_progressively};
  ImageTarget t = target_for(req);
  return jpeg_stream_new(&o, &t);
}

Stream* inline_xbm(WindowContext* w, LoadRequest* req, void*, FormatId, FormatId, Stream*) {
  ImageTarget t = target_for(req);
  // A missing request or a length that is not positive gives 0, meaning no size is known in
  // advance.
  size_t expected = req && req->content_length > 0 ? (size_t)req->content_length : 0;
  return xbm_stream_new(w, expected, &t);
}

// Fits image_drop_user to the html hook, which takes no result: dropping an element that was not a
// user is ignored.
void html_drop_user(ImageRecord* r, Document* doc, int32_t element) {
  image_drop_user(r, doc, element);
}

// --- Jobs ---------------------------------------------------------------

void job_unlink(ImageJob* job) {
  // Walking the links themselves lets the head be removed like any other entry. A job that never
  // joined the list is not found and nothing changes, which load_image_start's early exit relies
  // on.
  for (ImageJob** p = &g_active_jobs; *p; p = &(*p)->next_active)
    if (*p == job) {
      *p = job->next_active;
      break;
    }
  job->next_active = nullptr;
}

// Everything a job holds, released once; the frame frees the job itself.
void job_end(WindowContext* w, ImageJob* job) {
  job_unlink(job);
  if (job->status_pushed && w) status_pop(w);
  job->status_pushed = false;
  if (job->request) {
    // These are not the request's to free: the job frees the anchor below, and the referer is the
    // document's own URL string.
    job->request->anchor = nullptr;
    job->request->referer = nullptr;
    job->request->post_data = nullptr;
    request_free(job->request);
    job->request = nullptr;
  }
  anchor_free(job->anchor);
  job->anchor = nullptr;
  // Only the job that set the flag clears it. A job that found the record already loading must
  // leave the other job's mark in place.
  if (job->loading_marked && job->record) job->record->status &= ~IMAGE_LOADING;
  job->loading_marked = false;
}

// Replaces the other status bits but keeps the loading mark, which job_end removes when the job is
// over.
void fail_record(ImageRecord* r) { r->status = IMAGE_FAILED | (r->status & IMAGE_LOADING); }

bool url_has_scheme(const char* url) {
  char* scheme = url_parse(url, nullptr, URL_SCHEME);
  bool ok = scheme && scheme[0];
  free(scheme);
  return ok;
}

enum {
  LI_LOADED = 1,
  LI_MAP = 2,
};

// Sets up the fetch for one record and returns LI_LOADED, the state that runs once the fetch is
// done. Each way out before that goes through job_end, so nothing the job has taken is left
// behind.
int32_t load_image_start(WindowContext* w, ImageJob* job) {
  ImageRecord* r = job->record;
  // Between the making of the job and its start, another job may have loaded this record or begun
  // to, for instance when two elements show the same URL.
  if (!r || !image_needs_loading(r) || (r->status & IMAGE_LOADING)) {
    job_end(w, job);
    return STATE_DONE;
  }
  r->status |= IMAGE_LOADING;
  job->loading_marked = true;
  job->next_active = g_active_jobs;
  // The job must be in the list before the fetch is pushed, as image_record_for_request searches
  // the list when the decoder stream is made.
  g_active_jobs = job;
  if (!url_has_scheme(r->url)) {
    fail_record(r);
    job_end(w, job);
    return STATE_DONE;
  }
  job->anchor = anchor_new(r->url);
  job->request = job->anchor ? request_new_for(format_intern("www/inline_image")) : nullptr;
  LoadFrame* f = job->request ? (LoadFrame*)calloc(1, sizeof(LoadFrame)) : nullptr;
  // One test covers the anchor, the request and the frame, since a failure of any leaves f null.
  // job_end frees those that were made.
  if (!f) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    fail_record(r);
    job_end(w, job);
    return STATE_DONE;
  }
  job->request->anchor = job->anchor;
  job->request->referer = job->document ? job->document->url : nullptr;
  if (w) {
    char text[1400];
    format_message(text, sizeof text, MSG_FETCHING_IMAGE, r->url, nullptr);
    job->status_pushed = status_push(w, text, STATUS_BACKGROUND) != nullptr;
  }
  f->request = job->request;
  // The fetch writes its result into the job, so the job must outlive the fetch. It does, as the
  // data of the load_image frame beneath it.
  f->status = &job->result;
  job->result = 0;
  if (task_push(fetch_follow_fn, f) < 0) {
    // After a failed push the frame is still ours, but the request in it belongs to the job and is
    // freed by job_end.
    free(f);
    fail_record(r);
    job_end(w, job);
    return STATE_DONE;
  }
  return LI_LOADED;
}

// The load has ended: settle the record, then show it where it is used.
int32_t load_image_loaded(WindowContext* w, ImageJob* job) {
  ImageRecord* r = job->record;
  if (job->status_pushed && w) status_pop(w);
  job->status_pushed = false;
  if (job->request) {
    job->request->referer = nullptr;
    job->request->post_data = nullptr;
  }
  bool done = job->result == 1;
  bool sized = r->width > 0 && r->height > 0;
  if (done && sized && r->bits) {
    // A complete picture has all its rows: height 120 gives rows_ready 120. A partial one keeps
    // the count from its last progress call.
    if (!(r->status & IMAGE_PARTIAL)) r->rows_ready = r->height;
    if (image_prepare_device(w, r) < 0) {
      report_message(w, MSG_IMAGE_INVALID, nullptr, nullptr);
      fail_record(r);
    }
  }
  int32_t base = r->status & ~IMAGE_LOADING;
  // A load that brought no usable picture fails the record only if no status was set meanwhile. A
  // failure status published by the decoder is kept.
  if ((!done || !sized || !r->bits) && (base == 0 || base == IMAGE_NOT_LOADED)) fail_record(r);
  // The load is over for this record whatever follows.
  Document* doc = w ? w->doc : nullptr;
  int32_t purpose = job->purpose, element = job->element;
  // The window may have moved on to another document during the load; the element index would then
  // point at an unrelated element. The record itself is settled either way.
  bool same_doc = doc && doc == job->document;
  job_end(w, job);
  if (purpose == IMAGE_FOR_BACKGROUND || !same_doc) return STATE_DONE;
  if (element < 0 || element >= doc->element_count) return STATE_DONE;

  if (!(r->status & IMAGE_NOT_LOADED)) {
    const InlineImageHooks& h = g_inline_image_hooks;
    // When a box has the wrong size the whole document is laid out again, which takes the place of
    // redrawing single pictures below.
    if ((purpose == IMAGE_FOR_SINGLE || g_prefs.reformat_handling == 2) && h.find_resized_image &&
        h.find_resized_image(doc)) {
      if (h.reformat) h.reformat(w);
    } else if (!g_prefs.display_images_progressively && h.invalidate) {
      // Without progressive display nothing was drawn while rows arrived. Starting at this
      // element, each later one that shows the same record and fits is redrawn too.
      for (int32_t i = element; i >= 0 && i < doc->element_count; i = doc->elements[i].next) {
        const Element* e = &doc->elements[i];
        if (!is_picture_element(e) || e->image != r || !area_fits(e, r)) continue;
        Rect32 a = picture_area(e);
        // The hook wants window coordinates: a picture at document y 500 in a window scrolled down
        // by 450 is redrawn from y 50.
        Rect32 on_screen = {a.left - w->scroll_x, a.top - w->scroll_y, a.right - w->scroll_x,
                            a.bottom - w->scroll_y};
        h.invalidate(w, &on_screen);
      }
    }
    if (h.push_map_loader && h.push_map_loader(w, element) == 1) return LI_MAP;
  }
  return STATE_DONE;
}

// --- Parallel loads -----------------------------------------------------

struct ChildData {
  ImageJob* job;  // until pushed as load_image's frame
  Task* parent;
  bool counted;
};

enum { CHILD_LOADING = 1 };

// Root of a child task: counts itself in the window, pushes the load, and undoes both when the
// load ends or the task is aborted.
int32_t image_child(WindowContext* w, int32_t state, void** data) {
  ChildData* c = (ChildData*)*data;
  if (!c) return STATE_DONE;
  switch (state) {
    case STATE_START:
      if (w) w->images_loading++;
      c->counted = true;
      // Once pushed, the job belongs to load_image's frame, so the pointer is dropped. After a
      // failed push it stays here and the next state frees it.
      if (task_push(load_image, c->job) == 0) c->job = nullptr;
      return CHILD_LOADING;
    default:
      free(c->job);
      c->job = nullptr;
      // A child aborted before its start was never counted, and must not lower the count for
      // others.
      if (c->counted && w) w->images_loading--;
      c->counted = false;
      // The parent re-reads the count; an aborted child must not leave it waiting.
      if (w && task_exists(c->parent)) task_unblock_from(c->parent, w);
      return STATE_DONE;
  }
}

// At least 1. With a limit of 0 image_parallel_start would find 0 >= 0 and wait with no child
// running to wake it.
int max_connections() { return g_prefs.max_connections > 0 ? g_prefs.max_connections : 1; }

enum { PS_WAITING = 1 };

enum {
  DI_ELEMENTS = 2,
  DI_WAIT = 3,
  DI_AFTER_BACKGROUND = 4,
};

// Shared ending of a document's load. The missing flag is worked out again and the status text
// removed in both cases; layout and redraw follow only when the load ran to its end.
void doc_images_end(WindowContext* w, DocImagesData* d, bool finished) {
  Document* doc = w ? w->doc : nullptr;
  if (doc) doc->images_missing = document_images_missing(doc);
  if (d->status_pushed && w) status_pop(w);
  d->status_pushed = false;
  if (!finished) return;  // a window being closed or reloaded is not redrawn
  const InlineImageHooks& h = g_inline_image_hooks;
  if (doc && h.find_resized_image && h.find_resized_image(doc) && h.reformat) h.reformat(w);
  if (w && h.window_refresh) h.window_refresh(w);
}

// Pushes the load of the next element's picture that needs it; false when
// none is left.
bool push_next_element(WindowContext* w, DocImagesData* d) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || !d->load_flag) return false;
  while (d->cursor >= 0 && d->cursor < doc->element_count) {
    int32_t i = d->cursor;
    Element* e = &doc->elements[i];
    // Moves on before the load is tried, so a picture that fails is not tried again through the
    // same element in this pass.
    d->cursor = e->next;
    if (!is_picture_element(e) || !e->image || !image_needs_loading(e->image)) continue;
    ImageJob* job = image_job_new(w, e->image, IMAGE_FOR_INLINE, i);
    if (!job) return false;  // reported
    // A window holding a kept connection, or a limit below 2, loads the pictures one after another
    // on this task. Otherwise the pushed machine starts a child and returns, so several loads can
    // overlap.
    bool serial = w->connection.kind != KEPT_NONE || g_prefs.max_connections < 2;
    if (task_push(serial ? load_image : image_parallel_start, job) < 0) {
      free(job);
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// --- The cache ------------------------------------------------------------

ImageRecord* image_find(const char* url) {
  StrTabData data = 0;
  if (!g_cache || !url || strtab_find(g_cache, url, nullptr, &data) < 0) return nullptr;
  return (ImageRecord*)data;
}

int image_cache_count() { return g_cache ? strtab_count(g_cache) : 0; }
ImageRecord* image_cache_at(int i) { return g_cache ? record_at(i) : nullptr; }

// The table is made on first use. A caller that gets a record holds one use of it, to be given
// back through image_drop_user.
ImageRecord* image_get(const char* url, int width, int height, Document* doc, int32_t element) {
  if (!url) return nullptr;
  if (!g_cache && !(g_cache = strtab_new())) return nullptr;
  bool sized = width > 0 && height > 0;
  ImageRecord* r = image_find(url);
  if (!r) {
    int limit = g_prefs.image_cache_number;
    // At most one record leaves for each one added: with a limit of 50 and 50 held, one goes and
    // the count is 50 again. If all are in use it becomes 51.
    if (strtab_count(g_cache) >= limit) evict_one();
    r = (ImageRecord*)calloc(1, sizeof(ImageRecord));
    if (!r) return nullptr;
    r->status = IMAGE_NOT_LOADED;
    r->transparent = -1;
    r->first_pass = 1;
    snprintf(r->url, sizeof r->url, "%s", url);
    if (sized) {
      r->width = width;
      r->height = height;
    }
    // A record the table did not take has no other owner, so it is freed here.
    if (strtab_add(g_cache, url, nullptr, (StrTabData)r) < 0) {
      free(r);
      return nullptr;
    }
  } else if ((r->width <= 0 || r->height <= 0) && sized) {
    // Sizes from attributes only fill a gap. A size already known, from the decoder or an earlier
    // element, is not overwritten.
    r->width = width;
    r->height = height;
  }
  // On failure the record stays cached without this user, so it can be evicted once no one else
  // uses it.
  if (add_user(r, doc, element) < 0) return nullptr;
  return r;
}

int image_drop_user(ImageRecord* r, Document* doc, int32_t element) {
  if (!r) return -1;
  for (int32_t i = 0; i < r->users_count; i++) {
    ImageUser* u = &r->users[i];
    if (u->element == element && (!doc || u->document == doc)) {
      // Closes the gap and keeps the order: dropping index 1 of 5 users moves 3. A record left
      // with no users stays cached until evict_one needs the room.
      memmove(u, u + 1, (size_t)(r->users_count - i - 1) * sizeof(ImageUser));
      r->users_count--;
      return 0;
    }
  }
  return -1;
}

void image_store_free() {
  if (!g_cache) return;
  int n = strtab_count(g_cache);
  // Rows are not deleted along the way, so the indexes stay valid until the table itself is freed.
  for (int i = 0; i < n; i++) record_free(record_at(i));
  strtab_free(g_cache);
  g_cache = nullptr;
  // The jobs are only forgotten, as their frames own them. No load may still be running, since a
  // job keeps a pointer to its record.
  g_active_jobs = nullptr;
}

ImageRecord* image_record_for_request(const LoadRequest* req) {
  if (!req) return nullptr;
  // Jobs come first because after a redirection the current URL need not be the one the record is
  // cached under.
  for (ImageJob* j = g_active_jobs; j; j = j->next_active)
    if (j->request == req || (req->anchor && j->anchor == req->anchor)) return j->record;
  if (!req->anchor) return nullptr;
  ImageRecord* r = image_find(req->anchor->current_url);
  return r ? r : image_find(req->anchor->url);
}

void image_publish(LoadRequest* req, uint8_t* bits, int32_t width, int32_t height, void* palette,
                   int32_t transparent, int32_t status) {
  target_publish(image_record_for_request(req), bits, width, height, palette, transparent, status);
}

// --- Documents --------------------------------------------------------------

bool document_images_missing(const Document* doc) {
  // Only elements are checked, so a missing background picture does not count.
  if (!doc) return false;
  for (int32_t i = 0; i < doc->element_count; i++) {
    const Element* e = &doc->elements[i];
    if (is_picture_element(e) && e->image && image_needs_loading(e->image)) return true;
  }
  return false;
}

int document_reset_images(Document* doc, bool also_maps) {
  if (!doc) return 0;
  int changed = 0;
  for (int32_t i = 0; i < doc->element_count; i++) {
    Element* e = &doc->elements[i];
    if (!is_picture_element(e)) continue;
    ImageRecord* r = e->image;
    // A loading record is left alone because a decoder may still be writing to it. Once reset, a
    // record shared by several elements is skipped for the rest. Other documents using the record
    // lose the picture too.
    if (r && !(r->status & (IMAGE_NOT_LOADED | IMAGE_LOADING))) {
      release_picture(r);
      r->width = r->height = 0;
      r->transparent = -1;
      r->rows_ready = r->rows_drawn = r->pass = r->pass_drawn = 0;
      r->status = IMAGE_NOT_LOADED;
      changed = 1;
    }
    // Maps are dropped even for pictures that were not reset, and do not affect the return value.
    if (also_maps && e->map) {
      if (g_html_hooks.map_drop_user) g_html_hooks.map_drop_user(e->map);
      e->map = nullptr;
    }
  }
  return changed;
}

// --- Machines ---------------------------------------------------------------

ImageJob* image_job_new(WindowContext* w, ImageRecord* r, int32_t purpose, int32_t element) {
  ImageJob* job = (ImageJob*)calloc(1, sizeof(ImageJob));
  if (!job) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  job->record = r;
  job->window = w;
  job->document = w ? w->doc : nullptr;
  job->purpose = purpose;
  job->element = element;
  return job;
}

// Start pushes the fetch, LI_LOADED settles the record, and LI_MAP only waits for the map loader,
// as job_end has run by then. An abort lands in the default case and releases what the job holds.
int32_t load_image(WindowContext* w, int32_t state, void** data) {
  ImageJob* job = (ImageJob*)*data;
  if (!job) return STATE_DONE;
  switch (state) {
    case STATE_START:
      return load_image_start(w, job);
    case LI_LOADED:
      return load_image_loaded(w, job);
    case LI_MAP:
      return STATE_DONE;
    default:
      job_end(w, job);
      return STATE_DONE;
  }
}

int32_t image_parallel_start(WindowContext* w, int32_t state, void** data) {
  ImageJob* job = (ImageJob*)*data;
  if (!job || state == STATE_ABORT) return STATE_DONE;  // the job has nothing started yet
  int loading = w ? w->images_loading : 0;
  // A woken task comes back in PS_WAITING and runs this same test again. With a limit of 4 and 4
  // loading it blocks; when a child ends, the count is 3 and it goes on.
  if (loading >= max_connections()) {
    task_block_on(task_current(), w);
    return PS_WAITING;
  }
  ChildData* c = (ChildData*)calloc(1, sizeof(ChildData));
  if (c) {
    c->job = job;
    c->parent = task_current();
    if (task_spawn(image_child, c, w)) {
      *data = nullptr;  // the child's now
      return STATE_DONE;
    }
    free(c);
  }
  // No child: load it on this task instead.
  *data = nullptr;
  // The data pointer is cleared first because the job passes to the pushed frame; if the push
  // fails, it must be freed here.
  if (task_push(load_image, job) < 0) free(job);
  return STATE_DONE;
}

// Loads the background first, then the elements' pictures, then waits for the children still
// running. Each state returns the one to resume in when the pushed load ends or the task is woken.
int32_t load_document_images(WindowContext* w, int32_t state, void** data) {
  DocImagesData* d = (DocImagesData*)*data;
  if (state == STATE_START) {
    if (!d) {
      d = (DocImagesData*)calloc(1, sizeof(DocImagesData));
      if (!d) {
        report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
        return STATE_DONE;
      }
      d->load_flag = g_prefs.display_inline_images;
      *data = d;
    }
    Document* doc = w ? w->doc : nullptr;
    d->cursor = doc && doc->element_count > 0 ? 0 : -1;
    if (w) d->status_pushed = status_push(w, load_text(MSG_LOADING_IMAGES), STATUS_BACKGROUND) != nullptr;
    if (doc && doc->background && image_needs_loading(doc->background) &&
        !(doc->background->status & IMAGE_LOADING)) {
      ImageJob* job = image_job_new(w, doc->background, IMAGE_FOR_BACKGROUND, -1);
      if (job && task_push(load_image, job) == 0) return DI_AFTER_BACKGROUND;
      // Reached with a null job or one whose push failed. The background is given up and the
      // elements follow at once.
      free(job);
    }
    state = DI_ELEMENTS;
  }
  if (!d) return STATE_DONE;
  switch (state) {
    case DI_AFTER_BACKGROUND:
      // The background lies behind the whole document, so the whole area is redrawn, not one
      // rectangle.
      if (g_inline_image_hooks.invalidate) g_inline_image_hooks.invalidate(w, nullptr);
      if (g_inline_image_hooks.toolbar_refresh) g_inline_image_hooks.toolbar_refresh(w);
      [[fallthrough]];
    case DI_ELEMENTS:
      // One load is pushed per visit. Returning the same state brings control back here for the
      // next element until none is left.
      if (push_next_element(w, d)) return DI_ELEMENTS;
      [[fallthrough]];
    case DI_WAIT:
      // Child tasks may outlast the walk over the elements. Each wakes this task as it ends, and
      // the count is read again.
      if (w && w->images_loading > 0) {
        task_block_on(task_current(), w);
        return DI_WAIT;
      }
      doc_images_end(w, d, true);
      return STATE_DONE;
    default:
      doc_images_end(w, d, false);
      return STATE_DONE;
  }
}

enum { SI_LOADED = 1 };

// Loads the picture of one element, then brings the document's missing flag up to date. An index
// out of range or an element without a picture goes straight to the ending.
int32_t load_single_image(WindowContext* w, int32_t state, void** data) {
  SingleImageData* d = (SingleImageData*)*data;
  if (!d) return STATE_DONE;
  Document* doc = w ? w->doc : nullptr;
  if (state == STATE_START) {
    if (w) d->status_pushed = status_push(w, load_text(MSG_LOADING_IMAGES), STATUS_BACKGROUND) != nullptr;
    ImageRecord* r = doc && d->element >= 0 && d->element < doc->element_count
                         ? doc->elements[d->element].image
                         : nullptr;
    ImageJob* job = r ? image_job_new(w, r, IMAGE_FOR_SINGLE, d->element) : nullptr;
    if (job && task_push(load_image, job) == 0) return SI_LOADED;
    free(job);
  }
  // Reached after the load, on an abort and when no load could be pushed, so the status text is
  // removed in each case.
  if (d->status_pushed && w) status_pop(w);
  d->status_pushed = false;
  if (state != STATE_ABORT && doc) {
    doc->images_missing = document_images_missing(doc);
    // The toolbar is refreshed only when this was the last missing picture.
    if (!doc->images_missing && g_inline_image_hooks.toolbar_refresh)
      g_inline_image_hooks.toolbar_refresh(w);
  }
  return STATE_DONE;
}

Task* images_load_missing(WindowContext* w) {
  DocImagesData* d = (DocImagesData*)calloc(1, sizeof(DocImagesData));
  // Set to 1 so that the pictures are loaded whatever the inline images preference says.
  if (d) d->load_flag = 1;
  Task* t = d ? task_spawn(load_document_images, d, w) : nullptr;
  if (!t) {
    // A task that was not made did not take the data; freeing null is harmless if the allocation
    // was what failed.
    free(d);
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
  }
  return t;
}

// The element index is not checked here but when the task starts, against the document the window
// shows then.
Task* image_load_one(WindowContext* w, int32_t element) {
  SingleImageData* d = (SingleImageData*)calloc(1, sizeof(SingleImageData));
  if (d) d->element = element;
  Task* t = d ? task_spawn(load_single_image, d, w) : nullptr;
  if (!t) {
    free(d);
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
  }
  return t;
}

// Has to run before documents are built or loaded, since the html, loading and stream code reach
// these functions only through the hook tables.
void inline_images_install_hooks() {
  g_html_hooks.image_get = image_get;
  g_html_hooks.image_drop_user = html_drop_user;
  g_load_hooks.inline_images = load_document_images;
  g_constructor_hooks.inline_gif = inline_gif;
  g_constructor_hooks.inline_jpeg = inline_jpeg;
  g_constructor_hooks.inline_xbm = inline_xbm;
}
