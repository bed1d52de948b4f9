// The paragraph format action on every body paragraph of the large document
// in one call (one read, one write of word/document.xml), as a compile runs
// it for the body rule: located by role, and from a capture taken earlier.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/files.hpp"
#include "large_document.hpp"
#include "vornel/actions/new_actions.hpp"

namespace {

namespace na = vornel::actions::new_actions;
using OJson = base::json::OJson;

OJson body_rule() {
  return OJson{{"font_east_asia", "宋体"},  {"font_ascii", "Times New Roman"}, {"font_size_pt", 12},
               {"line_spacing", 1.5},       {"ind_first_line_chars", 200},      {"spacing_before", 0},
               {"spacing_after", 0},        {"jc", "both"},                     {"ppr_extra_xml", nullptr},
               {"rpr_extra_xml", nullptr}};
}

void run(benchmark::State& state, bool captured) {
  base::files::TempDir dir("vornel-bench-");
  const auto path = dir.path() / "large.docx";
  OJson capture;
  if (captured) {
    // The capture the transaction executor takes once before a plan runs.
    std::filesystem::copy_file(vornel::bench::large_document_path(), path);
    OJson params{{"selector", {{"semantic_role", "body"}}}, {"properties", body_rule()}};
    (void)na::set_paragraph_format(path, params);
    capture = params["_resolved_paragraphs"];
  }
  std::size_t paragraphs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(vornel::bench::large_document_path(), path,
                               std::filesystem::copy_options::overwrite_existing);
    OJson params{{"selector", {{"semantic_role", "body"}}}, {"properties", body_rule()}};
    if (captured) params["_resolved_paragraphs"] = capture;
    state.ResumeTiming();
    const OJson result = na::set_paragraph_format(path, params);
    paragraphs = result.value("paragraphs", 0);
  }
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
}

void BM_SetParagraphFormatBodyRole(benchmark::State& state) { run(state, false); }
void BM_SetParagraphFormatCaptured(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_SetParagraphFormatBodyRole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetParagraphFormatCaptured)->Unit(benchmark::kMillisecond);

}  // namespace
