// What the document builder needs from subsystems that fill it in later:
// layout, tables, forms, images, image maps, histories, the window layer, the
// preferences and load requests. Each is a function pointer in g_html_hooks;
// later_hooks.cpp sets defaults that do the least (no formatting, no images,
// nothing visited) and each subsystem replaces its entries at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

struct DocBuilder;
struct FormControl;
struct Document;
struct FormatParams;
struct ImageMap;
struct ImageRecord;
struct LoadRequest;
struct MapReader;
struct WindowContext;

// The parts of a load request the builder reads.
struct DocRequestInfo {
  const char* url;        // without fragment; "" when unknown
  const char* fragment;   // after '#', or null
  int method;             // 2 POST, anything else GET
  const char* post_data;  // null without
  uint32_t flags;         // load request flags: 1 record in the histories, 0x20, 0x40 copied
  long content_length;    // 0 when unknown
};

enum {
  REQF_HISTORY = 0x1,
  REQF_DOC_FLAGS = 0x20 | 0x40,
};

// Settings the builder reads.
struct HtmlSettings {
  int reformat_handling;    // 0 only when the load ends, 1 once after images, 2 after each image
  int document_cache_limit; // "Document Caching" "Number"
  int text_size_base;
  const char* charset;      // default character set name
  uint32_t text_colour;
  uint32_t link_colour;
  uint32_t vlink_colour;
  uint32_t alink_colour;
  uint32_t background_colour;
  int resolution;           // screen units per inch
  bool strict_html;         // Strict_HTML: ">" inside quoted values is part of the value
};

// Attribute values handed to the forms subsystem for INPUT.
struct FormInputAttrs {
  bool checked;
  bool disabled;
  const char* max;
  const char* min;
  const char* name;
  const char* size;
  const char* type;
  const char* value;
  const char* maxlength;
  const char* align;
  const char* src;  // resolved
};

struct HtmlHooks {
  // Load requests.
  void (*request_info)(LoadRequest* req, DocRequestInfo* out);

  // Settings and the shared format parameters (with the paragraph styles).
  const HtmlSettings* (*settings)();
  const FormatParams* (*format_params)();

  // Layout and the window.
  void (*layout_reformat)(WindowContext* w);
  bool (*scroll_to_element)(WindowContext* w, int32_t element);  // false: not reachable yet
  void (*window_document_changed)(WindowContext* w);              // title and controls
  void (*window_title_changed)(WindowContext* w);
  char* (*take_url_override)(WindowContext* w);  // the pending URL override (caller frees), or null

  // Histories.
  void (*session_history_add)(WindowContext* w, const char* url, int method, const char* post_data);
  void (*global_history_add)(const char* url, const char* title);
  bool (*global_history_visited)(const char* url);

  // Images and maps. image_get returns a record with a user added (may be null).
  ImageRecord* (*image_get)(const char* url, int width, int height, Document* doc, int32_t element);
  void (*image_drop_user)(ImageRecord* image, Document* doc, int32_t element);
  ImageMap* (*map_get)(const char* key);  // raises the map's user count
  void (*map_drop_user)(ImageMap* map);
  MapReader* (*map_begin)(const char* name, const char* file_url, const char* base_url);
  void (*map_area)(MapReader* reader, const char* coords, const char* href, bool nohref,
                   const char* shape);
  void (*map_end)(MapReader* reader);
  void (*map_discard)(MapReader* reader);

  // Forms (the collected OPTION and TEXTAREA texts are passed when complete).
  void (*form_begin)(DocBuilder* b, const char* action, const char* method);
  void (*form_end)(DocBuilder* b);
  void (*form_input)(DocBuilder* b, const FormInputAttrs* attrs);
  void (*form_select_begin)(DocBuilder* b, const char* name, bool multiple, const char* size);
  void (*form_option)(DocBuilder* b, bool selected, const char* value, const char* text, size_t length);
  void (*form_select_end)(DocBuilder* b);
  void (*form_textarea_begin)(DocBuilder* b, const char* cols, const char* name, const char* rows);
  void (*form_textarea_end)(DocBuilder* b, const char* text, size_t length);
  void (*form_controls_show)(Document* doc, bool show);
  void (*form_control_free)(FormControl* control);

  // Tables.
  void (*table_begin)(DocBuilder* b, const char* border, const char* border_style);
  void (*table_row)(DocBuilder* b, const char* halign, const char* valign);
  void (*table_cell)(DocBuilder* b, int header, const char* halign, const char* colspan,
                     const char* rowspan, const char* valign);
  void (*table_caption)(DocBuilder* b, const char* align);
  void (*table_caption_end)(DocBuilder* b);
  void (*table_row_end)(DocBuilder* b);
  void (*table_end)(DocBuilder* b);
  void (*tables_free)(Document* doc);

  // A document is about to be freed: whoever keeps notes by its address
  // (the drawing code's top element) forgets them. May be null.
  void (*document_freed)(const Document* doc);
};

extern HtmlHooks g_html_hooks;

// The built-in values of the shared format parameters: the paragraph style
// table the builder uses until the layout engine supplies its own.
extern const FormatParams g_default_format_params;
// Built-in settings (the preferences defaults).
extern const HtmlSettings g_default_html_settings;
