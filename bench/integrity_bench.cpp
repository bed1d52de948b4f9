// Two package snapshots and their part difference on the large document: the
// cost the assistant pays around every operation it applies.
#include <benchmark/benchmark.h>

#include "large_document.hpp"
#include "vornel/actions/integrity.hpp"

namespace {

void BM_TwoSnapshotsAndDiff(benchmark::State& state) {
  const auto& path = vornel::bench::large_document_path();
  for (auto _ : state) {
    const auto before = vornel::actions::integrity::snapshot(path);
    const auto after = vornel::actions::integrity::snapshot(path);
    benchmark::DoNotOptimize(vornel::actions::integrity::diff_parts(before, after));
  }
}
BENCHMARK(BM_TwoSnapshotsAndDiff)->Unit(benchmark::kMillisecond);

}  // namespace
