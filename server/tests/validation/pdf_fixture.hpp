// Small PDFs written in code for the PDF layer's tests: pages with a given
// size, a content stream, a 1x1 red image (/Im1), Helvetica (/F1) and form
// XObjects whose matrix and content a test chooses.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vornel::testing {

struct PdfForm {
  std::string name;     // resource name, e.g. "Fm1"
  std::string matrix;   // e.g. "2 0 0 2 10 20"
  std::string content;  // may use /Im1 and nested forms by name
};

struct PdfPage {
  double width = 595;
  double height = 842;
  std::string content;
  std::string crop_box;  // e.g. "10 20 585 832"; empty: none
};

// The PDF bytes: every page shares the image, the font and the forms.
std::string make_pdf(const std::vector<PdfPage>& pages, const std::vector<PdfForm>& forms = {});
std::filesystem::path write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages,
                                const std::vector<PdfForm>& forms = {});

}  // namespace vornel::testing
