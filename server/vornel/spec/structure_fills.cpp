// The structure record's fillers for captions, equations, numbering notes,
// header format, cover slots, the section plan and the body column model,
// with the text and token helpers they share. Part of vornel.spec.structure.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/ir/package.hpp"
#include "vornel/spec/decompiler.hpp"
#include "vornel/spec/structure.hpp"

namespace vornel::spec::structure {

namespace text = base::text;
namespace py = base::py;
using base::regex::Regex;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;

std::optional<std::string> attr(Element e, std::string_view local) {
  if (!e) return std::nullopt;
  return e.get(W, local);
}

void provenance(OJson& out, std::string line) {
  if (!out.contains("provenance") || !out["provenance"].is_array()) out["provenance"] = OJson::array();
  out["provenance"].push_back(std::move(line));
}

std::optional<std::int64_t> whole(const OJson& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  return std::nullopt;
}

}  // namespace

// ===================================================================
// Tokens
// ===================================================================

std::string anchor_token(std::string_view text_in) {
  static const Regex INNER(R"((?<=[\u4e00-\u9fff])\s+(?=[\u4e00-\u9fff]))");
  const std::string t = INNER.sub("", text::strip(text_in));
  auto m = detail::ANCHOR_TOKEN_RE().match(t);
  if (!m) return {};
  return text::lower(m->group(1));
}

namespace detail {

std::string plan_token(std::string_view raw) {
  static const Regex LATIN("[a-z]{4,}");
  static const Regex CJK(R"([\u4e00-\u9fff]{2,6})");
  if (raw.empty() || ANN_START_RE().contains(raw)) return {};
  const std::string token = anchor_token(raw);
  if (LATIN.fullmatch(token) || CJK.fullmatch(token)) return token;
  return {};
}

std::int64_t cols_of(const OJson& section) {
  auto it = section.find("cols_num");
  if (it == section.end()) return 1;
  auto n = whole(*it);
  return (!n || *n == 0) ? 1 : *n;
}

void fill_section_plan(OJson& out) {
  OJson plan = OJson::array();
  std::optional<std::int64_t> last;
  bool first_heading = false;
  const OJson sections = out.value("sections", OJson::array());
  if (sections.is_array()) {
    for (const auto& rec : sections) {
      const std::int64_t n = cols_of(rec);
      if (!plan.empty() && last == n) continue;
      OJson copy = rec;
      std::string start;
      if (auto it = rec.find("start_text"); it != rec.end() && it->is_string()) start = text::strip(it->get<std::string>());
      copy["token"] = plan_token(start);
      if (ANN_START_RE().contains(start)) {
        if (n >= 2 && !first_heading) {
          copy["kind"] = "first_heading";
          first_heading = true;
        } else {
          copy["kind"] = "skip";
          copy["token"] = "";
        }
      } else {
        copy["kind"] = "token";
      }
      plan.push_back(std::move(copy));
      last = n;
    }
  }
  const std::size_t entries = plan.size();
  out["section_plan"] = std::move(plan);
  if (entries) provenance(out, "section_plan " + std::to_string(entries) + " col-changes");
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

bool clustered(const std::vector<double>& xs, double tol) {
  if (xs.empty()) return false;
  const double m = median(xs);
  return std::all_of(xs.begin(), xs.end(), [&](double x) { return std::fabs(x - m) <= tol; });
}

// ===================================================================
// Scan expressions
// ===================================================================

std::string wt_text(Element e) {
  std::string out;
  if (!e) return out;
  for (Element t : e.descendants(W, "t")) out += t.text();
  return out;
}

std::string field_instruction(Element p) {
  std::string out;
  if (!p) return out;
  for (Element t : p.descendants(W, "instrText")) out += t.text();
  return out;
}

const OJson* first_multi_col_section(const OJson& sections) {
  if (!sections.is_array()) return nullptr;
  for (const auto& rec : sections) {
    const auto idx = rec.contains("index") ? whole(rec["index"]).value_or(0) : 0;
    if (cols_of(rec) >= 2 && idx > 0) return &rec;
  }
  return nullptr;
}

std::int64_t grid_col_width(Element grid_col) {
  auto v = attr(grid_col, "w");
  if (!v || v->empty()) return 0;
  return py::parse_int(*v).value_or(0);
}

bool has_clause_mark(std::string_view t) {
  for (std::string_view m : {"。", "，", "；", "？", "！", "、", "："}) {
    if (text::contains(t, m)) return true;
  }
  return false;
}

bool has_ref_punct(std::string_view t) {
  for (std::string_view m : {"，", ",", "“", "”", ".", "、"}) {
    if (text::contains(t, m)) return true;
  }
  return false;
}

Element first_visible_run(Element root) {
  if (!root) return {};
  for (Element r : root.descendants(W, "r")) {
    if (!text::strip(wt_text(r)).empty()) return r;
  }
  return {};
}

bool prefix_match(std::string_view a, std::string_view b) {
  return a == b || text::starts_with(a, b) || text::starts_with(b, a);
}

bool matches_identity(std::string_view s, const std::vector<std::string>& id_norms) {
  return std::any_of(id_norms.begin(), id_norms.end(), [&](const std::string& n) { return prefix_match(s, n); });
}

bool ascii_cjk_font(std::string_view asc) {
  if (asc.empty()) return false;
  for (std::string_view f : {"宋体", "黑体", "仿宋", "楷体"}) {
    if (text::contains(asc, f)) return true;
  }
  return false;
}

// ===================================================================
// Captions
// ===================================================================

OJson para_jc_sz_font(Element p) {
  OJson out = OJson::object();
  if (!p) return out;
  if (Element ppr = p.child(W, "pPr")) {
    if (auto jc = detail::nonempty_attr(ppr.child(W, "jc"), "val")) out["jc"] = *jc;
  }
  for (Element r : p.descendants(W, "r")) {
    Element rpr = r.child(W, "rPr");
    if (!rpr) continue;
    const auto sz = detail::nonempty_attr(rpr.child(W, "sz"), "val");
    if (sz) out["sz"] = *sz;
    if (Element fonts = rpr.child(W, "rFonts")) {
      if (auto v = detail::nonempty_attr(fonts, "ascii")) out["ascii"] = *v;
      if (auto v = detail::nonempty_attr(fonts, "eastAsia")) out["east_asia"] = *v;
    }
    if (sz) break;
  }
  return out;
}

void fill_bilingual_captions(const std::vector<Element>& paras, OJson& out) {
  static const Regex CN_FIG(R"(^图\s*[\dX])");
  static const Regex CN_TBL(R"(^表\s*[\dX])");
  OJson caption = out.contains("caption") && out["caption"].is_object() ? out["caption"] : OJson::object();
  std::array<std::vector<std::string>, 6> lists;  // figure jc, sz, ascii; table jc, sz, ascii
  bool found = false;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const std::string t = ptxt(paras[i]);
    if (t.empty()) continue;
    const std::string next = i + 1 < paras.size() ? ptxt(paras[i + 1]) : std::string();
    const OJson probe = next.empty() ? OJson::object() : para_jc_sz_font(paras[i + 1]);
    auto take = [&](std::size_t base) {
      found = true;
      const char* keys[] = {"jc", "sz", "ascii"};
      for (std::size_t k = 0; k < 3; ++k) {
        if (probe.contains(keys[k])) lists[base + k].push_back(probe[keys[k]].get<std::string>());
      }
    };
    if (CN_FIG.match(t) && FIG_EN_RE().match(next)) take(0);
    if (CN_TBL.match(t) && TBL_EN_RE().match(next)) take(3);
  }
  if (!found) return;
  const char* names[] = {"figure_en_jc", "figure_en_sz", "figure_en_ascii", "table_en_jc", "table_en_sz", "table_en_ascii"};
  for (std::size_t k = 0; k < 6; ++k) {
    if (!lists[k].empty()) caption[names[k]] = *most_frequent(lists[k]);
  }
  caption["bilingual"] = true;
  out["caption"] = std::move(caption);
  provenance(out, "caption bilingual CN+EN lines from template");
}

// ===================================================================
// Equations
// ===================================================================

namespace {

bool holds_equation_object(Element p) {
  auto is_eq = [](Element e) {
    auto v = e.get("ProgID");
    return v && !v->empty() && EQ_OLE_RE().match(*v);
  };
  if (is_eq(p)) return true;
  for (Element e : p.descendants()) {
    if (is_eq(e)) return true;
  }
  return false;
}

}  // namespace

void fill_equation_layout(const std::vector<Element>& paras, OJson& out) {
  std::vector<std::string> objects;
  std::vector<std::string> numbers;
  for (Element p : paras) {
    const std::string t = ptxt(p);
    const bool object = holds_equation_object(p);
    const bool number_line = EQ_NUM_RE().match(t).has_value();
    if (!object && !number_line) continue;
    if (object && !t.empty() && !number_line && text::cp_len(t) > 6) continue;
    Element ppr = p.child(W, "pPr");
    if (!ppr) continue;
    if (auto jc = detail::nonempty_attr(ppr.child(W, "jc"), "val")) (object ? objects : numbers).push_back(*jc);
  }
  const auto& preferred = objects.empty() ? numbers : objects;
  if (preferred.empty()) return;
  if (!out.contains("equation") || !out["equation"].is_object()) out["equation"] = OJson::object();
  out["equation"]["jc"] = *most_frequent(preferred);
}

void fill_equation_from_annotation(const std::vector<Element>& paras, OJson& out) {
  static const Regex NOTE("尺寸|字号|磅");
  if (out.contains("equation") && !(out["equation"].is_object() && out["equation"].empty())) return;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const std::string t = ptxt(paras[i]);
    if (!text::contains(t, "公式") || !NOTE.contains(t)) continue;
    OJson sizes = OJson::object();
    for (std::size_t j = i; j < paras.size() && j <= i + 7; ++j) {
      const std::string wt = ptxt(paras[j]);
      for (const auto& label : EQ_SIZE_LABELS()) {
        if (sizes.contains(label.key)) continue;
        if (auto m = label.pattern->search(wt)) {
          if (auto v = py::parse_float(m->group(1))) sizes[std::string(label.key)] = *v;
        }
      }
    }
    if (sizes.empty()) continue;
    std::string items;
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
      if (!items.empty()) items += ", ";
      items += it.key() + "=" + py::repr_float(it->get<double>());
    }
    sizes["source"] = "annotation";
    sizes["protect"] = true;
    out["equation"] = std::move(sizes);
    provenance(out, "equation sizes from annotation: " + items);
    return;
  }
}

// ===================================================================
// Numbering notes, header format, cover slots
// ===================================================================

void numbering_notes(const std::vector<Element>& paras, OJson& out) {
  static const Regex EN_EQ(R"(equations?[^.]{0,60}numbered consecutively)", base::regex::IGNORECASE);
  for (Element p : paras) {
    const std::string t = ptxt(p);
    if (t.empty()) continue;
    if (EQ_NUM_ARABIC().contains(t) || EN_EQ.contains(t)) {
      if (!out.contains("equation")) out["equation"] = OJson::object();
      OJson& eq = out["equation"];
      if (eq.is_object()) {
        if (!eq.contains("numbering")) eq["numbering"] = "arabic";
        if (!eq.contains("numbering_scope")) eq["numbering_scope"] = "continuous";
        provenance(out, "equation numbering: arabic continuous from annotation");
      }
    }
    if (TABLE_ROMAN().contains(t)) {
      if (!out.contains("caption")) out["caption"] = OJson::object();
      OJson& cap = out["caption"];
      if (cap.is_object()) {
        if (!cap.contains("table_number_style")) cap["table_number_style"] = "roman";
        provenance(out, "caption.table_number_style=roman from annotation");
      }
    }
  }
}

OJson header_format_from_parts(const std::filesystem::path& tpl) {
  static const Regex HEADER_PART(R"(^word/header\d+\.xml$)");
  std::vector<OJson> votes;
  try {
    auto archive = base::zip::Archive::open(tpl);
    // Only header parts a section binds speak for the template's headers.
    std::set<std::string> bound;
    bool know_bindings = false;
    try {
      auto doc_bytes = archive.read("word/document.xml");
      auto rel_bytes = archive.read("word/_rels/document.xml.rels");
      if (doc_bytes && rel_bytes) {
        auto doc = base::xml::Document::parse(*doc_bytes, "word/document.xml");
        auto rels = base::xml::Document::parse(*rel_bytes, "word/_rels/document.xml.rels");
        std::map<std::string, std::string> targets;
        for (Element rel : rels.root().children()) {
          if (auto id = rel.get("Id")) targets[*id] = rel.get("Target").value_or("");
        }
        for (Element ref : doc.root().descendants(W, "headerReference")) {
          auto it = targets.find(ref.get(base::xml::ns::R, "id").value_or(""));
          if (it == targets.end() || it->second.empty()) continue;
          bound.insert(ir::package::detail::resolve_target("word/", text::replace(it->second, "\\", "/")));
        }
        know_bindings = true;
      }
    } catch (const std::exception&) {
      know_bindings = false;
    }
    std::vector<std::string> names;
    for (const auto& n : archive.names()) {
      if (HEADER_PART.match(n) && (!know_bindings || bound.count(n))) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::optional<base::xml::Document> doc;
      try {
        auto bytes = archive.read(name);
        if (!bytes) continue;
        doc = base::xml::Document::parse(*bytes, name);
      } catch (const std::exception&) {
        continue;
      }
      for (Element p : doc->root().descendants(W, "p")) {
        if (text::strip(wt_text(p)).empty()) continue;
        OJson vote = OJson::object();
        Element rpr;
        for (Element r : p.descendants(W, "r")) {
          Element t = r.child(W, "t");
          if (t && !text::strip(t.text()).empty()) {
            rpr = r.child(W, "rPr");
            break;
          }
        }
        Element ppr = p.child(W, "pPr");
        if (!rpr && ppr) rpr = ppr.child(W, "rPr");
        if (rpr) {
          if (Element fonts = rpr.child(W, "rFonts")) {
            if (auto v = detail::nonempty_attr(fonts, "eastAsia")) vote["font_east_asia"] = *v;
            if (auto v = detail::nonempty_attr(fonts, "ascii")) vote["font_ascii"] = *v;
          }
          if (Element sz = rpr.child(W, "sz")) {
            if (auto v = attr(sz, "val")) {
              if (auto half = py::parse_int(*v)) vote["font_size_pt"] = py::round(static_cast<double>(*half) / 2.0, 1);
            }
          }
        }
        if (ppr) {
          if (auto jc = detail::nonempty_attr(ppr.child(W, "jc"), "val")) vote["jc"] = *jc;
        }
        // Every paragraph with text votes on bold and on the rule under it,
        // a plain one for false; a top border alone is no rule underneath.
        Element b = rpr ? rpr.child(W, "b") : Element{};
        vote["bold"] = b && ir::ooxml_format::on_off(attr(b, "val"), true);
        Element pbdr = ppr ? ppr.child(W, "pBdr") : Element{};
        Element bottom = pbdr ? pbdr.child(W, "bottom") : Element{};
        const auto bval = attr(bottom, "val");
        vote["p_bdr_bottom"] = bottom && bval != std::optional<std::string>("nil") && bval != std::optional<std::string>("none");
        votes.push_back(std::move(vote));
      }
    }
  } catch (const std::exception&) {
    return OJson::object();
  }
  OJson out = OJson::object();
  for (std::string_view key : {"font_east_asia", "font_ascii", "font_size_pt", "jc", "bold", "p_bdr_bottom"}) {
    std::vector<std::pair<OJson, std::size_t>> counts;
    for (const auto& v : votes) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      auto c = std::find_if(counts.begin(), counts.end(), [&](const auto& x) { return x.first == *it; });
      if (c == counts.end()) {
        counts.emplace_back(*it, 1);
      } else {
        ++c->second;
      }
    }
    if (counts.empty()) continue;
    const auto* best = &counts.front();
    for (const auto& c : counts) {
      if (c.second > best->second) best = &c;
    }
    out[std::string(key)] = best->first;
  }
  return out;
}

void fill_cover_slots(const std::vector<Element>& paras, OJson& out) {
  static const Regex WS("[\\s\u3000]+");
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < paras.size() && i < 80; ++i) {
    const std::string t = text::strip(WS.sub("", ptxt(paras[i])));
    if (t.empty()) continue;
    std::string label;
    if (auto m = COVER_SLOT_RE().match(t)) {
      label = m->group(1);
    } else if (COVER_LABEL_RE().match(t)) {
      label = t;
    }
    if (!label.empty() && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  }
  if (labels.size() < 2) return;
  out["cover"] = OJson{{"slots", labels}, {"source", "template_labels"}};
  provenance(out, "cover slots from template labels: " + text::join(labels, "、"));
}

// ===================================================================
// Body column model
// ===================================================================

std::vector<std::int64_t> section_para_counts(Element body) {
  std::vector<std::int64_t> counts;
  if (!body) return counts;
  std::int64_t running = 0;
  auto close = [&] {
    counts.push_back(running);
    running = 0;
  };
  auto marks = [](Element p) {
    Element ppr = p.child(W, "pPr");
    return ppr && ppr.child(W, "sectPr");
  };
  for (Element child : body.children()) {
    if (child.is(W, "sectPr")) {
      close();
    } else if (child.is(W, "p")) {
      ++running;
      if (marks(child)) close();
    } else if (child.is(W, "tbl")) {
      running += static_cast<std::int64_t>(child.descendants(W, "p").size());
    } else {
      for (Element p : child.descendants(W, "p")) {
        ++running;
        if (marks(p)) close();
      }
    }
  }
  return counts;
}

OJson body_cols_source(const OJson& pick, const std::vector<std::int64_t>& counts, std::int64_t total,
                       std::string_view rule) {
  const std::int64_t idx = pick.contains("index") ? whole(pick["index"]).value_or(0) : 0;
  const std::int64_t paras = (idx >= 0 && idx < static_cast<std::int64_t>(counts.size())) ? counts[idx] : 0;
  OJson rec = OJson::object();
  rec["index"] = idx;
  rec["paras"] = paras;
  rec["share"] = total ? py::round(static_cast<double>(paras) / static_cast<double>(total), 4) : 0.0;
  rec["cols_num"] = cols_of(pick);
  rec["rule"] = rule;
  return rec;
}

std::pair<OJson, OJson> resolve_body_cols(const OJson& sects, const OJson* two,
                                          const std::vector<std::int64_t>& counts) {
  std::int64_t total = 0;
  for (auto c : counts) total += c;
  if (two == nullptr) {
    const OJson& last = sects.back();
    return {last, body_cols_source(last, counts, total, "last_section")};
  }
  auto fallback = [&] { return std::make_pair(*two, body_cols_source(*two, counts, total, "first_multi_col")); };
  if (counts.size() != sects.size() || total <= 0) return fallback();
  const std::int64_t pos = two->contains("index") ? whole((*two)["index"]).value_or(0) : 0;
  if (pos < 0 || pos >= static_cast<std::int64_t>(counts.size())) return fallback();
  const double share = static_cast<double>(counts[pos]) / static_cast<double>(total);
  if (share < BODY_COLS_DECOR_SHARE) {
    for (std::size_t i = static_cast<std::size_t>(pos) + 1; i < sects.size(); ++i) {
      if (cols_of(sects[i]) != 1) continue;
      if (static_cast<double>(counts[i]) / static_cast<double>(total) <= BODY_COLS_BODY_SHARE) continue;
      OJson source = body_cols_source(sects[i], counts, total, "coverage");
      source["decor_index"] = pos;
      source["decor_share"] = py::round(share, 4);
      return {sects[i], std::move(source)};
    }
  }
  return fallback();
}

}  // namespace detail

}  // namespace vornel::spec::structure
