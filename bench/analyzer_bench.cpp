// Server-side analysis of the large thesis: the whole road from package to
// DocumentIR (package check, styles, numbering, headers and footers, the body
// walk, role passes and content hashes). Compare with BM_ReadAndParsePackage,
// the floor of opening and parsing the same package.
#include <benchmark/benchmark.h>

#include "large_document.hpp"
#include "vornel/ir/analyzer.hpp"

namespace {

void BM_AnalyzeDocument(benchmark::State& state) {
  const auto& path = vornel::bench::large_document_path();
  std::size_t paragraphs = 0;
  for (auto _ : state) {
    auto ir = vornel::ir::analyzer::analyze_document(path);
    paragraphs = ir.paragraphs.size();
    benchmark::DoNotOptimize(ir.metadata);
  }
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
}
BENCHMARK(BM_AnalyzeDocument)->Unit(benchmark::kMillisecond);

}  // namespace
