#include "vornel/actions/integrity.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/actions/new_actions.hpp"

namespace vornel::actions::integrity {

namespace xml = base::xml;
using xml::Element;

const std::string W = "{" + std::string(xml::ns::W) + "}";
const std::string R = "{" + std::string(xml::ns::R) + "}";

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool signed_part(std::string_view name) {
  return name == "[Content_Types].xml" || starts_with(name, "word/_rels/") ||
         (starts_with(name, "word/") && ends_with(name, ".xml"));
}

std::optional<std::string> attr(Element e, std::string_view ns, std::string_view local) { return e.get(ns, local); }

// The sections of a parsed main part, counted the engine's one way.
std::vector<Element> sections_of(Element document_root) {
  try {
    return new_actions::sectpr_by_index(document_root, -1);
  } catch (const std::exception&) {
    return {};  // a document without any section
  }
}

SectionSummary summarize(Element sect) {
  SectionSummary s;
  const Element type = sect.child(xml::ns::W, "type");
  if (!type) s.type = "nextPage";
  else s.type = attr(type, xml::ns::W, "val");
  for (Element ref : sect.children(xml::ns::W, "headerReference")) {
    s.headers.emplace_back(attr(ref, xml::ns::W, "type"), attr(ref, xml::ns::R, "id"));
  }
  for (Element ref : sect.children(xml::ns::W, "footerReference")) {
    s.footers.emplace_back(attr(ref, xml::ns::W, "type"), attr(ref, xml::ns::R, "id"));
  }
  s.has_pgMar = static_cast<bool>(sect.child(xml::ns::W, "pgMar"));
  s.has_pgSz = static_cast<bool>(sect.child(xml::ns::W, "pgSz"));
  s.has_pgNumType = static_cast<bool>(sect.child(xml::ns::W, "pgNumType"));
  s.titlePg = static_cast<bool>(sect.child(xml::ns::W, "titlePg"));
  return s;
}

// Texts of every w:t of a part, joined with U+0001.
std::string part_text(Element root) {
  std::string out;
  bool first = true;
  for (Element t : root.descendants(xml::ns::W, "t")) {
    if (!first) out += '\x01';
    first = false;
    out += t.text();
  }
  return out;
}

std::map<std::string, std::string> texts_of(const base::zip::Archive& archive, std::string_view prefix) {
  std::map<std::string, std::string> out;
  const std::string start = "word/" + std::string(prefix);
  for (const auto& entry : archive.entries()) {
    if (!starts_with(entry.name, start) || !ends_with(entry.name, ".xml")) continue;
    try {
      const auto doc = xml::Document::parse(archive.read(entry), entry.name);
      out[entry.name] = part_text(doc.root());
    } catch (const std::exception&) {
      // An unreadable part is left out of the texts and the count.
    }
  }
  return out;
}

std::string list_text(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  OJson list = OJson::array();
  for (auto& n : names) list.push_back(std::move(n));
  return base::py::repr(list);
}

std::size_t reference_count(const std::vector<SectionSummary>& sects, bool headers) {
  std::size_t n = 0;
  for (const auto& s : sects) n += headers ? s.headers.size() : s.footers.size();
  return n;
}

}  // namespace

// ---- snapshot -------------------------------------------------------------------

Snapshot snapshot(const std::filesystem::path& path) {
  Snapshot snap;
  snap.raw = base::files::read_file(path);
  try {
    const auto archive = base::zip::Archive::from_bytes(snap.raw);
    std::set<std::string> seen;
    bool duplicates = false;
    for (const auto& entry : archive.entries()) {
      if (!seen.insert(entry.name).second) duplicates = true;
      if (!signed_part(entry.name)) continue;
      if (!ends_with(entry.name, ".xml") && !ends_with(entry.name, ".rels")) continue;
      snap.parts[entry.name] = base::hash::sha256_hex(archive.read(entry));
    }
    if (auto main = archive.read("word/document.xml")) {
      try {
        const auto doc = xml::Document::parse(*main, "word/document.xml");
        snap.document_ok = true;
        for (Element sect : sections_of(doc.root())) snap.sects.push_back(summarize(sect));
      } catch (const xml::ParseError&) {
        // Recorded through document_ok; the signature above still stands.
      }
    }
    snap.header_texts = texts_of(archive, "header");
    snap.footer_texts = texts_of(archive, "footer");
    snap.header_parts = static_cast<std::int64_t>(snap.header_texts.size());
    snap.footer_parts = static_cast<std::int64_t>(snap.footer_texts.size());
    // Word and LibreOffice may read another copy of a doubled member than the
    // one signed here: such a package cannot be vouched for.
    if (duplicates) snap.xml_ok = false;
  } catch (const std::exception&) {
    snap.xml_ok = false;
  }
  return snap;
}

PartDiff diff_parts(const Snapshot& before, const Snapshot& after) {
  PartDiff diff;
  for (const auto& [name, sig] : before.parts) {
    auto it = after.parts.find(name);
    if (it == after.parts.end() || it->second != sig) diff.changed.push_back(name);
    if (it == after.parts.end()) diff.removed.push_back(name);
  }
  for (const auto& [name, _] : after.parts) {
    if (!before.parts.count(name)) diff.added.push_back(name);
  }
  return diff;  // std::map iterates in ascending byte order, which is code-point order for UTF-8
}

bool is_changed(const PartDiff& diff) { return !diff.changed.empty() || !diff.added.empty() || !diff.removed.empty(); }

// ---- parameter validation ---------------------------------------------------------

namespace {

struct ParamRule {
  std::vector<std::string> required;
  std::set<std::string> allowed;
  bool format_properties = false;
};

const std::set<std::string>& format_prop_keys() {
  static const std::set<std::string> keys = {
      "alignment",   "bold",          "color",         "font_ascii",      "font_eastAsia", "font_size_pt",
      "indent_first_line_chars", "italic", "jc",       "line_rule",       "line_spacing",  "p_bdr_bottom",
      "ppr_extra_xml", "rpr_extra_xml", "size_pt",     "space_after_pt",  "space_before_pt", "underline"};
  return keys;
}

const std::map<std::string, ParamRule, std::less<>>& param_rules() {
  static const std::map<std::string, ParamRule, std::less<>> rules = {
      {"clear_section_headers", {{"section_index"}, {"allow_document_wide", "section_index"}}},
      {"clear_section_footers", {{"section_index"}, {"allow_document_wide", "section_index"}}},
      {"create_section_headers",
       {{"section_headers"}, {"border", "font_ascii", "font_eastAsia", "font_size", "section_headers"}}},
      {"format_headers", {{"properties"}, {"parts", "properties", "sections"}, true}},
      {"format_footers", {{"properties"}, {"parts", "properties", "sections"}, true}},
      {"set_header_text", {{"header_path", "text"}, {"header_path", "text"}}},
      {"set_header_font",
       {{"header_path"}, {"bold", "font_ascii", "font_eastAsia", "font_size_pt", "header_path", "size_pt"}}},
      {"insert_section_break", {{"heading_text"}, {"heading_text"}}},
      {"set_sectpr_type", {{"section_index", "val"}, {"section_index", "val"}}},
      {"add_footer_reference", {{"section_index"}, {"footer_path", "section_index"}}},
      {"add_page_number",
       {{"footer_path"}, {"alignment", "font_ascii", "font_eastAsia", "font_size", "footer_path", "format"}}},
      {"set_title_page_flag", {{"enabled"}, {"enabled", "section_index"}}},
      {"set_even_odd_headers_flag", {{"enabled"}, {"enabled"}}},
      {"apply_template_header_footer",
       {{"template_parts", "template_slots"}, {"create_missing", "template_parts", "template_slots"}}},
      {"build_section_skeleton", {{"boundaries"}, {"boundaries"}}},
      {"ensure_footer_parts", {{}, {"alignment", "format", "size_pt", "skip_first"}}},
      {"split_section_parts", {{}, {}}},
  };
  return rules;
}

}  // namespace

std::vector<std::string> validate_params(std::string_view action, const OJson& params_in) {
  std::vector<std::string> errors;
  const auto rule = param_rules().find(action);
  if (rule == param_rules().end()) return errors;
  const OJson params = params_in.is_object() ? params_in : OJson::object();
  for (const auto& key : rule->second.required) {
    if (!params.contains(key)) errors.push_back("缺少必填参数 " + key);
  }
  std::vector<std::string> unknown;
  for (const auto& [key, _] : params.items()) {
    if (!rule->second.allowed.count(key)) unknown.push_back(key);
  }
  if (!unknown.empty()) {
    errors.push_back("未知参数 " + list_text(unknown) + "，该动作只接受 " +
                     list_text({rule->second.allowed.begin(), rule->second.allowed.end()}));
  }
  if (rule->second.format_properties && params.contains("properties") && params["properties"].is_object()) {
    std::vector<std::string> bad;
    for (const auto& [key, _] : params["properties"].items()) {
      if (!format_prop_keys().count(key)) bad.push_back(key);
    }
    if (!bad.empty()) {
      errors.push_back("properties 里有不支持的键 " + list_text(bad) + "，可用键：" +
                       list_text({format_prop_keys().begin(), format_prop_keys().end()}));
    }
  }
  return errors;
}

// ---- destructive-action guard ---------------------------------------------------------

const std::set<std::string, std::less<>>& DESTRUCTIVE_ACTIONS() {
  static const std::set<std::string, std::less<>> names = {
      "add_footer_reference",   "add_page_number",       "apply_template_header_footer",
      "build_section_skeleton", "clear_section_footers", "clear_section_headers",
      "clone_header_footer_from_spec", "create_section_headers", "format_footers",
      "format_headers",         "insert_section_break",  "normalize_footer_parts",
      "remove_extra_sectpr",    "repair_section_references", "set_header_text"};
  return names;
}

std::vector<std::string> check_guard(std::string_view action, const Snapshot& before, const Snapshot& after,
                                     const OJson& params_in) {
  std::vector<std::string> problems;
  if (!DESTRUCTIVE_ACTIONS().count(action)) return problems;
  // A main part that parsed before and no longer does is as broken as a
  // package that no longer opens.
  if (!after.xml_ok || (before.document_ok && !after.document_ok)) return {"产物 document.xml 已无法解析"};
  const OJson params = params_in.is_object() ? params_in : OJson::object();
  const std::size_t nb = before.sects.size(), na = after.sects.size();
  const auto n = [](auto v) { return std::to_string(v); };

  if (after.header_parts < before.header_parts) {
    problems.push_back("页眉部件被删除（" + n(before.header_parts) + " → " + n(after.header_parts) + "）");
  }
  if (after.footer_parts < before.footer_parts) {
    problems.push_back("页脚部件被删除（" + n(before.footer_parts) + " → " + n(after.footer_parts) + "）");
  }

  if (params.contains("section_index") && params["section_index"].is_number_integer()) {
    const auto target = params["section_index"].get<std::int64_t>();
    const std::size_t common = std::min(nb, na);
    if (target < static_cast<std::int64_t>(common)) {
      for (std::size_t i = 0; i < common; ++i) {
        if (static_cast<std::int64_t>(i) == target) continue;
        if (before.sects[i].headers != after.sects[i].headers) problems.push_back("第 " + n(i) + " 节页眉引用被一并改动");
        if (before.sects[i].footers != after.sects[i].footers) problems.push_back("第 " + n(i) + " 节页脚引用被一并改动");
      }
    }
  }

  if (action == "clear_section_headers" || action == "clear_section_footers") {
    if (na != nb) problems.push_back("节数被改动（" + n(nb) + " → " + n(na) + "）");
    const bool headers = action == "clear_section_headers";
    const bool allowed = params.contains("allow_document_wide") && base::py::truthy(params["allow_document_wide"]);
    if (reference_count(before.sects, headers) > 0 && reference_count(after.sects, headers) == 0 && !allowed) {
      problems.push_back(std::string("该动作会移除全文所有") + (headers ? "页眉" : "页脚") + "引用（文档共 " + n(na) +
                         " 节）；只想改样式请用 format_headers(p_bdr_bottom=false)，确需全局移除请显式传 allow_document_wide=true");
    }
  } else if (action == "format_headers" || action == "format_footers") {
    if (before.header_texts != after.header_texts) problems.push_back("页眉文字被改动（本动作只允许改格式）");
    if (before.footer_texts != after.footer_texts) problems.push_back("页脚文字被改动（本动作只允许改格式）");
    bool refs_differ = nb != na;
    for (std::size_t i = 0; !refs_differ && i < nb; ++i) refs_differ = before.sects[i].headers != after.sects[i].headers;
    if (refs_differ) problems.push_back("页眉引用被改动（本动作只允许改格式）");
  } else if (action == "insert_section_break") {
    if (na != nb + 1) {
      problems.push_back("节数应 +1，实际 " + n(nb) + " → " + n(na));
      return problems;
    }
    if (std::any_of(after.sects.begin(), after.sects.end(), [](const SectionSummary& s) { return !s.has_pgMar || !s.has_pgSz; })) {
      problems.push_back("新分节缺少 pgSz/pgMar（版式会跳变）");
    }
    if (reference_count(after.sects, true) == 0 && reference_count(before.sects, true) > 0) {
      problems.push_back("分节后页眉引用全丢");
    }
  } else if (action == "create_section_headers") {
    if (na != nb) problems.push_back("节数被改动（" + n(nb) + " → " + n(na) + "）");
    for (std::size_t i = 0; i < nb && i < na; ++i) {
      if (!before.sects[i].headers.empty() && after.sects[i].headers.empty()) {
        problems.push_back("第 " + n(i) + " 节原有页眉引用被挤掉");
      }
    }
  } else if (action == "build_section_skeleton") {
    if (na < nb) problems.push_back("节数减少（" + n(nb) + " → " + n(na) + "）");
    for (std::size_t i = 0; i < na; ++i) {
      if (!after.sects[i].has_pgSz || !after.sects[i].has_pgMar) {
        problems.push_back("第 " + n(i) + " 节缺 pgSz/pgMar：新节版式不完整");
      }
    }
    if (before.header_parts > 0 && reference_count(after.sects, true) == 0) problems.push_back("分节后页眉引用全丢");
  } else if (action == "remove_extra_sectpr") {
    if (na > nb) problems.push_back("节数不应增加（" + n(nb) + " → " + n(na) + "）");
    for (std::size_t i = 0; i < na; ++i) {
      if (!after.sects[i].has_pgSz) problems.push_back("第 " + n(i) + " 节缺 pgSz");
    }
  }
  return problems;
}

// ---- semantic post-checks ---------------------------------------------------------------

namespace {

bool has_text(Element p) {
  std::string text;
  for (Element t : p.descendants(xml::ns::W, "t")) text += t.text();
  return !base::text::strip(text).empty();
}

bool has_bottom_border(Element p) {
  const Element ppr = p.child(xml::ns::W, "pPr");
  if (!ppr) return false;
  const Element bdr = ppr.child(xml::ns::W, "pBdr");
  if (!bdr) return false;
  const Element bottom = bdr.child(xml::ns::W, "bottom");
  if (!bottom) return false;
  return bottom.get(xml::ns::W, "val").value_or("") != "none";
}

}  // namespace

std::optional<std::set<std::string>> detail::scoped_parts(const std::filesystem::path& path, const OJson& params,
                                                          std::string_view prefix) {
  if (params.contains("parts") && params["parts"].is_array() && !params["parts"].empty()) {
    std::set<std::string> names;
    for (const auto& p : params["parts"]) {
      if (p.is_string()) names.insert(p.get<std::string>());
    }
    return names;
  }
  if (!params.contains("sections") || !params["sections"].is_array() || params["sections"].empty()) return std::nullopt;
  try {
    const auto archive = base::zip::Archive::open(path);
    const auto main = archive.read("word/document.xml");
    const auto rels = archive.read("word/_rels/document.xml.rels");
    if (!main || !rels) return std::nullopt;
    const auto doc = xml::Document::parse(*main, "word/document.xml");
    const auto rel_doc = xml::Document::parse(*rels, "word/_rels/document.xml.rels");
    std::map<std::string, std::string> targets;
    for (Element rel : rel_doc.root().children(xml::ns::PKG_REL, "Relationship")) {
      if (auto id = rel.get("Id")) targets[*id] = rel.get("Target").value_or("");
    }
    const auto sects = sections_of(doc.root());
    const std::string ref_local = std::string(prefix) + "Reference";
    std::set<std::string> names;
    for (const auto& entry : params["sections"]) {
      if (!entry.is_number_integer()) continue;
      const auto i = entry.get<std::int64_t>();
      if (i < 0 || i >= static_cast<std::int64_t>(sects.size())) continue;
      for (Element ref : sects[static_cast<std::size_t>(i)].children(xml::ns::W, ref_local)) {
        const auto id = ref.get(xml::ns::R, "id");
        if (!id) continue;
        auto t = targets.find(*id);
        if (t == targets.end() || t->second.empty()) continue;
        // A target beginning with "/" names the part from the package root;
        // any other is relative to word/.
        const std::string& target = t->second;
        names.insert(target.front() == '/' ? target.substr(target.find_first_not_of('/')) : "word/" + target);
      }
    }
    if (names.empty()) return std::nullopt;
    return names;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> check_post(std::string_view action, const std::filesystem::path& path,
                                    const OJson& params_in) {
  std::vector<std::string> problems;
  const OJson params = params_in.is_object() ? params_in : OJson::object();
  OJson properties = OJson::object();
  if (params.contains("properties") && base::py::truthy(params["properties"]) && params["properties"].is_object()) {
    properties = params["properties"];
  }

  if ((action == "format_headers" || action == "format_footers") && properties.contains("p_bdr_bottom")) {
    const bool want = base::py::truthy(properties["p_bdr_bottom"]);
    const std::string prefix = action == "format_headers" ? "header" : "footer";
    const auto scope = detail::scoped_parts(path, params, prefix);
    try {
      const auto archive = base::zip::Archive::open(path);
      for (const auto& entry : archive.entries()) {
        if (!starts_with(entry.name, "word/" + prefix) || !ends_with(entry.name, ".xml")) continue;
        if (scope && !scope->count(entry.name)) continue;
        const auto doc = xml::Document::parse(archive.read(entry), entry.name);
        for (Element p : doc.root().descendants(xml::ns::W, "p")) {
          if (want && has_text(p) && !has_bottom_border(p)) problems.push_back(entry.name + " 的段落没有下边框");
          if (!want && has_bottom_border(p)) problems.push_back(entry.name + " 仍有下边框，删除未生效");
        }
      }
    } catch (const std::exception& e) {
      problems.push_back("读取 " + prefix + " 部件失败：" + e.what());
    }
  }

  if (action == "create_section_headers") {
    const bool listed = params.contains("section_headers") && params["section_headers"].is_array() &&
                        !params["section_headers"].empty();
    if (!listed) {
      problems.push_back("section_headers 为空，本动作不应记为成功");
    } else {
      try {
        const auto doc = xml::Document::parse(base::zip::Archive::open(path).read_required("word/document.xml"),
                                              "word/document.xml");
        const auto sects = sections_of(doc.root());
        for (const auto& entry : params["section_headers"]) {
          const OJson index = entry.is_object() && entry.contains("sectpr_index") ? entry["sectpr_index"] : OJson();
          if (!index.is_number_integer() || index.get<std::int64_t>() < 0 ||
              index.get<std::int64_t>() >= static_cast<std::int64_t>(sects.size())) {
            problems.push_back("节序号 " + base::py::repr(index) + " 不存在（共 " + std::to_string(sects.size()) + " 节）");
            continue;
          }
          const auto i = static_cast<std::size_t>(index.get<std::int64_t>());
          if (sects[i].children(xml::ns::W, "headerReference").empty()) {
            problems.push_back("第 " + std::to_string(i) + " 节创建后仍没有 headerReference");
          }
        }
      } catch (const std::exception& e) {
        problems.push_back(std::string("读取 document.xml 失败：") + e.what());
      }
    }
  }

  if (action == "insert_section_break") {
    try {
      const auto doc = xml::Document::parse(base::zip::Archive::open(path).read_required("word/document.xml"),
                                            "word/document.xml");
      const auto sects = sections_of(doc.root());
      for (std::size_t i = 0; i < sects.size(); ++i) {
        if (!sects[i].child(xml::ns::W, "pgSz") || !sects[i].child(xml::ns::W, "pgMar")) {
          problems.push_back("第 " + std::to_string(i) + " 节缺 pgSz/pgMar（分节后版式会跳变）");
        }
      }
    } catch (const std::exception& e) {
      problems.push_back(std::string("读取 document.xml 失败：") + e.what());
    }
  }
  return problems;
}

}  // namespace vornel::actions::integrity
