#include "vornel/spec/decompiler_rules.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/spec/decompiler.hpp"
#include "vornel/spec/structure.hpp"
#include "vornel/tools/fonts.hpp"

namespace vornel::spec::decompiler {

namespace text = base::text;
namespace py = base::py;
namespace fs = std::filesystem;
using base::json::OJson;
using base::regex::Regex;
using ir::models::DocumentIR;
using models::FormatRule;
using models::FormatSpec;
using models::SpecProvenance;

namespace {

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_set(const OJson& d, std::string_view key) {
  if (!d.is_object()) return false;
  auto it = d.find(key);
  return it != d.end() && !it->is_null();
}

bool truthy_at(const OJson& d, std::string_view key) {
  if (!d.is_object()) return false;
  auto it = d.find(key);
  return it != d.end() && py::truthy(*it);
}

std::optional<OJson> value_at(const OJson& d, std::string_view key) {
  if (!is_set(d, key)) return std::nullopt;
  return d.at(std::string(key));
}

}  // namespace

// ===================================================================
// Expected values from samples
// ===================================================================

FpDict expected_from(const std::vector<FpDict>& samples, const std::vector<std::string>& allowed) {
  FpDict out = FpDict::object();
  std::size_t complete = 0;
  std::size_t equal = 0;
  for (const auto& s : samples) {
    auto l = value_at(s, "ind_left");
    auto h = value_at(s, "ind_hanging");
    if (!l || !h) continue;
    ++complete;
    if (py::str(*l) == py::str(*h)) ++equal;
  }
  const double divisor = static_cast<double>(std::max<std::size_t>(1, samples.size()));
  const bool hanging_pair = complete >= 1 && static_cast<double>(equal) / divisor >= 0.5;
  for (const auto& key : allowed) {
    if (in_list(POSITIONAL_KEYS, key)) continue;
    std::vector<std::optional<OJson>> values;
    values.reserve(samples.size());
    for (const auto& s : samples) values.push_back(value_at(s, key));
    double dominance = DOMINANCE_DEFAULT;
    if (in_list(IND_PAIR_KEYS, key) && hanging_pair) {
      dominance = IND_DOMINANCE;
    } else if (in_list(STRICT_KEYS, key)) {
      dominance = DOMINANCE_STRICT;
    }
    auto [value, share] = mode_of(values, dominance);
    (void)share;
    if (value) out[key] = *value;
  }
  return out;
}

double heading_size(const std::vector<OJson>& sizes) {
  std::vector<std::pair<double, std::size_t>> counts;
  std::size_t total = 0;
  for (const auto& s : sizes) {
    if (!py::truthy(s)) continue;
    double v = 0;
    if (s.is_number()) {
      v = s.get<double>();
    } else if (s.is_string()) {
      auto parsed = py::parse_float(s.get<std::string>());
      if (!parsed) throw std::invalid_argument("could not convert string to float: " + s.get<std::string>());
      v = *parsed;
    } else {
      throw std::invalid_argument("font size is not a number");
    }
    v = py::round(v, 2);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == v; });
    if (it == counts.end()) {
      counts.emplace_back(v, 1);
    } else {
      ++it->second;
    }
    ++total;
  }
  if (total == 0) return 0.0;
  const auto top = *std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
  const double n = static_cast<double>(total);
  if (static_cast<double>(top.second) / n >= 0.15) return top.first;
  std::optional<double> solid;
  for (const auto& [v, c] : counts) {
    if (static_cast<double>(c) / n >= 0.25 && (!solid || v > *solid)) solid = v;
  }
  return solid.value_or(top.first);
}

std::optional<std::string> common_structure_bundle(const std::vector<std::optional<std::string>>& values,
                                                   std::string_view kind) {
  if (values.empty()) return std::nullopt;
  for (const auto& v : values) {
    if (!v || v->empty()) return std::nullopt;
  }
  std::vector<base::xml::Document> docs;
  std::vector<std::map<std::string, std::string, std::less<>>> maps;
  for (const auto& v : values) {
    docs.push_back(base::xml::Document::parse(*v));
    std::map<std::string, std::string, std::less<>> m;
    for (auto child : docs.back().root().children()) {
      m[std::string(child.local())] = ir::ooxml_format::canonical_element_text(child);
    }
    maps.push_back(std::move(m));
  }
  auto out = base::xml::Document::create(base::xml::ns::W, kind);
  std::size_t kept = 0;
  for (auto child : docs.front().root().children()) {
    const std::string local(child.local());
    const auto& first = maps.front().at(local);
    bool same = true;
    for (std::size_t i = 1; i < maps.size() && same; ++i) {
      auto it = maps[i].find(local);
      same = it != maps[i].end() && it->second == first;
    }
    if (!same) continue;
    out.root().append(out.import(child));
    ++kept;
  }
  if (kept == 0) return std::nullopt;
  return ir::ooxml_format::canonical_element_text(out.root());
}

// ===================================================================
// Header and footer part formats
// ===================================================================

namespace {

constexpr std::array<std::string_view, 15> HF_TYPED_KEYS = {
    "font_east_asia", "font_ascii", "font_size_pt", "bold",           "italic",        "underline", "color", "small_caps",
    "jc",             "line",       "line_rule",    "spacing_before", "spacing_after", "tab_pos",   "p_bdr_bottom"};
constexpr std::array<std::string_view, 11> HF_COMMON_KEYS = {
    "font_east_asia", "font_ascii", "font_size_pt",  "bold",          "italic",       "underline",
    "color",          "small_caps", "p_bdr_bottom", "ppr_extra_xml", "rpr_extra_xml"};

}  // namespace

FpDict hf_para_dict(const ir::models::FormatProperties* fp) {
  FpDict out = FpDict::object();
  if (fp == nullptr) return out;
  for (auto key : HF_TYPED_KEYS) {
    if (auto v = fp->get(key)) out[std::string(key)] = v->to_json();
  }
  if (fp->ppr_extra_xml && !fp->ppr_extra_xml->empty()) out["ppr_extra_xml"] = *fp->ppr_extra_xml;
  if (fp->rpr_extra_xml && !fp->rpr_extra_xml->empty()) out["rpr_extra_xml"] = *fp->rpr_extra_xml;
  return out;
}

std::string text_core(std::string_view s) {
  static const Regex WS("[\\s\u3000]+");
  return WS.sub("", s);
}

std::optional<double> resolve_effective_font_size(const DocumentIR& ir, const std::optional<std::string>& style_id) {
  std::unordered_map<std::string, const ir::models::StyleNode*> by_id;
  for (const auto& s : ir.styles) by_id[s.style_id] = &s;
  auto walk = [&](std::optional<std::string> id) -> std::optional<double> {
    std::unordered_set<std::string> seen;
    int steps = 0;
    while (id && !id->empty() && !seen.count(*id) && steps < 16) {
      seen.insert(*id);
      auto it = by_id.find(*id);
      if (it == by_id.end()) return std::nullopt;
      if (it->second->style_format.font_size_pt) return it->second->style_format.font_size_pt;
      id = it->second->based_on;
      ++steps;
    }
    return std::nullopt;
  };
  if (style_id && !style_id->empty()) {
    if (auto v = walk(style_id)) return v;
  } else {
    for (const auto& s : ir.styles) {
      if (s.style_type != "paragraph" || !s.is_default) continue;
      if (auto v = walk(s.style_id)) return v;
    }
  }
  if (ir.font_table && ir.font_table->is_object()) {
    auto dd = ir.font_table->find("doc_defaults");
    if (dd != ir.font_table->end() && dd->is_object()) {
      auto sz = dd->find("font_size_pt");
      if (sz != dd->end() && sz->is_number()) return sz->get<double>();
    }
  }
  return std::nullopt;
}

OJson header_footer_part_formats(const DocumentIR& ir) {
  OJson records = OJson::object();
  for (const auto& section : ir.sections) {
    for (const auto& binding : section.header_footers) {
      const std::string kind = binding.value("kind", std::string());
      std::string part;
      if (auto it = binding.find("part"); it != binding.end() && it->is_string()) part = it->get<std::string>();
      if (part.empty() || (kind != "header" && kind != "footer")) continue;
      if (records.contains(part)) continue;
      std::string ref_type;
      if (auto it = binding.find("ref_type"); it != binding.end() && it->is_string()) ref_type = it->get<std::string>();
      OJson rec = OJson::object();
      rec["kind"] = kind;
      rec["ref_type"] = ref_type.empty() ? "default" : ref_type;
      rec["part"] = part;
      rec["text_core"] = "";
      rec["paragraphs"] = OJson::array();
      const auto& map = kind == "header" ? ir.headers : ir.footers;
      std::string cores;
      if (auto it = map.find(part); it != map.end()) {
        for (const auto& p : it->second) {
          const std::string core = text_core(p.text);
          if (core.empty()) continue;
          OJson entry = OJson::object();
          entry["text_core"] = core;
          entry["run_sig"] = p.run_sig;
          entry["tab_segments"] = p.tab_segments;
          entry["tpl_pstyle"] = p.style_id ? OJson(*p.style_id) : OJson(nullptr);
          const FpDict direct = hf_para_dict(&p.fp);
          for (auto it2 = direct.begin(); it2 != direct.end(); ++it2) entry[it2.key()] = *it2;
          if (!entry.contains("font_size_pt")) {
            if (auto sz = resolve_effective_font_size(ir, p.style_id)) entry["font_size_pt"] = *sz;
          }
          cores += core;
          rec["paragraphs"].push_back(std::move(entry));
        }
      }
      if (kind == "footer" && ir.footers_page) {
        if (auto it = ir.footers_page->find(part); it != ir.footers_page->end() && !it->second.empty()) {
          const auto& pp = it->second.front();
          OJson page = hf_para_dict(&pp.fp);
          page["tpl_pstyle"] = pp.style_id ? OJson(*pp.style_id) : OJson(nullptr);
          page["page_only"] = true;
          if (!page.contains("font_size_pt")) {
            if (auto sz = resolve_effective_font_size(ir, pp.style_id)) page["font_size_pt"] = *sz;
          }
          rec["page_para"] = std::move(page);
        }
      }
      if (!rec.contains("page_para") && rec["paragraphs"].empty()) continue;
      if (!rec["paragraphs"].empty()) rec["text_core"] = cores;
      records[part] = std::move(rec);
    }
  }
  OJson out = OJson::array();
  for (auto& [k, v] : records.items()) out.push_back(v);
  return out;
}

// ===================================================================
// Example residuals
// ===================================================================

std::string norm_residual(std::string_view t) {
  static const Regex WS("[\\s\u3000□]+");
  std::string s = WS.sub("", t);
  static const std::array<std::pair<std::string_view, std::string_view>, 7> marks = {{
      {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"}, {"，", ","}, {"。", "."}, {"、", ","},
  }};
  for (const auto& [from, to] : marks) s = text::replace(s, from, to);
  return text::strip(s);
}

bool field_name_ok(std::string_view t) { return !field_name(t).empty(); }

std::vector<std::string> extract_example_residuals(const DocumentIR& ir) {
  static const Regex MARKER(R"(示例\s*[:：])");
  std::vector<std::string> residuals;
  std::unordered_set<std::string> seen;
  std::vector<std::string> block;
  bool example = false;
  auto flush = [&] {
    if (block.empty()) return;
    std::string joined;
    for (const auto& b : block) joined += b;
    block.clear();
    std::string n = norm_residual(joined);
    if (text::cp_len(n) >= 4 && seen.insert(n).second) residuals.push_back(std::move(n));
  };
  for (const auto& p : ir.paragraphs) {
    const std::string t = text::strip(p.text);
    if (MARKER.contains(t) && text::cp_len(t) <= 24) {
      flush();
      example = true;
      continue;
    }
    if (!example) continue;
    const std::string role = p.semantic_role.value_or("");
    // The example zone ends at the next heading or structural anchor: the
    // template's own chapters after a sample cover are not example text.
    if (text::starts_with(role, "heading") || (!t.empty() && is_anchor(t, role))) {
      flush();
      example = false;
      continue;
    }
    if (t.empty() || text::starts_with(t, "(") || text::starts_with(t, "（") || is_toc_line(t)) {
      flush();
      continue;
    }
    if (in_list(STRUCTURE_EXCLUDE, norm_residual(t))) {
      flush();
      continue;
    }
    block.push_back(t);
  }
  flush();
  return residuals;
}

// ===================================================================
// The driver
// ===================================================================

namespace {

constexpr std::array<std::string_view, 22> SPARSE_ROLES = {
    "keywords",       "keywords_en",   "article_title",   "article_title_en", "authors",        "authors_en",
    "affiliation",    "affiliation_en", "abstract",       "abstract_en",      "classification", "caption_figure",
    "caption_table",  "refs_item",      "drop_cap",       "refs_heading",     "ack_heading",    "appendix_heading",
    "bio_heading",    "appendix_body",  "bio_body",       "equation_display"};

// Everything one decompilation computes, owned by the call.
struct Run {
  fs::path tpl;
  std::string tpl_text;
  DocumentIR ir;
  StyleMap style_map;
  FpDict doc_def = FpDict::object();
  SampleMap para_samples;
  std::size_t cover_end = 0;
  FpDict body_norm = FpDict::object();
  std::optional<OJson> body_line;
  std::optional<OJson> body_size;
  SampleMap style_samples;
  FpDict dd = FpDict::object();
  FpDict baseline = FpDict::object();
  bool body_from_abstract = false;
  bool fallback_body = false;
  std::optional<std::pair<OJson, OJson>> indent_hint;
  std::string prov_base;
  std::size_t min_cluster = 2;
  std::size_t heading_min_cluster = 1;
  std::vector<FormatRule> rules;

  SpecProvenance provenance(std::string source, std::string detail) const {
    return SpecProvenance{std::move(source), std::move(detail), tpl_text};
  }
};

FormatRule make_rule(std::string id, OJson selector, OJson expected, std::string severity, std::string risk,
                     SpecProvenance prov, double confidence) {
  FormatRule r;
  r.rule_id = std::move(id);
  r.selector = std::move(selector);
  r.expected = std::move(expected);
  r.severity = std::move(severity);
  r.auto_fix = true;
  r.fix_strategy = "direct";
  r.risk_ceiling = std::move(risk);
  r.provenance = std::move(prov);
  r.confidence = confidence;
  return r;
}

// A line stated by the document's paragraph defaults, when they state one.
std::optional<std::pair<OJson, std::string>> default_line(const Run& run) {
  if (!is_set(run.doc_def, "line")) return std::nullopt;
  std::string rule = "auto";
  if (auto it = run.doc_def.find("line_rule"); it != run.doc_def.end() && it->is_string() && !it->empty()) {
    rule = it->get<std::string>();
  }
  return std::make_pair(run.doc_def.at("line"), rule);
}

// 5. The body pool taken from the abstract or fallback paragraphs when the
// template has too few body samples.
void rescue_body_pool(Run& run) {
  auto* body = pool(run.para_samples, "body");
  const auto* abstract_body = pool(run.para_samples, "abstract_body");
  if ((body == nullptr || body->empty()) && abstract_body && abstract_body->size() >= 3) {
    pool_at(run.para_samples, "body") = *abstract_body;
    run.body_from_abstract = true;
    return;
  }
  if (body == nullptr || body->size() < run.min_cluster) {
    auto fallback = abstract_body_fallback_paras(run.ir);
    if (fallback.size() >= 3) {
      pool_at(run.para_samples, "body") = std::move(fallback);
      run.body_from_abstract = true;
      run.fallback_body = true;
    }
  }
}

// 11. The first-line indent most long body paragraphs after the cover carry.
void compute_indent_hint(Run& run) {
  try {
    std::vector<std::pair<OJson, OJson>> pairs;
    for (std::size_t i = 0; i < run.ir.paragraphs.size(); ++i) {
      const auto& p = run.ir.paragraphs[i];
      if (i < run.cover_end) continue;
      if (text::cp_len(text::strip(p.text)) < 40) continue;
      if (text::starts_with(p.semantic_role.value_or(""), "heading")) continue;
      FpDict d = fp_dict(&p.direct_format);
      const FpDict* style = nullptr;
      if (p.style_id) {
        if (auto it = run.style_map.find(*p.style_id); it != run.style_map.end()) style = &it->second;
      }
      for (const FpDict* layer : std::array<const FpDict*, 2>{style, &run.doc_def}) {
        if (layer == nullptr) continue;
        for (auto it = layer->begin(); it != layer->end(); ++it) {
          if (!it->is_null() && !is_set(d, it.key())) d[it.key()] = *it;
        }
      }
      pairs.emplace_back(d.value("ind_first_line", OJson()), d.value("ind_first_line_chars", OJson()));
    }
    std::vector<std::pair<OJson, OJson>> kept;
    for (const auto& pr : pairs) {
      if (py::truthy(pr.first) || py::truthy(pr.second)) kept.push_back(pr);
    }
    if (kept.size() < 5 || static_cast<double>(kept.size()) < 0.6 * static_cast<double>(pairs.size())) return;
    std::vector<std::pair<std::pair<OJson, OJson>, std::size_t>> counts;
    for (const auto& pr : kept) {
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == pr; });
      if (it == counts.end()) {
        counts.emplace_back(pr, 1);
      } else {
        ++it->second;
      }
    }
    const auto* best = &counts.front();
    for (const auto& c : counts) {
      if (c.second > best->second) best = &c;
    }
    if (static_cast<double>(best->second) >= 0.5 * static_cast<double>(kept.size()) &&
        (py::truthy(best->first.first) || py::truthy(best->first.second))) {
      run.indent_hint = best->first;
    }
  } catch (const std::exception&) {
    run.indent_hint.reset();
  }
}

bool allowed_has(const std::vector<std::string>& allowed, std::string_view key) {
  return std::find(allowed.begin(), allowed.end(), key) != allowed.end();
}

// Body steps B1: the indent most indented body samples share.
void body_indent_from_samples(const std::vector<FpDict>& para, FpDict& exp) {
  if (para.empty() || truthy_at(exp, "ind_first_line_chars") || truthy_at(exp, "ind_first_line")) return;
  std::vector<const FpDict*> indented;
  for (const auto& s : para) {
    if (truthy_at(s, "ind_first_line_chars") || truthy_at(s, "ind_first_line")) indented.push_back(&s);
  }
  const auto need = std::max<std::size_t>(3, static_cast<std::size_t>(0.3 * static_cast<double>(para.size())));
  if (indented.size() < need) return;
  std::vector<std::pair<std::pair<OJson, OJson>, std::size_t>> counts;
  for (const auto* s : indented) {
    std::pair<OJson, OJson> key{truthy_at(*s, "ind_first_line_chars") ? s->at("ind_first_line_chars") : OJson(0),
                                truthy_at(*s, "ind_first_line") ? s->at("ind_first_line") : OJson(0)};
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == key; });
    if (it == counts.end()) {
      counts.emplace_back(key, 1);
    } else {
      ++it->second;
    }
  }
  const auto* best = &counts.front();
  for (const auto& c : counts) {
    if (c.second > best->second) best = &c;
  }
  if (py::truthy(best->first.first)) {
    exp["ind_first_line_chars"] = best->first.first;
  } else if (py::truthy(best->first.second)) {
    exp["ind_first_line"] = best->first.second;
  }
}

// Body steps B2 to B6: indent hint, line spacing, size, alignment, style
// definitions and document defaults.
void body_steps(const Run& run, const std::vector<FpDict>& used, const std::vector<std::string>& allowed, FpDict& exp) {
  // B2
  if (run.indent_hint && !truthy_at(exp, "ind_first_line") && !truthy_at(exp, "ind_first_line_chars")) {
    if (py::truthy(run.indent_hint->first)) exp["ind_first_line"] = run.indent_hint->first;
    if (py::truthy(run.indent_hint->second)) exp["ind_first_line_chars"] = run.indent_hint->second;
  }
  // B3: the stated line spacing, nearest source first; the paragraph
  // defaults come last, and a template that states none leaves it out
  // rather than being read as single-spaced.
  const std::vector<FpDict>* body_styles = pool(run.style_samples, "body");
  std::optional<std::pair<OJson, OJson>> line;
  if (run.body_line) {
    line = std::make_pair(run.body_line->at("line"), run.body_line->at("line_rule"));
  } else if (is_set(run.body_norm, "line")) {
    line = std::make_pair(run.body_norm.at("line"),
                          is_set(run.body_norm, "line_rule") ? run.body_norm.at("line_rule") : OJson("auto"));
  } else {
    if (body_styles) {
      for (const auto& s : *body_styles) {
        if (!is_set(s, "line")) continue;
        line = std::make_pair(s.at("line"), is_set(s, "line_rule") ? s.at("line_rule") : OJson("auto"));
        break;
      }
    }
    if (!line) {
      if (auto dl = default_line(run)) line = std::make_pair(dl->first, OJson(dl->second));
    }
  }
  if (line) {
    exp["line"] = line->first;
    exp["line_rule"] = line->second;
  } else {
    exp.erase("line");
    exp.erase("line_rule");
  }
  exp.erase("line_spacing");
  // B4
  exp.erase("font_size_pt");
  if (run.body_size && is_set(*run.body_size, "size")) exp["font_size_pt"] = run.body_size->at("size").get<double>();
  // B5
  if (!exp.contains("jc")) {
    std::vector<std::pair<OJson, std::size_t>> counts;
    for (const auto& s : used) {
      if (!truthy_at(s, "jc")) continue;
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == s.at("jc"); });
      if (it == counts.end()) {
        counts.emplace_back(s.at("jc"), 1);
      } else {
        ++it->second;
      }
    }
    if (!counts.empty()) {
      const auto* best = &counts.front();
      for (const auto& c : counts) {
        if (c.second > best->second) best = &c;
      }
      exp["jc"] = best->first;
    }
  }
  // B6
  if (body_styles) {
    for (const auto& s : *body_styles) {
      for (auto it = s.begin(); it != s.end(); ++it) {
        const std::string& k = it.key();
        if (it->is_null() || exp.contains(k) || !allowed_has(allowed, k)) continue;
        if (k == "line" || k == "line_rule" || k == "line_spacing" || k == "font_size_pt") continue;
        exp[k] = *it;
      }
    }
  }
  for (std::string_view k : {"font_ascii", "font_east_asia"}) {
    if (!exp.contains(k) && truthy_at(run.dd, k)) exp[std::string(k)] = run.dd.at(std::string(k));
  }
  if (!exp.contains("font_size_pt")) {
    std::optional<OJson> size;
    if (body_styles) {
      for (const auto& s : *body_styles) {
        if (is_set(s, "font_size_pt")) {
          size = s.at("font_size_pt");
          break;
        }
      }
    }
    if (!size && is_set(run.dd, "font_size_pt")) size = run.dd.at("font_size_pt");
    exp["font_size_pt"] = size ? *size : OJson(10.0);
  }
}

bool all_bold(const std::vector<FpDict>& used) {
  if (used.empty()) return false;
  return std::all_of(used.begin(), used.end(), [](const FpDict& s) { return truthy_at(s, "bold"); });
}

// 12. One rule per role key, in sorted order.
void role_rules(Run& run) {
  std::set<std::string> roles;
  for (const auto& [k, v] : run.para_samples) roles.insert(k);
  for (const auto& [k, v] : run.style_samples) {
    if (has_role_keys(k)) roles.insert(k);
  }
  std::map<std::string, std::vector<std::string>> title_keys;
  for (const auto& key : roles) {
    if (auto hash = key.find('#'); hash != std::string::npos) {
      title_keys[key.substr(0, hash)].push_back(key.substr(hash + 1));
    }
  }
  static const std::vector<FpDict> NONE;
  for (const auto& key : roles) {
    const auto hash = key.find('#');
    const std::string role = hash == std::string::npos ? key : key.substr(0, hash);
    const std::string title = hash == std::string::npos ? std::string() : key.substr(hash + 1);
    const auto allowed = allowed_keys(role);
    if (allowed.empty()) continue;
    const auto* para_p = pool(run.para_samples, key);
    const auto* style_p = pool(run.style_samples, key);
    const auto& para = para_p ? *para_p : NONE;
    const auto& styles = style_p ? *style_p : NONE;
    const bool loose = text::starts_with(key, "heading") || text::starts_with(key, "caption") ||
                       in_list(SPARSE_ROLES, key);
    const std::size_t least = std::max<std::size_t>(1, loose ? run.heading_min_cluster : run.min_cluster);
    // Too few example paragraphs to speak for the role: the template's own
    // style definition for it (its Normal or Heading style) speaks instead.
    const bool from_para = para.size() >= least || (!para.empty() && styles.empty());
    const auto& used = from_para ? para : styles;
    if (used.size() < least) continue;

    FpDict exp = expected_from(used, allowed);
    if (role == "body" && from_para) body_indent_from_samples(para, exp);
    if (text::starts_with(role, "heading") && !exp.contains("font_size_pt") && from_para) {
      std::vector<OJson> sizes;
      for (const auto& s : para) {
        if (truthy_at(s, "font_size_pt")) sizes.push_back(s.at("font_size_pt"));
      }
      if (!sizes.empty()) exp["font_size_pt"] = heading_size(sizes);
    }
    if (is_set(exp, "line")) exp.erase("line_spacing");
    if (key == "equation_display") {
      exp["ind_first_line_chars"] = 0;
      exp["ind_first_line"] = 0;
      exp["ind_hanging"] = 0;
      if (exp.value("line_rule", OJson()) == OJson("exact")) {
        exp.erase("line");
        exp.erase("line_rule");
        exp.erase("line_spacing");
      }
    }
    const bool bold_vote = key == "body" || key == "keywords";
    if (bold_vote && !all_bold(used)) exp.erase("bold");
    if (key == "body") body_steps(run, used, allowed, exp);
    for (const auto& s : styles) {
      for (std::string_view k : {"font_ascii", "font_east_asia", "font_size_pt"}) {
        if (allowed_has(allowed, k) && !exp.contains(k) && is_set(s, k)) exp[std::string(k)] = s.at(std::string(k));
      }
    }
    for (auto it = run.baseline.begin(); it != run.baseline.end(); ++it) {
      if (allowed_has(allowed, it.key()) && !exp.contains(it.key()) && !it->is_null()) exp[it.key()] = *it;
    }
    if (bold_vote && truthy_at(exp, "bold") && !all_bold(used)) exp.erase("bold");
    if (exp.empty()) continue;
    try {
      tools::fonts::normalize_font_fields(exp);
    } catch (const std::exception&) {
      // The names stay as the template wrote them.
    }
    if (key == "heading1" || key == "heading2" || key == "heading3" || key == "heading4") {
      exp["outline_lvl"] = static_cast<std::int64_t>(key.back() - '1');
    }
    // A heading or classification line without a stated spacing takes the
    // paragraph defaults'; with none the rule leaves spacing to the document.
    if ((text::starts_with(key, "heading") || key == "classification") && !exp.contains("line")) {
      if (auto dl = default_line(run)) {
        exp["line"] = dl->first;
        exp["line_rule"] = dl->second;
      }
    }
    if ((key == "body" || key == "classification" || key == "drop_cap") && !exp.contains("spacing_after")) {
      exp["spacing_after"] = 0;
    }
    if (key == "drop_cap" && !exp.contains("spacing_before")) exp["spacing_before"] = 0;
    if ((text::starts_with(key, "heading") || in_list(SPARSE_ROLES, key)) && used.size() == 1) {
      FpDict kept = FpDict::object();
      for (auto it = exp.begin(); it != exp.end(); ++it) {
        const std::string& k = it.key();
        if (in_list(PORTABLE_TYPED_KEYS, k) || text::starts_with(k, "label_") || k == "drop_cap" ||
            k == "drop_cap_lines" || k == "ppr_extra_xml" || k == "rpr_extra_xml") {
          kept[k] = *it;
        }
      }
      exp = std::move(kept);
    }
    if (is_set(exp, "line")) exp.erase("line_spacing");
    std::optional<std::string> ppr;
    if (auto it = exp.find("ppr_extra_xml"); it != exp.end() && it->is_string()) ppr = it->get<std::string>();
    if (bundle_has_child(ppr, "tabs")) exp.erase("tab_pos");
    if (key == "equation_display") {
      if (auto form = equation_number_style(run.ir)) {
        exp["number_format"] = form->first;
        exp["number_paren"] = form->second;
      }
    }

    OJson selector = OJson::object();
    std::string rule_id;
    if (title.empty()) {
      rule_id = "rule:tpl." + key;
      selector["semantic_role"] = role;
      if (auto it = title_keys.find(role); it != title_keys.end() && !it->second.empty()) {
        auto sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        selector["skip_title_keys"] = sorted;
      }
    } else {
      rule_id = "rule:tpl." + role + ".title." + title;
      selector["semantic_role"] = role;
      selector["title_key"] = title;
    }
    std::string detail = run.prov_base + " " + (from_para ? "paragraph_cluster" : "style_definition") +
                         " n=" + std::to_string(used.size());
    if (key == "body" && run.body_from_abstract) detail += " from=abstract_body";
    const double confidence = std::min(0.95, 0.55 + 0.1 * static_cast<double>(std::min<std::size_t>(used.size(), 4)));
    const std::string severity = (text::starts_with(key, "heading") || key == "body") ? "error" : "warning";
    run.rules.push_back(make_rule(rule_id, std::move(selector), std::move(exp), severity, "R2",
                                  run.provenance("template_ooxml", detail), confidence));
  }
}

// 13. Appendix and biography body rules from the body rule, and the
// template's own statement of the appendix body format.
void derived_body_rules(Run& run) {
  FpDict annotation = FpDict::object();
  for (const auto& p : run.ir.paragraphs) {
    const std::string t = text::strip(p.text);
    if (!text::contains(t, "附录")) continue;
    if (!text::contains(t, "字体") && !text::contains(t, "字号") && !text::contains(t, "加粗")) continue;
    FpDict props = parse_annotation_props(t);
    if (truthy_at(props, "font_size_pt") || truthy_at(props, "font_east_asia")) {
      annotation = std::move(props);
      break;
    }
  }
  std::set<std::string> built;
  for (const auto& r : run.rules) {
    if (r.selector.is_object() && r.selector.contains("semantic_role") && r.selector["semantic_role"].is_string()) {
      built.insert(r.selector["semantic_role"].get<std::string>());
    }
  }
  const FormatRule* body = nullptr;
  for (const auto& r : run.rules) {
    if (r.selector.is_object() && r.selector.value("semantic_role", OJson()) == OJson("body")) {
      body = &r;
      break;
    }
  }
  if (body) {
    const FormatRule body_copy = *body;
    for (std::string_view role : {"appendix_body", "bio_body"}) {
      if (built.count(std::string(role))) continue;
      FormatRule r = body_copy;
      r.rule_id = "rule:tpl." + std::string(role);
      r.selector = OJson::object({{"semantic_role", role}});
      r.provenance = run.provenance("template_ooxml", run.prov_base + " 继承正文规则（" + std::string(role) +
                                                          " 区无独立内容样本；注记声明「正文部分…」）");
      run.rules.push_back(std::move(r));
    }
  }
  if (annotation.empty()) return;
  FpDict layout = FpDict::object();
  for (const auto& r : run.rules) {
    if (r.selector.is_object() && r.selector.value("semantic_role", OJson()) == OJson("body")) {
      layout = r.expected;
      break;
    }
  }
  std::string items;
  for (auto it = annotation.begin(); it != annotation.end(); ++it) {
    if (!items.empty()) items += ", ";
    items += it.key() + "=" + py::str(*it);
  }
  for (auto& r : run.rules) {
    if (!r.selector.is_object() || r.selector.value("semantic_role", OJson()) != OJson("appendix_body")) continue;
    FpDict exp = layout;
    for (auto it = annotation.begin(); it != annotation.end(); ++it) {
      if (!it->is_null()) exp[it.key()] = *it;
    }
    r.expected = std::move(exp);
    r.provenance =
        run.provenance("written_standard", run.prov_base + " 附录正文注记覆盖：" + items + "（版式沿用正文）");
    const double current = r.confidence > 0 ? r.confidence : 0.8;
    r.confidence = std::max(0.9, current);
  }
}

// 14. The margins and section properties every section shares.
void page_setup_rule(Run& run) {
  OJson exp = unanimous_margins(run.ir);
  std::vector<std::optional<std::string>> bundles;
  for (const auto& s : run.ir.sections) bundles.push_back(s.section_extra_xml);
  if (auto common = common_structure_bundle(bundles, "sectPr")) exp["section_extra_xml"] = *common;
  if (exp.empty()) return;
  run.rules.push_back(make_rule(
      "rule:tpl.page_setup", OJson::object({{"scope", "section_all"}}), std::move(exp), "warning", "R1",
      run.provenance("template_ooxml", run.prov_base + " sections=" + std::to_string(run.ir.sections.size()) +
                                           " 全一致页边距"),
      0.85));
}

// 15. The direct formats every header (footer) paragraph agrees on.
void part_common_rule(Run& run, const ir::models::HfRecordMap& part_map, std::string_view scope,
                      std::string_view rule_id) {
  std::vector<const ir::models::FormatProperties*> fps;
  for (const auto& [part, paras] : part_map) {
    for (const auto& p : paras) {
      if (p.page_only) continue;
      fps.push_back(&p.fp);
    }
  }
  if (fps.empty()) return;
  OJson exp = OJson::object();
  for (auto key : HF_COMMON_KEYS) {
    auto first = fps.front()->get(key);
    if (!first) continue;
    bool agree = std::all_of(fps.begin(), fps.end(), [&](const auto* fp) { return fp->get(key) == first; });
    if (agree) exp[std::string(key)] = first->to_json();
  }
  if (exp.empty()) return;
  run.rules.push_back(make_rule(std::string(rule_id), OJson::object({{"scope", scope}}), std::move(exp), "warning",
                                "R2",
                                run.provenance("template_ooxml", run.prov_base + " " + std::string(scope) +
                                                                     " paragraphs=" + std::to_string(fps.size()) +
                                                                     " 公共格式"),
                                0.85));
}

// 17. The table alignment and table properties every table shares.
void table_rule(Run& run) {
  std::vector<std::string> aligns;
  for (const auto& t : run.ir.tables) {
    if (t.alignment && !t.alignment->empty() &&
        std::find(aligns.begin(), aligns.end(), *t.alignment) == aligns.end()) {
      aligns.push_back(*t.alignment);
    }
  }
  OJson exp = OJson::object();
  if (aligns.size() == 1) exp["jc"] = aligns.front();
  std::vector<std::optional<std::string>> bundles;
  for (const auto& t : run.ir.tables) bundles.push_back(t.tblpr_extra_xml);
  if (auto common = common_structure_bundle(bundles, "tblPr")) exp["tblpr_extra_xml"] = *common;
  if (exp.empty() || run.ir.tables.empty()) return;
  run.rules.push_back(make_rule(
      "rule:tpl.table_alignment", OJson::object({{"scope", "table_all"}}), std::move(exp), "warning", "R2",
      run.provenance("template_ooxml", run.prov_base + " tables=" + std::to_string(run.ir.tables.size()) +
                                           " 公共 tblPr 格式"),
      0.85));
}

// 18. One rule per numbering role whose paragraphs share one level format.
void numbering_rules(Run& run) {
  std::unordered_map<std::int64_t, const ir::models::ListDefinitionNode*> by_num;
  for (const auto& d : run.ir.numbering) {
    if (d.num_id) by_num[*d.num_id] = &d;
  }
  std::vector<std::pair<std::string, std::vector<const ir::models::ListLevelNode*>>> samples;
  for (const auto& p : run.ir.paragraphs) {
    if (!p.list_binding || !p.list_binding->is_object()) continue;
    const auto& b = *p.list_binding;
    auto num = b.find("num_id");
    auto lvl = b.find("ilvl");
    if (num == b.end() || !num->is_number_integer() || num->get<std::int64_t>() == 0) continue;
    if (lvl == b.end() || !lvl->is_number_integer()) continue;
    auto def = by_num.find(num->get<std::int64_t>());
    if (def == by_num.end()) continue;
    const ir::models::ListLevelNode* level = nullptr;
    for (const auto& l : def->second->levels) {
      if (l.level == lvl->get<std::int64_t>()) {
        level = &l;
        break;
      }
    }
    if (level == nullptr) continue;
    const std::string role = p.semantic_role.value_or("").empty() ? "list_item" : *p.semantic_role;
    auto it = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.first == role; });
    if (it == samples.end()) {
      samples.emplace_back(role, std::vector<const ir::models::ListLevelNode*>{});
      it = std::prev(samples.end());
    }
    it->second.push_back(level);
  }
  for (const auto& sample : samples) {
    // Named references, not bindings: clang 14 cannot capture bindings.
    const auto& role = sample.first;
    const auto& levels = sample.second;
    auto single = [&](auto get) -> std::optional<OJson> {
      std::vector<OJson> distinct;
      for (const auto* l : levels) {
        OJson v = get(*l);
        if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
      }
      if (distinct.size() != 1) return std::nullopt;
      return distinct.front();
    };
    auto opt = [](const auto& o) { return o ? OJson(*o) : OJson(nullptr); };
    auto level = single([](const ir::models::ListLevelNode& l) { return OJson(l.level); });
    auto fmt = single([&](const ir::models::ListLevelNode& l) { return opt(l.num_fmt); });
    auto lvl_text = single([&](const ir::models::ListLevelNode& l) { return opt(l.lvl_text); });
    auto start = single([&](const ir::models::ListLevelNode& l) { return opt(l.start); });
    if (!level || !fmt || !lvl_text || !start) continue;
    OJson exp = OJson::object();
    if (!fmt->is_null()) exp["num_fmt"] = *fmt;
    if (!lvl_text->is_null()) exp["lvl_text"] = *lvl_text;
    if (!start->is_null()) exp["start"] = *start;
    std::vector<std::optional<std::string>> bundles;
    for (const auto* l : levels) bundles.push_back(l->level_extra_xml);
    if (auto common = common_structure_bundle(bundles, "lvl")) exp["level_extra_xml"] = *common;
    if (exp.empty()) continue;
    const auto lv = level->get<std::int64_t>();
    const double confidence =
        std::min(0.95, 0.7 + 0.05 * static_cast<double>(std::min<std::size_t>(levels.size(), 5)));
    OJson selector = OJson::object();
    selector["scope"] = "numbering_role";
    selector["numbering_role"] = role;
    selector["level"] = lv;
    run.rules.push_back(make_rule("rule:tpl.numbering." + role + ".l" + std::to_string(lv), std::move(selector),
                                  std::move(exp), "warning", "R2",
                                  run.provenance("template_ooxml", run.prov_base + " numbering role=" + role +
                                                                       " ilvl=" + std::to_string(lv) +
                                                                       " n=" + std::to_string(levels.size())),
                                  confidence));
  }
}

// 22. The TOC levels the template's notes state. Only the level keys count
// (the entry may hold a bare {"present": true}); a level that already has a
// role rule takes the note's values into that rule instead of a second rule
// with the same id.
void toc_rules(Run& run, const OJson& structure) {
  auto toc = structure.find("toc");
  if (toc == structure.end() || !toc->is_object()) return;
  for (std::string_view level : {"1", "2", "3"}) {
    auto it = toc->find(level);
    if (it == toc->end() || !it->is_object() || it->empty()) continue;
    const std::string id = "rule:tpl.toc" + std::string(level);
    const auto prov = run.provenance("written_standard", run.prov_base + " toc annotation l" + std::string(level));
    auto existing =
        std::find_if(run.rules.begin(), run.rules.end(), [&](const FormatRule& r) { return r.rule_id == id; });
    if (existing != run.rules.end()) {
      for (auto v = it->begin(); v != it->end(); ++v) existing->expected[v.key()] = *v;
      existing->provenance = prov;
      existing->confidence = std::max(0.9, existing->confidence);
      continue;
    }
    run.rules.push_back(make_rule(id, OJson::object({{"semantic_role", "toc" + std::string(level)}}), *it, "warning",
                                  "R1", prov, 0.9));
  }
}

std::string stem_prefix(const std::string& stem, std::size_t n) { return text::cp_prefix(stem, n); }

}  // namespace

FormatSpec decompile_template(const fs::path& template_path, std::string_view domain, std::size_t min_cluster,
                              std::size_t heading_min_cluster) {
  Run run;
  run.tpl = template_path;
  run.tpl_text = template_path.string();
  run.min_cluster = min_cluster;
  run.heading_min_cluster = heading_min_cluster;
  // 1-2. The template and its analysis.
  std::error_code ec;
  if (!fs::exists(run.tpl, ec)) throw TemplateNotFoundError("template not found: " + run.tpl_text);
  run.ir = ir::analyzer::analyze_document(run.tpl);
  // 3-4. Style cascade and sample pools.
  std::tie(run.style_map, run.doc_def) = style_effective_map(run.tpl);
  auto collected = collect_samples(run.ir, run.style_map, run.doc_def);
  run.para_samples = std::move(collected.samples);
  run.cover_end = collected.cover_end;
  run.body_norm = std::move(collected.body_norm);
  // 5-6. Body pool and body facts.
  rescue_body_pool(run);
  const std::size_t start = run.fallback_body ? 0 : run.cover_end;
  run.body_line = template_body_line(run.ir, start, run.style_map);
  run.body_size = template_body_size(run.ir, start, run.style_map);
  // 7. Pool clean-up and style samples.
  std::erase_if(run.para_samples, [](const auto& kv) { return kv.first == "abstract_body"; });
  seed_named_styles(run.ir, run.para_samples);
  run.style_samples = style_samples(run.ir);
  // 8-9. Provenance base and fonts.
  run.prov_base = "template_ooxml:" + run.tpl.filename().string();
  run.dd = doc_defaults(run.tpl);
  run.baseline = font_baseline(run.ir, run.dd);
  // 10. Document defaults.
  if (!run.dd.empty()) {
    run.rules.push_back(make_rule("rule:tpl.document_default", OJson::object({{"scope", "document_default"}}), run.dd,
                                  "warning", "R2",
                                  run.provenance("template_ooxml", run.prov_base + " styles.xml docDefaults"), 0.9));
  }
  // 11-13. Role rules.
  compute_indent_hint(run);
  role_rules(run);
  derived_body_rules(run);
  // 14-18. Scope and numbering rules.
  page_setup_rule(run);
  part_common_rule(run, run.ir.headers, "header_all", "rule:tpl.header_format");
  part_common_rule(run, run.ir.footers, "footer_all", "rule:tpl.footer_format");
  OJson hf_parts = header_footer_part_formats(run.ir);
  table_rule(run);
  numbering_rules(run);
  // 19. Cover anchors.
  for (auto& r : cover_anchor_rules(run.ir, run.cover_end, run.tpl.filename().string())) run.rules.push_back(r);
  // 20. The spec.
  FormatSpec spec;
  const std::string stem = run.tpl.stem().string();
  spec.spec_id = "spec:" + std::string(domain) + "-tpl-" + stem_prefix(stem, 28);
  spec.name = stem + "（语义反编译）";
  spec.domain = std::string(domain);
  spec.source_type = "uploaded_template_docx";
  spec.source_artifact_id = run.tpl_text;
  spec.example_residuals = extract_example_residuals(run.ir);
  // 21. Structure.
  OJson structure = structure::extract_template_structure(run.tpl);
  structure["header_footer_parts"] = std::move(hf_parts);
  OJson line_source = OJson::object();
  line_source["paragraphs"] = run.body_line ? *run.body_line : OJson(nullptr);
  line_source["annotation"] = run.body_norm.empty() ? OJson(nullptr) : run.body_norm;
  structure["body_line_source"] = std::move(line_source);
  OJson size_source = OJson::object();
  size_source["paragraphs"] = run.body_size ? *run.body_size : OJson(nullptr);
  size_source["applied"] = nullptr;
  for (const auto& r : run.rules) {
    if (r.rule_id != "rule:tpl.body") continue;
    if (is_set(r.expected, "font_size_pt")) size_source["applied"] = r.expected["font_size_pt"];
    break;
  }
  structure["body_size_source"] = std::move(size_source);
  // 22-23. TOC rules, then the finished spec.
  toc_rules(run, structure);
  spec.delivery_policy.front_matter_roman = truthy_at(structure, "front_matter_roman");
  spec.structure = std::move(structure);
  spec.rules = std::move(run.rules);
  return spec;
}

}  // namespace vornel::spec::decompiler
