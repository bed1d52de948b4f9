// Turning the large thesis into a format spec as if it were a template: the
// analysis, the style cascade, sample pools and rules, the structure record
// and the instructions and requirements read from the same package. Compare
// with BM_AnalyzeDocument, the analysis alone.
#include <benchmark/benchmark.h>

#include "large_document.hpp"
#include "vornel/spec/annotations.hpp"
#include "vornel/spec/decompiler.hpp"
#include "vornel/spec/requirements.hpp"

namespace {

void BM_DecompileTemplate(benchmark::State& state) {
  const auto& path = vornel::bench::large_document_path();
  std::size_t rules = 0;
  for (auto _ : state) {
    auto spec = vornel::spec::decompiler::decompile_template(path);
    rules = spec.rules.size();
    benchmark::DoNotOptimize(spec.structure);
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_DecompileTemplate)->Unit(benchmark::kMillisecond);

void BM_TemplateInstructionsAndRequirements(benchmark::State& state) {
  const auto& path = vornel::bench::large_document_path();
  const auto spec = vornel::spec::decompiler::decompile_template(path);
  for (auto _ : state) {
    auto annotations = vornel::spec::annotations::extract_annotations(path);
    auto unparsed = vornel::spec::requirements::unparsed_requirements(path, spec);
    benchmark::DoNotOptimize(annotations);
    benchmark::DoNotOptimize(unparsed);
  }
}
BENCHMARK(BM_TemplateInstructionsAndRequirements)->Unit(benchmark::kMillisecond);

}  // namespace
