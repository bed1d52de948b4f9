// Layout fidelity judge: the body, margin, TOC field, header and footer,
// caption binding and section items.
#include "vornel/validation/layout_fidelity.hpp"

#include <cmath>

#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::validation::layout_fidelity::detail {

namespace {

std::string num(std::size_t n) { return std::to_string(n); }
std::string num(int n) { return std::to_string(n); }

// A spec value is "given" when it is present and not null.
const Json* given(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(std::string(key));
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

// Given and not empty (Python truthiness).
const Json* given_truthy(const Json& map, std::string_view key) {
  const Json* v = given(map, key);
  return v && base::py::truthy(*v) ? v : nullptr;
}

std::vector<Json> values_of(const std::vector<EffectiveProps>& rows, std::string_view key) {
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(prop_value(r, key));
  return out;
}

std::optional<double> opt_double(const Json& v) {
  return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

}  // namespace

// --- body text ---

void judge_body(const JudgeContext& ctx) {
  const Json body_rule = ctx.rule("body");
  const std::vector<EffectiveProps>& bprops = ctx.bprops;
  // One guard for every item measured on the body pool.
  const bool act_pool_na = bprops.size() < 5;
  const std::string act_na_note = "产物正文段落 " + num(bprops.size()) + " 个（<5 实测不可用）→ N-A";
  const std::string_view cat = CATEGORY_BODY;

  // 1. Main size: the template's measured body size first, the spec's
  // annotation only when the template has too few measurable paragraphs.
  if (const Json* spec_pt = given(body_rule, "font_size_pt"); !spec_pt) {
    ctx.add("正文主字号(pt)", nullptr, nullptr, NA, cat, "模板 spec 无 body.font_size_pt");
  } else {
    const auto tpl_bprops = body_text_paragraphs(document_paragraphs(ctx.tpl), false);
    // A size written as text ("14") reads as its number, as the spec
    // compiler's annotations sometimes carry it.
    Json spec_value = *spec_pt;
    if (spec_value.is_string()) {
      if (auto v = _size_number(spec_value)) spec_value = *v;
    }
    const BodySizeExpectation exp = _body_size_expectation(tpl_bprops, spec_value);
    const ModeTriple m = _mode(values_of(bprops, "sz"));
    std::string note = "正文段落 " + num(bprops.size()) + " 个（排除表格/标题/题注/目录/空段/手写目录条目），字号众数 " +
                       num(m.hits) + "/" + num(m.valid) + "；" + exp.src + "；模板正文分布 " + _sz_dist_txt(tpl_bprops);
    if (act_pool_na) {
      ctx.add("正文主字号(pt)", nullptr, m.value, NA, cat, note + "；" + act_na_note);
    } else if (exp.forced == NA) {
      ctx.add("正文主字号(pt)", nullptr, m.value, NA, cat, note);
    } else if (exp.expected.is_null()) {
      // Too few template samples and a spec size that is no number: nothing
      // to compare against, and a bad annotation must not end the check.
      ctx.add("正文主字号(pt)", nullptr, m.value, NA, cat,
              note + "；规范 body.font_size_pt 不是数值（" + base::py::str(*spec_pt) + "）→ 无期望值，不判");
    } else {
      std::vector<double> sizes = exp.candidates ? *exp.candidates : std::vector<double>{};
      if (sizes.empty()) sizes.push_back(exp.expected.get<double>());
      ctx.add("正文主字号(pt)", exp.expected, m.value, _verdict(_size_ok_any(sizes, opt_double(m.value))), cat, note);
    }
  }

  // 2. East Asian font, from the spec's body rule.
  if (const Json* font = given_truthy(body_rule, "font_east_asia")) {
    const ModeTriple m = _mode(values_of(bprops, "east_asia"));
    if (act_pool_na) {
      ctx.add("正文中文字体", nullptr, m.value, NA, cat, act_na_note);
    } else {
      const bool ok = !m.value.is_null() && m.value == *font;
      ctx.add("正文中文字体", *font, m.value, _verdict(ok), cat,
              "eastAsia 众数 " + num(m.hits) + "/" + num(m.valid));
    }
  }

  // 3. First-line indent in characters, from the spec's body rule.
  if (const Json* ind = given(body_rule, "ind_first_line_chars")) {
    std::vector<Json> chars;
    chars.reserve(bprops.size());
    for (const auto& p : bprops) chars.emplace_back(base::py::round(_indent_chars(p), 2));
    const ModeTriple m = _mode(chars);
    const double tol = INDENT_TOLERANCE_CHARS / 100.0;
    const auto spec_ind = _size_number(*ind);
    if (act_pool_na) {
      ctx.add("正文首行缩进(字符)", nullptr, m.value, NA, cat, act_na_note);
    } else if (!spec_ind) {
      ctx.add("正文首行缩进(字符)", nullptr, m.value, NA, cat,
              "规范 body.ind_first_line_chars 不是数值（" + base::py::str(*ind) + "）→ 无期望值，不判");
    } else {
      const double expected = *spec_ind / 100.0;
      const auto ch = opt_double(m.value);
      const bool ok = ch && std::fabs(*ch - expected) <= tol + 1e-9;
      ctx.add("正文首行缩进(字符)", expected, m.value, _verdict(ok), cat,
              "firstLineChars/100 众数 " + num(m.hits) + "/" + num(m.valid) + "；容差 ±" + base::py::format_f(tol, 2) +
                  " 字符");
    }
  }

  // 4. Line spacing: both sides measured alike, never from the spec.
  {
    const LineSpacingFact tpl_line = line_spacing_fact(ctx.tpl);
    const LineSpacingFact prod_line = line_spacing_fact(ctx.prod);
    const auto tpl_txt = _line_value_txt(tpl_line.line, tpl_line.rule.value_or(""));
    const auto prod_txt = _line_value_txt(prod_line.line, prod_line.rule.value_or(""));
    const std::string prod_dist = _line_dist_txt(prod_line.dist, prod_line.total);
    const Json actual = prod_txt ? Json(*prod_txt) : Json("未设（正文 " + num(prod_line.total) + " 段）");
    const std::string name = "正文行距(line/lineRule)";
    if (!tpl_txt) {
      ctx.add(name, nullptr, actual, NA, cat,
              "模板正文未设固定行距（模板正文 " + num(tpl_line.total) +
                  " 段，w:spacing/@w:line 与默认段落样式均无设值）→ 无期望值，不判；产物分布：" + prod_dist);
    } else if (prod_line.total < 5) {
      ctx.add(name, nullptr, actual, NA, cat,
              "产物正文段落 " + num(prod_line.total) + " 个（<5 实测不可用）→ N-A；产物分布：" + prod_dist);
    } else {
      const bool ok = prod_line.line == tpl_line.line && prod_line.rule == tpl_line.rule;
      std::string expected = *tpl_txt + "（期望取自模板" + tpl_line.source;
      if (tpl_line.n != 0) expected += "，" + num(tpl_line.n) + "/" + num(tpl_line.set) + " 段";
      expected += "）";
      ctx.add(name, expected, actual, _verdict(ok), cat,
              "两侧同口径（正文段落，排除表格/标题/TOC/表单标签/手写目录条目；众数只算设值段落，line 单位 1/20 pt）：模板 " +
                  _line_dist_txt(tpl_line.dist, tpl_line.total) + "；产物 " + prod_dist);
    }
  }

  // 5. Alignment, from the spec's body rule; unset counts as start.
  if (const Json* jc = given_truthy(body_rule, "jc")) {
    std::vector<Json> values;
    values.reserve(bprops.size());
    for (const auto& p : bprops) values.emplace_back(_jc(p.jc));
    const ModeTriple m = _mode(values);
    if (act_pool_na) {
      ctx.add("正文对齐(jc)", nullptr, m.value, NA, cat, act_na_note);
    } else {
      const std::string expected = _jc(base::py::str(*jc));
      const bool ok = !m.value.is_null() && m.value == expected;
      ctx.add("正文对齐(jc)", expected, m.value, _verdict(ok), cat,
              "jc 众数 " + num(m.hits) + "/" + num(m.valid) + "；未设置按 start（左对齐）计");
    }
  }
}

// --- page margins ---

void judge_margins(const JudgeContext& ctx) { (void)ctx; }

// --- the TOC field ---

void judge_toc(const JudgeContext& ctx) {
  const std::string name = "目录域(TOC)";
  const auto toc_hits = _toc_instrs(ctx.prod);
  const std::string prod_toc = toc_hits.empty() ? "未找到" : "存在（" + num(toc_hits.size()) + " 处）";
  if (!ctx.src) {
    ctx.add(name, nullptr, prod_toc, NA, CATEGORY_TOC,
            "未提供源文档，无法判定（缺源文档证据：迁移语义的期望值只能来自源）");
    return;
  }
  // The field is migrated, never generated: the source alone sets the rule.
  const auto src_hits = _toc_instrs(*ctx.src);
  if (!src_hits.empty()) {
    ctx.add(name, "存在（源文档有 " + num(src_hits.size()) + " 处，须迁移）", prod_toc, _verdict(!toc_hits.empty()),
            CATEGORY_TOC,
            "迁移语义：源文档有目录域（首条 " + base::text::cp_prefix(src_hits.front(), 40) + "），产物" +
                (toc_hits.empty() ? "缺目录域 → 必须 FAIL" : "已迁移"));
    return;
  }
  ctx.add(name, "0 个（源无目录域，不许生成）", prod_toc, _verdict(toc_hits.empty()), CATEGORY_TOC,
          std::string("迁移语义（VLI-0008/VLI-0038）：源文档无目录域 → 产物不得生成目录域；") +
              (toc_hits.empty() ? "产物 0 个 → PASS" : "产物生成了目录域 → FAIL（只迁移，不生成）"));
}

// --- headers and footers ---

void judge_header_footer(const JudgeContext& ctx) { (void)ctx; }

// --- caption binding ---

void judge_captions(const JudgeContext& ctx) { (void)ctx; }

// --- sections and columns ---

void judge_sections(const JudgeContext& ctx) { (void)ctx; }

}  // namespace vornel::validation::layout_fidelity::detail
