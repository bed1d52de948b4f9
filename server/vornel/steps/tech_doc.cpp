#include "vornel/steps/tech_doc.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/engine/writer.hpp"
#include "vornel/tools/fonts.hpp"

namespace vornel::steps::tech_doc {

namespace {

namespace writer = engine::writer;
using ::base::xml::Element;
constexpr std::string_view NS_W = ::base::xml::ns::W;

std::string text_of(Element p) {
  std::string out;
  for (Element t : p.descendants(NS_W, "t")) out += t.text();
  return out;
}

}  // namespace

bool CodeBlockStep::is_code_block(Element paragraph) {
  const std::string text = text_of(paragraph);
  if (text.rfind("    ", 0) == 0 || text.rfind("\t", 0) == 0) return true;
  for (Element run : paragraph.descendants(NS_W, "r")) {
    Element fonts = run.child(NS_W, "rPr").child(NS_W, "rFonts");
    if (!fonts) continue;
    if (tools::fonts::is_monospace_font(fonts.get(NS_W, "ascii").value_or("")) ||
        tools::fonts::is_monospace_font(fonts.get(NS_W, "hAnsi").value_or(""))) {
      return true;
    }
  }
  return false;
}

std::vector<OJson> CodeBlockStep::run(const fs::path& target, const OJson& /*spec*/) const {
  auto package = writer::PackageContext::direct(target);
  auto doc = package.parse("word/document.xml");
  Element body = doc.root().child(NS_W, "body");
  if (!body) return {};
  OJson indices = OJson::array();
  std::int64_t counter = 0;
  for (Element p : body.children(NS_W, "p")) {
    if (is_code_block(p)) indices.push_back(counter);
    ++counter;
  }
  if (indices.empty()) return {};
  return {OJson{{"action", "set_code_block_style"}, {"params", {{"paragraph_indices", indices}}}}};
}

std::vector<OJson> TocStep::run(const fs::path& target, const OJson& /*spec*/) const {
  auto package = writer::PackageContext::direct(target);
  auto doc = package.parse("word/document.xml");
  Element body = doc.root().child(NS_W, "body");
  if (!body) return {};
  static const ::base::regex::Regex spaces(R"(\s+)");
  const auto paragraphs = body.children(NS_W, "p");
  OJson after = nullptr;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::string key = spaces.sub("", ::base::text::strip(text_of(paragraphs[i])));
    if (key != "目录" && key != "目錄") continue;
    after = static_cast<std::int64_t>(i);
    for (std::size_t k = 1; k < std::min<std::size_t>(5, paragraphs.size() - i); ++k) {
      if (::base::text::strip(text_of(paragraphs[i + k])).empty()) {
        after = static_cast<std::int64_t>(i + k - 1);
        break;
      }
    }
    break;
  }
  return {OJson{{"action", "insert_toc"}, {"params", {{"after_paragraph_index", after}}}}};
}

OJson layout_record(std::string_view doc_type) {
  const double h1 = doc_type == "api" || doc_type == "spec" ? 16 : doc_type == "changelog" ? 14 : 18;
  OJson record = OJson::object();
  record["h1"] = {{"font_east", "黑体"}, {"font_ascii", "Arial"}, {"font_size_pt", h1}, {"bold", true}};
  record["body"] = {{"font_east", "宋体"}, {"font_ascii", "Consolas"}, {"font_size_pt", 10.5}};
  record["footer_format"] = {{"page_number_format", "{PAGE}"}, {"alignment", "center"}};
  return record;
}

std::vector<std::shared_ptr<const PipelineStep>> layout_steps() {
  auto trimmed = [](std::string_view t) { return ::base::text::strip(t); };
  return {std::make_shared<base::StyleStep>(),
          std::make_shared<base::SectionBreakStep>(),
          std::make_shared<base::HeaderFontStep>(),
          std::make_shared<base::HeaderTextStep>(base::TECH_H1, std::set<std::string>{}, trimmed),
          std::make_shared<base::FooterLinkStep>(base::TECH_H1),
          std::make_shared<base::PageNumberStep>(base::TECH_H1),
          std::make_shared<CodeBlockStep>(),
          std::make_shared<TocStep>()};
}

}  // namespace vornel::steps::tech_doc
