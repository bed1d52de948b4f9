// Runs the benchmarks, then prints each road beside its parse floor as a
// ratio, with its target where it has one, so a slower road shows in one line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Real time per iteration of every benchmark run, by name; with
// repetitions, the median.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto& slot = times[run.run_name.function_name];
      // A median replaces the single repetitions reported before it.
      if (run.run_type == Run::RT_Aggregate || slot == 0) slot = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

struct Ratio {
  const char* road;
  const char* floor;
  double target;  // 0: no target, the ratio is for comparison only
};

constexpr Ratio RATIOS[] = {
    {"BM_AnalyzeDocument", "BM_ReadAndParsePackage", 2.0},
    {"BM_AnalyzeTemplate", "BM_ReadAndParseTemplate", 1.5},
    // Three packages read, each analysed once for its cover, then the items.
    {"BM_LayoutFidelity", "BM_ReadAndParsePackage", 0},
    // The whole compiler without a render.
    {"BM_CompileDocumentToPack", "BM_ReadAndParsePackage", 0},
    {"BM_CompileDocumentToTemplate", "BM_ReadAndParsePackage", 0},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool header = false;
  for (const Ratio& r : RATIOS) {
    const auto road = reporter.times.find(r.road);
    const auto floor = reporter.times.find(r.floor);
    if (road == reporter.times.end() || floor == reporter.times.end() || floor->second <= 0) continue;
    if (!header) std::printf("\n%-22s %-26s %8s %8s\n", "road", "floor", "ratio", "target");
    header = true;
    const double ratio = road->second / floor->second;
    if (r.target <= 0) {
      std::printf("%-22s %-26s %7.2fx %8s\n", r.road, r.floor, ratio, "-");
    } else {
      std::printf("%-22s %-26s %7.2fx %7.1fx %s\n", r.road, r.floor, ratio, r.target, ratio <= r.target ? "ok" : "OVER");
    }
  }
  benchmark::Shutdown();
  return 0;
}
