#include "vornel/steps/base.hpp"

#include <array>
#include <optional>
#include <stdexcept>

#include "base/text.hpp"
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

std::vector<OJson> FooterLinkStep::run(const fs::path& target, const OJson& /*spec*/) const {
  auto package = writer::PackageContext::direct(target);
  auto doc = package.parse("word/document.xml");
  const std::size_t count = writer::section_list(doc.root()).size();
  std::vector<OJson> out;
  for (std::size_t i = 0; i < 2 && i < count; ++i) {
    out.push_back(entry("clear_section_headers", OJson{{"section_index", i}}));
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

}  // namespace vornel::steps::base
