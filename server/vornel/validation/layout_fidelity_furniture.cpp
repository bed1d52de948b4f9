// Layout fidelity judge: page furniture — the header and footer parts the
// sections bind, their PAGE fields and the size of the paragraph carrying
// one — and whether figure and table captions are bound to their objects.
#include "vornel/validation/layout_fidelity.hpp"

#include <algorithm>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::validation::layout_fidelity {

using detail::opt_json;

namespace {

namespace xml = base::xml;
using xml::Element;
constexpr std::string_view WNS = xml::ns::W;

constexpr std::size_t HF_TEXT_MAX = 40;
constexpr std::size_t CAPTION_TEXT_MAX = 36;

bool is_w(Element e, std::string_view local) { return e.ns() == WNS && e.local() == local; }

// A text box's VML copy repeats the DrawingML original; only one is counted.
bool under_fallback(Element e) {
  for (Element a = e.parent(); a; a = a.parent()) {
    if (a.ns() == xml::ns::MC && a.local() == "Fallback") return true;
  }
  return false;
}

Element owning_paragraph(Element e) {
  for (Element a = e.parent(); a; a = a.parent()) {
    if (is_w(a, "p")) return a;
  }
  return {};
}

std::optional<double> usable_size(const std::optional<std::string>& val) {
  auto half = _int(val);
  if (!half || *half == 0) return std::nullopt;
  return static_cast<double>(*half) / 2.0;
}

// The strongest w:sz along the chain, in points; nothing when that one is
// unusable, even if a weaker level holds a size.
std::optional<double> chain_size(Element p, Styles& styles, Element run = {}) {
  return usable_size(_val(_rpr_chain(p, styles, run), {"sz"}));
}

std::string ref_tag(std::string_view kind) { return kind == "header" ? "headerReference" : "footerReference"; }

}  // namespace

const base::regex::Regex& page_instr_re() {
  static const base::regex::Regex re(R"(\bPAGE\b)");
  return re;
}
const base::regex::Regex& caption_re() {
  static const base::regex::Regex re(R"(^(图|表)\s*[0-9一二三四五六七八九十])");
  return re;
}

// --- header and footer facts ---

Json HfStats::as_dict() const {
  Json out = Json::object();
  out["parts"] = parts;
  out["size"] = opt_json(size);
  out["size_n"] = size_n;
  out["size_total"] = size_total;
  out["has_page"] = has_page;
  out["has_text"] = has_text;
  out["text"] = text;
  return out;
}

Json HfPageSize::as_dict() const {
  Json out = Json::object();
  out["size"] = opt_json(size);
  out["size_n"] = size_n;
  out["size_total"] = size_total;
  out["how"] = how;
  return out;
}

std::vector<std::pair<std::string, Element>> _hf_referenced_parts(const LoadedPackage& doc, std::string_view kind) {
  // A package keeps header and footer parts that no section binds any more
  // (Word leaves them after edits); they never show on a page.
  const std::string tag = ref_tag(kind);
  std::set<std::string> bound;
  for (Element sect : _sections(doc)) {
    for (Element ref : sect.children(WNS, tag)) {
      auto id = ref.get(xml::ns::R, "id");
      if (!id) continue;
      if (auto it = doc.hf_rels.find(*id); it != doc.hf_rels.end()) bound.insert(it->second);
    }
  }
  std::vector<std::pair<std::string, Element>> out;
  for (const auto& [name, part] : doc.hf_parts) {
    if (bound.contains(name)) out.emplace_back(name, part.root());
  }
  return out;
}

HfStats _hf_stats(const LoadedPackage& doc, std::string_view kind) {
  HfStats st;
  std::vector<Json> sizes;
  std::vector<std::string> texts;
  for (const auto& [name, root] : _hf_referenced_parts(doc, kind)) {
    ++st.parts;
    for (Element sz : root.descendants(WNS, "sz")) {
      if (under_fallback(sz)) continue;
      if (auto size = usable_size(sz.get(WNS, "val"))) sizes.emplace_back(*size);
    }
    for (const auto& instr : _field_instrs(root)) {
      if (page_instr_re().contains(instr)) {
        st.has_page = true;
        break;
      }
    }
    std::string text;
    for (Element t : root.descendants(WNS, "t")) {
      if (!under_fallback(t)) text += t.text();
    }
    text = base::text::strip(text);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  const ModeTriple mode = _mode(sizes);
  if (!mode.value.is_null()) st.size = mode.value.get<double>();
  st.size_n = mode.hits;
  st.size_total = static_cast<int>(sizes.size());
  st.has_text = !texts.empty();
  st.text = base::text::cp_prefix(base::text::join(texts, " / "), HF_TEXT_MAX);
  return st;
}

int _hf_refs(const LoadedPackage& doc, std::string_view kind) {
  const std::string tag = ref_tag(kind);
  int n = 0;
  for (Element sect : _sections(doc)) n += static_cast<int>(sect.children(WNS, tag).size());
  return n;
}

std::vector<Element> _page_runs(Element p) {
  std::vector<Element> out;
  if (!p) return out;
  for (Element f : p.descendants(WNS, "fldSimple")) {
    if (!(owning_paragraph(f) == p)) continue;
    if (!page_instr_re().contains(f.get(WNS, "instr").value_or(""))) continue;
    for (Element r : f.descendants(WNS, "r")) {
      if (owning_paragraph(r) == p) out.push_back(r);
    }
    out.push_back(f);
  }
  // Each run is tested on its own field code: the run that shows the digits
  // has none.
  for (Element r : p.descendants(WNS, "r")) {
    if (!(owning_paragraph(r) == p)) continue;
    std::string instr;
    for (Element t : r.descendants(WNS, "instrText")) {
      if (owning_paragraph(t) == p) instr += t.text();
    }
    if (page_instr_re().contains(instr)) out.push_back(r);
  }
  return out;
}

std::pair<std::optional<double>, std::string> _page_para_size(Element p, Styles& styles) {
  for (Element e : _page_runs(p)) {
    if (auto size = chain_size(p, styles, e)) return {size, "PAGE run"};
  }
  // A complex field's digits sit in a run of their own; the first text run
  // of the paragraph speaks for them. Only that one run is asked.
  if (Element run = _first_text_run(p)) {
    if (auto size = chain_size(p, styles, run)) return {size, "同段文字 run"};
  }
  if (auto size = chain_size(p, styles)) return {size, "段落标记/样式"};
  return {std::nullopt, ""};
}

HfPageSize _hf_page_size(const LoadedPackage& doc, std::string_view kind) {
  HfPageSize out;
  Styles styles(doc.styles());
  std::vector<Json> sizes;
  std::vector<std::pair<std::string, int>> evidence;
  for (const auto& [name, root] : _hf_referenced_parts(doc, kind)) {
    for (Element p : root.descendants(WNS, "p")) {
      if (under_fallback(p)) continue;
      if (_page_runs(p).empty()) continue;
      auto [size, how] = _page_para_size(p, styles);
      if (!size) continue;
      sizes.emplace_back(*size);
      auto it = std::find_if(evidence.begin(), evidence.end(), [&](const auto& e) { return e.first == how; });
      if (it == evidence.end()) {
        evidence.emplace_back(how, 1);
      } else {
        ++it->second;
      }
    }
  }
  const ModeTriple mode = _mode(sizes);
  if (!mode.value.is_null()) out.size = mode.value.get<double>();
  out.size_n = mode.hits;
  out.size_total = static_cast<int>(sizes.size());
  std::stable_sort(evidence.begin(), evidence.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [how, count] : evidence) parts.push_back(how + " " + std::to_string(count));
  out.how = base::text::join(parts, "、");
  return out;
}

Json _hf_size_actual(const HfStats& st) {
  if (st.parts == 0) return "无该部件";
  if (!st.size) return "无 w:sz";
  return *st.size;
}

Json _hf_size_actual(const HfPageSize& st) {
  if (!st.size) return "无 w:sz";
  return *st.size;
}

Json _hf_size_actual(const Json& st) {
  if (st.is_object()) {
    if (auto it = st.find("parts"); it != st.end() && base::py::equal(*it, Json(0))) return "无该部件";
    if (auto it = st.find("size"); it != st.end() && !it->is_null()) return *it;
  }
  return "无 w:sz";
}

bool _spec_has_page(const Json& structure) {
  if (!structure.is_object()) return false;
  auto list = [](const Json& owner, const char* key) -> const Json* {
    auto it = owner.find(key);
    return it != owner.end() && it->is_array() ? &*it : nullptr;
  };
  if (const Json* parts = list(structure, "header_footer_parts")) {
    for (const auto& part : *parts) {
      if (!part.is_object()) continue;
      const Json* paras = list(part, "paragraphs");
      if (!paras) continue;
      for (const auto& para : *paras) {
        if (!para.is_object()) continue;
        const Json* sig = list(para, "run_sig");
        if (!sig) continue;
        for (const auto& token : *sig) {
          if (base::text::upper(base::text::strip(base::py::str(token), "{} \t")) == "PAGE") return true;
        }
      }
    }
  }
  auto front = structure.find("front");
  if (front == structure.end() || !front->is_object()) return false;
  auto has_page = front->find("has_page");
  return has_page != front->end() && base::py::truthy(*has_page);
}

// --- caption binding ---

Json CaptionKindStats::as_dict() const {
  Json out = Json::object();
  out["pass"] = pass;
  out["fail"] = fail;
  out["na"] = na;
  out["fails"] = fails;
  Json reasons = Json::object();
  for (const auto& [reason, count] : na_reasons) reasons[reason] = count;
  out["na_reasons"] = std::move(reasons);
  out["total"] = total;
  return out;
}

Json CaptionBindingStats::as_dict() const {
  Json out = Json::object();
  out["figure"] = figure.as_dict();
  out["table"] = table.as_dict();
  out["embedded"] = Json{{"figure", embedded_figure}, {"table", embedded_table}};
  return out;
}

std::string _na_reason(Element e) {
  if (!e) return "无";
  if (e.local() == "tbl") return "表格";
  if (e.local() != "p") return std::string(e.local());
  if (has_graphic(e)) return "图对象段";
  if (!flow_text(e).empty()) return "他段";
  return "空段";
}

CaptionBindingStats caption_binding_stats(const LoadedPackage& doc) {
  CaptionBindingStats out;
  const std::vector<Element> blocks = flow_blocks(doc.document());
  auto judge = [](CaptionKindStats& k, bool bound, const std::string& text) {
    if (bound) {
      ++k.pass;
    } else {
      ++k.fail;
      k.fails.push_back(base::text::cp_prefix(text, CAPTION_TEXT_MAX));
    }
  };
  auto not_adjacent = [](CaptionKindStats& k, Element neighbour) {
    ++k.na;
    const std::string reason = _na_reason(neighbour);
    auto it = std::find_if(k.na_reasons.begin(), k.na_reasons.end(), [&](const auto& r) { return r.first == reason; });
    if (it == k.na_reasons.end()) {
      k.na_reasons.emplace_back(reason, 1);
    } else {
      ++it->second;
    }
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Element block = blocks[i];
    if (!is_w(block, "p")) continue;
    const std::string text = flow_text(block);
    auto m = caption_re().match(text);
    if (!m) continue;
    // A figure caption stands below its picture, so the picture paragraph
    // carries the binding; a table caption stands above its table and must
    // carry it itself.
    if (m->group(1) == "图") {
      Element before = i > 0 ? blocks[i - 1] : Element();
      if (has_graphic(before)) {
        judge(out.figure, has_keep_next(before), text);
      } else {
        not_adjacent(out.figure, before);
      }
    } else {
      Element after = i + 1 < blocks.size() ? blocks[i + 1] : Element();
      if (after && is_w(after, "tbl")) {
        judge(out.table, has_keep_next(block), text);
      } else {
        not_adjacent(out.table, after);
      }
    }
  }
  Element root = doc.document();
  if (Element body = root ? root.child(WNS, "body") : Element()) {
    for (Element p : body.descendants(WNS, "p")) {
      if (!_inside_graphic(p) || under_fallback(p)) continue;
      // The match reads its subject: keep the text alive beside it.
      const std::string text = flow_text(p);
      auto m = caption_re().match(text);
      if (!m) continue;
      ++(m->group(1) == "图" ? out.embedded_figure : out.embedded_table);
    }
  }
  for (CaptionKindStats* k : {&out.figure, &out.table}) k->total = k->pass + k->fail + k->na;
  return out;
}

std::string _caption_verdict(const CaptionKindStats& k) {
  if (k.fail > 0) return std::string(FAIL);
  if (k.pass > 0) return std::string(PASS);
  return std::string(NA);
}

}  // namespace vornel::validation::layout_fidelity
