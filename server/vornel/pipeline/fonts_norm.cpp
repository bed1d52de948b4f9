#include "vornel/pipeline/fonts_norm.hpp"

#include <array>
#include <string_view>

#include "base/regex.hpp"
#include "vornel/engine/writer.hpp"
#include "vornel/tools/fonts.hpp"

namespace vornel::pipeline::fonts_norm {

namespace {

namespace writer = engine::writer;
constexpr std::string_view W = base::xml::ns::W;
constexpr std::array<std::string_view, 4> FONT_ATTRS = {"ascii", "hAnsi", "eastAsia", "cs"};

// Scans the package of `package` and stores every changed part in its step;
// returns {"fonts_fixed", "files"}.
std::pair<std::int64_t, OJson> scan(writer::PackageContext& package) {
  std::int64_t total = 0;
  OJson files = OJson::array();
  for (const std::string& name : font_parts(package.names())) {
    base::xml::Document doc;
    try {
      doc = package.parse(name);
    } catch (const base::xml::ParseError&) {
      continue;  // copied as it is
    }
    std::int64_t count = 0;
    for (base::xml::Element fonts : doc.root().descendants(W, "rFonts")) {
      for (std::string_view attr : FONT_ATTRS) {
        const auto value = fonts.get(W, attr);
        if (!value || value->empty()) continue;
        const std::string fixed = tools::fonts::normalize_font_field(*value);
        if (fixed == *value) continue;
        fonts.set(W, attr, fixed);
        ++count;
      }
    }
    if (count == 0) continue;
    package.write_xml(name, doc);
    total += count;
    files.push_back(name);
  }
  return {total, files};
}

}  // namespace

std::vector<std::string> font_parts(const std::vector<std::string>& names) {
  static const base::regex::Regex header_footer(R"(word/(header|footer)\d*\.xml$)");
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (name == "word/document.xml" || name == "word/styles.xml" || header_footer.match(name)) out.push_back(name);
  }
  return out;
}

OJson normalize_fonts_in_place(const fs::path& path) {
  auto package = writer::PackageContext::direct(path);
  auto [total, files] = scan(package);
  package.commit();
  return OJson{{"changed", total > 0}, {"fonts_fixed", total}};
}

std::pair<fs::path, OJson> normalize_fonts_in_copy(const fs::path& src, const fs::path& workdir) {
  fs::create_directories(workdir);
  const fs::path out = workdir / (src.stem().string() + "-fonts.docx");
  std::error_code ec;
  fs::remove(out, ec);
  auto package = writer::PackageContext::direct(src);
  auto [total, files] = scan(package);
  if (total == 0) return {src, OJson{{"changed", false}, {"fonts_fixed", 0}, {"files", OJson::array()}}};
  package.commit_as(out);
  return {out, OJson{{"changed", true}, {"fonts_fixed", total}, {"files", files}}};
}

}  // namespace vornel::pipeline::fonts_norm
