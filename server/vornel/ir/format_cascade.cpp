#include "vornel/ir/format_cascade.hpp"

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/ir/analyzer_readers.hpp"

namespace vornel::ir::format_cascade {

using base::xml::Element;
using models::FormatProperties;
using models::OJson;

namespace {

constexpr std::string_view W = base::xml::ns::W;
constexpr std::size_t MAX_STYLE_LEVELS = 8;
constexpr std::string_view GRID_NOTE_TAIL = "（若段落未关 snapToGrid，小行距会被网格取整）";

std::string paragraph_missing(std::int64_t number, std::size_t count) {
  return "段落不存在: 第 " + std::to_string(number) + " 段（全文共 " + std::to_string(count) + " 段）";
}

// The one paragraph numbering of this module: every w:p at any depth, parents
// before their descendants (table cells, text boxes and fallbacks count).
std::vector<Element> all_paragraphs(const base::xml::Document& doc) { return doc.root().descendants(W, "p"); }

Element paragraph_at(const std::vector<Element>& paragraphs, std::int64_t p_index) {
  if (p_index < 1 || static_cast<std::size_t>(p_index) > paragraphs.size()) return {};
  return paragraphs[static_cast<std::size_t>(p_index - 1)];
}

std::optional<std::string> pstyle_of(Element paragraph) {
  if (!paragraph) return std::nullopt;
  Element ppr = paragraph.child(W, "pPr");
  if (!ppr) return std::nullopt;
  Element pstyle = ppr.child(W, "pStyle");
  if (!pstyle) return std::nullopt;
  return pstyle.get(W, "val");
}

FormatProperties direct_of(Element paragraph, const std::vector<std::string>& fields) {
  Element ppr = paragraph.child(W, "pPr");
  FormatProperties props = analyzer::parse_ppr_format(ppr);
  // Only a run that is a direct child counts: runs in hyperlinks, fields or
  // content controls are not the paragraph's first run here.
  Element run = paragraph.child(W, "r");
  if (!run) return props;
  Element rpr = run.child(W, "rPr");
  if (!rpr) return props;
  FormatProperties run_props = analyzer::parse_rpr_format(rpr);
  for (const std::string& field : fields) {
    if (auto value = run_props.get(field)) props.set(field, value);
  }
  return props;
}

StyleChainMap chain_map_of(const base::xml::Document& doc) {
  StyleChainMap map;
  for (Element style : doc.root().descendants(W, "style")) {
    auto id = style.get(W, "styleId");
    if (!id || id->empty()) continue;
    StyleEntry entry;
    if (Element name = style.child(W, "name")) entry.name = name.get(W, "val");
    if (Element based_on = style.child(W, "basedOn")) entry.based_on = based_on.get(W, "val");
    entry.props = analyzer::parse_ppr_format(style.child(W, "pPr"));
    FormatProperties run_props = analyzer::parse_rpr_format(style.child(W, "rPr"));
    for (const models::FormatField& field : FormatProperties::fields()) {
      if (auto value = run_props.get(field.name)) entry.props.set(field.name, value);
    }
    map[*id] = std::move(entry);
  }
  return map;
}

OJson values_of(const FormatProperties& props, const std::vector<std::string>& fields) {
  OJson values = OJson::object();
  for (const std::string& field : fields) {
    auto value = props.get(field);
    values[field] = value ? value->to_json() : OJson(nullptr);
  }
  return values;
}

// Document defaults: the run defaults, then the paragraph defaults for the
// fields the run defaults leave unset.
OJson doc_default_values(std::string_view styles_text, const base::xml::Document& styles,
                         const std::vector<std::string>& fields) {
  OJson defaults = analyzer::parse_doc_defaults(styles_text);
  try {
    Element defaults_el = styles.root().child(W, "docDefaults");
    Element ppr_default = defaults_el ? defaults_el.child(W, "pPrDefault") : Element();
    Element ppr = ppr_default ? ppr_default.child(W, "pPr") : Element();
    if (ppr) {
      OJson paragraph = analyzer::parse_ppr_format(ppr).to_json();
      for (auto it = paragraph.begin(); it != paragraph.end(); ++it) {
        if (!defaults.contains(it.key())) defaults[it.key()] = it.value();
      }
    }
  } catch (const std::exception&) {
    // The paragraph defaults are a courtesy; the run defaults already stand.
  }
  OJson values = OJson::object();
  for (const std::string& field : fields) values[field] = defaults.contains(field) ? defaults[field] : OJson(nullptr);
  return values;
}

std::string accepted_names_text() {
  std::vector<std::string_view> names;
  for (const auto& [name, fields] : PROPERTY_ALIASES) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "'" + std::string(names[i]) + "'";
  }
  return out + "]";
}

std::string label_of(std::string_view field) {
  for (const auto& [name, label] : FIELD_LABELS) {
    if (name == field) return std::string(label);
  }
  return std::string(field);
}

OJson opt_text(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

std::string read_part(const base::zip::Archive& archive, std::string_view name) {
  return base::text::decode_utf8_lossy(archive.read_required(name));
}

}  // namespace

std::vector<std::string> resolve_fields(const std::optional<std::vector<std::string>>& properties) {
  std::vector<std::string> fields;
  if (!properties || properties->empty()) {
    for (const auto& [field, label] : FIELD_LABELS) fields.emplace_back(field);
    return fields;
  }
  for (const std::string& name : *properties) {
    auto row = std::find_if(PROPERTY_ALIASES.begin(), PROPERTY_ALIASES.end(),
                            [&](const auto& entry) { return entry.first == name; });
    if (row == PROPERTY_ALIASES.end()) {
      throw std::invalid_argument("未知格式属性: " + name + "（可选: " + accepted_names_text() + "）");
    }
    for (std::string_view field : row->second) {
      if (field.empty()) break;
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.emplace_back(field);
    }
  }
  return fields;
}

std::optional<std::string> parse_pstyle_id(std::string_view document_xml, std::int64_t p_index) {
  base::xml::Document doc = base::xml::Document::parse(document_xml, "word/document.xml");
  return pstyle_of(paragraph_at(all_paragraphs(doc), p_index));
}

FormatProperties direct_props(std::string_view document_xml, std::int64_t p_index,
                              const std::vector<std::string>& fields) {
  base::xml::Document doc = base::xml::Document::parse(document_xml, "word/document.xml");
  std::vector<Element> paragraphs = all_paragraphs(doc);
  Element paragraph = paragraph_at(paragraphs, p_index);
  if (!paragraph) throw std::invalid_argument(paragraph_missing(p_index, paragraphs.size()));
  return direct_of(paragraph, fields);
}

StyleChainMap style_chain_map(std::string_view styles_xml) {
  base::xml::Document doc = base::xml::Document::parse(styles_xml, "word/styles.xml");
  return chain_map_of(doc);
}

OJson explain_paragraph_format(const std::filesystem::path& docx_path, const ParagraphLocator& paragraph,
                               const std::optional<std::vector<std::string>>& properties) {
  // 1-3. File, property names, package parts: in this order, so a caller
  // learns of a bad property name before the package is opened.
  std::error_code ec;
  if (!std::filesystem::exists(docx_path, ec)) {
    throw DocumentNotFoundError("文档不存在: " + docx_path.string());
  }
  const std::vector<std::string> fields = resolve_fields(properties);
  const base::zip::Archive archive = base::zip::Archive::open(docx_path);
  const std::string document_text = read_part(archive, "word/document.xml");
  const std::string styles_text = read_part(archive, "word/styles.xml");

  // 4. The paragraph.
  const base::xml::Document document = base::xml::Document::parse(document_text, "word/document.xml");
  const std::vector<Element> paragraphs = all_paragraphs(document);
  std::int64_t p_index = 0;
  if (const auto* number = std::get_if<std::int64_t>(&paragraph)) {
    if (!paragraph_at(paragraphs, *number)) throw std::invalid_argument(paragraph_missing(*number, paragraphs.size()));
    p_index = *number;
  } else {
    const std::string& needle = std::get<std::string>(paragraph);
    for (std::size_t i = 0; i < paragraphs.size() && p_index == 0; ++i) {
      std::string text;
      for (Element t : paragraphs[i].descendants(W, "t")) text += t.text();
      if (base::text::contains(text, needle)) p_index = static_cast<std::int64_t>(i) + 1;
    }
    if (p_index == 0) throw std::invalid_argument("找不到包含文本「" + needle + "」的段落");
  }
  const Element target = paragraph_at(paragraphs, p_index);
  const std::optional<std::string> p_style_id = pstyle_of(target);

  // 5. Styles.
  const base::xml::Document styles = base::xml::Document::parse(styles_text, "word/styles.xml");
  const StyleChainMap chain_map = chain_map_of(styles);

  std::vector<CascadeLevel> levels;
  // 6. Direct formatting.
  levels.push_back({"direct", "word/document.xml pPr/rPr", std::nullopt, std::nullopt,
                    values_of(direct_of(target, fields), fields), false, ""});

  // 7. The paragraph style and its basedOn chain; a cycle or an unknown id
  // ends the walk.
  std::set<std::string, std::less<>> visited;
  std::optional<std::string> current = p_style_id;
  bool first = true;
  while (current && !current->empty() && visited.size() < MAX_STYLE_LEVELS && !visited.contains(*current)) {
    auto it = chain_map.find(*current);
    if (it == chain_map.end()) break;
    visited.insert(*current);
    const StyleEntry& entry = it->second;
    std::string note = first ? "段落样式" : "basedOn 继承自 " + entry.based_on.value_or("—");
    levels.push_back({first ? "style" : "style_chain", "word/styles.xml", *current, entry.name,
                      values_of(entry.props, fields), false, std::move(note)});
    first = false;
    current = entry.based_on;
  }

  // 8. Document defaults.
  levels.push_back({"doc_defaults", "word/styles.xml docDefaults", std::nullopt, std::nullopt,
                    doc_default_values(styles_text, styles, fields), false, ""});

  // 9. The document grid, which rounds small line heights when a paragraph
  // keeps snapToGrid on.
  std::optional<std::string> grid_note;
  std::vector<Element> grids = document.root().descendants(W, "docGrid");
  if (!grids.empty()) {
    grid_note = "行距网格 linePitch=" + grids.front().get(W, "linePitch").value_or("未设置") + std::string(GRID_NOTE_TAIL);
    levels.push_back({"doc_grid", "word/document.xml sectPr docGrid", std::nullopt, std::nullopt, OJson::object(),
                      false, *grid_note});
  }

  // 10-11. Chains per field; the first level that sets a value wins.
  OJson labels = OJson::object();
  OJson effective = OJson::object();
  OJson winner = OJson::object();
  OJson chains = OJson::object();
  for (const std::string& field : fields) {
    OJson chain = OJson::array();
    std::string winning_level;
    for (const CascadeLevel& level : levels) {
      if (!level.values.contains(field) || level.values[field].is_null()) continue;
      OJson entry = OJson::object();
      entry["level"] = level.level;
      entry["source"] = level.source;
      entry["style_id"] = opt_text(level.style_id);
      entry["style_name"] = opt_text(level.style_name);
      entry["value"] = level.values[field];
      if (chain.empty()) {
        winning_level = level.level;
        entry["wins"] = true;
        entry["note"] = level.note.empty() ? OJson(nullptr) : OJson(level.note);
      } else {
        entry["wins"] = false;
        entry["note"] = "被上层「" + winning_level + "」覆盖";
      }
      chain.push_back(std::move(entry));
    }
    const bool is_grid_field = field == "line" || field == "line_rule" || field == "line_spacing" ||
                               field == "spacing_before" || field == "spacing_after";
    if (grid_note && is_grid_field && !chain.empty()) chain.back()["grid_note"] = *grid_note;
    labels[field] = label_of(field);
    effective[field] = chain.empty() ? OJson(nullptr) : chain.front()["value"];
    winner[field] = chain.empty() ? std::string("none") : winning_level;
    chains[field] = std::move(chain);
  }

  // 12.
  OJson result = OJson::object();
  result["node_id"] = "paragraph:" + std::to_string(p_index) + "@word/document.xml";
  if (const auto* number = std::get_if<std::int64_t>(&paragraph)) {
    result["locator"] = *number;
  } else {
    result["locator"] = std::get<std::string>(paragraph);
  }
  result["p_index"] = p_index;
  result["p_style_id"] = opt_text(p_style_id);
  result["properties"] = fields;
  result["property_labels"] = std::move(labels);
  result["effective"] = std::move(effective);
  result["winner"] = std::move(winner);
  result["chains"] = std::move(chains);
  return result;
}

}  // namespace vornel::ir::format_cascade
