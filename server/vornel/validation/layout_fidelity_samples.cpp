// Layout fidelity judge: body and heading samples.
#include "vornel/validation/layout_fidelity.hpp"

#include <array>

#include "base/text.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/analyzer_roles.hpp"

namespace vornel::validation::layout_fidelity {

namespace {

namespace xml = base::xml;
using xml::Element;
constexpr std::string_view WNS = xml::ns::W;

const std::array<base::regex::Regex, 6>& numbered_heading_res() {
  static const std::array<base::regex::Regex, 6> res = {
      base::regex::Regex(R"(^第\s*[一二三四五六七八九十百千0-9]+\s*[章节编])"),
      base::regex::Regex(R"(^[0-9]+(?:\s*[.．]\s*[0-9]+)+\s*)"),
      base::regex::Regex(R"(^[0-9]+\s*[.．、]\s*)"),
      base::regex::Regex(R"(^[0-9]+\s+)"),
      base::regex::Regex(R"(^[一二三四五六七八九十百]+\s*[、.．])"),
      base::regex::Regex(R"(^[（(]\s*[一二三四五六七八九十百0-9]+\s*[）)])"),
  };
  return res;
}

const base::regex::Regex& section_name_re() {
  static const base::regex::Regex re(
      R"(^\s*(?:abstract|references?|bibliography|acknowledge?ments?|appendix(?:\s+[a-z])?|index|contents|目\s*录|摘\s*要|参考文献|致\s*谢|附\s*录(?:\s*[a-z一二三四五六七八九十])?)\s*[:：]?\s*$)",
      base::regex::IGNORECASE);
  return re;
}
const base::regex::Regex& toc_style_re() {
  static const base::regex::Regex re("^TOC", base::regex::IGNORECASE);
  return re;
}
const base::regex::Regex& caption_style_re() {
  static const base::regex::Regex re("^(Caption|题注|图注|表注|图表注|Figure|Table)", base::regex::IGNORECASE);
  return re;
}
const base::regex::Regex& star_span_re() {
  static const base::regex::Regex re(R"(\*[^*]{2,40}\*)");
  return re;
}
const base::regex::Regex& star_term_re() {
  static const base::regex::Regex re(R"(字体|字号|黑体|宋体|楷体|仿宋|加粗|居中|缩进|行距|标题[123一二三]|Times|Roman|小[一二三四五]、|[一二三四]号)");
  return re;
}

std::string compact(std::string_view text) {
  std::string out;
  for (char32_t cp : base::text::to_u32(text)) {
    if (!base::text::is_space(cp)) out += base::text::to_utf8(cp);
  }
  return out;
}

bool in_fallback(Element p) {
  for (Element a = p.parent(); a; a = a.parent()) {
    if (a.ns() == xml::ns::MC && a.local() == "Fallback") return true;
  }
  return false;
}

Element body_of(const LoadedPackage& doc) {
  Element root = doc.document();
  return root ? root.child(WNS, "body") : Element();
}

}  // namespace

std::vector<EffectiveProps> body_paragraphs(const std::vector<ParagraphRow>& paras, bool exclude_form_labels) {
  std::vector<EffectiveProps> out;
  if (paras.empty()) return out;
  // 1. A hand-typed contents lists the document's headings; body lines with
  // the same text are headings without an outline level.
  const std::set<std::string> titles = _manual_toc_titles(paras);
  // 2. The references zone, from a references heading up to the next
  // biography, acknowledgements or appendix heading.
  std::vector<std::string> own(paras.size());
  std::vector<bool> in_refs(paras.size());
  bool flag = false;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    own[i] = flow_text(paras[i].p);
    const std::string packed = compact(own[i]);
    const auto role = ir::analyzer::back_heading_role(own[i]);
    if (role == std::optional<std::string>("refs_heading") || packed == "References" || packed == "REFERENCES") {
      flag = true;
    } else if (role && (*role == "bio_heading" || *role == "ack_heading" || *role == "appendix_heading")) {
      flag = false;
    }
    in_refs[i] = flag;
  }
  // 3. The filter; the body's field ranges are walked once for every
  // contents-line candidate.
  std::optional<TocSpans> spans;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const auto& [p, props] = paras[i];
    if (props.outline_lvl) continue;
    if (toc_style_re().match(props.style_id.value_or(""))) continue;
    if (!_has_text(p)) continue;
    if (!spans) {
      Element body;
      for (Element a = p.parent(); a; a = a.parent()) {
        if (a.ns() == WNS && a.local() == "body") {
          body = a;
          break;
        }
      }
      spans = body ? _toc_field_spans(body) : TocSpans();
    }
    if (_is_manual_toc_entry(p, own[i], &*spans)) continue;
    if (!titles.empty() && titles.contains(own[i])) continue;
    if (exclude_form_labels && _is_form_label(own[i])) continue;
    if (ir::analyzer::is_format_instruction_text(own[i])) continue;
    if (in_refs[i]) continue;
    out.push_back(props);
  }
  return out;
}

std::vector<EffectiveProps> body_text_paragraphs(const std::vector<ParagraphRow>& paras, bool exclude_form_labels) {
  std::vector<EffectiveProps> out;
  for (auto& props : body_paragraphs(paras, exclude_form_labels)) {
    if (caption_style_re().match(props.style_id.value_or(""))) continue;
    out.push_back(std::move(props));
  }
  return out;
}

bool _is_cover_caps_line(std::string_view text) {
  int letters = 0;
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
    if (c >= '0' && c <= '9') return false;
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') ++letters;
  }
  return letters >= 4;
}

bool _is_star_inline_note(std::string_view text) {
  const std::size_t len = base::text::cp_len(text);
  if (len < 8 || len > 120) return false;
  if (text.find('*') == std::string_view::npos) return false;
  return star_span_re().contains(text) && star_term_re().contains(text);
}

std::optional<std::string> _heading_exclusion(std::string_view text) {
  if (section_name_re().match(text)) return "后置节名";
  if (_is_form_label(text)) return "表单标签";
  if (_is_cover_caps_line(text)) return "封面大写行";
  for (const auto& re : numbered_heading_res()) {
    if (re.match(text)) return std::nullopt;
  }
  return "非编号行";
}

std::pair<HeadingSamples, ExclusionCounter> heading_samples_by_level(const LoadedPackage& doc) {
  HeadingSamples levels{{1, {}}, {2, {}}, {3, {}}};
  ExclusionCounter counter;
  Element body = body_of(doc);
  if (!body) return {levels, counter};
  Styles styles(doc.styles());
  std::optional<TocSpans> spans;
  for (Element p : body.descendants(WNS, "p")) {
    // A text box's VML fallback repeats the DrawingML original's paragraphs;
    // the original alone stands for them.
    if (in_fallback(p)) continue;
    EffectiveProps props = effective_props(p, styles);
    auto level = _int(props.outline_lvl);
    if (!level || *level < 0 || *level > 2) continue;
    std::string text = flow_text(p);
    if (text.empty()) continue;
    if (_inside_table(p)) {
      ++counter["表格内"];
      continue;
    }
    if (!spans) spans = _toc_field_spans(body);
    if (_is_manual_toc_entry(p, text, &*spans)) {
      ++counter["手写目录条目"];
      continue;
    }
    if (_is_star_inline_note(text)) {
      ++counter["星号内联说明行"];
      continue;
    }
    if (auto kind = _heading_exclusion(text)) {
      ++counter[*kind];
      continue;
    }
    levels[static_cast<int>(*level) + 1].push_back({std::move(props), base::text::cp_prefix(text, 40)});
  }
  return {levels, counter};
}

std::map<int, std::size_t> heading_role_counts(const LoadedPackage& doc) {
  std::map<int, std::size_t> out;
  for (const auto& [level, samples] : heading_samples_by_level(doc).first) out[level] = samples.size();
  return out;
}

std::string _excl_text(const ExclusionCounter& counter) {
  std::vector<std::string> entries;
  for (const char* kind : {"表格内", "手写目录条目", "后置节名", "表单标签", "封面大写行", "非编号行"}) {
    auto it = counter.find(kind);
    if (it == counter.end() || it->second == 0) continue;
    entries.push_back(std::string(kind) + " " + std::to_string(it->second));
  }
  return entries.empty() ? "无" : base::text::join(entries, "、");
}

}  // namespace vornel::validation::layout_fidelity
