// Layout fidelity judge: the body line spacing fact.
#include "vornel/validation/layout_fidelity.hpp"

#include <algorithm>

#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::validation::layout_fidelity {

namespace {

namespace xml = base::xml;
using xml::Element;
constexpr std::string_view WNS = xml::ns::W;

// The style Word applies to a paragraph without w:pStyle: the paragraph
// style marked default, else the style named Normal.
Element default_para_style(Element root) {
  auto styles = root.descendants(WNS, "style");
  for (Element s : styles) {
    auto def = s.get(WNS, "default");
    if (s.get(WNS, "type") == std::optional<std::string>("paragraph") && def &&
        (*def == "1" || *def == "true" || *def == "on")) {
      return s;
    }
  }
  for (Element s : styles) {
    if (s.get(WNS, "styleId") == std::optional<std::string>("Normal")) return s;
  }
  return {};
}

}  // namespace

std::pair<std::optional<std::int64_t>, std::optional<std::string>> _default_para_style_line(const LoadedPackage& doc) {
  Element root = doc.styles();
  if (!root) return {};
  Styles styles(root);
  Element def = default_para_style(root);
  if (!def) return {};
  Chain chain;
  if (styles.ppr_default) chain.push_back(styles.ppr_default);
  for (Element s : styles.chain(def.get(WNS, "styleId"))) {
    if (Element ppr = s.child(WNS, "pPr")) chain.push_back(ppr);
  }
  std::optional<std::int64_t> line;
  std::optional<std::string> rule;
  for (Element ppr : chain) {
    Element spacing = ppr.child(WNS, "spacing");
    if (!spacing) continue;
    auto raw = spacing.get(WNS, "line");
    if (!raw) continue;
    line = _int(raw);
    auto r = spacing.get(WNS, "lineRule");
    rule = r && !r->empty() ? *r : std::string("auto");
  }
  if (!line) return {};
  return {line, rule};
}

LineSpacingFact line_spacing_fact(const LoadedPackage& doc) {
  LineSpacingFact fact;
  const auto samples = body_paragraphs(document_paragraphs(doc));
  fact.total = static_cast<int>(samples.size());
  for (const auto& s : samples) {
    LinePair key{s.line, s.line_rule};
    auto it = std::find_if(fact.dist.begin(), fact.dist.end(), [&](const auto& e) { return e.first == key; });
    if (it == fact.dist.end()) {
      fact.dist.emplace_back(key, 1);
    } else {
      ++it->second;
    }
  }
  const std::pair<LinePair, int>* best = nullptr;
  for (const auto& entry : fact.dist) {
    if (!entry.first.first) continue;
    fact.set += entry.second;
    if (!best || entry.second > best->second) best = &entry;
  }
  if (best) {
    fact.source = "正文段落";
    fact.line = best->first.first;
    fact.rule = best->first.second;
    fact.n = best->second;
    return fact;
  }
  auto [line, rule] = _default_para_style_line(doc);
  fact.n = 0;
  if (!line) {
    fact.source = "无";
    return fact;
  }
  fact.source = "默认段落样式";
  fact.line = line;
  fact.rule = rule;
  return fact;
}

std::string _line_dist_txt(const LineDist& dist, int total, int limit) {
  std::vector<std::pair<LinePair, int>> valued;
  int unset = 0;
  for (const auto& entry : dist) {
    if (entry.first.first) {
      valued.push_back(entry);
    } else {
      unset += entry.second;
    }
  }
  std::stable_sort(valued.begin(), valued.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    std::string la = std::to_string(*a.first.first);
    std::string lb = std::to_string(*b.first.first);
    if (la != lb) return la < lb;
    return a.first.second.value_or("") < b.first.second.value_or("");
  });
  if (static_cast<int>(valued.size()) > limit) valued.resize(static_cast<std::size_t>(std::max(limit, 0)));
  if (valued.empty()) return "未设 " + std::to_string(unset) + "/" + std::to_string(total);
  std::vector<std::string> entries;
  for (const auto& [pair, count] : valued) {
    entries.push_back(std::to_string(*pair.first) + "/" + pair.second.value_or("None") + "×" + std::to_string(count));
  }
  if (unset > 0) entries.push_back("未设×" + std::to_string(unset));
  return base::text::join(entries, "、") + "（正文 " + std::to_string(total) + " 段）";
}

std::optional<std::string> _line_value_txt(std::optional<std::int64_t> line, std::string_view rule) {
  if (!line) return std::nullopt;
  std::string out = std::to_string(*line) + "/" + std::string(rule);
  if (rule == "auto") out += "（" + base::py::format_f(static_cast<double>(*line) / 240.0, 2) + " 倍行距）";
  return out;
}

}  // namespace vornel::validation::layout_fidelity

// --- field instructions ---

namespace vornel::validation::layout_fidelity {

namespace {

const base::regex::Regex& instr_split_re() {
  static const base::regex::Regex re(R"(\s{2,})");
  return re;
}

// The paragraph an element belongs to: its nearest w:p ancestor.
base::xml::Element owning_paragraph(base::xml::Element e) {
  for (base::xml::Element a = e.parent(); a; a = a.parent()) {
    if (a.ns() == base::xml::ns::W && a.local() == "p") return a;
  }
  return {};
}

bool under_fallback(base::xml::Element e) {
  for (base::xml::Element a = e.parent(); a; a = a.parent()) {
    if (a.ns() == base::xml::ns::MC && a.local() == "Fallback") return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> _field_instrs(base::xml::Element root) {
  constexpr std::string_view W_NS = base::xml::ns::W;
  std::vector<std::string> out;
  if (!root) return out;
  for (base::xml::Element f : root.descendants(W_NS, "fldSimple")) {
    if (under_fallback(f)) continue;
    std::string instr = base::text::strip(f.get(W_NS, "instr").value_or(""));
    if (!instr.empty()) out.push_back(std::move(instr));
  }
  // A field code belongs to the paragraph that holds it directly, so a text
  // box's field is listed once (not again for its anchoring paragraph), and a
  // text box's VML fallback copy is not listed at all.
  for (base::xml::Element p : root.descendants(W_NS, "p")) {
    if (under_fallback(p)) continue;
    std::string joined;
    bool any = false;
    for (base::xml::Element t : p.descendants(W_NS, "instrText")) {
      if (!(owning_paragraph(t) == p)) continue;
      any = true;
      joined += t.text();
    }
    if (!any) continue;
    joined = base::text::strip(joined);
    if (joined.empty()) continue;
    for (const auto& piece : instr_split_re().split(joined)) {
      if (!piece) continue;
      std::string trimmed = base::text::strip(*piece);
      if (!trimmed.empty()) out.push_back(std::move(trimmed));
    }
  }
  return out;
}

std::vector<std::string> _toc_instrs(const LoadedPackage& doc) {
  std::vector<std::string> out;
  for (auto& instr : _field_instrs(doc.document())) {
    if (is_toc_instruction(instr)) out.push_back(std::move(instr));
  }
  return out;
}

}  // namespace vornel::validation::layout_fidelity
