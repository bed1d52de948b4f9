// One 40-step fix plan (paragraph alignment, spacing and formatting on
// paragraphs across the large document) applied by the driver to a working
// copy: one read, forty steps on the run's package context, one write.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/files.hpp"
#include "large_document.hpp"
#include "vornel/engine/writer.hpp"

namespace {

void BM_FortyStepPlan(benchmark::State& state) {
  const auto& path = vornel::bench::large_document_path();
  base::files::TempDir work("vornel-bench-plan-");
  const auto copy = work.path() / "plan.docx";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    base::json::OJson plan = base::json::OJson::array();
    for (int i = 0; i < 40; ++i) {
      const int para = 10 + i * 70;
      if (i % 3 == 0) plan.push_back({{"action", "set_paragraph_alignment"}, {"params", {{"para_index", para}, {"val", "center"}}}});
      else if (i % 3 == 1) plan.push_back({{"action", "set_paragraph_spacing"}, {"params", {{"para_index", para}, {"before_twips", 120}}}});
      else plan.push_back({{"action", "format_paragraph"}, {"params", {{"para_index", para}, {"font_size_pt", 12}, {"bold", true}}}});
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(vornel::engine::writer::apply_fixes(plan, copy));
  }
}
BENCHMARK(BM_FortyStepPlan)->Unit(benchmark::kMillisecond);

}  // namespace
