// Inline pictures: the process-wide image cache of ImageRecords, the jobs
// that load one picture each, the machines that load the pictures of a
// document (in parallel child tasks up to "Max_Connections"), and the target
// through which the decoder streams publish rows while they arrive.
//
// Ownership: the cache owns every record (and through it the bits, the
// PictureColours palette and the DeviceInfo). Elements and documents are
// users of a record, counted in users_count; only records without users that
// are not loading are ever evicted. A job belongs to the frame of its
// load_image machine; its request and anchor are freed when the job ends.
#pragma once
#include <cstdint>

#include "core/scheduler.h"
#include "html/document.h"
#include "images/image_record.h"

struct LoadRequest;
struct Anchor;
struct StrTab;

enum {
  IMAGE_CACHE_DEFAULT = 50,
  MSG_FETCHING_IMAGE = 20004,   // "Fetching image '%s'"
  MSG_LOADING_IMAGES = 20005,   // "Loading Images"
  MSG_IMAGE_INVALID = 20092,
};

enum ImagePurpose {
  IMAGE_FOR_INLINE = 0,
  IMAGE_FOR_SINGLE = 1,      // the user asked for this one picture
  IMAGE_FOR_BACKGROUND = 2,  // the document's BODY BACKGROUND
};

struct ImageJob {
  ImageJob* next_active;  // the running jobs, which publishing searches
  ImageRecord* record;
  LoadRequest* request;   // owned: "www/inline_image"
  Anchor* anchor;         // owned; shared by requests made for redirections
  WindowContext* window;
  Document* document;     // the window's document when the job was made
  int32_t purpose;        // ImagePurpose
  int32_t element;        // -1 for the background
  int32_t result;         // the load's status word: 1 done
  bool status_pushed;
  bool loading_marked;    // this job set IMAGE_LOADING on the record
};

// What loading needs from layout and the window, filled by those subsystems
// at start-up; each null entry is skipped.
struct InlineImageHooks {
  int (*find_resized_image)(Document* doc);              // layout_find_resized_image
  int (*check_image)(Document* doc, int32_t element);    // layout_check_image: nonzero = box wrong
  void (*reformat)(WindowContext* w);                    // layout_reformat
  // Window coordinates; null area: the whole document area.
  void (*invalidate)(WindowContext* w, const Rect32* area);
  void (*draw_rows)(WindowContext* w, int32_t element);  // draw_image_rows
  void (*toolbar_refresh)(WindowContext* w);
  void (*window_refresh)(WindowContext* w);              // after all pictures of a document
  // Pushes the map loader for the element's client-side map when it is not
  // loaded yet; 1 when pushed.
  int (*push_map_loader)(WindowContext* w, int32_t element);
};
extern InlineImageHooks g_inline_image_hooks;

// --- The cache ---
// find or create (status 0x004, size from the attributes when both are
// positive); adds the user (doc, element) and counts it. The BODY BACKGROUND
// is a user too, with element -1. Null when memory runs out.
ImageRecord* image_get(const char* url, int width, int height, Document* doc, int32_t element);
// Removes that user (doc null matches any document's user of that element);
// 0, or -1 when it was not a user.
int image_drop_user(ImageRecord* r, Document* doc, int32_t element);
// The record of url, or null.
ImageRecord* image_find(const char* url);
// Records held now, and record i in table order (null past the end).
int image_cache_count();
ImageRecord* image_cache_at(int i);
// At exit: every record freed.
void image_store_free();
// Limit from "Image Caching"/"Number"; tests may set it.
extern int g_image_cache_limit;

// --- Publishing (the decoders' side) ---
void image_publish(LoadRequest* req, uint8_t* bits, int32_t width, int32_t height, void* palette,
                   int32_t transparent, int32_t status);
// The record a stream of req fills: through the running job that made the
// request (a redirection keeps its anchor), else by the request's URL.
ImageRecord* image_record_for_request(const LoadRequest* req);

// --- Documents ---
bool document_images_missing(const Document* doc);
// Returns 1 when any picture was reset; with also_maps the maps are dropped
// through the html hooks' map_drop_user.
int document_reset_images(Document* doc, bool also_maps);

// --- Machines ---
// Frame data: DocImagesData, or null (the load flag is then "Display
// Inline Images"), as the window load task pushes it.
int32_t load_document_images(WindowContext* w, int32_t state, void** data);
int32_t load_image(WindowContext* w, int32_t state, void** data);        // data: ImageJob
int32_t load_single_image(WindowContext* w, int32_t state, void** data); // data: SingleImageData
int32_t image_parallel_start(WindowContext* w, int32_t state, void** data);  // data: ImageJob

struct DocImagesData {
  int32_t load_flag;
  int32_t cursor;
  bool status_pushed;
  bool background_done;
};
struct SingleImageData {
  int32_t element;
  bool status_pushed;
};

// "Load Missing Images" and "Load Missing Image": spawn the task; null when
// it could not be made (reported).
Task* images_load_missing(WindowContext* w);
Task* image_load_one(WindowContext* w, int32_t element);

// A job for a picture of the window's document; null on no memory.
ImageJob* image_job_new(WindowContext* w, ImageRecord* r, int32_t purpose, int32_t element);

// Fills g_html_hooks.image_get/image_drop_user, g_load_hooks.inline_images
// and the GIF, JPEG and XBM slots of g_constructor_hooks.
void inline_images_install_hooks();
