// Layout fidelity judge: the body, margin, TOC field, header and footer,
// caption binding and section items.
#include "vornel/validation/layout_fidelity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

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

void judge_margins(const JudgeContext& ctx) {
  const std::string name = "页边距(top/right/bottom/left)";
  const std::string_view cat = CATEGORY_MARGIN;
  const std::vector<MarginRecord> tpl_margins = _section_margins(ctx.tpl);
  const std::vector<MarginRecord> prod_margins = _section_margins(ctx.prod);
  const bool tpl_has_margins =
      std::any_of(tpl_margins.begin(), tpl_margins.end(), [](const MarginRecord& m) { return !m.empty(); });
  if (!tpl_has_margins) {
    ctx.add(name, nullptr, nullptr, NA, cat, "模板无 sectPr/pgMar——无期望值，不判");
    return;
  }
  const auto tpl_roles = _section_role_seq(ctx.tpl);
  const auto prod_roles = _section_role_seq(ctx.prod);
  const std::size_t n_tpl = tpl_margins.size();
  const std::size_t n_prod = prod_margins.size();

  // 1. Pairing: by role when both sides' sections can be read, else by index.
  SectionPairing pairing;
  if (tpl_roles && prod_roles) {
    pairing = _pair_margin_sections(*tpl_roles, *prod_roles, tpl_margins);
  } else {
    for (std::size_t i = 0; i < std::min(n_tpl, n_prod); ++i) {
      pairing.pairs.emplace_back(static_cast<int>(i), static_cast<int>(i));
    }
    pairing.mode = "index-fallback";
    pairing.note = "角色识别失败（读不出逐节段落结构）";
  }

  // 2. Every margin set the template uses for a role: a product section of
  // that role passes on any of them exactly.
  std::map<std::string, std::set<MarginSig>> role_forms;
  if (tpl_roles) {
    for (std::size_t ti = 0; ti < n_tpl && ti < tpl_roles->size(); ++ti) {
      for (const auto& role : (*tpl_roles)[ti]) role_forms[role].insert(_margin_sig(tpl_margins[ti]));
    }
  }
  auto pair_ok = [&](int pi, int ti) {
    const MarginRecord& pm = prod_margins.at(static_cast<std::size_t>(pi));
    const MarginRecord& tm = tpl_margins.at(static_cast<std::size_t>(ti));
    std::set<MarginSig> forms;
    if (tpl_roles) {
      for (const auto& role : tpl_roles->at(static_cast<std::size_t>(ti))) {
        const auto& set = role_forms[role];
        forms.insert(set.begin(), set.end());
      }
    }
    const MarginSig sig = _margin_sig(pm);
    const bool complete = std::all_of(sig.begin(), sig.end(), [](const auto& v) { return v.has_value(); });
    if (forms.size() > 1 && complete) return forms.contains(sig);
    return !_margin_diff(tm, pm);
  };
  std::vector<SectionPair> bad;
  for (const auto& pair : pairing.pairs) {
    if (!pair_ok(pair.first, pair.second)) bad.push_back(pair);
  }

  // 3. Texts.
  const std::string expected = num(n_tpl) + " 节：" + _margin_seq_txt(tpl_margins);
  const std::string actual = prod_margins.empty() ? "无 sectPr/pgMar" : num(n_prod) + " 节：" + _margin_seq_txt(prod_margins);
  const std::string tol = std::to_string(MARGIN_TOLERANCE_TWIPS);
  const bool by_role = pairing.mode == "role";
  std::vector<std::string> bits;
  if (by_role) {
    bits.push_back("两侧节数不同（" + num(n_tpl) + " vs " + num(n_prod) + "）→ 按角色配对，容差 ±" + tol + " twips");
    bits.push_back("配对（产物节→模板节）：" + _margin_pair_txt(pairing.pairs, prod_roles, tpl_roles));
    if (!pairing.note.empty()) bits.push_back(pairing.note);
  } else {
    bits.push_back("按索引逐节对齐比前 " + num(pairing.pairs.size()) + " 节（模板 " + num(n_tpl) + " 节 / 产物 " +
                   num(n_prod) + " 节），容差 ±" + tol + " twips");
  }
  if (!bad.empty()) {
    std::vector<int> idxs;
    std::vector<std::string> shown;
    for (const auto& [pi, ti] : bad) {
      idxs.push_back(pi);
      if (shown.size() >= 3) continue;
      std::string text = "节" + num(pi);
      if (by_role) {
        text += _role_txt(prod_roles->at(static_cast<std::size_t>(pi))) + "→模板节" + num(ti) +
                _role_txt(tpl_roles->at(static_cast<std::size_t>(ti)));
      }
      text += " 模板 " + _margin_txt(_margin_sig(tpl_margins.at(static_cast<std::size_t>(ti)))) + " vs 产物 " +
              _margin_txt(_margin_sig(prod_margins.at(static_cast<std::size_t>(pi))));
      shown.push_back(std::move(text));
    }
    std::string piece = "超差节 " + _idx_ranges(idxs) + "（" + num(bad.size()) + " 节）：" + base::text::join(shown, "；");
    if (bad.size() > 3) piece += "；其余 " + num(bad.size() - 3) + " 节同类";
    bits.push_back(std::move(piece));
  }
  if (n_tpl != n_prod && !by_role) {
    std::string piece = "两侧节数不同（" + num(n_tpl) + " vs " + num(n_prod) + "）：";
    if (pairing.mode == "index-fallback") piece += pairing.note + " → 退回逐节索引口径；";
    piece += "多出的节没有同序号可比，节骨架本身是信息项（见「分节数(sectPr)」），此处只比对齐得到的节";
    bits.push_back(std::move(piece));
  }
  if (prod_margins.empty()) bits.emplace_back("产物没有任何 sectPr → 拿不到 pgMar，判 FAIL");

  ctx.add(name, expected, actual, _verdict(!prod_margins.empty() && bad.empty()), cat, base::text::join(bits, "；"));
}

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

namespace {

// A size in points as notes write it (9.0, 10.5); "—" when absent.
std::string pt_txt(std::optional<double> size) { return size ? base::py::repr_float(*size) : "—"; }
std::string how_txt(const std::string& how) { return how.empty() ? "—" : how; }
// What a template header or footer part shows, for a note.
std::string shown_txt(const HfStats& st, std::string_view empty) {
  return st.has_text ? "仅文字：" + base::text::cp_prefix(st.text, 24) : std::string(empty);
}

}  // namespace

void judge_header_footer(const JudgeContext& ctx) {
  const std::string_view cat = CATEGORY_HF;
  const std::string eps = base::py::repr_float(HF_SIZE_EPS_PT);

  // Gathering: the product's footer references, then every side's statistics
  // over the header and footer parts its sections reference.
  const auto prod_sections = _sections(ctx.prod);
  const std::size_t n_sect = prod_sections.size();
  const int ftr_refs = _hf_refs(ctx.prod, "footer");
  std::size_t n_ftr_sect = 0;
  for (const auto& sp : prod_sections) {
    if (!sp.children(base::xml::ns::W, "footerReference").empty()) ++n_ftr_sect;
  }
  const HfStats prod_h = _hf_stats(ctx.prod, "header");
  const HfStats prod_f = _hf_stats(ctx.prod, "footer");
  const HfStats tpl_h = _hf_stats(ctx.tpl, "header");
  const HfStats tpl_f = _hf_stats(ctx.tpl, "footer");
  const std::string ref_txt = num(n_ftr_sect) + "/" + num(n_sect) + " 节（" + num(ftr_refs) + " 处）";

  // 1. Footer references: judged by the PAGE field of the footers alone.
  {
    const std::string name = "页脚引用(footerReference)";
    if (tpl_f.parts == 0) {
      ctx.add(name, nullptr, ref_txt, NA, cat, "模板无页脚部件 → 无期望值，不判页脚引用（VLI-0012 A2）");
    } else if (tpl_f.has_page) {
      ctx.add(name, "页脚含 PAGE 域", ref_txt + (prod_f.has_page ? "，含 PAGE 域" : "，无 PAGE 域"),
              _verdict(prod_f.has_page), cat, "模板页脚部件含 PAGE 域 → 产物须有页脚且含 PAGE 域（VLI-0012 A2）");
    } else {
      ctx.add(name, nullptr, ref_txt, NA, cat,
              "模板页脚部件无 PAGE 域（" + shown_txt(tpl_f, "页脚为空") + "）→ 页脚文字不迁，不判页脚引用（VLI-0012 A2）");
    }
  }

  // 2. A PAGE field anywhere in the product's headers or footers, when the
  // template or the spec has one.
  {
    const std::string name = "页码域(PAGE)";
    const bool spec_page = _spec_has_page(ctx.spec.structure);
    std::vector<std::string> tpl_slots;
    if (tpl_h.has_page) tpl_slots.emplace_back("页眉");
    if (tpl_f.has_page) tpl_slots.emplace_back("页脚");
    std::vector<std::string> prod_slots;
    if (prod_h.has_page) prod_slots.emplace_back("页眉");
    if (prod_f.has_page) prod_slots.emplace_back("页脚");
    const std::string prod_slot_txt = prod_slots.empty() ? "无" : base::text::join(prod_slots, "/");
    if (tpl_slots.empty() && !spec_page) {
      ctx.add(name, nullptr, prod_slot_txt, NA, cat,
              "模板与 spec 均无 PAGE 域 → 不判（删掉「产物须有页码域」这条常量判据，VLI-0012 A3）");
    } else {
      std::vector<std::string> bits;
      if (!tpl_slots.empty()) bits.push_back("模板页码在" + base::text::join(tpl_slots, "/"));
      if (spec_page) bits.emplace_back("spec 声明 PAGE 域");
      ctx.add(name, "存在（" + base::text::join(bits, "；") + "）", prod_slot_txt, _verdict(!prod_slots.empty()), cat,
              "模板或 spec 有 PAGE 域 → 产物须有（VLI-0012 A3）；同侧缺失已由页脚引用/页眉字号判");
    }
  }

  // 3. Header size: the size of the template header's PAGE paragraph, never
  // of its text.
  {
    const std::string name = "页眉字号(pt)";
    const HfPageSize tpl_page = _hf_page_size(ctx.tpl, "header");
    const HfPageSize prod_page = _hf_page_size(ctx.prod, "header");
    const std::string size_note =
        "期望取模板页眉 PAGE 段落有效字号 " + num(tpl_page.size_n) + "/" + num(tpl_page.size_total);
    if (tpl_h.parts == 0) {
      ctx.add(name, nullptr, _hf_size_actual(prod_h), NA, cat, "模板无页眉部件 → 无 PAGE 段落可继承，无期望值");
    } else if (!tpl_h.has_page) {
      const std::string tpl_sz = tpl_h.size ? "（页眉 w:sz 众数 " + pt_txt(tpl_h.size) + "pt，属模板文字）" : "";
      ctx.add(name, nullptr, _hf_size_actual(prod_h), NA, cat,
              "模板页眉无 PAGE 域（" + shown_txt(tpl_h, "页眉为空") + "）" + tpl_sz + " → 按 " + _HEADER_REDLINE +
                  "，页眉文字字号不迁，没有可继承的基准（缺「模板页眉 PAGE 段落」这类证据）");
    } else if (!tpl_page.size) {
      ctx.add(name, nullptr, _hf_size_actual(prod_h), NA, cat,
              "模板页眉有 PAGE 域，但 PAGE 段落及样式链都没有 w:sz （run / 段落标记 / 段落样式 / 文档默认均未设）→ "
              "无字号证据，不判");
    } else if (prod_h.parts == 0) {
      ctx.add(name, nullptr, "无页眉部件", NA, cat,
              "产物无页眉部件 → 无 PAGE 段落可比（缺页眉 PAGE 链已由页码域(PAGE)判，不重复计）；" + size_note);
    } else if (!prod_page.size) {
      ctx.add(name, nullptr, "页眉无 PAGE 域", NA, cat,
              "产物页眉无 PAGE 域 → 无页码链、无字号可比（缺 PAGE 链由页码域判，不重复计）；" + size_note);
    } else {
      ctx.add(name, *tpl_page.size, *prod_page.size, _verdict(_size_ok(*tpl_page.size, prod_page.size, HF_SIZE_EPS_PT)),
              cat,
              size_note + "（证据出处：" + how_txt(tpl_page.how) + "；产物 " + num(prod_page.size_n) + "/" +
                  num(prod_page.size_total) + "，出处：" + how_txt(prod_page.how) + "）；容差 ±" + eps +
                  " pt；口径：只继承 PAGE 域链 + 段落格式，页眉文字字号不参与");
    }
  }

  // 4. Footer page-number size, measured the same way on footers.
  {
    const std::string name = "页脚页码字号(pt)";
    const HfPageSize tpl_page = _hf_page_size(ctx.tpl, "footer");
    const HfPageSize prod_page = _hf_page_size(ctx.prod, "footer");
    const std::string size_note = "期望取模板页脚 PAGE 段落有效字号 " + num(tpl_page.size_n) + "/" +
                                  num(tpl_page.size_total) + "（出处：" + how_txt(tpl_page.how) + "）";
    // The template footer's written size is quoted as "—" when its footers
    // set none (or there are none).
    const std::string tpl_text_size = tpl_f.size ? pt_txt(tpl_f.size) + "pt" : "—";
    if (!tpl_f.has_page) {
      ctx.add(name, nullptr, _hf_size_actual(prod_f), NA, cat,
              "模板页脚无 PAGE 域 → 模板页脚字号 " + tpl_text_size + " 是页脚文字的字号，不是页码字号，不判（VLI-0012 A3 同源）");
    } else if (!tpl_page.size) {
      ctx.add(name, nullptr, _hf_size_actual(prod_f), NA, cat,
              "模板页脚有 PAGE 域，但 PAGE 段落及样式链均无 w:sz（run / 同段文字 / 段落标记 / 样式 / 文档默认均未设）→ "
              "无字号证据，不判（旧口径会把页脚文字直写众数 " +
                  tpl_text_size + " 错当页码字号，VLI-0064 弃用）");
    } else if (prod_f.parts == 0) {
      ctx.add(name, nullptr, "无页脚部件", NA, cat, "产物无页脚部件 → 不判页码字号；模板页脚字号只对模板自己的文字有效");
    } else if (!prod_f.has_page) {
      ctx.add(name, nullptr, "页脚无 PAGE 域", NA, cat,
              "产物页脚无 PAGE 域 → 无页码字号可比（缺页码域由页脚引用/页码域判，不重复计）");
    } else if (!prod_page.size) {
      ctx.add(name, nullptr, _hf_size_actual(prod_f), NA, cat,
              "产物页脚 PAGE 段落及样式链均无 w:sz → 产物侧无字号证据，不判；" + size_note);
    } else {
      ctx.add(name, *tpl_page.size, *prod_page.size, _verdict(_size_ok(*tpl_page.size, prod_page.size, HF_SIZE_EPS_PT)),
              cat,
              size_note + "；产物 " + num(prod_page.size_n) + "/" + num(prod_page.size_total) + "（出处：" +
                  how_txt(prod_page.how) + "）；容差 ±" + eps +
                  " pt；口径：页脚 PAGE 段落有效字号（样式链），页脚文字字号不参与（VLI-0064）");
    }
  }
}

// --- caption binding ---

void judge_captions(const JudgeContext& ctx) {
  const CaptionBindingStats cap = caption_binding_stats(ctx.prod);
  struct Kind {
    const CaptionKindStats& st;
    int embedded;
    std::string_view label;
    std::string_view initial;
    std::string_view expect;
  };
  const std::array<Kind, 2> kinds = {{
      {cap.figure, cap.embedded_figure, "图题绑定", "图", "图段带 keepNext 且图紧邻题前"},
      {cap.table, cap.embedded_table, "表题绑定", "表", "表题带 keepNext 且表紧邻题后"},
  }};
  for (const auto& k : kinds) {
    const CaptionKindStats& st = k.st;
    const std::string initial(k.initial);
    const std::string actual = "PASS " + num(st.pass) + " / FAIL " + num(st.fail) + " / N-A " + num(st.na) + "（" +
                               initial + "题 " + num(st.total) + " 个）";
    const std::string verdict = _caption_verdict(st);
    std::vector<std::string> bits = {"口径：对象位置定方向（题前图 / 题后表）"};
    if (st.fail != 0) {
      std::vector<std::string> shown(st.fails.begin(), st.fails.begin() + std::min<std::ptrdiff_t>(3, std::ssize(st.fails)));
      bits.push_back("FAIL 例=" + base::text::join(shown, "；"));
    }
    if (st.na != 0) {
      // Reasons in code-point order of their text; UTF-8 byte order is the same.
      auto reasons = st.na_reasons;
      std::sort(reasons.begin(), reasons.end());
      std::vector<std::string> parts;
      for (const auto& [reason, count] : reasons) parts.push_back(reason + " " + num(count));
      bits.push_back("N-A 原因：" + base::text::join(parts, "、"));
    }
    if (st.pass + st.fail == 0) {
      std::string piece = "无可判定题注：流内" + initial + "题为 0";
      if (k.embedded != 0) {
        piece += "，另有 " + num(k.embedded) + " 处题注字写在图对象文本框里（不在版面流，按 A2 不猜）";
      }
      bits.push_back(std::move(piece));
    }
    ctx.add(std::string(k.label), verdict == NA ? Json() : Json(std::string(k.expect)), actual, verdict,
            CATEGORY_CAPTION, base::text::join(bits, "；"));
  }
}

// --- sections and columns ---

void judge_sections(const JudgeContext& ctx) {
  const std::string_view cat = CATEGORY_SECTION;

  // 1. Section count: judged only against a single-section template, which
  // is never to be split.
  const std::size_t n_sect = _sections(ctx.prod).size();
  const std::size_t n_tpl_sect = _sections(ctx.tpl).size();
  const std::string src_sect_txt = ctx.src ? num(_sections(*ctx.src).size()) : "?（未提供源文档）";
  const std::string sect_tail = "源=" + src_sect_txt + " 模板=" + num(n_tpl_sect) + " 产物=" + num(n_sect);
  if (n_tpl_sect == 1) {
    ctx.add("分节数(sectPr)", 1, n_sect, _verdict(n_sect == 1), cat,
            "模板单节（无 cols/pgMar/pgSz/页码体系变化点）→ 产物必须 1 节（VLI-0034 A5：单节模板一律不切，多切=发明结构）；" +
                sect_tail);
  } else {
    ctx.add("分节数(sectPr)", nullptr, n_sect, NA, cat,
            "信息项，不参与打分：" + sect_tail +
                "；产物节数 = 产物属性变化点数（cols/pgMar/pgSz/页码体系），变化点由源内容角色决定、不由模板节数决定（VLI-0034）→ "
                "模板多节时缺「源内容块→模板节」映射证据，不判；模板单节时才判（产物必须 1 节）");
  }

  // 2. Columns of the body section, found on each side by itself.
  const ColsFact tpl_cols = _section_cols_fact(ctx.tpl);
  const ColsFact prod_cols = _section_cols_fact(ctx.prod);
  std::string cols_note = "逐节 cols/@w:num：模板 " + _seq_txt(tpl_cols.seq) + "（" + num(tpl_cols.n) + " 节） 产物 " +
                          _seq_txt(prod_cols.seq) + "（" + num(prod_cols.n) + " 节）；正文节配对（VLI-0069）：模板 " +
                          tpl_cols.how + "、产物 " + prod_cols.how;
  if (tpl_cols.n > 0 && prod_cols.n > 0 && tpl_cols.n != prod_cols.n) {
    cols_note += "；节数不同（" + num(tpl_cols.n) + " vs " + num(prod_cols.n) + "）→ 取末节对比";
  }
  const std::string prod_value = prod_cols.num.value_or("1");
  if (!tpl_cols.num) {
    ctx.add("正文分栏数", nullptr, prod_value, NA, cat, "模板没有任何 w:sectPr → 无期望值；" + cols_note);
    return;
  }
  const bool ok = *tpl_cols.num == prod_value;
  if (ok && tpl_cols.seq != prod_cols.seq) cols_note += "；正文节一致（前序节不同不影响正文分栏）";
  ctx.add("正文分栏数", *tpl_cols.num, prod_value, _verdict(ok), cat, cols_note);
}

}  // namespace vornel::validation::layout_fidelity::detail
