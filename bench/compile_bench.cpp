// The whole compiler on the large thesis without a render: built-in thesis
// pack, and the generated thesis template as an uploaded template. Compare
// with BM_ReadAndParsePackage (the parse floor). Each iteration works in a
// fresh folder, as a user's compile does.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/files.hpp"
#include "large_document.hpp"
#include "vornel/pipeline/format_compiler.hpp"

namespace {

namespace fc = vornel::pipeline::format_compiler;

void run_compile(benchmark::State& state, std::string_view type, const std::string& source) {
  // The built-in packs of the source tree.
  ::setenv("VORNEL_PACKS_DIR", (std::string(VORNEL_SOURCE_ROOT) + "/server/vornel/spec/packs").c_str(), 0);
  const auto& doc = vornel::bench::large_document_path();
  std::size_t actions = 0;
  for (auto _ : state) {
    base::files::TempDir work;
    fc::CompileOptions options;
    options.workdir = work.path();
    options.capability_config = base::json::OJson{{"render_provider", "none"}};
    const fc::CompileResult result = fc::compile_document(doc, type, source, options);
    actions = result.plan ? result.plan->actions.size() : 0;
    benchmark::DoNotOptimize(result.artifacts);
  }
  state.counters["plan_actions"] = static_cast<double>(actions);
}

void BM_CompileDocumentToPack(benchmark::State& state) { run_compile(state, "built_in_spec", "thesis"); }
BENCHMARK(BM_CompileDocumentToPack)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CompileDocumentToTemplate(benchmark::State& state) {
  run_compile(state, "uploaded_template_docx", vornel::bench::template_document_path().string());
}
BENCHMARK(BM_CompileDocumentToTemplate)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
