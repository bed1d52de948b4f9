// Layout fidelity judge: the expectation spec, the judge's frame and the
// heading items.
#include "vornel/validation/layout_fidelity.hpp"

#include <array>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/spec/compilers.hpp"

namespace vornel::validation::layout_fidelity {

// --- the expectation spec ---

namespace {

// Python truthiness decides "absent or empty" for the spec's entries.
Json map_or_empty(const Json& value) { return base::py::truthy(value) ? value : Json::object(); }

// Takes one rule into `parts` when its role is named, its expected value is a
// map and the role has no rule yet.
void take_rule(SpecParts& parts, const Json& selector_in, const Json& expected) {
  const Json selector = map_or_empty(selector_in);
  if (!selector.is_object()) return;
  auto role = selector.find("semantic_role");
  if (role == selector.end() || !role->is_string()) return;
  const std::string name = role->get<std::string>();
  if (name.empty()) return;
  // A copy: the judge never writes back into the caller's spec.
  auto copy = _rule_expected(expected);
  if (!copy) return;
  parts.rules.try_emplace(name, std::move(*copy));
}

}  // namespace

SpecParts _spec_parts(const spec::models::FormatSpec& spec) {
  SpecParts parts;
  parts.structure = map_or_empty(spec.structure);
  for (const auto& rule : spec.rules) take_rule(parts, rule.selector, rule.expected);
  return parts;
}

SpecParts _spec_parts(const Json& spec) {
  SpecParts parts;
  if (!spec.is_object()) return parts;
  if (auto it = spec.find("structure"); it != spec.end()) parts.structure = map_or_empty(*it);
  auto rules = spec.find("rules");
  if (rules == spec.end() || !rules->is_array()) return parts;
  for (const auto& entry : *rules) {
    if (!entry.is_object()) continue;
    auto selector = entry.find("selector");
    auto expected = entry.find("expected");
    take_rule(parts, selector == entry.end() ? Json() : *selector, expected == entry.end() ? Json() : *expected);
  }
  return parts;
}

SpecParts _spec_parts(const SpecInput& spec) {
  return std::visit([](const auto& s) { return _spec_parts(s); }, spec);
}

spec::models::FormatSpec _compile_spec(const std::filesystem::path& template_path) {
  auto result = spec::compilers::compile_format_spec("uploaded_template_docx", template_path.string(), "thesis");
  return result.spec ? std::move(*result.spec) : spec::models::FormatSpec{};
}

// --- the frame ---

namespace detail {

void JudgeContext::add(std::string name, Json expected, Json actual, std::string_view verdict,
                       std::string_view category, std::string note) const {
  report.items.emplace_back(std::move(name), std::move(expected), std::move(actual), std::string(verdict),
                            std::string(category), std::move(note));
}

Json JudgeContext::rule(std::string_view role) const {
  auto it = spec.rules.find(role);
  if (it == spec.rules.end() || !base::py::truthy(it->second)) return Json::object();
  return it->second;
}

}  // namespace detail

LayoutReport evaluate_layout_fidelity(const std::filesystem::path& product, const std::filesystem::path& template_path,
                                      const EvaluateOptions& options) {
  // 1. The packages, product first so a missing product is named first.
  const LoadedPackage prod = _load_docx(product);
  const LoadedPackage tpl = _load_docx(template_path);
  std::optional<LoadedPackage> src;
  if (options.source) src = _load_docx(*options.source);

  // 2. The spec: the given one as it is, else the template's own.
  const SpecParts spec = options.spec ? _spec_parts(*options.spec) : _spec_parts(_compile_spec(template_path));

  LayoutReport report{product.string(), template_path.string(), {},
                      options.source ? std::optional<std::string>(options.source->string()) : std::nullopt};
  detail::JudgeContext ctx{prod, tpl, src ? &*src : nullptr, spec, {}, {}, report, {}, {}, {}, {}, {}};

  // 3. The product's body paragraphs (form labels stay in the body pool) and
  // the heading samples of every side.
  ctx.paras = document_paragraphs(prod);
  ctx.bprops = body_paragraphs(ctx.paras, false);
  std::tie(ctx.prod_heads, ctx.prod_head_excl) = heading_samples_by_level(prod);
  ctx.tpl_heads = heading_samples_by_level(tpl).first;
  if (src) std::tie(ctx.src_heads, ctx.src_head_excl) = heading_samples_by_level(*src);

  // 4. The seven categories in their fixed order.
  detail::judge_headings(ctx);
  detail::judge_body(ctx);
  detail::judge_margins(ctx);
  detail::judge_toc(ctx);
  detail::judge_header_footer(ctx);
  detail::judge_captions(ctx);
  detail::judge_sections(ctx);
  return report;
}

// --- heading items ---

namespace detail {

namespace {

struct HeadingProp {
  std::string_view key;     // the rule's key
  std::string_view field;   // the sample's field
  std::string_view suffix;  // of the item name
  std::string_view unit;
  std::string_view mode_label;
};

constexpr std::array<HeadingProp, 3> HEADING_PROPS = {{
    {"font_size_pt", "sz", "字号(pt)", "pt", "，字号众数 "},
    {"font_east_asia", "east_asia", "中文字体", "", "，eastAsia 众数 "},
    {"jc", "jc", "对齐(jc)", "", "，jc 众数 "},
}};

// The rule's value of a key; null when the rule does not set it.
Json rule_value(const Json& rule, std::string_view key) {
  auto it = rule.find(std::string(key));
  return it == rule.end() ? Json() : *it;
}

// The mode of one property over heading samples; alignment folded, unset as start.
ModeTriple heading_mode(const std::vector<HeadingSample>& rows, std::string_view field) {
  std::vector<Json> values;
  values.reserve(rows.size());
  for (const auto& row : rows) values.push_back(field == "jc" ? Json(_jc(row.props.jc)) : prop_value(row.props, field));
  return _mode(values);
}

const std::vector<HeadingSample>& level_rows(const HeadingSamples& heads, int level) {
  static const std::vector<HeadingSample> none;
  auto it = heads.find(level);
  return it == heads.end() ? none : it->second;
}

void judge_heading_level(const JudgeContext& ctx, int level) {
  static constexpr std::array<std::string_view, 3> WHERE = {"一级标题", "二级标题", "三级标题"};
  const std::string where(WHERE[static_cast<std::size_t>(level - 1)]);
  const std::string role = "heading" + std::to_string(level);
  const Json rule = ctx.rule(role);
  const auto& hprops = level_rows(ctx.prod_heads, level);
  const auto& tpl_rows = level_rows(ctx.tpl_heads, level);
  const std::string_view cat = CATEGORY_TITLES;

  // A. Without a rule for the level nothing says the level matters.
  if (rule.empty()) {
    ctx.add(where + "字号(pt)", nullptr, nullptr, NA, cat, "模板 spec 无 " + role + " 规则，无法判定");
    return;
  }

  std::optional<std::size_t> src_n;
  if (ctx.src) src_n = level_rows(ctx.src_heads, level).size();
  const std::string src_txt = src_n ? std::to_string(*src_n) + " 个编号" + where : "未提供源文档";
  const std::string missing = "无编号该级标题样本";

  // B. Not applicable: the source has no such level, or, without a source,
  // the product has none either.
  if ((src_n && *src_n == 0) || (!src_n && hprops.empty())) {
    const std::string note =
        src_n ? "源文档无编号" + where + "，无法比较（编号样本 0；排除：" + _excl_text(ctx.src_head_excl) + "；VLI-0012 A7）"
              : "未提供源文档，且产物无编号该级标题（排除：" + _excl_text(ctx.prod_head_excl) +
                    "）——无法确认该级是否适用，不判";
    for (const auto& prop : HEADING_PROPS) {
      if (rule_value(rule, prop.key).is_null()) continue;
      Json actual = hprops.empty() ? Json(missing) : heading_mode(hprops, prop.field).value;
      ctx.add(where + std::string(prop.suffix), nullptr, std::move(actual), NA, cat, note);
    }
    return;
  }

  // C. The source has the level and the product lost it.
  if (hprops.empty()) {
    const std::string note =
        "源文档有编号" + where + "（" + std::to_string(src_n.value_or(0)) + " 个），产物排除后无样本 → 迁移丢失";
    for (const auto& prop : HEADING_PROPS) {
      const Json value = rule_value(rule, prop.key);
      if (value.is_null()) continue;
      const std::string name = where + std::string(prop.suffix);
      if (prop.key == "font_size_pt") {
        // A rule size that reads as no number cannot be an expectation.
        auto size = _size_number(value);
        if (!size) {
          ctx.add(name, nullptr, missing, NA, cat,
                  note + "；spec 规则字号 " + base::py::repr(value) + " 不是数值，无法比较");
          continue;
        }
        ctx.add(name, *size, missing, FAIL, cat, note);
      } else if (prop.key == "jc") {
        ctx.add(name, base::py::truthy(value) ? Json(_jc(base::py::str(value))) : Json(), missing, FAIL, cat, note);
      } else {
        ctx.add(name, value, missing, FAIL, cat, note);
      }
    }
    return;
  }

  // D. Narrowed to the headings the template also has, and none is left.
  const ComparableRows cmp = _comparable_heading_rows(tpl_rows, hprops);
  if (cmp.narrowed && cmp.rows.empty()) {
    const std::string note = "编号" + where + "样本 " + std::to_string(hprops.size()) + " 个；" +
                             base::text::lstrip(cmp.note, "；") + "；该级三项不判（VLI-0025 A3：不退回全量样本）";
    for (const auto& prop : HEADING_PROPS) {
      if (rule_value(rule, prop.key).is_null()) continue;
      ctx.add(where + std::string(prop.suffix), nullptr, "无可比样本", NA, cat, note);
    }
    return;
  }

  // E. Judged, on the comparable rows.
  const std::vector<HeadingSample>& judge_rows = cmp.narrowed ? cmp.rows : hprops;
  const std::string sample = "编号" + where + "样本 " + std::to_string(hprops.size()) + " 个（首个「" +
                             base::text::cp_prefix(judge_rows.front().text, 16) + "」）；排除 " +
                             _excl_text(ctx.prod_head_excl);
  const std::string tail = ctx.src ? "；源 " + src_txt : "";
  for (const auto& prop : HEADING_PROPS) {
    const Json value = rule_value(rule, prop.key);
    if (value.is_null()) continue;
    // Font and alignment rows need a rule value that says something.
    if (prop.key != "font_size_pt" && !base::py::truthy(value)) continue;
    const ModeTriple m = heading_mode(judge_rows, prop.field);
    HeadingExpectation exp = _heading_expectation(rule, prop.key, tpl_rows, hprops, where, prop.unit);
    if (prop.key == "jc" && !exp.expected.is_null()) exp.expected = _jc(base::py::str(exp.expected));
    auto [verdict, reason] = _heading_prop(prop.key, exp.expected, m.value, m.valid, cmp.narrowed,
                                           static_cast<int>(cmp.rows.size()), exp.candidates);
    // Only a rule size that is no number leaves the row without any
    // expectation; its reason is already in the expectation's note.
    if (exp.expected.is_null()) verdict = std::string(NA);
    const std::string note = sample + cmp.note + std::string(prop.mode_label) + std::to_string(m.hits) + "/" +
                             std::to_string(m.valid) + "；" + exp.note + reason + tail;
    ctx.add(where + std::string(prop.suffix), verdict == NA ? Json() : exp.expected, m.value, verdict, cat, note);
  }
}

}  // namespace

void judge_headings(const JudgeContext& ctx) {
  for (int level = 1; level <= 3; ++level) judge_heading_level(ctx, level);
}

}  // namespace detail

}  // namespace vornel::validation::layout_fidelity
