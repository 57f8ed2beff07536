// HTML through the tokenizer, the builder and the layout engine at several
// widths, also while it arrives in pieces: formatting must end, line tops
// never decrease, the document width covers every box and a table's cells
// never overlap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "core/window_context.h"
#include "layout/layout_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    layout_test_setup();
    ready = true;
  }
  if (size > 1 << 16) return 0;
  WindowContext w{};
  const char* html = reinterpret_cast<const char*>(data);
  // First half while incomplete, then the rest.
  Stream* parser = nullptr;
  Document* doc = layout_test_build(&w, html, size / 2, false, &parser);
  if (!doc || !parser) {
    layout_test_release(&w);
    return 0;
  }
  layout_test_format(doc, 300);
  layout_test_feed(parser, html + size / 2, size - size / 2);
  layout_test_format(doc, 300);
  layout_test_finish(parser);
  char why[256];
  for (int width : {300, 40, 1200, 0}) {
    layout_test_format(doc, width);
    if (!layout_check_invariants(doc, why, sizeof why)) {
      fprintf(stderr, "width %d: %s\n", width, why);
      abort();
    }
  }
  layout_test_release(&w);
  return 0;
}
