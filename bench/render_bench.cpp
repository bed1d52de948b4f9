// The PDF layer and the LibreOffice render: page text and lines read from a
// 20-page PDF, pages rasterised at the preview's 110 dpi, and the render of a
// thesis template through the provider beside a bare soffice conversion of
// the same file (the price of the private profile, the copy and the fonts
// configuration).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/files.hpp"
#include "tests/validation/pdf_fixture.hpp"
#include "vornel/validation/pdf_backend.hpp"
#include "vornel/validation/proc_track.hpp"
#include "vornel/validation/providers.hpp"

namespace {

namespace fs = std::filesystem;
namespace pdf = vornel::validation::pdf_backend;

const fs::path& twenty_pages() {
  static base::files::TempDir dir("vornel-bench-pdf-");
  static fs::path path = [] {
    std::vector<vornel::testing::PdfPage> pages;
    for (int p = 0; p < 20; ++p) {
      std::string content = "BT /F1 11 Tf 72 780 Td 14 TL\n";
      for (int line = 0; line < 48; ++line)
        content += "(Line " + std::to_string(line) + " of page " + std::to_string(p + 1) +
                   ": the quick brown fox jumps over the lazy dog) '\n";
      content += "ET q 200 0 0 120 300 40 cm /Im1 Do Q\n";
      pages.push_back({595, 842, content, ""});
    }
    return vornel::testing::write_pdf(dir.path() / "twenty.pdf", pages);
  }();
  return path;
}

void BM_ReadPagesTextLinesImages(benchmark::State& state) {
  const auto& path = twenty_pages();
  for (auto _ : state) {
    auto pages = pdf::read_pages(path, {.text = true, .lines = true, .images = true, .pages = std::nullopt});
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_ReadPagesTextLinesImages)->Unit(benchmark::kMillisecond);

void BM_RasterisePagesToPng(benchmark::State& state) {
  const auto& path = twenty_pages();
  base::files::TempDir out("vornel-bench-png-");
  for (auto _ : state) {
    auto written = pdf::render_png_pages(path, out.path(), 110);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_RasterisePagesToPng)->Unit(benchmark::kMillisecond);

fs::path thesis_template() {
  fs::path corpus = fs::path(VORNEL_SOURCE_ROOT) / ".." / "shared" / "corpus" / "2-thesis-templates";
  std::error_code ec;
  if (!fs::is_directory(corpus, ec)) return {};
  for (const auto& e : fs::recursive_directory_iterator(corpus, ec))
    if (e.path().extension() == ".docx") return e.path();
  return {};
}

void BM_RenderThesisTemplateThroughProvider(benchmark::State& state) {
  fs::path tpl = thesis_template();
  if (tpl.empty() || !vornel::validation::providers::lo_available().first) {
    state.SkipWithError("thesis template or LibreOffice absent");
    return;
  }
  for (auto _ : state) {
    auto r = vornel::validation::providers::render_with_provider("libreoffice", tpl.string());
    state.counters["pages"] = static_cast<double>(r.pages);
  }
}
BENCHMARK(BM_RenderThesisTemplateThroughProvider)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareSofficeConvert(benchmark::State& state) {
  fs::path tpl = thesis_template();
  auto soffice = vornel::validation::providers::find_soffice();
  if (tpl.empty() || !soffice) {
    state.SkipWithError("thesis template or LibreOffice absent");
    return;
  }
  for (auto _ : state) {
    base::files::TempDir work("vornel-bench-bare-");
    (void)vornel::validation::proc_track::run(
        {soffice->string(), "-env:UserInstallation=file://" + (work.path() / "profile").string(), "--headless",
         "--convert-to", "pdf", "--outdir", work.path().string(), tpl.string()},
        {.timeout = 300.0, .check = true});
  }
}
BENCHMARK(BM_BareSofficeConvert)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
