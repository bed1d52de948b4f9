// Writer handlers over the table of contents: entry paragraph styles, the
// right-aligned dot-leader tab of the TOC styles, a new TOC field.
#include "vornel/engine/writer.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace vornel::engine::writer {

namespace {

constexpr std::string_view DOCUMENT = "word/document.xml";

std::string first_word_upper(std::string_view instruction) {
  const auto words = base::text::split_ws(instruction);
  return words.empty() ? std::string() : base::text::upper(words.front());
}

// The paragraphs that lie inside a TOC field (a complex field whose
// instruction's first word is TOC), in document order.
std::set<_xmlNode*> toc_paragraphs(Element body) {
  struct Field {
    std::string instruction;
    bool toc = false;
  };
  std::set<_xmlNode*> out;
  std::vector<Field> open;
  Element current;
  const auto mark = [&] {
    if (current && std::any_of(open.begin(), open.end(), [](const Field& f) { return f.toc; })) out.insert(current.raw());
  };
  body.walk([&](Element el) {
    if (el.is(W, "p")) {
      current = el;
      mark();
    } else if (el.is(W, "fldChar")) {
      const std::string type = el.get(W, "fldCharType").value_or("");
      if (type == "begin") open.push_back({});
      if (type == "end" && !open.empty()) open.pop_back();
      mark();
    } else if (el.is(W, "instrText") && !open.empty()) {
      open.back().instruction += el.text();
      open.back().toc = first_word_upper(open.back().instruction) == "TOC";
      mark();
    } else if (el.is(W, "fldSimple") && first_word_upper(el.get(W, "instr").value_or("")) == "TOC") {
      if (current) out.insert(current.raw());
    }
    return true;
  });
  return out;
}

void set_toc_entry_styles(PackageContext& package, OJson& params) {
  const OJson* entries = first_param(params, {"entries"});
  if (entries == nullptr || !truthy(*entries)) return;
  if (!entries->is_array()) throw TypeError("entries must be a list");
  std::map<std::string, std::string, std::less<>> by_bookmark;
  for (const OJson& entry : *entries) {
    if (!entry.is_object()) throw TypeError("entries must hold records");
    const OJson* bookmark = first_param(entry, {"bookmark"});
    if (bookmark == nullptr || !bookmark->is_string() || bookmark->get<std::string>().empty()) continue;
    const OJson* style = first_param(entry, {"style"});
    by_bookmark[bookmark->get<std::string>()] = style ? to_text(*style) : "TOC1";
  }
  auto doc = package.parse(DOCUMENT);
  Element body = doc.root().child(W, "body");
  if (!body) return;
  // Only entries of a TOC field: a cross-reference elsewhere that points
  // at a heading's bookmark is no TOC line.
  const auto in_toc = toc_paragraphs(body);
  static const base::regex::Regex pageref(R"(PAGEREF\s+(_Toc\w+))");
  int styled = 0;
  for (Element p : body.descendants(W, "p")) {
    if (!in_toc.count(p.raw())) continue;
    std::string instruction;
    for (Element it : p.descendants(W, "instrText")) instruction += it.text();
    const auto m = pageref.search(instruction);
    if (!m) continue;
    auto found = by_bookmark.find(m->group(1));
    if (found == by_bookmark.end() || found->second.empty()) continue;
    Element ppr = ensure_ppr(p);
    if (ppr.child(W, "pStyle")) continue;
    ppr.insert_new(0, W, "pStyle").set(W, "val", found->second);
    ++styled;
  }
  if (styled > 0) package.write_xml(DOCUMENT, doc);
}

void ensure_toc_tabs(PackageContext& package, OJson& params) {
  const OJson* given = first_param(params, {"pos"});
  if (params.contains("pos") && given == nullptr) throw TypeError("pos must be a whole number, not null");
  const std::string pos = std::to_string(given ? to_int(*given) : 8776);
  auto doc = package.parse("word/styles.xml");
  static constexpr std::array<std::string_view, 6> TOC_IDS = {"TOC1", "TOC2", "TOC3", "TOC 1", "TOC 2", "TOC 3"};
  static constexpr std::array<std::string_view, 10> BEFORE_TABS = {
      "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr", "suppressLineNumbers",
      "pBdr", "shd"};
  static constexpr std::array<std::string_view, 5> AFTER_PPR = {"rPr", "tblPr", "trPr", "tcPr", "tblStylePr"};
  int changed = 0;
  for (Element style : doc.root().children(W, "style")) {
    const std::string id = style.get(W, "styleId").value_or("");
    if (std::find(TOC_IDS.begin(), TOC_IDS.end(), id) == TOC_IDS.end()) continue;
    Element ppr = style.child(W, "pPr");
    if (!ppr) {
      ppr = doc.make(W, "pPr");
      Element before;
      for (Element c : style.children()) {
        if (c.ns() == W && std::find(AFTER_PPR.begin(), AFTER_PPR.end(), c.local()) != AFTER_PPR.end()) {
          before = c;
          break;
        }
      }
      before ? style.insert_before(before, ppr) : style.append(ppr);
    }
    Element tabs = ppr.child(W, "tabs");
    if (tabs) {
      const auto stops = tabs.children(W, "tab");
      if (std::any_of(stops.begin(), stops.end(), [](Element t) { return t.get(W, "val") == "right"; })) continue;
    } else {
      tabs = doc.make(W, "tabs");
      Element before;
      for (Element c : ppr.children()) {
        if (!(c.ns() == W && std::find(BEFORE_TABS.begin(), BEFORE_TABS.end(), c.local()) != BEFORE_TABS.end())) {
          before = c;
          break;
        }
      }
      before ? ppr.insert_before(before, tabs) : ppr.append(tabs);
    }
    Element tab = tabs.append_new(W, "tab");
    tab.set(W, "val", "right");
    tab.set(W, "leader", "dot");
    tab.set(W, "pos", pos);
    ++changed;
  }
  if (changed > 0) package.write_xml("word/styles.xml", doc);
}

// Whether the part already holds a TOC field (first instruction word TOC,
// complex or simple). References to _Toc bookmarks are no TOC.
bool has_toc_field(Element body) {
  bool found = false;
  std::vector<std::string> open;
  body.walk([&](Element el) {
    if (found) return false;
    if (el.is(W, "fldChar")) {
      const std::string type = el.get(W, "fldCharType").value_or("");
      if (type == "begin") open.emplace_back();
      if (type == "end" && !open.empty()) open.pop_back();
    } else if (el.is(W, "instrText") && !open.empty()) {
      open.back() += el.text();
      found = first_word_upper(open.back()) == "TOC";
    } else if (el.is(W, "fldSimple")) {
      found = first_word_upper(el.get(W, "instr").value_or("")) == "TOC";
    }
    return true;
  });
  return found;
}

void insert_toc(PackageContext& package, OJson& params) {
  // Without a place to go the TOC is not inserted at all: the top of the
  // body is the cover.
  const OJson* index = first_param(params, {"after_paragraph_index"});
  if (index == nullptr) return;
  auto doc = package.parse(DOCUMENT);
  Element body = doc.root().child(W, "body");
  if (!body || has_toc_field(body)) return;
  const auto anchor = element_at(body.children(W, "p"), to_int(*index));
  if (!anchor) return;

  Element p = doc.make(W, "p");
  Element spacing = p.append_new(W, "pPr").append_new(W, "spacing");
  spacing.set(W, "before", "120");
  spacing.set(W, "after", "120");
  p.append_new(W, "r").append_new(W, "fldChar").set(W, "fldCharType", "begin");
  Element instr = p.append_new(W, "r").append_new(W, "instrText");
  instr.set(base::xml::ns::XML, "space", "preserve");
  instr.set_text(" TOC \\o \"1-3\" \\h \\z \\u ");
  p.append_new(W, "r").append_new(W, "fldChar").set(W, "fldCharType", "separate");
  p.append_new(W, "r").append_new(W, "t").set_text("（请右键点击此处，选择“更新域”以生成目录）");
  p.append_new(W, "r").append_new(W, "fldChar").set(W, "fldCharType", "end");
  body.insert_after(*anchor, p);
  package.write_xml(DOCUMENT, doc);
}

}  // namespace

void register_toc_handlers(HandlerTable& table) {
  table.add("set_toc_entry_styles", set_toc_entry_styles);
  table.add("ensure_toc_tabs", ensure_toc_tabs);
  table.add("insert_toc", insert_toc);
}

}  // namespace vornel::engine::writer
