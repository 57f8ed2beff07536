// Defaults for the builder's outward calls until their subsystems land: no
// formatting, no images or maps, no forms or tables, nothing visited.
#include "html/later_hooks.h"

#include "html/document.h"

// Paragraph styles: wrap, collapse, space before/after, extra indent, size, attrs.
const FormatParams g_default_format_params = {
    10, 20, 4, 12, 20, 72, 20,
    {
        {1, 1, 0, 0, 0, 3, 0},                         // 0 normal text
        {1, 1, 1, 1, 0, 8, ATTR_HEADER | ATTR_BOLD},   // 1-6 H1..H6
        {1, 1, 1, 1, 0, 9, ATTR_HEADER | ATTR_BOLD},
        {1, 1, 1, 1, 0, 10, ATTR_HEADER | ATTR_BOLD},
        {1, 1, 1, 1, 0, 11, ATTR_HEADER | ATTR_BOLD},
        {1, 1, 1, 1, 0, 12, ATTR_HEADER | ATTR_BOLD},
        {1, 1, 1, 1, 0, 13, ATTR_HEADER | ATTR_BOLD},
        {1, 1, 1, 1, 0, 3, 0},                         // 7 H7
        {0, 0, 0, 0, 0, 3, ATTR_FIXED},                // 8 LISTING
        {1, 0, 0, 0, 0, 3, ATTR_FIXED},                // 9 XMP
        {1, 0, 0, 0, 0, 3, ATTR_FIXED},                // 10 PLAINTEXT
        {0, 0, 0, 0, 0, 3, ATTR_FIXED},                // 11 PRE, plain text
        {1, 1, 0, 0, 0, 3, 0},                         // 12 ADDRESS
        {1, 1, 0, 0, 1, 3, ATTR_ITALIC},               // 13 BLOCKQUOTE
    },
};

// Colours in the palette-relative form: red in bits 0-7, bit 25 set.
// The text size base is the medium one (9 points), as the font layer's
// default display size gives.
const HtmlSettings g_default_html_settings = {
    1, 4, 9, "iso-8859-1",
    0x02000000u,             // text: black
    0x02FF0000u,             // link: blue
    0x02808000u,             // visited: teal (0, 128, 128)
    0x02FF0000u,             // active: as links
    0x02FFFFFFu,             // background: white
    72,
    false,
};

namespace {

void no_request_info(LoadRequest*, DocRequestInfo* out) {
  out->url = "";
  out->fragment = nullptr;
  out->method = 1;
  out->post_data = nullptr;
  out->flags = 0;
  out->content_length = 0;
}
const HtmlSettings* default_settings() { return &g_default_html_settings; }
const FormatParams* default_params() { return &g_default_format_params; }
void no_window(WindowContext*) {}
bool no_scroll(WindowContext*, int32_t) { return true; }
char* no_override(WindowContext*) { return nullptr; }
void no_session(WindowContext*, const char*, int, const char*) {}
void no_global(const char*, const char*) {}
bool never_visited(const char*) { return false; }
ImageRecord* no_image(const char*, int, int, Document*, int32_t) { return nullptr; }
void no_image_drop(ImageRecord*, Document*, int32_t) {}
ImageMap* no_map(const char*) { return nullptr; }
void no_map_drop(ImageMap*) {}
MapReader* no_map_begin(const char*, const char*, const char*) { return nullptr; }
void no_map_area(MapReader*, const char*, const char*, bool, const char*) {}
void no_map_reader(MapReader*) {}
void no_form_begin(DocBuilder*, const char*, const char*) {}
void no_builder(DocBuilder*) {}
void no_form_input(DocBuilder*, const FormInputAttrs*) {}
void no_select(DocBuilder*, const char*, bool, const char*) {}
void no_option(DocBuilder*, bool, const char*, const char*, size_t) {}
void no_textarea_begin(DocBuilder*, const char*, const char*, const char*) {}
void no_textarea_end(DocBuilder*, const char*, size_t) {}
void no_controls_show(Document*, bool) {}
void no_control_free(FormControl*) {}
void no_table_begin(DocBuilder*, const char*, const char*) {}
void no_table_row(DocBuilder*, const char*, const char*) {}
void no_table_cell(DocBuilder*, int, const char*, const char*, const char*, const char*) {}
void no_caption(DocBuilder*, const char*) {}
void no_tables_free(Document*) {}

}  // namespace

HtmlHooks g_html_hooks = {
    no_request_info,
    default_settings,
    default_params,
    no_window,
    no_scroll,
    no_window,
    no_window,
    no_override,
    no_session,
    no_global,
    never_visited,
    no_image,
    no_image_drop,
    no_map,
    no_map_drop,
    no_map_begin,
    no_map_area,
    no_map_reader,
    no_map_reader,
    no_form_begin,
    no_builder,
    no_form_input,
    no_select,
    no_option,
    no_builder,
    no_textarea_begin,
    no_textarea_end,
    no_controls_show,
    no_control_free,
    no_table_begin,
    no_table_row,
    no_table_cell,
    no_caption,
    no_builder,
    no_builder,
    no_builder,
    no_tables_free,
    nullptr,
};
