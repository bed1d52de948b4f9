// Server-side analysis: the whole road from package to DocumentIR (package
// check, styles, numbering, headers and footers, the body walk, role passes
// and content hashes), the IR's destruction included. Each is compared with
// its floor in package_bench.cpp: BM_AnalyzeDocument with
// BM_ReadAndParsePackage (the large generated thesis), BM_AnalyzeTemplate
// with BM_ReadAndParseTemplate (a thesis template).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "base/xml.hpp"
#include "base/zip.hpp"

#include "large_document.hpp"
#include "vornel/ir/analyzer.hpp"

namespace {

void analyze(benchmark::State& state, const std::filesystem::path& path) {
  std::size_t paragraphs = 0;
  for (auto _ : state) {
    auto ir = vornel::ir::analyzer::analyze_document(path);
    paragraphs = ir.paragraphs.size();
    benchmark::DoNotOptimize(ir.metadata);
  }
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
}

void BM_AnalyzeDocument(benchmark::State& state) { analyze(state, vornel::bench::large_document_path()); }
BENCHMARK(BM_AnalyzeDocument)->Unit(benchmark::kMillisecond);

void BM_AnalyzeTemplate(benchmark::State& state) { analyze(state, vornel::bench::template_document_path()); }
BENCHMARK(BM_AnalyzeTemplate)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Every body paragraph of the large thesis classified one by one without the
// caller passing the chapter tier, as actions and checks do on a document
// they edit: the tier is worked out once for the tree, not per paragraph.
void BM_ClassifyWithoutTier(benchmark::State& state) {
  const auto archive = base::zip::Archive::open(vornel::bench::large_document_path());
  const auto doc = base::xml::Document::parse(*archive.read("word/document.xml"), "word/document.xml");
  namespace ns = base::xml::ns;
  const std::vector<base::xml::Element> paragraphs = doc.root().child(ns::W, "body").children(ns::W, "p");
  for (auto _ : state) {
    for (base::xml::Element p : paragraphs) {
      const std::string text = vornel::ir::analyzer::text_of(p);
      benchmark::DoNotOptimize(vornel::ir::analyzer::classify_paragraph_role(
          p.child(ns::W, "pPr"), std::nullopt, false, false, false, text));
    }
  }
  state.counters["paragraphs"] = static_cast<double>(paragraphs.size());
}
BENCHMARK(BM_ClassifyWithoutTier)->Unit(benchmark::kMillisecond);

}  // namespace
