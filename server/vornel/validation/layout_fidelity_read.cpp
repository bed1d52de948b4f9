// Layout fidelity judge: reading a package and the paragraph style cascade.
#include "vornel/validation/layout_fidelity.hpp"

#include <algorithm>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/ir/package.hpp"

namespace vornel::validation::layout_fidelity {

using detail::opt_json;

namespace {

namespace xml = base::xml;
using xml::Element;
constexpr std::string_view WNS = xml::ns::W;

std::string path_text(const std::filesystem::path& path) { return path.string(); }

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The main part's member name from the package relationships. Word finds the
// document through _rels/.rels, so a package whose main part is stored as
// word/document2.xml is a valid document; without a usable root relationship
// the conventional name stands.
std::string main_part_name(const base::zip::Archive& archive) {
  auto rels = archive.read("_rels/.rels");
  if (!rels) return "word/document.xml";
  try {
    auto doc = xml::Document::parse(*rels, "_rels/.rels");
    for (Element rel : doc.root().children()) {
      if (rel.local() != "Relationship") continue;
      auto type = rel.get("Type");
      auto target = rel.get("Target");
      if (!type || !target || rel.get("TargetMode") == std::optional<std::string>("External")) continue;
      if (ends_with(*type, "/officeDocument")) {
        std::string name = ir::package::detail::resolve_target("", *target);
        if (!name.empty()) return name;
      }
    }
  } catch (const xml::ParseError&) {
    // A broken root relationship part leaves the conventional name.
  }
  return "word/document.xml";
}

std::string rels_name_of(std::string_view part) {
  auto cut = part.rfind('/');
  std::string dir = cut == std::string_view::npos ? std::string() : std::string(part.substr(0, cut));
  std::string base_name(cut == std::string_view::npos ? part : part.substr(cut + 1));
  return (dir.empty() ? std::string() : dir + "/") + "_rels/" + base_name + ".rels";
}

// The folder of a part with its trailing slash ("" at the package root), as
// relationship targets are resolved against it.
std::string dir_of(std::string_view part) {
  auto cut = part.rfind('/');
  return cut == std::string_view::npos ? std::string() : std::string(part.substr(0, cut + 1));
}

}  // namespace

LoadedPackage _load_docx(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw FileNotFoundError("文件不存在：" + path_text(path));
  auto archive = base::zip::Archive::open(path);

  LoadedPackage pkg;
  pkg.path = path;
  pkg.main_part = main_part_name(archive);
  auto document = archive.read(pkg.main_part);
  if (!document) throw std::invalid_argument("不是合法的 docx（缺 word/document.xml）：" + path_text(path));
  pkg.document_part = xml::Document::parse(*document, pkg.main_part);
  if (auto styles = archive.read("word/styles.xml")) pkg.styles_part = xml::Document::parse(*styles, "word/styles.xml");

  // Header and footer parts the main part's relationships name.
  const std::string rels_name = rels_name_of(pkg.main_part);
  if (auto rels = archive.read(rels_name)) {
    auto doc = xml::Document::parse(*rels, rels_name);
    for (Element rel : doc.root().children()) {
      if (rel.local() != "Relationship") continue;
      auto id = rel.get("Id");
      auto type = rel.get("Type");
      auto target = rel.get("Target");
      if (!id || !type || !target || rel.get("TargetMode") == std::optional<std::string>("External")) continue;
      std::string kind = ends_with(*type, "/header") ? "header" : ends_with(*type, "/footer") ? "footer" : "";
      if (kind.empty()) continue;
      std::string member = ir::package::detail::resolve_target(dir_of(pkg.main_part), *target);
      if (!archive.contains(member)) continue;
      pkg.hf_rels[*id] = member;
      pkg.hf_kind[member] = kind;
    }
  }
  // Every member that reads as a header or footer by name, then the ones only
  // a relationship names; the map keeps them in ascending member-name order.
  std::vector<std::string> names = archive.names();
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) {
    bool header = is_header_part_name(name);
    bool footer = is_footer_part_name(name);
    if (!header && !footer) continue;
    pkg.hf_kind.try_emplace(name, header ? "header" : "footer");
  }
  for (const auto& [member, kind] : pkg.hf_kind) {
    auto bytes = archive.read(member);
    if (!bytes) continue;
    pkg.hf_parts.emplace(member, xml::Document::parse(*bytes, member));
  }
  return pkg;
}

Styles::Styles(Element root) {
  if (!root) return;
  for (Element style : root.descendants(WNS, "style")) {
    auto id = style.get(WNS, "styleId");
    if (id && !id->empty()) by_id[*id] = style;
  }
  if (Element defaults = root.child(WNS, "docDefaults")) {
    if (Element rpr_d = defaults.child(WNS, "rPrDefault")) rpr_default = rpr_d.child(WNS, "rPr");
    if (Element ppr_d = defaults.child(WNS, "pPrDefault")) ppr_default = ppr_d.child(WNS, "pPr");
  }
}

const Chain& Styles::chain(const std::optional<std::string>& style_id) {
  static const Chain empty;
  if (!style_id || style_id->empty()) return empty;
  if (auto hit = chains_.find(*style_id); hit != chains_.end()) return hit->second;
  Chain found;
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> current = style_id;
  while (current && !current->empty() && !seen.contains(*current)) {
    auto it = by_id.find(*current);
    if (it == by_id.end()) break;
    seen.insert(*current);
    found.push_back(it->second);
    Element based = it->second.child(WNS, "basedOn");
    current = based ? based.get(WNS, "val") : std::nullopt;
  }
  std::reverse(found.begin(), found.end());
  return chains_.emplace(*style_id, std::move(found)).first->second;
}

std::optional<std::string> _pstyle(Element ppr) {
  if (!ppr) return std::nullopt;
  Element pstyle = ppr.child(WNS, "pStyle");
  if (!pstyle) return std::nullopt;
  return pstyle.get(WNS, "val");
}

Chain _rpr_chain(Element p, Styles& styles, Element run) {
  Chain out;
  if (styles.rpr_default) out.push_back(styles.rpr_default);
  Element ppr = p.child(WNS, "pPr");
  for (Element style : styles.chain(_pstyle(ppr))) {
    if (Element rpr = style.child(WNS, "rPr")) out.push_back(rpr);
  }
  if (ppr) {
    if (Element mark = ppr.child(WNS, "rPr")) out.push_back(mark);
  }
  if (run) {
    if (Element rpr = run.child(WNS, "rPr")) out.push_back(rpr);
  }
  return out;
}

Chain _ppr_chain(Element p, Styles& styles) {
  Chain out;
  if (styles.ppr_default) out.push_back(styles.ppr_default);
  Element ppr = p.child(WNS, "pPr");
  for (Element style : styles.chain(_pstyle(ppr))) {
    if (Element sppr = style.child(WNS, "pPr")) out.push_back(sppr);
  }
  if (ppr) out.push_back(ppr);
  return out;
}

std::optional<std::string> _val(const Chain& chain, std::initializer_list<std::string_view> tags,
                                std::string_view attr) {
  std::optional<std::string> result;
  for (Element element : chain) {
    Element target = element;
    for (std::string_view tag : tags) {
      target = target.child(WNS, tag);
      if (!target) break;
    }
    if (!target) continue;
    if (auto value = target.get(WNS, attr)) result = std::move(value);
  }
  return result;
}

std::optional<std::int64_t> _int(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return base::py::parse_int(*value);
}

std::optional<std::int64_t> _int(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return base::py::parse_int(value.get<std::string>());
  // A real's text form (12.0) is not an integer; True reads as "True".
  return std::nullopt;
}

namespace {
bool blank(std::string_view text) { return base::text::strip(text).empty(); }
}  // namespace

Element _first_text_run(Element p) {
  for (Element run : p.descendants(WNS, "r")) {
    for (Element t : run.children(WNS, "t")) {
      if (!blank(t.text())) return run;
    }
  }
  return {};
}

bool _has_text(Element p) {
  for (Element t : p.descendants(WNS, "t")) {
    if (!blank(t.text())) return true;
  }
  return false;
}

EffectiveProps effective_props(Element p, Styles& styles) {
  Element run = _first_text_run(p);
  Chain rp = _rpr_chain(p, styles, run);
  Chain pp = _ppr_chain(p, styles);
  auto sz_half = _int(_val(rp, {"sz"}));
  // The strongest w:spacing and w:ind each supply all their own values; a
  // weaker element's attributes are not merged in.
  Element spacing;
  Element ind;
  for (Element ppr : pp) {
    if (Element s = ppr.child(WNS, "spacing")) spacing = s;
    if (Element i = ppr.child(WNS, "ind")) ind = i;
  }
  EffectiveProps out;
  out.style_id = _pstyle(p.child(WNS, "pPr"));
  if (sz_half && *sz_half != 0) out.sz = static_cast<double>(*sz_half) / 2.0;
  out.east_asia = _val(rp, {"rFonts"}, "eastAsia");
  out.ascii = _val(rp, {"rFonts"}, "ascii");
  out.jc = _val(pp, {"jc"});
  out.outline_lvl = _val(pp, {"outlineLvl"});
  if (ind) {
    out.first_line_chars = _int(ind.get(WNS, "firstLineChars"));
    out.first_line = _int(ind.get(WNS, "firstLine"));
  }
  if (spacing) {
    out.line = _int(spacing.get(WNS, "line"));
    if (out.line) {
      auto rule = spacing.get(WNS, "lineRule");
      out.line_rule = rule && !rule->empty() ? *rule : std::string("auto");
    }
  }
  return out;
}

Json EffectiveProps::as_dict() const {
  Json out = Json::object();
  out["style_id"] = opt_json(style_id);
  out["sz"] = opt_json(sz);
  out["east_asia"] = opt_json(east_asia);
  out["ascii"] = opt_json(ascii);
  out["jc"] = opt_json(jc);
  out["outline_lvl"] = opt_json(outline_lvl);
  out["first_line_chars"] = opt_json(first_line_chars);
  out["first_line"] = opt_json(first_line);
  out["line"] = opt_json(line);
  out["line_rule"] = opt_json(line_rule);
  return out;
}

}  // namespace vornel::validation::layout_fidelity
