// The layout-fidelity judge on a whole thesis: the large generated document
// judged against a thesis template, with the spec compiled once beforehand so
// the figure is the judge itself (three package reads, the cover analysis,
// samples and every item). Compare with BM_ReadAndParsePackage, the parse
// floor of the same document.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "large_document.hpp"
#include "vornel/validation/layout_fidelity.hpp"

namespace {

namespace lf = vornel::validation::layout_fidelity;

void judge(benchmark::State& state, const std::filesystem::path& tpl) {
  const auto& product = vornel::bench::large_document_path();
  lf::EvaluateOptions options;
  options.spec = lf::SpecInput(lf::_compile_spec(tpl));
  options.source = product;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto report = lf::evaluate_layout_fidelity(product, tpl, options);
    rows = report.items.size();
    benchmark::DoNotOptimize(report.items.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_LayoutFidelity(benchmark::State& state) { judge(state, vornel::bench::template_document_path()); }
BENCHMARK(BM_LayoutFidelity)->Unit(benchmark::kMillisecond);

// A real university template from the shared corpus, when it is beside the
// project.
void BM_LayoutFidelityCorpusTemplate(benchmark::State& state) {
  const std::filesystem::path tpl = std::filesystem::path(VORNEL_SOURCE_ROOT) /
                                    "../shared/corpus/2-thesis-templates/CoolTowel+XMU_ThesisTemplate/"
                                    "厦门大学本科生毕业论文模板（2019）.docx";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(tpl, ec)) {
    state.SkipWithError("thesis template corpus not found");
    return;
  }
  judge(state, tpl);
}
BENCHMARK(BM_LayoutFidelityCorpusTemplate)->Unit(benchmark::kMillisecond);

}  // namespace
