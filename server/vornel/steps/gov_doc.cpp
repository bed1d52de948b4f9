#include "vornel/steps/gov_doc.hpp"

#include "base/text.hpp"
#include "vornel/engine/fonts.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::steps::gov_doc {

namespace {

namespace writer = engine::writer;

// The record's map under `key`; empty when missing, null or empty.
OJson map_of(const OJson& spec, const char* key) {
  if (!spec.is_object() || !spec.contains(key) || !spec[key].is_object()) return OJson::object();
  return spec[key];
}

}  // namespace

std::vector<OJson> CenteredPageNumStep::run(const fs::path& target, const OJson& spec) const {
  const OJson footer = map_of(spec, "footer_format");
  const OJson format = footer.contains("page_number_format") ? footer["page_number_format"] : OJson("— {PAGE} —");
  const OJson body = map_of(spec, "body");
  const OJson font = body.contains("font_ascii") ? body["font_ascii"] : OJson("仿宋");
  auto package = writer::PackageContext::direct(target);
  std::vector<OJson> out;
  for (const std::string& name : package.names()) {
    if (name.find("footer") == std::string::npos || !::base::text::ends_with(name, ".xml")) continue;
    OJson params = OJson::object();
    params["footer_path"] = name;
    params["format"] = format;
    params["alignment"] = "center";
    params["font_eastAsia"] = font;
    params["font_ascii"] = font;
    params["font_size"] = "16";
    out.push_back(OJson{{"action", "add_page_number"}, {"params", params}});
  }
  return out;
}

std::vector<OJson> RedHeaderStep::run(const fs::path& /*target*/, const OJson& spec) const {
  const OJson red = map_of(spec, "red_header");
  const auto text = [&](const char* key) {
    return red.contains(key) && !red[key].is_null() ? writer::to_text(red[key]) : std::string();
  };
  const std::string org = text("org_name");
  const std::string number = text("doc_number");
  if (org.empty() && number.empty()) return {};
  const OJson body = map_of(spec, "body");
  const std::string font = body.contains("font_east") ? writer::to_text(body["font_east"]) : std::string(GOV_TITLE_FONT);
  OJson params = OJson::object();
  params["org_name"] = org;
  params["doc_number"] = number;
  params["font_eastAsia"] = font;
  params["org_font_size"] = "84";
  params["doc_font_size"] = "32";
  // Only a font known to be missing is replaced; "cannot tell" keeps it.
  if (engine::fonts::font_available(font) == std::optional<bool>(false) && font != GOV_TITLE_FONT_FALLBACK) {
    params["font_eastAsia"] = GOV_TITLE_FONT_FALLBACK;
    params["font_substituted_from"] = font;
  }
  return {OJson{{"action", "insert_red_header"}, {"params", params}}};
}

OJson layout_record(std::string_view doc_type, std::string_view org_name, std::string_view doc_number) {
  const int h1 = doc_type == "letter" ? 16 : 22;
  OJson record = OJson::object();
  record["h1"] = {{"font_east", "方正小标宋简体"}, {"font_size_pt", h1}, {"alignment", "center"}};
  record["body"] = {{"font_east", "仿宋"}, {"font_ascii", "Times New Roman"}, {"font_size_pt", 16}};
  record["footer_format"] = {{"page_number_format", "— {PAGE} —"}, {"alignment", "center"}};
  record["red_header"] = {{"org_name", std::string(org_name)}, {"doc_number", std::string(doc_number)}};
  return record;
}

std::vector<std::shared_ptr<const PipelineStep>> layout_steps() {
  auto no_ws = [](std::string_view t) { return ::base::text::remove_ws(t); };
  return {std::make_shared<base::StyleStep>(),
          std::make_shared<base::SectionBreakStep>(),
          std::make_shared<base::HeaderFontStep>(),
          std::make_shared<base::HeaderTextStep>(base::GOV_H1, std::set<std::string>{}, no_ws),
          std::make_shared<base::FooterLinkStep>(base::GOV_H1),
          std::make_shared<CenteredPageNumStep>(),
          std::make_shared<RedHeaderStep>()};
}

}  // namespace vornel::steps::gov_doc
