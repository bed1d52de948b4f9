// Checking and planning on the large thesis against the built-in thesis
// pack: the linter's findings and the repair plan made from them, on an
// already analysed document. Compare with BM_ReadAndParsePackage (the parse
// floor) and BM_AnalyzeDocument.
#include <benchmark/benchmark.h>

#include "large_document.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/lint/engine.hpp"
#include "vornel/planner/planner.hpp"
#include "vornel/spec/compilers.hpp"

namespace {

vornel::spec::models::FormatSpec thesis_pack() {
  vornel::spec::compilers::CompileOptions options;
  options.allow_pack_path = true;
  static const vornel::spec::compilers::CompilerServices none;
  options.services = &none;
  const std::string pack = std::string(VORNEL_SOURCE_ROOT) + "/server/vornel/spec/packs/thesis_pack.json";
  return *vornel::spec::compilers::compile_format_spec("built_in_spec", pack, "thesis", options).spec;
}

void BM_LintAndPlan(benchmark::State& state) {
  const auto ir = vornel::ir::analyzer::analyze_document(vornel::bench::large_document_path());
  const auto spec = thesis_pack();
  std::size_t findings = 0;
  std::size_t actions = 0;
  for (auto _ : state) {
    const auto lint = vornel::lint::engine::lint_format(ir, spec);
    const auto plan = vornel::planner::planner::plan_format_repairs(ir, spec, lint.violations);
    findings = lint.violations.size();
    actions = plan.actions.size();
    benchmark::DoNotOptimize(plan.affected_parts);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["actions"] = static_cast<double>(actions);
  state.counters["rules"] = static_cast<double>(spec.rules.size());
}
BENCHMARK(BM_LintAndPlan)->Unit(benchmark::kMillisecond);

}  // namespace
