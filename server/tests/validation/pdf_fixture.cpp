#include "pdf_fixture.hpp"

#include <cstdio>
#include <fstream>

namespace vornel::testing {

std::string make_pdf(const std::vector<PdfPage>& pages, const std::vector<PdfForm>& forms) {
  std::vector<std::string> objects;  // object i+1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return objects.size();
  };
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
  };
  std::size_t catalog = add("");
  std::size_t pages_obj = add("");
  std::size_t font = add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  std::size_t image = add(stream("/Type/XObject/Subtype/Image/Width 1/Height 1/ColorSpace/DeviceRGB/BitsPerComponent 8",
                                 std::string("\xff\x00\x00", 3)));
  std::vector<std::size_t> form_ids;
  for (std::size_t i = 0; i < forms.size(); ++i) form_ids.push_back(add(""));
  std::string xobjects = "/Im1 " + std::to_string(image) + " 0 R";
  for (std::size_t i = 0; i < forms.size(); ++i)
    xobjects += "/" + forms[i].name + " " + std::to_string(form_ids[i]) + " 0 R";
  std::string resources = "<</Font<</F1 " + std::to_string(font) + " 0 R>>/XObject<<" + xobjects + ">>>>";
  for (std::size_t i = 0; i < forms.size(); ++i)
    objects[form_ids[i] - 1] = stream("/Type/XObject/Subtype/Form/BBox[-10000 -10000 10000 10000]/Matrix[" +
                                          forms[i].matrix + "]/Resources" + resources,
                                      forms[i].content);
  std::string kids;
  for (const auto& p : pages) {
    std::size_t content = add(stream("", p.content));
    char box[128];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", p.width, p.height);
    std::string page = "<</Type/Page/Parent " + std::to_string(pages_obj) + " 0 R/MediaBox" + box;
    if (!p.crop_box.empty()) page += "/CropBox[" + p.crop_box + "]";
    page += "/Resources" + resources + "/Contents " + std::to_string(content) + " 0 R>>";
    kids += std::to_string(add(page)) + " 0 R ";
  }
  objects[catalog - 1] = "<</Type/Catalog/Pages " + std::to_string(pages_obj) + " 0 R>>";
  objects[pages_obj - 1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages.size()) + ">>";
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root " + std::to_string(catalog) +
         " 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::filesystem::path write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages,
                                const std::vector<PdfForm>& forms) {
  std::ofstream(path, std::ios::binary) << make_pdf(pages, forms);
  return path;
}

}  // namespace vornel::testing
