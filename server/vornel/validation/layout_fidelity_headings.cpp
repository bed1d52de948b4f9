// Layout fidelity judge: what a heading level's size, East Asian font and
// alignment are expected to be, from same-text template headings, the
// template's mode or the spec rule, and the verdict of one property.
#include "vornel/validation/layout_fidelity.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::validation::layout_fidelity {

namespace {

std::string pct(double share) { return std::to_string(base::py::round_int(share * 100.0)) + "%"; }

std::vector<EffectiveProps> props_of(const std::vector<HeadingSample>& samples) {
  std::vector<EffectiveProps> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back(s.props);
  return out;
}

const std::string& label_of(std::string_view key) {
  static const std::string none;
  auto it = _HEAD_PROP_LABEL.find(key);
  return it == _HEAD_PROP_LABEL.end() ? none : it->second;
}

const std::string& field_of(std::string_view key) {
  static const std::string none;
  auto it = _HEAD_PROP_FIELD.find(key);
  return it == _HEAD_PROP_FIELD.end() ? none : it->second;
}

std::unordered_map<std::string, std::size_t> index_by_text(const std::vector<HeadingSample>& rows) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < rows.size(); ++i) index.try_emplace(_norm_heading_text(rows[i].text), i);
  return index;
}

// A measured value as the expectation carries it: sizes as numbers.
Json as_expected(const Json& value, std::string_view key) {
  if (value.is_null() || key != "font_size_pt") return value;
  if (auto n = _size_number(value)) return *n;
  return nullptr;
}

}  // namespace

std::optional<double> _size_number(const Json& value) {
  if (value.is_boolean() || value.is_null()) return std::nullopt;
  std::optional<double> out;
  if (value.is_number()) {
    out = value.get<double>();
  } else if (value.is_string()) {
    out = base::py::parse_float(value.get<std::string>());
  }
  if (!out || !std::isfinite(*out)) return std::nullopt;
  return out;
}

std::string _norm_heading_text(std::string_view text) { return base::text::remove_ws(text); }

std::pair<int, double> _heading_overlap(const std::vector<HeadingSample>& tpl_rows,
                                        const std::vector<HeadingSample>& prod_rows) {
  if (prod_rows.empty()) return {0, 0.0};
  const auto index = index_by_text(tpl_rows);
  int hit = 0;
  for (const auto& row : prod_rows) {
    if (index.contains(_norm_heading_text(row.text))) ++hit;
  }
  return {hit, static_cast<double>(hit) / static_cast<double>(prod_rows.size())};
}

ComparableRows _comparable_heading_rows(const std::vector<HeadingSample>& tpl_rows,
                                        const std::vector<HeadingSample>& prod_rows) {
  ComparableRows out;
  out.rows = prod_rows;
  if (tpl_rows.empty() || prod_rows.empty()) return out;
  const auto [hit, ratio] = _heading_overlap(tpl_rows, prod_rows);
  // Sharing no text at all says nothing about which headings correspond:
  // the level is judged whole, on the template mode or the spec.
  if (hit == 0) return out;
  if (ratio >= HEADING_OVERLAP_MIN) {
    if (hit == static_cast<int>(prod_rows.size())) {
      out.note = "；可比样本 " + std::to_string(hit) + " 段（与模板同级同文，覆盖该级全部样本）";
    }
    return out;
  }
  const auto index = index_by_text(tpl_rows);
  out.rows.clear();
  for (const auto& row : prod_rows) {
    if (index.contains(_norm_heading_text(row.text))) out.rows.push_back(row);
  }
  out.dropped = static_cast<int>(prod_rows.size() - out.rows.size());
  out.narrowed = true;
  out.note = "；可比样本 " + std::to_string(out.rows.size()) + " 段（与模板同级同文）；该级共 " +
             std::to_string(prod_rows.size()) + " 段，未参与 " + std::to_string(out.dropped) +
             " 段（模板同级无同文对应，属标题级别结构差异，见 VLI-0021）";
  return out;
}

std::vector<std::pair<HeadingSample, HeadingSample>> _same_text_pairs(const std::vector<HeadingSample>& tpl_rows,
                                                                      const std::vector<HeadingSample>& prod_rows) {
  std::vector<std::pair<HeadingSample, HeadingSample>> pairs;
  const auto index = index_by_text(tpl_rows);
  for (const auto& row : prod_rows) {
    auto it = index.find(_norm_heading_text(row.text));
    if (it != index.end()) pairs.emplace_back(row, tpl_rows[it->second]);
  }
  return pairs;
}

std::string _dist_txt(const std::vector<EffectiveProps>& props, std::string_view key, bool jc, int limit) {
  std::vector<std::pair<Json, int>> counts;
  for (const auto& p : props) {
    Json v = jc ? Json(_jc(p.jc)) : prop_value(p, key);
    if (v.is_null()) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return base::py::equal(c.first, v); });
    if (it == counts.end()) {
      counts.emplace_back(std::move(v), 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return "无可测值";
  const std::size_t kinds = counts.size();
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::size_t shown = std::min(kinds, static_cast<std::size_t>(std::max(limit, 0)));
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < shown; ++i) {
    parts.push_back(base::py::str(counts[i].first) + "×" + std::to_string(counts[i].second));
  }
  std::string out = base::text::join(parts, "、");
  if (kinds > shown) out += " 等 " + std::to_string(kinds) + " 种";
  return out;
}

std::string _dist_txt(const std::vector<HeadingSample>& samples, std::string_view key, bool jc, int limit) {
  return _dist_txt(props_of(samples), key, jc, limit);
}

std::pair<std::string, std::string> _heading_prop(std::string_view key, const Json& exp, const Json& act, int tot,
                                                  bool narrowed, int cmp_n,
                                                  const std::optional<std::vector<double>>& candidates) {
  // Narrowed to the comparable headings, a level with nothing measurable on
  // them is not judged on the others instead.
  if (narrowed && tot == 0) {
    return {std::string(NA), "；可比样本 " + std::to_string(cmp_n) + " 段均无可测" + label_of(key) +
                                 "（不退回全量样本，VLI-0025 A3）"};
  }
  bool ok = false;
  if (key == "font_size_pt") {
    const std::optional<double> actual = _size_number(act);
    if (candidates && !candidates->empty()) {
      ok = _size_ok_any(*candidates, actual);
    } else if (auto expected = _size_number(exp)) {
      ok = _size_ok(*expected, actual);
    }
  } else {
    ok = !act.is_null() && !exp.is_null() && base::py::equal(act, exp);
  }
  return {_verdict(ok), ""};
}

HeadingExpectation _same_text_expectation(std::string_view key, std::string_view field,
                                          const std::vector<HeadingSample>& tpl_same, std::string_view unit) {
  const bool jc = key == "jc";
  const std::vector<EffectiveProps> props = props_of(tpl_same);
  const std::string n_rows = std::to_string(tpl_same.size());
  const std::string& label = label_of(key);
  const TemplateMode meas = _template_mode(props, field, jc);
  const std::string dist = key == "font_size_pt" ? _sz_dist_txt(props, field) : _dist_txt(props, field, jc);

  HeadingExpectation out;
  if (meas.total == 0) {
    out.note = "模板同文 " + n_rows + " 段" + label + "不统一（" + dist + "）";
    return out;
  }
  // Paired headings are direct evidence: no minimum sample count.
  if (meas.share >= TEMPLATE_MODE_MIN_SHARE) {
    out.expected = as_expected(meas.value, key);
    if (meas.n == meas.total) {
      out.note = "期望取" + _measured_txt(meas, unit) + "（与产物同级同文成对 " + n_rows +
                 " 段，直接证据不受样本下限约束，VLI-0025）";
    } else {
      out.note = "期望取" + _measured_txt(meas, unit) + "（与产物同级同文成对 " + n_rows + " 段；模板同文 " + n_rows +
                 " 段" + label + " " + dist + "，最高频 " + pct(meas.share) + " ≥" + pct(TEMPLATE_MODE_MIN_SHARE) +
                 " 取众数，VLI-0039）";
    }
    return out;
  }

  auto [top, total] = _top_values(props, field, TEMPLATE_NO_PEAK_TOP_K, jc);
  int held = 0;
  std::vector<std::string> picks;
  for (const auto& [value, count] : top) {
    held += count;
    picks.push_back(base::py::str(value) + std::string(unit) + "×" + std::to_string(count));
  }
  const double cover = total == 0 ? 0.0 : static_cast<double>(held) / static_cast<double>(total);
  const std::string why = "模板同文 " + n_rows + " 段" + label + "不统一（" + dist + "）；最高频 " + pct(meas.share) +
                          " <" + pct(TEMPLATE_MODE_MIN_SHARE) + " 无单一主峰，前二高频 " +
                          base::text::join(picks, "、") + "（合计 " + pct(cover) + "）";
  // Two sizes that together cover the level are both right; a font or an
  // alignment split in two has no such reading.
  if (key == "font_size_pt" && top.size() >= 2 && cover >= TEMPLATE_MODE_MIN_SHARE) {
    std::vector<double> candidates;
    std::vector<std::string> shown;
    for (const auto& [value, count] : top) {
      candidates.push_back(_size_number(value).value_or(0.0));
      shown.push_back(base::py::str(value) + std::string(unit));
    }
    out.expected = Json(candidates);
    out.candidates = candidates;
    out.note = why + " ≥" + pct(TEMPLATE_MODE_MIN_SHARE) + " → 期望取双峰区间 " + base::text::join(shown, " / ") +
               "（产物落在任一即 PASS，地板同 VLI-0022）";
    return out;
  }
  out.note = why;
  return out;
}

HeadingExpectation _heading_expectation(const Json& rule, std::string_view key,
                                        const std::vector<HeadingSample>& tpl_rows,
                                        const std::vector<HeadingSample>& prod_rows, std::string_view where,
                                        std::string_view unit) {
  const std::string& field = field_of(key);
  const bool jc = key == "jc";
  std::vector<std::string> reasons;

  // 1. The template's headings with the product's own texts.
  const auto pairs = _same_text_pairs(tpl_rows, prod_rows);
  if (static_cast<int>(pairs.size()) >= HEADING_SAME_TEXT_MIN) {
    std::vector<HeadingSample> tpl_same;
    tpl_same.reserve(pairs.size());
    for (const auto& pair : pairs) tpl_same.push_back(pair.second);
    HeadingExpectation same = _same_text_expectation(key, field, tpl_same, unit);
    if (!same.expected.is_null()) return same;
    reasons.push_back(std::move(same.note));
  } else if (!pairs.empty()) {
    reasons.push_back("模板同文仅 " + std::to_string(pairs.size()) + " 段（须 ≥" +
                      std::to_string(HEADING_SAME_TEXT_MIN) + "）");
  }

  // 2. The template's mode over the level, when believed and when both
  // sides are the same set of headings.
  const TemplateMode meas = _template_mode(props_of(tpl_rows), field, jc);
  const auto [hit, overlap] = _heading_overlap(tpl_rows, prod_rows);
  if (meas.usable && overlap >= HEADING_OVERLAP_MIN) {
    return {as_expected(meas.value, key), std::nullopt, "期望取" + _measured_txt(meas, unit)};
  }

  // 3. The spec rule.
  if (meas.total == 0) {
    reasons.push_back("模板无编号" + std::string(where) + "样本");
  } else if (!meas.usable) {
    reasons.push_back(_no_peak_reason(meas, unit));
  } else {
    reasons.push_back("模板同级样本 " + std::to_string(tpl_rows.size()) + " 个，与产物文本重合 " +
                      std::to_string(hit) + "/" + std::to_string(prod_rows.size()) + "（" +
                      std::to_string(base::py::round_int(overlap * 100.0)) + "%），两侧不是同一批标题（须 ≥" +
                      pct(HEADING_OVERLAP_MIN) + "）");
  }
  reasons.emplace_back("退回 spec 规则");

  HeadingExpectation out;
  Json spec_value = nullptr;
  if (rule.is_object()) {
    if (auto it = rule.find(std::string(key)); it != rule.end()) spec_value = *it;
  }
  if (key == "font_size_pt" && !spec_value.is_null()) {
    // A stored size that reads as no number cannot be compared: the item
    // becomes N-A with this reason rather than ending the evaluation.
    if (auto size = _size_number(spec_value)) {
      out.expected = *size;
    } else {
      reasons.push_back("spec 规则" + label_of(key) + " " + base::py::repr(spec_value) + " 不是数值，无法比较");
    }
  } else {
    out.expected = spec_value;
  }
  out.note = base::text::join(reasons, "；");
  return out;
}

std::optional<Json> _rule_expected(const Json& raw) {
  if (!raw.is_object()) return std::nullopt;
  return Json(raw);
}

}  // namespace vornel::validation::layout_fidelity
