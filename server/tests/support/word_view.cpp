#include "word_view.hpp"

#include <map>
#include <utility>
#include <set>

#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"

namespace vornel::testing {

namespace {

using base::xml::Element;
constexpr std::string_view W = base::xml::ns::W;

struct Style {
  std::optional<std::string> name;
  std::optional<std::string> based_on;
  std::optional<std::string> outline;  // w:val of the style's own w:outlineLvl, as written
  bool has_outline = false;
};

std::optional<int> outline_level(const std::optional<std::string>& val) {
  if (!val) return std::nullopt;
  try {
    std::size_t used = 0;
    const int v = std::stoi(*val, &used);
    if (used != val->size() || v < 0 || v >= 6) return std::nullopt;
    return v + 1;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// True when a SEQ field instruction sits in the paragraph's own text (text
// boxes and fallback copies are other paragraphs' text).
bool has_seq_field(Element p) {
  std::vector<std::string> instructions;  // one per field, in order of their begin marks
  std::vector<std::pair<std::size_t, bool>> open;  // (field, past its separate mark)
  p.walk([&](Element e) {
    if (e.local() == "Fallback") return false;
    if (e.is(W, "fldChar")) {
      const std::string type = e.get(W, "fldCharType").value_or("");
      if (type == "begin") {
        instructions.emplace_back();
        open.emplace_back(instructions.size() - 1, false);
      } else if (type == "separate" && !open.empty()) {
        open.back().second = true;
      } else if (type == "end" && !open.empty()) {
        open.pop_back();
      }
    } else if (e.is(W, "instrText") && !open.empty() && !open.back().second) {
      instructions[open.back().first] += e.text();
    } else if (e.is(W, "fldSimple")) {
      instructions.push_back(e.get(W, "instr").value_or(""));
    }
    return true;
  });
  for (const std::string& instr : instructions) {
    const std::string t = base::text::strip(instr);
    const std::string head = base::text::ascii_upper(t.substr(0, 4));
    if (head == "SEQ" || head == "SEQ " || head == "SEQ\t") return true;
  }
  return false;
}

}  // namespace

std::vector<WordParagraph> word_view(const std::filesystem::path& docx) {
  const auto archive = base::zip::Archive::open(docx);
  std::map<std::string, Style, std::less<>> styles;
  std::optional<std::string> default_style;
  if (const auto xml = archive.read("word/styles.xml")) {
    const auto doc = base::xml::Document::parse(*xml, "word/styles.xml");
    for (Element s : doc.root().children(W, "style")) {
      if (s.get(W, "type").value_or("paragraph") != "paragraph") continue;
      const auto id = s.get(W, "styleId");
      if (!id || id->empty()) continue;
      Style st;
      if (Element n = s.child(W, "name")) st.name = n.get(W, "val");
      if (Element b = s.child(W, "basedOn")) st.based_on = b.get(W, "val");
      if (Element ppr = s.child(W, "pPr")) {
        if (Element o = ppr.child(W, "outlineLvl")) {
          st.has_outline = true;
          st.outline = o.get(W, "val");
        }
      }
      const auto def = s.get(W, "default");
      if (def && (*def == "1" || *def == "true" || *def == "on") && !default_style) default_style = *id;
      styles[*id] = std::move(st);
    }
  }
  const auto xml = archive.read("word/document.xml");
  if (!xml) return {};
  const auto doc = base::xml::Document::parse(*xml, "word/document.xml");
  const Element body = doc.root().child(W, "body");
  std::vector<WordParagraph> out;
  if (!body) return out;
  for (Element p : body.children(W, "p")) {
    WordParagraph wp;
    wp.index = out.size();
    for (Element t : p.descendants(W, "t")) wp.text += t.text();
    std::optional<std::string> style_id;
    const Element ppr = p.child(W, "pPr");
    bool own_outline = false;
    if (ppr) {
      if (Element ps = ppr.child(W, "pStyle")) style_id = ps.get(W, "val");
      if (Element o = ppr.child(W, "outlineLvl")) {
        own_outline = true;
        wp.outline_level = outline_level(o.get(W, "val"));
      }
    }
    if (!style_id || !styles.contains(*style_id)) style_id = default_style;
    bool caption_style = false;
    bool chain_outline_seen = own_outline;
    std::set<std::string> seen;
    for (auto id = style_id; id && styles.contains(*id) && seen.insert(*id).second;) {
      const Style& st = styles.find(*id)->second;
      if (st.name && base::text::ascii_lower(*st.name) == "caption") caption_style = true;
      if (!chain_outline_seen && st.has_outline) {
        chain_outline_seen = true;
        wp.outline_level = outline_level(st.outline);
      }
      id = st.based_on;
    }
    wp.caption = caption_style && has_seq_field(p);
    out.push_back(std::move(wp));
  }
  return out;
}

}  // namespace vornel::testing
