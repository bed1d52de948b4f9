#include "vornel/pipeline/text_split.hpp"

#include <algorithm>
#include <system_error>

#include <unicode/uchar.h>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"

namespace vornel::pipeline::text_split {

namespace xml = base::xml;
namespace text = base::text;
using namespace detail;

namespace {

constexpr char32_t kIdeographicSpace = U'\u3000';

bool is_ws_char(char32_t c) { return c == U' ' || c == kIdeographicSpace || c == U'\t'; }

std::string prefix_chars(std::string_view s, std::size_t n) { return text::cp_prefix(s, n); }

const base::regex::Regex& enum_mark_re() {
  static const base::regex::Regex re(R"([（(](\d{1,2})[）)])");
  return re;
}
const base::regex::Regex& chapter_re() {
  static const base::regex::Regex re(R"(^第\s*[0-9一二三四五六七八九十]{1,3}\s*章)");
  return re;
}
const base::regex::Regex& dot_leader_re() {
  static const base::regex::Regex re(R"(\.{4,}|…{2,})");
  return re;
}
const base::regex::Regex& appendix_split_re() {
  static const base::regex::Regex re("^[\\t \u3000]*附录[\\t \u3000]*[A-Za-z0-9一二三四五六七八九十]{1,4}");
  return re;
}

bool has_cjk(std::u32string_view s) {
  return std::any_of(s.begin(), s.end(), [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
}

bool is_blank(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return text::is_space(c); });
}

std::u32string rstrip_unicode(std::u32string s) {
  while (!s.empty() && text::is_space(s.back())) s.pop_back();
  return s;
}

void drop_child(Element parent, std::string_view local) {
  if (!parent) return;
  if (Element c = parent.child(xml::ns::W, local)) c.remove();
}

bool heading_word_closes_body(const std::string& key) {
  for (const char* word : {"参考文献", "致谢", "附录", "作者简介"}) {
    if (key.rfind(word, 0) == 0) return true;
  }
  const std::string lower = text::lower(key);
  for (const char* word : {"references", "acknowledgment", "acknowledgements", "acknowledgement", "background"}) {
    if (lower == word) return true;
  }
  return false;
}

bool back_matter_heading(const std::string& key) {
  if (key.rfind("参考文献", 0) == 0 || key.rfind("致谢", 0) == 0) return true;
  const std::string lower = text::lower(key);
  return lower.rfind("references", 0) == 0 || lower.rfind("acknowledg", 0) == 0;
}

// Puts the new paragraphs where p stood.
void replace_with(Element p, const std::vector<Element>& pieces) {
  Element parent = p.parent();
  for (Element piece : pieces) parent.insert_before(p, piece);
  p.remove();
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------

OJson new_stats() {
  OJson stats = OJson::object();
  stats["changed"] = false;
  stats["enumerations"] = {{"split", 0}, {"items", 0}, {"previews", OJson::array()}, {"skipped", OJson::array()}};
  stats["appendix"] = {{"split", 0}, {"previews", OJson::array()}, {"skipped", OJson::array()}};
  return stats;
}

std::vector<Element> detail::body_paragraphs(Element root) {
  std::vector<Element> out;
  Element body = root.child(xml::ns::W, "body");
  if (!body) return out;
  for (Element c : body.children()) {
    if (c.local() == "p") out.push_back(c);
  }
  return out;
}

std::string detail::para_text_join(Element p) {
  std::string out;
  for (Element t : p.descendants(xml::ns::W, "t")) out += t.text();
  return out;
}

bool detail::has_forbidden_descendant(Element p) {
  static const std::vector<std::string_view> names = {"fldChar", "instrText", "bookmarkStart", "bookmarkEnd",
                                                      "commentRangeStart", "commentRangeEnd", "ins", "del",
                                                      "drawing", "object", "pict", "sectPr"};
  bool found = false;
  p.walk([&](Element e) {
    if (std::find(names.begin(), names.end(), e.local()) != names.end()) found = true;
    return !found;
  });
  return found;
}

std::string detail::norm_head_key(std::string_view s) { return text::remove_ws(s); }

// ---- segment table and slicing -------------------------------------------------------

std::optional<std::vector<Segment>> detail::segments(Element p) {
  std::vector<Segment> table;
  for (Element child : p.children()) {
    const auto name = child.local();
    if (name == "pPr") continue;
    if (name != "r") return std::nullopt;
    Element t_el;
    for (Element rc : child.children()) {
      if (rc.local() == "rPr") continue;
      if (rc.local() != "t") return std::nullopt;
      if (t_el) return std::nullopt;  // two text elements
      t_el = rc;
    }
    if (t_el) table.push_back(Segment{child, t_el, text::to_u32(t_el.text())});
  }
  if (table.empty()) return std::nullopt;
  return table;
}

bool detail::in_drops(std::int64_t pos, const std::vector<std::pair<std::int64_t, std::int64_t>>& drops) {
  return std::any_of(drops.begin(), drops.end(), [&](const auto& d) { return d.first <= pos && pos < d.second; });
}

std::optional<std::vector<Element>> detail::slice_into_paragraphs(Element p, const std::vector<SliceSpec>& specs) {
  const auto table = segments(p);
  if (!table) return std::nullopt;
  std::int64_t total = 0;
  for (const auto& s : *table) total += static_cast<std::int64_t>(s.text.size());
  const Element ppr = p.child(xml::ns::W, "pPr");
  std::vector<Element> out;
  for (std::size_t idx = 0; idx < specs.size(); ++idx) {
    const std::int64_t a = std::max<std::int64_t>(0, std::min(specs[idx].a, total));
    const std::int64_t b = std::max<std::int64_t>(0, std::min(specs[idx].b, total));
    if (b <= a) {
      for (Element built : out) built.remove();
      return std::nullopt;
    }
    // Same element, same attributes; no children yet.
    Element np = p.clone();
    np.clear_children();
    if (idx > 0) {
      np.remove_attr(xml::ns::W14, "paraId");
      np.remove_attr(xml::ns::W14, "textId");
    }
    if (ppr) {
      Element copy = np.append(ppr.clone());
      if (idx > 0) {
        // A split never adds a page break, a list number or an outline entry.
        drop_child(copy, "pageBreakBefore");
        drop_child(copy, "numPr");
        drop_child(copy, "outlineLvl");
      }
    }
    std::int64_t pos = 0;
    for (const auto& seg : *table) {
      const std::int64_t seg_a = pos, seg_b = pos + static_cast<std::int64_t>(seg.text.size());
      pos = seg_b;
      if (seg_b <= a || seg_a >= b) continue;
      const std::int64_t s0 = std::max(a, seg_a) - seg_a, s1 = std::min(b, seg_b) - seg_a;
      std::u32string piece;
      for (std::int64_t i = s0; i < s1; ++i) {
        if (!specs[idx].drops.empty() && in_drops(seg_a + i, specs[idx].drops)) continue;
        piece += seg.text[static_cast<std::size_t>(i)];
      }
      if (piece.empty()) continue;
      Element run = np.append(seg.run.clone());
      bool first_t = true;
      for (Element c : run.children()) {
        if (c.local() != "t") continue;
        if (!first_t) {
          c.remove();
          continue;
        }
        first_t = false;
        c.set_text(text::to_utf8(piece));
        c.set("http://www.w3.org/XML/1998/namespace", "space", "preserve");
      }
    }
    out.push_back(np);
  }
  return out;
}

// ---- inline enumerations -------------------------------------------------------------

std::vector<bool> detail::enum_zone_flags(const std::vector<Element>& body_ps) {
  std::vector<bool> flags(body_ps.size(), false);
  bool in_body = false;
  for (std::size_t i = 0; i < body_ps.size(); ++i) {
    const std::string t = para_text_join(body_ps[i]);
    const std::string trimmed = text::strip(t);
    const std::string key = norm_head_key(t);
    if (chapter_re().search(trimmed)) {
      in_body = true;
      continue;
    }
    if (!key.empty() && heading_word_closes_body(key)) {
      in_body = false;
      continue;
    }
    flags[i] = in_body;
  }
  return flags;
}

std::optional<std::pair<std::vector<SliceSpec>, int>> detail::enum_plan(Element p) {
  if (has_forbidden_descendant(p)) return std::nullopt;
  const std::string utf8 = para_text_join(p);
  if (utf8.empty() || utf8.find('\t') != std::string::npos) return std::nullopt;
  if (dot_leader_re().search(utf8)) return std::nullopt;
  if (!segments(p)) return std::nullopt;
  const std::u32string s = text::to_u32(utf8);
  const auto n = static_cast<std::int64_t>(s.size());

  struct Marker {
    std::int64_t start, end, number;
  };
  std::vector<Marker> markers;
  for (const auto& m : enum_mark_re().finditer(utf8)) {
    std::int64_t number = 0;
    for (char32_t c : text::to_u32(m.group(1))) {
      number = number * 10 + std::max<std::int32_t>(0, u_charDigitValue(static_cast<UChar32>(c)));
    }
    markers.push_back({static_cast<std::int64_t>(text::cp_index(utf8, m.start(0))),
                       static_cast<std::int64_t>(text::cp_index(utf8, m.end(0))), number});
  }
  if (markers.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (markers[i].number != static_cast<std::int64_t>(i + 1)) return std::nullopt;
  }
  const std::u32string lead = s.substr(0, static_cast<std::size_t>(markers[0].start));
  const std::u32string lead_r = rstrip_unicode(lead);
  if (lead_r.empty() || (lead_r.back() != U'：' && lead_r.back() != U':')) return std::nullopt;
  const std::u32string lead_trim = text::to_u32(text::strip(text::to_utf8(lead)));
  if (lead_trim.size() < 2 || !has_cjk(lead)) return std::nullopt;

  std::vector<SliceSpec> specs;
  specs.push_back({0, static_cast<std::int64_t>(lead_r.size()), {}});
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const auto [ms, me, _] = markers[i];
    const std::int64_t boundary = i + 1 < markers.size() ? markers[i + 1].start : n;
    std::int64_t item_end = boundary;
    while (item_end > ms && is_ws_char(s[static_cast<std::size_t>(item_end - 1)])) --item_end;
    std::int64_t content = me;
    SliceSpec spec{ms, item_end, {}};
    if (me < item_end && is_ws_char(s[static_cast<std::size_t>(me)])) {
      content = me;
      while (content < item_end && is_ws_char(s[static_cast<std::size_t>(content)])) ++content;
      spec.drops.push_back({me, content});
    }
    if (content >= item_end || is_blank(std::u32string_view(s).substr(static_cast<std::size_t>(content),
                                                                       static_cast<std::size_t>(item_end - content)))) {
      return std::nullopt;
    }
    specs.push_back(std::move(spec));
  }
  // A closing sentence after the last item's first full stop.
  SliceSpec& last = specs.back();
  for (std::int64_t j = last.a; j < last.b; ++j) {
    if (s[static_cast<std::size_t>(j)] != U'。') continue;
    if (!is_blank(std::u32string_view(s).substr(static_cast<std::size_t>(j + 1)))) {
      last.b = j + 1;
      std::int64_t tail = j + 1;
      while (tail < n && is_ws_char(s[static_cast<std::size_t>(tail)])) ++tail;
      if (tail < n) specs.push_back({tail, n, {}});
    }
    break;
  }
  return std::make_pair(std::move(specs), static_cast<int>(markers.size()));
}

void detail::split_enumerations(Element root, OJson& stats) {
  const auto body_ps = body_paragraphs(root);
  const auto flags = enum_zone_flags(body_ps);
  std::int64_t split = 0;
  for (std::size_t i = 0; i < body_ps.size(); ++i) {
    if (!flags[i]) continue;
    Element p = body_ps[i];
    auto plan = enum_plan(p);
    if (!plan) continue;
    auto pieces = slice_into_paragraphs(p, plan->first);
    if (!pieces) {
      stats["skipped"].push_back(prefix_chars(para_text_join(p), 40));
      continue;
    }
    replace_with(p, *pieces);
    ++split;
    stats["items"] = stats["items"].get<std::int64_t>() + plan->second;
    stats["previews"].push_back(prefix_chars(para_text_join(pieces->front()), 36));
  }
  stats["split"] = split;
}

// ---- appendix headings ---------------------------------------------------------------

std::vector<bool> detail::appendix_zone_flags(const std::vector<Element>& body_ps) {
  const std::size_t n = body_ps.size();
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = norm_head_key(para_text_join(body_ps[i]));
    if (!key.empty() && back_matter_heading(key)) start = i;
  }
  std::vector<bool> flags(n, false);
  for (std::size_t i = 0; i < n; ++i) flags[i] = start ? i > *start : i + 15 >= n;
  return flags;
}

std::optional<std::vector<SliceSpec>> detail::appendix_plan(Element p, bool after_back_matter) {
  if (has_forbidden_descendant(p)) return std::nullopt;
  const std::string utf8 = para_text_join(p);
  if (utf8.empty() || !segments(p)) return std::nullopt;
  const auto m = appendix_split_re().search(utf8);
  if (!m) return std::nullopt;
  const std::u32string s = text::to_u32(utf8);
  const auto head_end = static_cast<std::int64_t>(text::cp_index(utf8, m->end(0)));
  const std::u32string rest = s.substr(static_cast<std::size_t>(head_end));
  const std::u32string rest_trim = text::to_u32(text::strip(text::to_utf8(rest)));
  if (rest_trim.empty()) return std::nullopt;
  static const std::u32string refusing = U"：:。.；;，,、";
  if (refusing.find(rest_trim.front()) != std::u32string::npos) return std::nullopt;
  // The designator must end at a boundary: "附录 Appendix A" is no
  // designator followed by text.
  const char32_t next = rest.front();
  static const std::u32string designator = U"一二三四五六七八九十";
  if ((next < 0x80 && std::isalnum(static_cast<int>(next))) || designator.find(next) != std::u32string::npos) {
    return std::nullopt;
  }
  // Without a back-matter heading the zone is only a guess: a sentence that
  // mentions an appendix ("附录A给出……。") stays whole.
  if (!after_back_matter && rest_trim.back() == U'。') return std::nullopt;
  std::int64_t rest_start = head_end;
  while (rest_start < static_cast<std::int64_t>(s.size()) && is_ws_char(s[static_cast<std::size_t>(rest_start)])) ++rest_start;
  return std::vector<SliceSpec>{{0, head_end, {}}, {rest_start, static_cast<std::int64_t>(s.size()), {}}};
}

void detail::split_appendix(Element root, OJson& stats) {
  const auto body_ps = body_paragraphs(root);
  const auto flags = appendix_zone_flags(body_ps);
  bool has_back_matter = false;
  for (Element p : body_ps) {
    const std::string key = norm_head_key(para_text_join(p));
    has_back_matter = has_back_matter || (!key.empty() && back_matter_heading(key));
  }
  std::int64_t split = 0;
  for (std::size_t i = 0; i < body_ps.size(); ++i) {
    if (!flags[i]) continue;
    Element p = body_ps[i];
    auto plan = appendix_plan(p, has_back_matter);
    if (!plan) continue;
    auto pieces = slice_into_paragraphs(p, *plan);
    if (!pieces) {
      stats["skipped"].push_back(prefix_chars(para_text_join(p), 40));
      continue;
    }
    // The text piece is body text: no heading style, outline level or number.
    if (Element ppr = pieces->at(1).child(xml::ns::W, "pPr")) drop_child(ppr, "pStyle");
    replace_with(p, *pieces);
    ++split;
    stats["previews"].push_back(prefix_chars(para_text_join(pieces->at(0)), 16) + " | " +
                                prefix_chars(para_text_join(pieces->at(1)), 24));
  }
  stats["split"] = split;
}

// ---- entry points ---------------------------------------------------------------------

OJson normalize_text_structure_in_docx(const std::filesystem::path& path) {
  OJson stats = new_stats();
  const auto archive = base::zip::Archive::open(path);
  const std::string main = archive.read_required("word/document.xml");
  std::optional<xml::Document> doc;
  try {
    doc.emplace(xml::Document::parse(main, "word/document.xml"));
  } catch (const xml::ParseError&) {
    return stats;
  }
  split_enumerations(doc->root(), stats["enumerations"]);
  split_appendix(doc->root(), stats["appendix"]);
  if (stats["enumerations"]["split"] == 0 && stats["appendix"]["split"] == 0) return stats;
  stats["changed"] = true;
  doc->set_standalone(true);
  const std::string bytes = doc->serialize();
  // Every other member is copied byte for byte under its own record; the
  // package is replaced through a unique temporary sibling.
  base::zip::Writer writer;
  for (const auto& entry : archive.entries()) {
    if (writer.contains(entry.name)) continue;
    if (entry.name == "word/document.xml") writer.replace(entry, bytes);
    else writer.copy(archive, entry);
  }
  writer.write_to(path);
  return stats;
}

std::pair<std::filesystem::path, OJson> normalize_text_structure_in_copy(const std::filesystem::path& src,
                                                                         const std::filesystem::path& workdir) {
  namespace fs = std::filesystem;
  fs::create_directories(workdir);
  const fs::path copy = workdir / src.filename();
  std::error_code ec;
  const bool same = fs::exists(copy) && fs::equivalent(src, copy, ec);
  fs::path target = src;
  if (!same) {
    fs::copy_file(src, copy, fs::copy_options::overwrite_existing);
    target = copy;
  }
  OJson stats = normalize_text_structure_in_docx(target);
  if (stats["changed"] == true) return {target, stats};
  if (!same) fs::remove(copy, ec);
  return {src, stats};
}

}  // namespace vornel::pipeline::text_split
