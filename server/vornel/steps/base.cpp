#include "vornel/steps/base.hpp"

#include <array>
#include <optional>
#include <stdexcept>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::steps::base {

namespace {

namespace writer = engine::writer;
constexpr std::string_view NS_W = ::base::xml::ns::W;

OJson entry(std::string_view action, OJson params) {
  OJson e = OJson::object();
  e["action"] = action;
  e["params"] = std::move(params);
  return e;
}

// The record's map under `key`; empty when absent. Throws for a null body.
OJson record_map(const OJson& spec, std::string_view key) {
  if (!spec.is_object() || !spec.contains(key)) return OJson::object();
  const OJson& v = spec[std::string(key)];
  if (v.is_null()) throw std::invalid_argument(std::string(key) + " must be a map, not null");
  return v.is_object() ? v : OJson::object();
}

// Style name (lower case) -> style id of the package's styles.xml.
std::optional<std::string> style_id_by_name(::base::xml::Document& styles, std::string_view name) {
  for (::base::xml::Element style : styles.root().children(NS_W, "style")) {
    const std::string n = ::base::text::lower(style.child(NS_W, "name").get(NS_W, "val").value_or(""));
    if (n == name) return style.get(NS_W, "styleId");
  }
  return std::nullopt;
}

}  // namespace

std::vector<OJson> StyleStep::run(const fs::path& target, const OJson& spec) const {
  std::vector<OJson> out;
  auto package = writer::PackageContext::direct(target);
  if (!package.contains("word/styles.xml")) return out;
  auto styles = package.parse("word/styles.xml");
  struct Level {
    const char* key;
    const char* style_name;
    bool bold;
  };
  static constexpr std::array<Level, 3> LEVELS = {{{"h1", "heading 1", true}, {"h2", "heading 2", true}, {"h3", "heading 3", true}}};
  static constexpr std::array<std::pair<const char*, const char*>, 5> KEYS = {
      {{"font_east", "font_eastAsia"}, {"font_ascii", "font_ascii"}, {"font_size_pt", "font_size_pt"}, {"bold", "bold"}, {"alignment", "alignment"}}};
  const auto emit = [&](const OJson& level, const std::optional<std::string>& style_id, bool with_bold) {
    if (!level.is_object() || level.empty() || !style_id) return;
    OJson params = OJson::object();
    params["style_id"] = *style_id;
    bool any = false;
    for (const auto& [key, param] : KEYS) {
      if ((!with_bold && std::string_view(key) == "bold") || !level.contains(key)) continue;
      params[param] = level[key];
      any = true;
    }
    if (any) out.push_back(entry("set_style", params));
  };
  for (const Level& l : LEVELS) {
    if (spec.is_object() && spec.contains(l.key) && spec[l.key].is_object()) {
      emit(spec[l.key], style_id_by_name(styles, l.style_name), l.bold);
    }
  }
  // The body: the style the record names when the document has it, else
  // the document's own "Normal" style.
  const OJson body = record_map(spec, "body");
  std::optional<std::string> body_id;
  if (spec.is_object() && spec.contains("body_style_id") && spec["body_style_id"].is_string()) {
    const std::string wanted = spec["body_style_id"].get<std::string>();
    for (::base::xml::Element style : styles.root().children(NS_W, "style")) {
      if (style.get(NS_W, "styleId") == wanted) body_id = wanted;
    }
  } else {
    body_id = style_id_by_name(styles, "normal");
  }
  emit(body, body_id, false);
  return out;
}

std::vector<OJson> SectionBreakStep::run(const fs::path& target, const OJson& /*spec*/) const {
  auto package = writer::PackageContext::direct(target);
  auto doc = package.parse("word/document.xml");
  std::vector<OJson> out;
  const auto sections = writer::section_list(doc.root());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].child(NS_W, "type").get(NS_W, "val") == std::string("nextPage")) continue;
    out.push_back(entry("set_sectpr_type", OJson{{"section_index", i}, {"val", "nextPage"}}));
  }
  return out;
}

std::vector<OJson> HeaderFontStep::run(const fs::path& target, const OJson& spec) const {
  const OJson body = record_map(spec, "body");
  const std::string east = body.contains("font_east") ? writer::to_text(body["font_east"]) : "宋体";
  const std::string ascii = body.contains("font_ascii") ? writer::to_text(body["font_ascii"]) : "Times New Roman";
  auto package = writer::PackageContext::direct(target);
  std::vector<OJson> out;
  for (const std::string& name : package.names()) {
    if (name.find("header") == std::string::npos || !::base::text::ends_with(name, ".xml")) continue;
    out.push_back(entry("set_header_font", OJson{{"header_path", name}, {"font_ascii", ascii}, {"font_eastAsia", east}, {"font_size", "18"}}));
  }
  return out;
}

OJson Reconciler::reconcile(const fs::path& target, const OJson& spec) const {
  OJson plan = OJson::array();
  for (const auto& step : steps_) {
    for (auto& entry : step->run(target, spec)) plan.push_back(std::move(entry));
  }
  return plan;
}

// ---- page numbers and header texts ----------------------------------------------

namespace {


struct Heading {
  std::size_t position;
  std::string text;  // stripped, inner white space kept
};
struct Section {
  std::size_t position;
  ::base::xml::Element sect;
};

// The chapter headings (body paragraphs and paragraphs directly in block
// content controls) and the body-level sections of a document, with their
// places among the body's children.
void headings_and_sections(::base::xml::Element body, const ::base::regex::Regex& h1, std::vector<Heading>& headings,
                           std::vector<Section>& sections) {
  static const ::base::regex::Regex page_tail("[ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩIVXLCDM\\d]+$");
  const auto children = body.children();
  for (std::size_t pos = 0; pos < children.size(); ++pos) {
    ::base::xml::Element c = children[pos];
    std::vector<::base::xml::Element> candidates;
    if (c.local() == "p") {
      candidates.push_back(c);
    } else if (c.local() == "sdt") {
      if (auto content = c.child(NS_W, "sdtContent")) candidates = content.children(NS_W, "p");
    }
    for (auto p : candidates) {
      std::string t;
      for (auto te : p.descendants(NS_W, "t")) t += te.text();
      t = ::base::text::strip(t);
      if (t.empty()) continue;
      const std::string compact = ::base::text::remove_ws(t);
      if (h1.match(compact) && !page_tail.search(compact)) headings.push_back({pos, t});
    }
    if (c.local() == "sectPr") sections.push_back({pos, c});
    if (c.local() == "p") {
      if (auto ppr = c.child(NS_W, "pPr")) {
        if (auto sp = ppr.child(NS_W, "sectPr")) sections.push_back({pos, sp});
      }
    }
  }
}

::base::xml::Document main_part(const fs::path& target) {
  return ::base::xml::Document::parse(::base::zip::Archive::open(target).read_required("word/document.xml"),
                                      "word/document.xml");
}

::base::xml::Element body_of(::base::xml::Document& doc) {
  auto body = doc.root().child(NS_W, "body");
  if (!body) throw std::runtime_error("missing w:body in document.xml");
  return body;
}

std::string text_or(const OJson& map, const char* key, const char* fallback) {
  if (!map.contains(key) || map[key].is_null()) return fallback;
  return map[key].is_string() ? map[key].get<std::string>() : map[key].dump();
}

}  // namespace

PageNumberStep::PageNumberStep(std::string_view h1_pattern) : h1_pattern_(h1_pattern) {
  (void)::base::regex::Regex(h1_pattern_);  // an invalid pattern fails construction
}

std::vector<OJson> PageNumberStep::run(const fs::path& target, const OJson& spec) const {
  const OJson footer = record_map(spec, "footer_format");
  const OJson body_rec = record_map(spec, "body");
  const std::string format = text_or(footer, "page_number_format", "{PAGE}");
  const std::string alignment = text_or(footer, "alignment", "right");
  const std::string font_ascii = text_or(body_rec, "font_ascii", "Times New Roman");
  // The page number's East Asian slot takes the body's East Asian font.
  const std::string font_east = text_or(body_rec, "font_east", font_ascii.c_str());
  std::vector<OJson> out;
  const auto archive = ::base::zip::Archive::open(target);
  for (const auto& e : archive.entries()) {
    if (e.name.find("footer") == std::string::npos || e.name.size() < 4 || e.name.substr(e.name.size() - 4) != ".xml") continue;
    out.push_back(entry("add_page_number", {{"footer_path", e.name}, {"format", format}, {"alignment", alignment},
                                            {"font_eastAsia", font_east}, {"font_ascii", font_ascii}, {"font_size", "18"}}));
  }
  auto doc = main_part(target);
  std::vector<Heading> headings;
  std::vector<Section> sections;
  headings_and_sections(body_of(doc), ::base::regex::cached(h1_pattern_), headings, sections);
  for (std::size_t si = 0; si < sections.size(); ++si) {
    const bool governed = !headings.empty() && headings.front().position < sections[si].position;
    const bool has_footer = static_cast<bool>(sections[si].sect.child(NS_W, "footerReference"));
    if (!governed && has_footer) out.push_back(entry("clear_section_footers", {{"section_index", si}}));
    if (governed && !has_footer) out.push_back(entry("add_footer_reference", {{"section_index", si}}));
  }
  return out;
}

std::string default_normalizer(std::string_view text) {
  const std::string compact = ::base::text::remove_ws(text);
  // Only a chapter number goes: a year such as 2024 in 2024年工作总结 stays.
  static const ::base::regex::Regex number("^\\d{1,2}([\\u4e00-\\u9fff].*)", ::base::regex::DOTALL);
  if (auto m = number.match(compact)) return m->group(1);
  return compact;
}

HeaderTextStep::HeaderTextStep(std::string_view h1_pattern, std::set<std::string> front_skip_headings,
                               Normalizer normalizer)
    : h1_pattern_(h1_pattern), front_skip_(std::move(front_skip_headings)), normalizer_(std::move(normalizer)) {
  (void)::base::regex::Regex(h1_pattern_);
  if (!normalizer_) normalizer_ = [](std::string_view t) { return default_normalizer(t); };
}

std::vector<OJson> HeaderTextStep::run(const fs::path& target, const OJson& spec) const {
  const OJson body_rec = record_map(spec, "body");
  auto doc = main_part(target);
  std::vector<Heading> headings;
  std::vector<Section> sections;
  headings_and_sections(body_of(doc), ::base::regex::cached(h1_pattern_), headings, sections);
  static const ::base::regex::Regex clause("[。，,；;：]");
  OJson section_headers = OJson::array();
  for (std::size_t si = 0; si < sections.size(); ++si) {
    const Heading* governing = nullptr;
    for (const auto& h : headings) {
      if (h.position < sections[si].position) governing = &h;
    }
    if (!governing || front_skip_.count(::base::text::remove_ws(governing->text))) continue;
    std::string shortened = governing->text;
    if (auto m = clause.search(shortened)) shortened = shortened.substr(0, m->start(0));
    shortened = ::base::text::cp_prefix(::base::text::strip(shortened), 15);
    if (shortened.empty()) shortened = governing->text;
    section_headers.push_back({{"sectpr_index", si}, {"default_text", normalizer_(shortened)}, {"even_text", nullptr}});
  }
  if (section_headers.empty()) return {};
  return {entry("create_section_headers", {{"section_headers", std::move(section_headers)},
                                           {"font_eastAsia", text_or(body_rec, "font_east", "宋体")},
                                           {"font_ascii", text_or(body_rec, "font_ascii", "Times New Roman")},
                                           {"font_size", "18"}})};
}

FooterLinkStep::FooterLinkStep(std::string_view h1_pattern) : h1_pattern_(h1_pattern) {
  (void)::base::regex::Regex(h1_pattern_);
}

std::vector<OJson> FooterLinkStep::run(const fs::path& target, const OJson& /*spec*/) const {
  auto package = writer::PackageContext::direct(target);
  auto doc = package.parse("word/document.xml");
  const std::size_t count = writer::section_list(doc.root()).size();
  // A section that follows a chapter heading has the header the header-text
  // step makes for it: clearing it would undo that step's work.
  std::vector<Heading> headings;
  std::vector<Section> sections;
  if (auto body = doc.root().child(NS_W, "body")) {
    headings_and_sections(body, ::base::regex::cached(h1_pattern_), headings, sections);
  }
  std::vector<OJson> out;
  for (std::size_t i = 0; i < 2 && i < count; ++i) {
    const bool governed = i < sections.size() && !headings.empty() && headings.front().position < sections[i].position;
    if (governed) continue;
    out.push_back(entry("clear_section_headers", OJson{{"section_index", i}}));
  }
  return out;
}

}  // namespace vornel::steps::base
