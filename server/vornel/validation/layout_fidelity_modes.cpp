// Layout fidelity judge: template modes, the body size expectation, size
// tolerances, alignment and indent measures, and the texts that explain them.
#include "vornel/validation/layout_fidelity.hpp"

#include <cmath>

#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::validation::layout_fidelity {

using detail::opt_json;

namespace {

std::string pct(double share) { return base::py::format_f(share * 100.0, 0) + "%"; }

// Distinct present values with their counts, in first-occurrence order.
std::vector<std::pair<Json, int>> tally(const std::vector<Json>& values) {
  std::vector<std::pair<Json, int>> counts;
  for (const auto& v : values) {
    if (v.is_null()) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return base::py::equal(c.first, v); });
    if (it == counts.end()) {
      counts.emplace_back(v, 1);
    } else {
      ++it->second;
    }
  }
  return counts;
}

std::vector<Json> values_of(const std::vector<EffectiveProps>& samples, std::string_view key, bool jc) {
  std::vector<Json> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back(jc ? Json(_jc(s.jc)) : prop_value(s, key));
  return out;
}

}  // namespace

Json prop_value(const EffectiveProps& props, std::string_view key) {
  if (key == "style_id") return opt_json(props.style_id);
  if (key == "sz") return opt_json(props.sz);
  if (key == "east_asia") return opt_json(props.east_asia);
  if (key == "ascii") return opt_json(props.ascii);
  if (key == "jc") return opt_json(props.jc);
  if (key == "outline_lvl") return opt_json(props.outline_lvl);
  if (key == "first_line_chars") return opt_json(props.first_line_chars);
  if (key == "first_line") return opt_json(props.first_line);
  if (key == "line") return opt_json(props.line);
  if (key == "line_rule") return opt_json(props.line_rule);
  return nullptr;
}

ModeTriple _mode(const std::vector<Json>& values) {
  auto counts = tally(values);
  if (counts.empty()) return {};
  int valid = 0;
  const std::pair<Json, int>* best = nullptr;
  for (const auto& c : counts) {
    valid += c.second;
    if (!best || c.second > best->second) best = &c;
  }
  return {best->first, best->second, valid};
}

TemplateMode _template_mode(const std::vector<EffectiveProps>& samples, std::string_view key, bool jc) {
  ModeTriple m = _mode(values_of(samples, key, jc));
  TemplateMode out;
  out.value = m.value;
  out.n = m.hits;
  out.total = m.valid;
  out.share = m.valid == 0 ? 0.0 : static_cast<double>(m.hits) / static_cast<double>(m.valid);
  out.usable = out.total >= TEMPLATE_MODE_MIN_SAMPLES && out.share >= TEMPLATE_MODE_MIN_SHARE;
  return out;
}

std::pair<std::vector<std::pair<Json, int>>, int> _top_values(const std::vector<EffectiveProps>& samples,
                                                              std::string_view key, int k, bool jc) {
  auto counts = tally(values_of(samples, key, jc));
  int valid = 0;
  for (const auto& c : counts) valid += c.second;
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (static_cast<int>(counts.size()) > k) counts.resize(static_cast<std::size_t>(std::max(k, 0)));
  return {counts, valid};
}

BodySizeExpectation _body_size_expectation(const std::vector<EffectiveProps>& tpl_props, const Json& spec_pt) {
  const TemplateMode meas = _template_mode(tpl_props, "sz");
  const std::string reason = _no_peak_reason(meas, "pt");
  BodySizeExpectation out;
  // 1. One clear peak in the template.
  if (meas.usable) {
    double v = meas.value.get<double>();
    out.expected = v;
    out.candidates = std::vector<double>{v};
    out.src = "期望取" + _measured_txt(meas, "pt");
    return out;
  }
  // 2. Enough samples but no main peak: the two most frequent sizes, when
  // they hold enough of the body between them; the spec is not consulted.
  if (meas.total >= TEMPLATE_MODE_MIN_SAMPLES) {
    auto [top, tot] = _top_values(tpl_props, "sz", TEMPLATE_NO_PEAK_TOP_K);
    std::vector<double> candidates;
    int held = 0;
    std::vector<std::string> pairs;
    std::vector<std::string> cands;
    for (const auto& [value, count] : top) {
      candidates.push_back(value.get<double>());
      held += count;
      pairs.push_back(base::py::str(value) + "pt×" + std::to_string(count));
      cands.push_back(base::py::str(value) + "pt");
    }
    const double share2 = tot == 0 ? 0.0 : static_cast<double>(held) / static_cast<double>(tot);
    if (candidates.size() >= 2 && share2 >= TEMPLATE_MODE_MIN_SHARE) {
      out.expected = Json(candidates);
      out.candidates = candidates;
      out.src = reason + "；前二高频 " + base::text::join(pairs, "、") + "（合计 " + pct(share2) + "）→ 期望取双峰区间 " +
                base::text::join(cands, "/") + "（产物落在任一即 PASS，VLI-0022）";
      return out;
    }
    out.src = reason + "；" + std::to_string(candidates.size()) + " 个最高频合计 " + pct(share2) + " <" +
              pct(TEMPLATE_MODE_MIN_SHARE) + "，分布过散、无可靠期望 → N-A（不退回 spec 注解，VLI-0022）";
    out.forced = std::string(NA);
    return out;
  }
  // 3. Too few samples: the spec's size.
  if (spec_pt.is_number()) out.expected = spec_pt.get<double>();
  out.src = "期望来自规范注解（非模板实测）" + base::py::str(spec_pt) + "pt：" + reason + "（VLI-0022 A4）";
  return out;
}

bool _size_ok(double exp, std::optional<double> act, double tol) {
  return act && std::fabs(*act - exp) < tol;
}

bool _size_ok_any(const std::vector<double>& candidates, std::optional<double> act, double tol) {
  if (!act) return false;
  for (double c : candidates) {
    if (_size_ok(c, act, tol)) return true;
  }
  return false;
}

std::string _verdict(bool ok) { return std::string(ok ? PASS : FAIL); }

std::string _jc(const std::optional<std::string>& value) {
  if (!value || value->empty()) return "start";
  if (*value == "left" || *value == "start") return "start";
  if (*value == "right" || *value == "end") return "end";
  return *value;
}

double _indent_chars(const EffectiveProps& props) {
  if (props.first_line_chars) return static_cast<double>(*props.first_line_chars) / 100.0;
  if (!props.first_line || !props.sz || *props.sz == 0.0) return 0.0;
  return static_cast<double>(*props.first_line) / (*props.sz * 20.0);
}

std::string _measured_txt(const TemplateMode& meas, std::string_view unit) {
  std::string value = meas.value.is_null() ? "无" : base::py::str(meas.value) + std::string(unit);
  return "模板实测 " + value + "（" + std::to_string(meas.n) + "/" + std::to_string(meas.total) + "，" +
         std::to_string(base::py::round_int(meas.share * 100.0)) + "%）";
}

std::string _sz_dist_txt(const std::vector<EffectiveProps>& props, std::string_view key) {
  auto counts = tally(values_of(props, key, false));
  if (counts.empty()) return "无可测字号";
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [value, count] : counts) parts.push_back(base::py::str(value) + "pt×" + std::to_string(count));
  return base::text::join(parts, "、");
}

std::string _no_peak_reason(const TemplateMode& meas, std::string_view unit) {
  if (meas.total == 0) return "模板无可测样本";
  if (meas.total < TEMPLATE_MODE_MIN_SAMPLES) {
    return _measured_txt(meas, unit) + "样本不足（须 ≥" + std::to_string(TEMPLATE_MODE_MIN_SAMPLES) + " 个）";
  }
  return _measured_txt(meas, unit) + "无主峰（占比须 ≥" + pct(TEMPLATE_MODE_MIN_SHARE) + "）";
}

}  // namespace vornel::validation::layout_fidelity
