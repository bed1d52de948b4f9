// The header vocabulary of a template: which headers its chapter sections
// and its other sections bind, which slots it binds at all, and what its
// leading sections show. Part of vornel.spec.structure.
#include <algorithm>
#include <optional>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/ir/package.hpp"
#include "vornel/spec/structure.hpp"

namespace vornel::spec::structure::detail {

namespace text = base::text;
using base::regex::Regex;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;
constexpr std::string_view R = base::xml::ns::R;
constexpr std::string_view RELS = "word/_rels/document.xml.rels";

std::string type_of(Element ref) {
  auto t = ref.get(W, "type");
  return (t && !t->empty()) ? *t : std::string("default");
}

}  // namespace

std::map<std::string, std::string> style_names(const base::zip::Archive& z) {
  std::map<std::string, std::string> names;
  auto bytes = z.read("word/styles.xml");
  if (!bytes) return names;
  std::optional<base::xml::Document> doc;
  try {
    doc = base::xml::Document::parse(*bytes, "word/styles.xml");
  } catch (const base::xml::ParseError&) {
    return names;
  }
  for (Element style : doc->root().children(W, "style")) {
    auto id = style.get(W, "styleId");
    if (!id || id->empty()) continue;
    std::string name = *id;
    if (Element n = style.child(W, "name")) {
      if (auto v = n.get(W, "val"); v && !v->empty()) name = *v;
    }
    names[*id] = name;
  }
  return names;
}

bool is_toc_entry_para(Element p, const std::map<std::string, std::string>& names) {
  static const Regex TOC_STYLE(R"(^toc\s*\d)");
  static const Regex FIELD(R"(^\s*(?:PAGEREF|TOC)(?:\s|$))");
  if (!p) return false;
  if (Element ppr = p.child(W, "pPr")) {
    if (Element ps = ppr.child(W, "pStyle")) {
      const std::string id = ps.get(W, "val").value_or("");
      std::string name = id;
      if (auto it = names.find(id); it != names.end() && !it->second.empty()) name = it->second;
      if (TOC_STYLE.match(text::lower(text::strip(name)))) return true;
    }
  }
  for (Element it : p.descendants(W, "instrText")) {
    if (FIELD.match(it.text())) return true;
  }
  for (Element f : p.descendants(W, "fldSimple")) {
    if (FIELD.match(f.get(W, "instr").value_or(""))) return true;
  }
  return false;
}

void fill_header_vocab(const base::zip::Archive& z, Element doc, OJson& out) {
  // 1. Relationships, resolved as OPC resolves them from the main part's folder.
  std::map<std::string, std::string> rid_to_part;
  std::map<std::string, std::string> all_rels;
  std::optional<base::xml::Document> rels;
  if (auto bytes = z.read(RELS)) rels = base::xml::Document::parse(*bytes, RELS);
  if (rels) {
    for (Element rel : rels->root().children()) {
      const std::string id = rel.get("Id").value_or("");
      const std::string target = rel.get("Target").value_or("");
      if (id.empty()) continue;
      all_rels[id] = target;
      if (!target.empty() && text::contains(target, "header")) {
        rid_to_part[id] = ir::package::detail::resolve_target("word/", text::replace(target, "\\", "/"));
      }
    }
  }
  auto part_of_footer = [&](const std::string& rid) -> std::optional<std::string> {
    auto it = all_rels.find(rid);
    if (it == all_rels.end() || it->second.empty() || !text::contains(it->second, "footer")) return std::nullopt;
    return ir::package::detail::resolve_target("word/", text::replace(it->second, "\\", "/"));
  };
  // 2. Body.
  Element body = doc ? doc.child(W, "body") : Element{};
  if (!body) return;
  const auto names = style_names(z);
  // 3. Sections and their paragraph ranges, counted as the section marks are.
  const auto paras = body_paragraphs(body);
  const auto sects = section_marks(body);
  std::vector<std::size_t> marks;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    Element ppr = paras[i].child(W, "pPr");
    Element sect = ppr ? ppr.child(W, "sectPr") : Element{};
    if (sect && std::find(sects.begin(), sects.end(), sect) != sects.end()) marks.push_back(i);
  }
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t prev = 0;
  for (std::size_t m : marks) {
    ranges.emplace_back(prev, m);
    prev = m + 1;
  }
  if (prev < paras.size() || (!sects.empty() && ranges.size() < sects.size())) ranges.emplace_back(prev, paras.size());
  auto section_paras = [&](std::size_t k) {
    std::vector<Element> out_paras;
    const auto [first, last] = k < ranges.size() ? ranges[k] : std::make_pair(std::size_t{0}, std::size_t{0});
    for (std::size_t i = first; i <= last && i < paras.size(); ++i) out_paras.push_back(paras[i]);
    return out_paras;
  };
  auto hdr_info = [&](const std::string& part) {
    OJson info = {{"text", ""}, {"ascii", nullptr}, {"east_asia", nullptr}, {"part", part}, {"has_page", false}};
    auto bytes = z.read(part);
    if (!bytes) return info;
    auto hdoc = base::xml::Document::parse(*bytes, part);
    info["text"] = text::strip(wt_text(hdoc.root()));
    if (Element run = first_visible_run(hdoc.root())) {
      Element rpr = run.child(W, "rPr");
      if (Element fonts = rpr ? rpr.child(W, "rFonts") : Element{}) {
        if (auto v = fonts.get(W, "ascii")) info["ascii"] = *v;
        if (auto v = fonts.get(W, "eastAsia")) info["east_asia"] = *v;
      }
    }
    bool page = false;
    for (Element it : hdoc.root().descendants(W, "instrText")) {
      const std::string up = text::upper(it.text());
      if (text::contains(up, "PAGE") && !text::contains(up, "NUMPAGES")) {
        page = true;
        break;
      }
    }
    info["has_page"] = page;
    return info;
  };
  auto rid = [](Element ref) { return ref.get(R, "id").value_or(""); };

  // 4. Chapter pass.
  OJson identity = OJson::array();
  OJson body_headers = OJson::object();
  std::set<std::string> seen_id;
  for (std::size_t k = 0; k < sects.size(); ++k) {
    bool has_chapter = false;
    for (Element p : section_paras(k)) {
      const std::string t = ptxt(p);
      if (text::contains(t, "..") || text::contains(t, "…") || is_toc_entry_para(p, names)) continue;
      const std::string n = norm(t);
      if (!n.empty() && (CHAPTER_RE().match(n) || H_NUM_RE().match(n))) {
        has_chapter = true;
        break;
      }
    }
    std::vector<std::pair<std::string, OJson>> bound;
    for (Element ref : sects[k].children(W, "headerReference")) {
      auto it = rid_to_part.find(rid(ref));
      if (it == rid_to_part.end()) continue;
      const std::string type = type_of(ref);
      OJson info = hdr_info(it->second);
      auto existing = std::find_if(bound.begin(), bound.end(), [&](const auto& b) { return b.first == type; });
      if (existing == bound.end()) {
        bound.emplace_back(type, std::move(info));
      } else {
        existing->second = std::move(info);
      }
    }
    auto find = [&](std::string_view type) -> const OJson* {
      for (const auto& [t, info] : bound) {
        if (t == type) return &info;
      }
      return nullptr;
    };
    if (has_chapter) {
      if (const OJson* d = find("default")) body_headers["default"] = *d;
      if (const OJson* e = find("even")) {
        body_headers["even"] = *e;
      } else if (const OJson* d = find("default"); d && !body_headers.contains("even")) {
        body_headers["even"] = *d;
      }
      continue;
    }
    for (const auto& [t, info] : bound) {
      const std::string txt = text::strip(info["text"].get<std::string>());
      const std::string n = norm(txt);
      if (txt.empty() || seen_id.count(n)) continue;
      seen_id.insert(n);
      identity.push_back(info);
    }
  }
  out["identity_headers"] = identity;
  out["body_headers"] = body_headers;
  // 5. Bound slots.
  OJson slots = OJson::array();
  for (Element sect : sects) {
    for (auto [kind, local] : {std::pair<const char*, const char*>{"header", "headerReference"}, {"footer", "footerReference"}}) {
      for (Element ref : sect.children(W, local)) {
        auto it = all_rels.find(rid(ref));
        if (it == all_rels.end() || it->second.empty()) continue;
        OJson pair = OJson::array({kind, type_of(ref)});
        if (std::find(slots.begin(), slots.end(), pair) == slots.end()) slots.push_back(pair);
      }
    }
  }
  out["hf_bound_slots"] = slots;
  // 6. Leading sections.
  std::vector<std::string> id_norms;
  for (const auto& info : identity) {
    if (auto n = norm(info["text"].get<std::string>()); !n.empty()) id_norms.push_back(n);
  }
  bool visible = false;
  bool page = false;
  for (std::size_t k = 0; k < sects.size(); ++k) {
    std::string start_n;
    for (Element p : section_paras(k)) {
      if (auto t = ptxt(p); !t.empty()) {
        start_n = norm(t);
        break;
      }
    }
    bool is_id = matches_identity(start_n, id_norms);
    for (Element ref : sects[k].children(W, "headerReference")) {
      auto it = rid_to_part.find(rid(ref));
      if (it == rid_to_part.end()) continue;
      const std::string n = norm(hdr_info(it->second)["text"].get<std::string>());
      if (!n.empty() && matches_identity(n, id_norms)) is_id = true;
    }
    const bool is_ch = !start_n.empty() && (CHAPTER_RE().match(start_n) || H_NUM_RE().match(start_n));
    if (is_id || is_ch) break;
    for (Element ref : sects[k].children(W, "headerReference")) {
      auto it = rid_to_part.find(rid(ref));
      if (it == rid_to_part.end()) continue;
      const OJson info = hdr_info(it->second);
      if (!info["text"].get<std::string>().empty()) visible = true;
      if (info["has_page"].get<bool>()) page = true;
    }
    for (Element ref : sects[k].children(W, "footerReference")) {
      auto part = part_of_footer(rid(ref));
      if (!part) continue;
      if (hdr_info(*part)["has_page"].get<bool>()) page = true;
    }
  }
  out["front"] = {{"has_visible_header", visible}, {"has_page", page}};
  auto& prov = out["provenance"];
  prov.push_back(std::string("front has_visible_header=") + (visible ? "True" : "False") +
                 " has_page=" + (page ? "True" : "False"));
  if (!identity.empty()) {
    std::vector<std::string> texts;
    for (const auto& info : identity) texts.push_back(info["text"].get<std::string>());
    prov.push_back("identity_headers from template: " + text::join(texts, ","));
  }
  if (!body_headers.empty()) prov.push_back("body_headers from template chapter section");
}

}  // namespace vornel::spec::structure::detail
