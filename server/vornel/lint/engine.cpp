#include "vornel/lint/engine.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/ir/analyzer_roles.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/spec/decompiler.hpp"

namespace vornel::lint::engine {

namespace {

namespace text = base::text;
namespace dc = spec::decompiler;
using ir::models::DocumentIR;
using ir::models::ParagraphNode;
using spec::models::FormatRule;

// Label keys of the rule vocabulary and the run field each reads.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> LABEL_PROPS = {{
    {"label_font_east_asia", "font_east_asia"},
    {"label_font_ascii", "font_ascii"},
    {"label_font_size_pt", "font_size_pt"},
    {"label_bold", "bold"},
    {"label_italic", "italic"},
}};

const OJson NULL_JSON = nullptr;

// The value under `key`, or null when the map lacks it.
const OJson& get(const OJson& map, std::string_view key) {
  if (!map.is_object()) return NULL_JSON;
  const auto it = map.find(key);
  return it == map.end() ? NULL_JSON : *it;
}

bool has_key(const OJson& map, std::string_view key) { return map.is_object() && map.contains(key); }

std::string text_form(const OJson& v) { return v.is_string() ? v.get<std::string>() : base::py::str(v); }

// A rule value the linter cannot take (a level that is no whole number, a
// malformed bundle); turned into a finding about the rule.
class RuleValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::int64_t int_of(const OJson& v, std::string_view what) {
  if (const auto n = base::py::to_int(v)) return *n;
  throw RuleValueError(std::string(what) + " is no whole number: " + base::py::repr(v));
}

// The structural bundles are judged by containment, everything else by value.
bool bundle_matches(const OJson& actual, const OJson& expected) {
  if (!expected.is_null() && !expected.is_string()) return base::py::equal(actual, expected);
  const auto opt = [](const OJson& v) -> std::optional<std::string> {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
  };
  return ir::ooxml_format::structure_bundle_contains(opt(actual), opt(expected));
}

// A paragraph property of the IR against a rule's value. An extras bundle
// is held against what the paragraph writer leaves of the rule's bundle: it
// never writes theme fonts or marker formatting, so they are not asked for.
bool paragraph_prop_holds(std::string_view prop, const OJson& have, const OJson& want) {
  if ((prop == "rpr_extra_xml" || prop == "ppr_extra_xml") && want.is_string() && !want.get<std::string>().empty()) {
    const std::optional<std::string> written =
        ir::ooxml_format::extra_bundle_as_written(want.get<std::string>(), prop == "rpr_extra_xml" ? "rPr" : "pPr");
    return base::py::equal(have, written ? OJson(*written) : OJson());
  }
  return base::py::equal(have, want);
}

class Linter {
 public:
  Linter(const DocumentIR& ir, const spec::models::FormatSpec& spec) : ir_(ir), spec_(spec) {}

  LintResult run(std::string_view severity_floor) {
    const int floor = severity_rank(severity_floor);
    content_residuals();
    docpr_duplicates();
    for (const FormatRule& rule : spec_.rules) {
      if (severity_rank(rule.severity) < floor) continue;
      const std::size_t before = result_.violations.size();
      try {
        judge(rule);
      } catch (const std::exception& error) {
        // One rule that cannot be judged must not hide every other finding.
        result_.violations.resize(before);
        rule_error(rule, error.what());
      }
    }
    return std::move(result_);
  }

 private:
  std::string next_id() { return "v:" + std::to_string(result_.violations.size()); }

  void add(Violation v) { result_.violations.push_back(std::move(v)); }

  void finding(const FormatRule& rule, std::string node_id, std::string_view prop, const OJson& expected,
               const OJson& actual) {
    Violation v;
    v.violation_id = next_id();
    v.rule_id = rule.rule_id;
    v.node_id = std::move(node_id);
    v.expected = expected_with_prop(prop, expected);
    v.actual = expected_with_prop(prop, actual);
    v.source = rule.provenance ? rule.provenance->detail : std::string("spec");
    v.severity = rule.severity;
    v.auto_fixable = rule.auto_fix && (rule.risk_ceiling == "R1" || rule.risk_ceiling == "R2");
    v.risk = rule.risk_ceiling;
    add(std::move(v));
  }

  void rule_error(const FormatRule& rule, std::string_view message) {
    Violation v;
    v.violation_id = next_id();
    v.rule_id = rule.rule_id;
    v.node_id = "spec";
    v.expected = OJson{{"rule", "可判定的规则"}};
    v.actual = OJson{{"error", std::string(message)}};
    v.source = std::string(RULE_ERROR_SOURCE);
    v.severity = "warning";
    v.auto_fixable = false;
    v.risk = "R3";
    v.detail = "规则 " + rule.rule_id + " 无法判定：" + std::string(message);
    add(std::move(v));
  }

  // --- built-in checks ---

  void content_residuals() {
    const std::set<std::string, std::less<>> residuals(spec_.example_residuals.begin(),
                                                       spec_.example_residuals.end());
    if (residuals.empty()) return;
    for (std::size_t i = 0; i < ir_.paragraphs.size(); ++i) {
      const std::string trimmed = text::strip(ir_.paragraphs[i].text);
      if (trimmed.empty()) continue;
      if (!residuals.contains(norm_residual(ir_.paragraphs[i].text))) continue;
      Violation v;
      v.violation_id = "content_residual:" + std::to_string(i);
      v.rule_id = "rule:tpl.content_residual";
      v.node_id = "paragraph[" + std::to_string(i) + "]";
      v.expected = OJson{{"content", "模板示例内容不应出现在目标文档"}};
      v.actual = OJson{{"content", text::cp_prefix(trimmed, 60)}};
      v.source = "模板示例教学内容（理解层提取）";
      v.severity = "warning";
      v.auto_fixable = false;
      v.risk = "R3";
      v.detail =
          "模板仅用于提取格式；与模板示例文本完全匹配的段落为照搬残留。由独立内容清理工具（clean_example_residuals "
          "阶段）处理，不进入格式修复链（§10.1）";
      add(std::move(v));
    }
  }

  void docpr_duplicates() {
    std::map<std::string, std::int64_t, std::less<>> seen;
    for (const ir::models::FigureNode& figure : ir_.figures) {
      if (!figure.docpr_id || figure.docpr_id->empty()) continue;
      const std::string& id = *figure.docpr_id;
      const auto it = seen.find(id);
      if (it == seen.end()) {
        seen.emplace(id, figure.index);
        continue;
      }
      Violation v;
      v.violation_id = "package.docpr_duplicate:" + id;
      v.rule_id = "rule:tpl.package.docpr_duplicate";
      v.node_id = figure.node_id;
      v.expected = OJson{{"docpr_id", "包级唯一"}};
      v.actual = OJson{{"docpr_id", id}, {"duplicate_of", "figure[" + std::to_string(it->second) + "]"}};
      v.source = "包级不变量（§7.1）";
      v.severity = "warning";
      v.auto_fixable = true;
      v.risk = "R2";
      v.detail = "wp:docPr id 重复会导致 Word 对象选择异常；由 repair_package_invariants 修复";
      add(std::move(v));
    }
  }

  // --- rules ---

  void judge(const FormatRule& rule) {
    const OJson& sel = rule.selector.is_object() ? rule.selector : EMPTY;
    const OJson& scope = get(sel, "scope");
    const auto scope_is = [&](std::string_view s) { return scope.is_string() && scope.get<std::string>() == s; };
    const bool has_style = !get(sel, "style_id").is_null();
    const bool has_role = !get(sel, "semantic_role").is_null();
    if (scope_is("document_default")) return document_defaults(rule);
    if (has_style) return styles(rule, text_form(get(sel, "style_id")));
    if (has_key(sel, "abstract_num_id")) return numbering_definition(rule, sel);
    if (has_role && scope.is_null()) return paragraph_role(rule, sel, text_form(get(sel, "semantic_role")));
    if (scope_is("header_all")) return header_footer(rule, ir_.headers, "header");
    if (scope_is("footer_all")) return header_footer(rule, ir_.footers, "footer");
    if (scope_is("table_all")) return tables(rule);
    if (scope_is("numbering_role")) return numbering_role(rule, sel);
    if (scope_is("section_all")) return sections(rule);
    if (has_key(sel, "cover_anchor")) return cover_anchor(rule, sel);
  }

  void document_defaults(const FormatRule& rule) {
    OJson actual = OJson::object();
    if (ir_.font_table && ir_.font_table->is_object() && !ir_.font_table->empty()) {
      const OJson& d = get(*ir_.font_table, "doc_defaults");
      if (d.is_object()) actual = d;
    }
    const std::string node = ir_.document_id.empty() ? std::string("document") : ir_.document_id;
    for (const auto& [prop, want] : rule.expected.items()) {
      const OJson& have = get(actual, prop);
      if (!base::py::equal(have, want)) finding(rule, node, prop, want, have);
    }
  }

  void styles(const FormatRule& rule, const std::string& style_id) {
    bool matched = false;
    for (const ir::models::StyleNode& style : ir_.styles) {
      if (style.style_id != style_id) continue;
      matched = true;
      const OJson actual = props_to_dict(style.style_format);
      for (const auto& [prop, want] : rule.expected.items()) {
        const OJson have = actual_prop(actual, prop);
        if (!base::py::equal(have, want)) finding(rule, style.node_id, prop, want, have);
      }
    }
    if (matched) return;
    for (const auto& [prop, want] : rule.expected.items()) finding(rule, "style:" + style_id, prop, want, nullptr);
  }

  void numbering_definition(const FormatRule& rule, const OJson& sel) {
    const std::int64_t level = has_key(sel, "level") ? int_of(get(sel, "level"), "level") : 0;
    const std::int64_t aid = int_of(get(sel, "abstract_num_id"), "abstract_num_id");
    const std::string node = "list_level:" + std::to_string(aid) + ":" + std::to_string(level);
    for (const ir::models::ListDefinitionNode& def : ir_.numbering) {
      if (def.abstract_num_id != aid) continue;
      const ir::models::ListLevelNode* lvl = nullptr;
      for (const auto& l : def.levels) {
        if (l.level == level) {
          lvl = &l;
          break;
        }
      }
      OJson actual = OJson::object();
      actual["num_fmt"] = lvl && lvl->num_fmt ? OJson(*lvl->num_fmt) : OJson();
      actual["lvl_text"] = lvl && lvl->lvl_text ? OJson(*lvl->lvl_text) : OJson();
      for (const auto& [prop, want] : rule.expected.items()) {
        const OJson& have = get(actual, prop);
        if (!base::py::equal(have, want)) finding(rule, node, prop, want, have);
      }
    }
  }

  void cover_zone() {
    if (cover_end_) return;
    cover_end_ = dc::find_cover_end(ir_);
    std::vector<std::optional<std::string>> roles;
    for (std::size_t i = 0; i < *cover_end_ && i < ir_.paragraphs.size(); ++i) {
      const ParagraphNode& p = ir_.paragraphs[i];
      if (!text::strip(p.text).empty()) roles.push_back(p.semantic_role);
    }
    article_head_ = ir::analyzer::zone_is_article_head(roles);
  }

  void paragraph_role(const FormatRule& rule, const OJson& sel, const std::string& role) {
    for (std::size_t i = 0; i < ir_.paragraphs.size(); ++i) {
      const ParagraphNode& p = ir_.paragraphs[i];
      if (p.semantic_role.value_or("") != role) continue;
      if (!ir::analyzer::heading_rule_applies(sel, std::string_view(role), p.text)) continue;
      cover_zone();
      // Inside a thesis cover no role rule applies; in a journal title block
      // the front-matter roles still do.
      if (i < *cover_end_ && !(ir::analyzer::is_front_role(role) && article_head_)) continue;
      const OJson actual = paragraph_actual(p, rule.expected);
      const bool blank = p.runs.empty() && text::strip(p.text).empty();
      // A front-matter field whose every run is label ("关键词：" then
      // "摘要") has no content run: its run formatting is the label's, which
      // the label keys judge.
      const bool label_only =
          !p.runs.empty() && ir::analyzer::is_front_label_role(role) &&
          std::all_of(p.runs.begin(), p.runs.end(),
                      [](const ir::models::RunNode& r) { return ir::analyzer::is_front_label_part(r.text); });
      for (const auto& [prop, want] : rule.expected.items()) {
        if ((blank || label_only) && is_run_only_property(prop)) continue;
        const OJson have = actual_prop(actual, prop);
        if (!paragraph_prop_holds(prop, have, want)) finding(rule, p.node_id, prop, want, have);
      }
    }
  }

  void header_footer(const FormatRule& rule, const ir::models::HfRecordMap& parts, std::string_view prefix) {
    for (const auto& [key, records] : parts) {
      for (std::size_t j = 0; j < records.size(); ++j) {
        const OJson actual = props_to_dict(records[j].fp);
        for (const auto& [prop, want] : rule.expected.items()) {
          const OJson have = actual_prop(actual, prop);
          if (base::py::equal(have, want)) continue;
          finding(rule, std::string(prefix) + ":" + key + ":" + std::to_string(j), prop, want, have);
        }
      }
    }
  }

  void tables(const FormatRule& rule) {
    for (const ir::models::TableNode& table : ir_.tables) {
      OJson actual = OJson::object();
      actual["jc"] = table.alignment ? OJson(*table.alignment) : OJson();
      actual["tblpr_extra_xml"] = table.tblpr_extra_xml ? OJson(*table.tblpr_extra_xml) : OJson();
      for (const auto& [prop, want] : rule.expected.items()) {
        const OJson have = actual_prop(actual, prop);
        const bool ok = prop == "tblpr_extra_xml" ? bundle_matches(have, want) : base::py::equal(have, want);
        if (!ok) finding(rule, table.node_id, prop, want, have);
      }
    }
  }

  void numbering_role(const FormatRule& rule, const OJson& sel) {
    const std::string role = text_form(get(sel, "numbering_role"));
    const std::int64_t want_level = has_key(sel, "level") ? int_of(get(sel, "level"), "level") : 0;
    std::map<std::int64_t, const ir::models::ListDefinitionNode*> defs;
    for (const auto& def : ir_.numbering) {
      if (def.num_id) defs[*def.num_id] = &def;
    }
    std::set<std::pair<std::int64_t, std::int64_t>> seen_levels;
    for (const ParagraphNode& p : ir_.paragraphs) {
      if (p.semantic_role.value_or("") != role) continue;
      const OJson binding = p.list_binding && p.list_binding->is_object() ? *p.list_binding : OJson::object();
      const auto num = base::py::to_int(get(binding, "num_id"));
      const OJson& ilvl_json = get(binding, "ilvl");
      if (!get(binding, "num_id").is_number() || !num || *num == 0) continue;
      if (!ilvl_json.is_number_integer() || ilvl_json.get<std::int64_t>() != want_level) continue;
      const std::int64_t ilvl = ilvl_json.get<std::int64_t>();
      const auto def_it = defs.find(*num);
      if (def_it == defs.end() || !def_it->second->abstract_num_id) continue;
      const std::int64_t aid = *def_it->second->abstract_num_id;
      if (!seen_levels.emplace(aid, ilvl).second) continue;
      const ir::models::ListLevelNode* lvl = nullptr;
      for (const auto& l : def_it->second->levels) {
        if (l.level == ilvl) {
          lvl = &l;
          break;
        }
      }
      if (lvl == nullptr) continue;
      OJson actual = OJson::object();
      actual["num_fmt"] = lvl->num_fmt ? OJson(*lvl->num_fmt) : OJson();
      actual["lvl_text"] = lvl->lvl_text ? OJson(*lvl->lvl_text) : OJson();
      actual["start"] = lvl->start ? OJson(*lvl->start) : OJson();
      actual["level_extra_xml"] = lvl->level_extra_xml ? OJson(*lvl->level_extra_xml) : OJson();
      const std::string node = "list_level:" + std::to_string(aid) + ":" + std::to_string(ilvl);
      for (const auto& [prop, want] : rule.expected.items()) {
        const OJson& have = get(actual, prop);
        const bool ok = prop == "level_extra_xml" ? bundle_matches(have, want) : base::py::equal(have, want);
        if (!ok) finding(rule, node, prop, want, have);
      }
    }
  }

  void sections(const FormatRule& rule) {
    const OJson& bundle = get(rule.expected, "section_extra_xml");
    for (const ir::models::SectionNode& section : ir_.sections) {
      const OJson margins = section.margins && section.margins->is_object() ? *section.margins : OJson::object();
      OJson diff = dc::margins_diff(margins, rule.expected);
      const OJson own = section.section_extra_xml ? OJson(*section.section_extra_xml) : OJson();
      if (!bundle.is_null() && !bundle_matches(own, bundle)) diff["section_extra_xml"] = bundle;
      for (const auto& [prop, want] : diff.items()) {
        finding(rule, section.node_id, prop, want, prop == "section_extra_xml" ? own : get(margins, prop));
      }
    }
  }

  void cover_anchor(const FormatRule& rule, const OJson& sel) {
    for (const ParagraphNode* p : dc::match_cover_paragraphs(ir_, sel)) {
      const OJson actual = props_to_dict(p->direct_format);
      for (const auto& [prop, want] : rule.expected.items()) {
        const OJson have = actual_prop(actual, prop);
        if (!base::py::equal(have, want)) finding(rule, p->node_id, prop, want, have);
      }
    }
  }

  static inline const OJson EMPTY = OJson::object();

  const DocumentIR& ir_;
  const spec::models::FormatSpec& spec_;
  LintResult result_;
  std::optional<std::size_t> cover_end_;
  bool article_head_ = false;
};

}  // namespace

// ===================================================================
// Records
// ===================================================================

int severity_rank(std::string_view severity) {
  if (severity == "warning") return 2;
  if (severity == "error") return 3;
  return 1;
}

OJson Violation::to_dict() const {
  OJson out = OJson::object();
  out["violation_id"] = violation_id;
  out["rule_id"] = rule_id;
  out["node_id"] = node_id;
  out["page"] = page ? OJson(*page) : OJson();
  out["expected"] = expected;
  out["actual"] = actual;
  out["source"] = source;
  out["severity"] = severity;
  out["auto_fixable"] = auto_fixable;
  out["risk"] = risk;
  return out;
}

OJson LintResult::counts() const {
  OJson out = {{"error", 0}, {"warning", 0}, {"info", 0}};
  for (const Violation& v : violations) {
    if (!out.contains(v.severity)) out[v.severity] = 0;
    out[v.severity] = out[v.severity].get<std::int64_t>() + 1;
  }
  return out;
}

OJson LintResult::to_dict() const {
  OJson list = OJson::array();
  for (const Violation& v : violations) list.push_back(v.to_dict());
  OJson out = OJson::object();
  out["total"] = violations.size();
  out["counts"] = counts();
  out["violations"] = std::move(list);
  return out;
}

// ===================================================================
// Property vocabulary
// ===================================================================

bool is_run_only_property(std::string_view prop) {
  return std::find(RUN_ONLY_PROPERTIES.begin(), RUN_ONLY_PROPERTIES.end(), prop) != RUN_ONLY_PROPERTIES.end();
}

std::string_view prop_alias(std::string_view prop) {
  return prop == "first_line_indent_chars" ? std::string_view("ind_first_line_chars") : prop;
}

OJson props_to_dict(const ir::models::FormatProperties& fp) { return fp.to_json(); }

OJson actual_prop(const OJson& actual, std::string_view prop) { return get(actual, prop_alias(prop)); }

OJson expected_with_prop(std::string_view prop, OJson value) {
  OJson out = OJson::object();
  out["property"] = std::string(prop);
  out["value"] = std::move(value);
  return out;
}

OJson paragraph_actual(const ParagraphNode& p, const OJson& expected) {
  OJson actual = props_to_dict(p.direct_format);
  const OJson& label_text = get(expected, "label_text");
  const bool wants_label = std::any_of(LABEL_PROPS.begin(), LABEL_PROPS.end(),
                                       [&](const auto& row) { return has_key(expected, row.first); });
  if (label_text.is_null() && !wants_label) return actual;

  // The label run: the first run whose text, without blanks and colons,
  // opens with the label; the first run when none does.
  static const base::regex::Regex& blanks_colons = base::regex::cached(R"([\s:：]+)");
  const ir::models::RunNode* label_run = nullptr;
  std::size_t index = 0;
  if (base::py::truthy(label_text)) {
    const std::string label = text_form(label_text);
    const std::string core = blanks_colons.sub("", label);
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
      if (!text::starts_with(blanks_colons.sub("", p.runs[i].text), core)) continue;
      label_run = &p.runs[i];
      index = i;
      break;
    }
    if (label_run != nullptr && text::strip(label_run->text) == label) actual["label_text"] = label;
  }
  if (label_run == nullptr && !p.runs.empty()) {
    label_run = &p.runs.front();
    index = 0;
  }
  if (label_run == nullptr) return actual;

  const OJson run_props = props_to_dict(label_run->direct_format);
  for (const auto& [key, field] : LABEL_PROPS) {
    if (has_key(expected, key)) actual[std::string(key)] = get(run_props, field);
  }
  if (has_key(expected, "label_after_tab")) {
    actual["label_after_tab"] = index + 1 < p.runs.size() && p.runs[index + 1].has_tab;
  }
  return actual;
}

std::string norm_residual(std::string_view text_in) {
  static const base::regex::Regex& blanks = base::regex::cached(R"([\s□]+)");
  std::string s = blanks.sub("", text_in);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> WIDE = {{
      {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"}, {"，", ","}, {"。", "."}, {"、", ","}}};
  for (const auto& [from, to] : WIDE) s = text::replace(s, from, to);
  return text::strip(s);
}

// ===================================================================
// Linter
// ===================================================================

LintResult lint_format(const DocumentIR& ir, const spec::models::FormatSpec& spec, std::string_view severity_floor) {
  return Linter(ir, spec).run(severity_floor);
}

}  // namespace vornel::lint::engine
