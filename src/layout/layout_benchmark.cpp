// Formats a generated document of about 10 MB at 600 and 1200 pixels and
// prints the time per megabyte and how a reformat at a new width compares
// with the first format.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/window_context.h"
#include "layout/layout_test_util.h"

namespace {

// Generates one synthetic HTML document in memory, parses it once, then times two successive
// layouts of the same Document at different widths. Parsing finishes before the first clock
// reading, so neither figure includes it.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string make_document(size_t bytes) {
  std::string s = "<title>bench</title>";
  int n = 0;
  // The size is tested before a whole section is appended, so the result overshoots bytes by at
  // most one section and never ends inside a tag.
  while (s.size() < bytes) {
    s += "<h2>Section " + std::to_string(n) + "</h2><p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing "
         "elit, sed do eiusmod tempor incididunt ut labore et <a href=x>dolore magna</a> aliqua.<ul><li>one<li>two"
         "</ul><pre>fixed  text\n  more</pre>";
    if (n % 10 == 0) s += "<table border><tr><td>a b c<td>d e<tr><td colspan=2>wide cell text</table>";
    n++;
  }
  return s;
}

}  // namespace

int main() {
  layout_test_setup();
  WindowContext w{};
  std::string html = make_document(10u << 20);
  double mb = html.size() / double(1 << 20);
  Document* doc = layout_test_build(&w, html.data(), html.size(), true, nullptr);
  if (!doc) return 1;
  auto t = std::chrono::steady_clock::now();
  layout_test_format(doc, 600);
  double first = seconds_since(t);
  t = std::chrono::steady_clock::now();
  // The changed width makes the engine restart from the top; at 600 again it could resume after
  // the last final line, and the ratio would no longer compare two full formats.
  layout_test_format(doc, 1200);
  double second = seconds_since(t);
  printf("document %.1f MB, %d elements, %d lines\n", mb, doc->element_count, doc->line_count);
  printf("format at 600: %.3f s (%.1f ms/MB)\n", first, first * 1000 / mb);
  printf("reformat at 1200: %.3f s (%.1f ms/MB), ratio to first %.2f\n", second, second * 1000 / mb,
         first > 0 ? second / first : 0.0);
  layout_test_release(&w);
  return 0;
}
