// Caption and reference-list samples of the structure record. Part of
// vornel.spec.structure.
#include <algorithm>
#include <optional>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/spec/decompiler.hpp"
#include "vornel/spec/structure.hpp"

namespace vornel::spec::structure::detail {

namespace text = base::text;
namespace py = base::py;
using base::regex::Regex;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;

std::string excerpt(std::string_view t) { return text::cp_prefix(t, 40); }

struct KindSamples {
  std::vector<std::string> east_asia, sz, jc;
  std::vector<std::int64_t> before, after, before_lines, after_lines;
  std::vector<bool> number_bold, latin_bold;
};

std::optional<bool> number_rule(const std::vector<bool>& samples) {
  if (samples.empty()) return std::nullopt;
  const auto bold = static_cast<std::size_t>(std::count(samples.begin(), samples.end(), true));
  return bold >= (samples.size() + 1) / 2;
}

bool latin_rule(const std::vector<bool>& samples) {
  const auto bold = static_cast<std::size_t>(std::count(samples.begin(), samples.end(), true));
  return !samples.empty() && bold * 2 > samples.size();
}

}  // namespace

void fill_captions(const std::vector<Element>& paras, OJson& out) {
  static const Regex STAR_TAIL("[*＊].*$");
  static const Regex NOTE_TAIL(R"([（(][^）)]{0,80}(?:黑体|宋体|仿宋|号|磅|加粗)[^）)]{0,80}[）)]\s*$)");
  static const Regex TABLE(R"(^表\s*[\dX])");
  static const Regex FIGURE(R"(^图\s*[\dX])");
  static const Regex SENTENCE("[，。；]");
  static const Regex DIGIT("[0-9]");
  static const Regex CJK(R"([\u4e00-\u9fff])");
  static const Regex LATIN("[A-Za-z]");
  KindSamples table, figure;
  std::vector<bool> number_all, latin_all;
  for (Element p : paras) {
    const std::string t = ptxt(p);
    if (t.empty()) continue;
    const std::string core = text::strip(NOTE_TAIL.sub("", text::strip(STAR_TAIL.sub("", t))));
    if (core.empty() || text::cp_len(core) > 60) continue;
    KindSamples* kind = TABLE.match(core) ? &table : FIGURE.match(core) ? &figure : nullptr;
    if (kind == nullptr || SENTENCE.contains(core)) continue;
    Element ppr = p.child(W, "pPr");
    if (auto jc = nonempty_attr(ppr ? ppr.child(W, "jc") : Element{}, "val")) kind->jc.push_back(*jc);
    // A spacing value that is no whole number drops that sample only.
    if (Element spacing = ppr ? ppr.child(W, "spacing") : Element{}) {
      const std::pair<const char*, std::vector<std::int64_t>*> attrs[] = {
          {"before", &kind->before}, {"after", &kind->after},
          {"beforeLines", &kind->before_lines}, {"afterLines", &kind->after_lines}};
      for (const auto& [name, list] : attrs) {
        if (auto v = nonempty_attr(spacing, name)) {
          if (auto n = int_text(*v)) list->push_back(*n);
        }
      }
    }
    OJson props = decompiler::parse_annotation_props(t);
    if (props.empty()) {
      if (auto star = t.find('*'); star != std::string::npos) props = decompiler::parse_annotation_props(t.substr(star + 1));
    }
    if (auto it = props.find("font_size_pt"); it != props.end() && it->is_number() && it->get<double>() != 0) {
      kind->sz.push_back(std::to_string(py::round_int(it->get<double>() * 2)));
    }
    if (auto it = props.find("font_east_asia"); it != props.end() && it->is_string() && !it->empty()) {
      kind->east_asia.push_back(it->get<std::string>());
    }
    for (Element r : p.descendants(W, "r")) {
      const std::string rt = wt_text(r);
      if (text::strip(rt).empty()) continue;
      Element rpr = r.child(W, "rPr");
      const bool bold = rpr && rpr.child(W, "b");
      Element fonts = rpr ? rpr.child(W, "rFonts") : Element{};
      const auto ea = fonts ? fonts.get(W, "eastAsia") : std::nullopt;
      const auto asc = fonts ? fonts.get(W, "ascii") : std::nullopt;
      const bool digits = DIGIT.contains(rt);
      const bool cjk = CJK.contains(rt);
      const bool latin = LATIN.contains(rt);
      std::string face = ea.value_or("");
      if (cjk && face.empty() && asc && ascii_cjk_font(*asc)) face = *asc;
      if (cjk && !face.empty()) kind->east_asia.push_back(face);
      if (Element sz = rpr ? rpr.child(W, "sz") : Element{}) {
        if (auto v = sz.get(W, "val")) kind->sz.push_back(*v);
      }
      if (digits && !cjk) {
        kind->number_bold.push_back(bold);
        number_all.push_back(bold);
      }
      if (latin && !digits) {
        kind->latin_bold.push_back(bold);
        latin_all.push_back(bold);
      }
    }
  }
  OJson caption = OJson::object();
  auto put_text = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) caption[key] = *most_frequent(v);
  };
  auto put_int = [&](const char* key, const std::vector<std::int64_t>& v) {
    if (!v.empty()) caption[key] = *most_frequent(v);
  };
  put_text("table_east_asia", table.east_asia);
  put_text("figure_east_asia", figure.east_asia);
  put_text("table_sz", table.sz);
  put_text("figure_sz", figure.sz);
  put_text("table_jc", table.jc);
  put_text("figure_jc", figure.jc);
  put_int("table_before", table.before);
  put_int("figure_before", figure.before);
  put_int("table_after", table.after);
  put_int("figure_after", figure.after);
  put_int("table_before_lines", table.before_lines);
  put_int("figure_before_lines", figure.before_lines);
  put_int("table_after_lines", table.after_lines);
  put_int("figure_after_lines", figure.after_lines);
  if (auto nb = number_rule(number_all)) {
    caption["number_bold"] = *nb;
  } else if (!table.jc.empty() || !figure.jc.empty() || !table.east_asia.empty() || !figure.east_asia.empty()) {
    caption["number_bold"] = false;
  }
  caption["latin_bold"] = latin_rule(latin_all);
  for (auto [name, kind] : {std::pair<const char*, KindSamples*>{"table", &table}, {"figure", &figure}}) {
    if (auto nb = number_rule(kind->number_bold)) caption[std::string(name) + "_number_bold"] = *nb;
    if (!kind->latin_bold.empty()) caption[std::string(name) + "_latin_bold"] = latin_rule(kind->latin_bold);
  }
  out["provenance"].push_back("caption from template runs: " + py::repr(caption));
  out["caption"] = std::move(caption);
}

OJson run_props(Element p) {
  OJson out = OJson::object();
  if (!p) return out;
  for (Element r : p.descendants(W, "r")) {
    Element rpr = r.child(W, "rPr");
    if (!rpr) continue;
    if (Element fonts = rpr.child(W, "rFonts")) {
      if (auto v = nonempty_attr(fonts, "eastAsia")) out["font_east_asia"] = *v;
      if (auto v = nonempty_attr(fonts, "ascii")) out["font_ascii"] = *v;
    }
    if (auto v = nonempty_attr(rpr.child(W, "sz"), "val")) {
      if (auto half = py::parse_float(*v)) out["font_size_pt"] = py::round(*half / 2.0, 1);
    }
    if (!out.empty()) break;
  }
  return out;
}

void maybe_ref_sample(Element p, std::string_view text_in, OJson& out) {
  const std::string t = text::strip(text_in);
  const auto len = text::cp_len(t);
  if (len < 40 || len > 400) return;
  if (text::ends_with(t, ":") || text::ends_with(t, "：")) return;
  if (!has_ref_punct(t)) return;
  const OJson props = run_props(p);
  OJson& refs = out["refs"];
  if (Element ppr = p.child(W, "pPr")) {
    if (Element spacing = ppr.child(W, "spacing")) {
      if (auto v = nonempty_attr(spacing, "line")) {
        if (auto n = int_text(*v)) refs["line"] = *n;
      }
      if (auto v = nonempty_attr(spacing, "lineRule")) refs["line_rule"] = *v;
    }
  }
  if (props.empty()) return;
  for (auto it = props.begin(); it != props.end(); ++it) refs[it.key()] = *it;
  if (!refs.contains("numbered")) refs["numbered"] = false;
  out["provenance"].push_back("refs sample paragraph: " + excerpt(t));
}

void fill_refs(const std::vector<Element>& paras, OJson& out) {
  static const Regex WS(R"(\s+)");
  static const Regex NUMBERED(R"(^\[\d+\]|^\d+\.)");
  bool in_refs = false;
  bool seen_numbered = false;
  std::vector<std::pair<std::string, OJson>> notes;
  if (!out["refs"].is_object()) out["refs"] = OJson::object();
  for (Element p : paras) {
    const std::string t = ptxt(p);
    const std::string n = WS.sub("", t);
    if (n == "参考文献" || n == "References" || n == "REFERENCES") {
      in_refs = true;
      continue;
    }
    if (!in_refs) continue;
    if (n == "致谢" || n == "附录" || n == "外文资料" || n == "外文译文") break;
    if (text::starts_with(t, "（") || text::starts_with(t, "(") || text::starts_with(t, "…")) {
      OJson props = decompiler::parse_annotation_props(t);
      if (!props.empty()) notes.emplace_back(t, std::move(props));
      continue;
    }
    if (NUMBERED.match(t)) {
      if (seen_numbered) continue;
      seen_numbered = true;
      OJson& refs = out["refs"];
      refs["numbered"] = true;
      Element ppr = p.child(W, "pPr");
      Element spacing = ppr ? ppr.child(W, "spacing") : Element{};
      // A value that is no whole number drops that key only.
      if (auto v = nonempty_attr(spacing, "line")) {
        if (auto iv = int_text(*v)) refs["line"] = *iv;
      }
      if (auto v = nonempty_attr(spacing, "lineRule")) refs["line_rule"] = *v;
      std::int64_t chars = 0;
      if (auto v = nonempty_attr(ppr ? ppr.child(W, "ind") : Element{}, "firstLineChars")) {
        chars = int_text(*v).value_or(0);
      }
      refs["ind_first_line_chars"] = chars;
      out["provenance"].push_back("refs first entry ooxml");
      continue;
    }
    if (!seen_numbered && out["refs"].value("numbered", OJson(false)) != OJson(true)) maybe_ref_sample(p, t, out);
  }
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    if (it->second.value("bold", OJson(false)) == OJson(true)) continue;
    for (auto kv = it->second.begin(); kv != it->second.end(); ++kv) out["refs"][kv.key()] = *kv;
    out["provenance"].push_back("refs annotation: " + excerpt(it->first));
    break;
  }
}

}  // namespace vornel::spec::structure::detail
