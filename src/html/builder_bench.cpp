// Tokenizer and document builder throughput on a large real HTML document.
//
//   builder_bench FILE   (scripts/bench.sh makes FILE from Debian's HTML
//                         documentation, repeated to about 10 MB)
// Prints MB/s and the peak resident memory; asserts nothing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/html_sink.h"
#include "html/sgml.h"

namespace {

std::string g_html;

void BM_TokenizeAndBuild(benchmark::State& state) {
  const size_t block = 4096;  // as the network and file readers deliver it
  for (auto _ : state) {
    WindowContext w{};
    DocRequestInfo info = {"file:///bench/page.html", nullptr, 1, nullptr, 0, 0};
    HtmlSink* sink = new_html_sink_for(&w, &info, nullptr);
    Stream* p = sink ? new_sgml_parser(&w, &g_html_tables, &sink->sink, 0, 0) : nullptr;
    if (!p) {
      state.SkipWithError("no memory");
      break;
    }
    for (size_t at = 0; at < g_html.size(); at += block)
      p->cls->write_block(p, g_html.data() + at, std::min(block, g_html.size() - at));
    p->cls->finish(p);
    benchmark::DoNotOptimize(w.doc);
    state.counters["elements"] = w.doc ? static_cast<double>(w.doc->element_count) : 0;
    cache_free_all(&w);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_html.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    fprintf(stderr, "usage: builder_bench FILE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) g_html.append(buf, n);
  fclose(f);
  printf("document: %.1f MB\n", g_html.size() / 1048576.0);
  benchmark::RegisterBenchmark("tokenize+build", BM_TokenizeAndBuild)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("peak resident memory: %.1f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
