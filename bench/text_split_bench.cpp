// The text-structure normaliser on a working copy of the large document
// (copy, read, parse, both splitting passes, and the rewrite when something
// splits), as a compile runs it.
#include <benchmark/benchmark.h>

#include "base/files.hpp"
#include "large_document.hpp"
#include "vornel/pipeline/text_split.hpp"

namespace {

void BM_TextStructureNormalizer(benchmark::State& state) {
  const auto& path = vornel::bench::large_document_path();
  base::files::TempDir work("vornel-bench-split-");
  for (auto _ : state) {
    benchmark::DoNotOptimize(vornel::pipeline::text_split::normalize_text_structure_in_copy(path, work.path()));
    std::filesystem::remove(work.path() / path.filename());
  }
}
BENCHMARK(BM_TextStructureNormalizer)->Unit(benchmark::kMillisecond);

}  // namespace
