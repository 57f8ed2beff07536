// The global history file reader on any bytes, then the round trip: what was
// read is written (into memory) and read again into the same table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/strtab.h"
#include "history/global_history.h"
#include "html/sgml.h"
#include "pipeline/local_file.h"

namespace {

ByteBuffer g_out;
void* mem_create(const char*) {
  // Emptied on create and not on close, because the bytes must still be there for the second read.
  bytebuffer_clear(&g_out);
  return &g_out;
}
long mem_write(void*, const char* b, size_t n) { return bytebuffer_append(&g_out, b, n) < 0 ? -1 : (long)n; }
int mem_close(void*) { return 0; }
int mem_rename(const char*, const char*) { return 0; }
int mem_remove(const char*) { return 0; }

void read_bytes(const char* data, size_t size) {
  ElementSink* r = history_reader_new("file:///c|/globhist.htm");
  if (!r) return;
  Stream* p = new_sgml_parser(nullptr, &g_html_tables, r, 0, 0);
  if (!p) return;
  p->cls->write_block(p, data, size);
  p->cls->finish(p);
}

struct Row {
  std::string url, title;
  time_t when;
};

// Copies the strings, so the rows stay valid after history_free() and the second read.
std::vector<Row> snapshot() {
  std::vector<Row> rows;
  for (int i = 0; i < history_count(); i++) {
    const char *u, *t;
    time_t w;
    history_get(i, &u, &t, &w);
    rows.push_back({u, t, w});
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LocalFs mem_fs;
  mem_fs.create = mem_create;
  mem_fs.write = mem_write;
  mem_fs.close_written = mem_close;
  mem_fs.rename = mem_rename;
  mem_fs.remove = mem_remove;
  history_free();
  read_bytes((const char*)data, size);
  // Both snapshots are taken after a sort, since the rows are compared index by index.
  history_sort();
  std::vector<Row> first = snapshot();
  g_local_fs = &mem_fs;
  if (history_write("mem", -1) != 0) abort();
  g_local_fs = nullptr;
  history_free();
  read_bytes((const char*)bytebuffer_data(&g_out), bytebuffer_length(&g_out));
  history_sort();
  std::vector<Row> second = snapshot();
  if (first.size() != second.size()) abort();
  for (size_t i = 0; i < first.size(); i++)
    if (first[i].url != second[i].url || first[i].when != second[i].when) {
      fprintf(stderr, "[%s] [%s]\n", first[i].url.c_str(), second[i].url.c_str());
      abort();
    }
  history_free();
  return 0;
}
