#include "vornel/actions/new_actions_locate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/selectors.hpp"
#include "vornel/spec/decompiler.hpp"

namespace vornel::actions::new_actions {

namespace {

namespace an = ir::analyzer;
namespace dc = spec::decompiler;
namespace text = base::text;

constexpr std::string_view NS_M = base::xml::ns::M;
constexpr std::string_view DOCUMENT_PART = "word/document.xml";
constexpr std::int64_t DEFAULT_COVER_LIMIT = 62;
// Front-matter roles whose presence inside the cover zone marks a journal
// article head even when the zone's role sequence does not.
constexpr std::array<std::string_view, 5> ARTICLE_HEAD_MARK_ROLES = {"abstract", "abstract_en", "keywords",
                                                                     "keywords_en", "classification"};

// --- selector values (a missing key and a null value mean the same) ---

const OJson* value_of(const OJson& selector, std::string_view key) {
  if (!selector.is_object()) return nullptr;
  const auto it = selector.find(key);
  if (it == selector.end() || it->is_null()) return nullptr;
  return &*it;
}

// A text key; empty when missing, null, empty or not a text.
std::string text_value(const OJson& selector, std::string_view key) {
  const OJson* v = value_of(selector, key);
  if (v == nullptr || !v->is_string()) return {};
  return v->get<std::string>();
}

// A whole number as Python's int() reads the value: integers as they are,
// numbers cut toward zero, booleans as 0 and 1, texts holding an integer;
// empty for anything else.
std::optional<std::int64_t> int_value(const OJson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) return base::py::parse_int(v.get<std::string>());
  return std::nullopt;
}

// --- paragraph facts ---

bool has_descendant(Element p, const std::function<bool(Element)>& pred) {
  bool found = false;
  p.walk([&](Element e) {
    if (found) return false;
    if (pred(e)) found = true;
    return !found;
  });
  return found;
}

bool inside_table(Element p) {
  for (Element up = p.parent(); up; up = up.parent()) {
    if (up.is(NS_W, "tbl")) return true;
  }
  return false;
}

std::optional<std::string_view> name_arg(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return std::string_view(name);
}

// The flags the analyzer gives every paragraph besides the structural ones.
// The chapter tier is the document's, worked out once per call: left to the
// classifier it would rescan the whole document for every paragraph, and a
// paragraph without properties would be judged untiered while the analyzer
// judges it with its document's tier.
an::ParagraphFlags paragraph_flags(Element p, bool tier, const an::StyleRoleMap* style_roles) {
  an::ParagraphFlags flags;
  flags.in_hyperlink = static_cast<bool>(p.child(NS_W, "hyperlink"));
  flags.has_omath_para = has_descendant(p, [](Element e) { return e.is(NS_M, "oMathPara"); });
  flags.has_omath = has_descendant(p, [](Element e) { return e.is(NS_M, "oMath"); });
  flags.has_equation_ole = an::has_equation_ole(p);
  flags.chapter_tier = tier;
  flags.toc_anchor = an::has_toc_anchor(p);
  if (style_roles != nullptr) {
    const std::string id = paragraph_style_id(p);
    const an::StyleRoleFacts facts =
        an::style_role_facts(*style_roles, id.empty() ? std::nullopt : std::optional<std::string>(id));
    flags.style_outline_lvl = facts.outline_lvl;
    flags.caption_style = facts.caption;
    if (facts.caption) flags.seq_identifier = an::seq_field_identifier(p);
  }
  return flags;
}

// For each paragraph of `paragraphs` (document order, all below `body`) its
// place in the analyzer's counting, from 1: a body paragraph and the text
// boxes inside it rank by that paragraph's position; a table or content
// control ranks by the number of body paragraphs before it (at least 1), so
// it belongs to a cover that goes on past it. A paragraph lies in a cover of
// n paragraphs exactly when its rank is at most n.
std::vector<std::size_t> cover_ranks(Element body, const std::vector<Element>& paragraphs) {
  std::vector<std::size_t> ranks;
  ranks.reserve(paragraphs.size());
  Element current;
  bool current_is_paragraph = false;
  std::size_t before = 0;
  for (Element p : paragraphs) {
    Element top = p;
    while (top && !(top.parent() == body)) top = top.parent();
    if (!(top == current)) {
      if (current && current_is_paragraph) ++before;
      current = top;
      current_is_paragraph = top && top.is(NS_W, "p");
    }
    ranks.push_back(current_is_paragraph ? before + 1 : std::max<std::size_t>(before, 1));
  }
  return ranks;
}

// The identity the document analyzer gives a body paragraph: its node id
// and its selector text hash. Taken from the analyzer's own paragraph reader,
// so role (as first classified), text (every element named t, equations
// included), chapter tier and style fingerprint are the analyzer's and a
// selector written from the analysed document finds its paragraph here.
struct Identity {
  std::string node_id;
  std::string text_hash;
};

class IdentityReader {
 public:
  IdentityReader(Element root, const StylesMap* styles_map, const an::StyleRoleMap* style_roles)
      : tier_(an::chapter_tier_for_root(root)), style_roles_(style_roles) {
    if (styles_map == nullptr) return;
    for (const auto& [id, name] : *styles_map) names_[id] = name;
  }

  [[nodiscard]] Identity read(Element p) {
    an::FieldTracker tracker;
    an::ParsedParagraph parsed = an::parse_paragraph(p, std::nullopt, names_, tracker, 0, tier_, style_roles_);
    return {std::move(parsed.paragraph.node_id), parsed.paragraph.content_hash.value_or("")};
  }

 private:
  bool tier_;
  const an::StyleRoleMap* style_roles_;
  an::StyleNameMap names_;
};

// Whether the analyzer finds a title block in the body: the first of its
// paragraphs (the body's direct w:p, read by its own paragraph reader) that
// has text is centred or set large. The analyzer then walks the front matter
// of a document that has no heading at all and names that paragraph the
// article title, and the linter judges it so; a locator that only walked
// after a heading would find no such title to format.
bool body_has_title_block(Element body, const StylesMap* styles_map, bool tier, const an::StyleRoleMap* style_roles) {
  an::StyleNameMap names;
  if (styles_map != nullptr) {
    for (const auto& [id, name] : *styles_map) names[id] = name;
  }
  an::FieldTracker tracker;
  std::vector<ir::models::ParagraphNode> paragraphs;
  for (Element p : body.children(NS_W, "p")) {
    paragraphs.push_back(an::parse_paragraph(p, std::nullopt, names, tracker, 0, tier, style_roles).paragraph);
  }
  auto refs = an::paragraph_refs(paragraphs);
  return an::looks_like_title_block(an::ParagraphRefs(refs));
}

// One paragraph of the scan order with what the filters read.
struct Entry {
  Element p;
  std::string text;  // text_of, untrimmed
  std::string pstyle_name;
  bool body_child = false;     // a direct child of w:body: the analyzer's paragraphs
  bool style_outline = false;  // the style chain carries a heading outline level
  std::size_t cover_rank = 0;  // see cover_ranks
};

// --- modes ---

std::vector<Element> by_index(Element body, const OJson& index_value) {
  const auto index = int_value(index_value);
  if (!index || *index < 0) return {};
  const std::vector<Element> direct = body.children(NS_W, "p");
  if (static_cast<std::uint64_t>(*index) >= direct.size()) return {};
  return {direct[static_cast<std::size_t>(*index)]};
}

std::vector<Element> by_cover_anchor(Element body, const OJson& selector) {
  std::int64_t limit = DEFAULT_COVER_LIMIT;
  if (const OJson* v = value_of(selector, "cover_limit")) {
    if (!v->is_number()) return {};
    const double d = v->get<double>();
    // A limit beyond any paragraph count (or NaN, which stops nothing) walks all.
    if (std::isnan(d) || d >= 9.0e18) {
      limit = std::numeric_limits<std::int64_t>::max();
    } else {
      limit = static_cast<std::int64_t>(std::max(std::trunc(d), -1.0));
    }
  }
  if (limit <= 0) return {};
  // The planner copies anchors from rules whose texts the linter trims.
  const std::string anchor = text::strip(text_value(selector, "cover_anchor"));
  const std::string norm = text::strip(text_value(selector, "norm"));
  const std::string kind = text_value(selector, "match");
  const std::size_t boundary = compute_cover_boundary(body, nullptr);

  std::vector<Element> hits;
  static const base::regex::Regex& blanks = base::regex::cached(R"([\s])");
  std::vector<Element> all = body.descendants(NS_W, "p");
  all.resize(std::min<std::size_t>(all.size(), static_cast<std::size_t>(limit)));
  const std::vector<std::size_t> ranks = cover_ranks(body, all);
  for (std::size_t pos = 0; pos < all.size(); ++pos) {
    const Element p = all[pos];
    const std::string t = text::strip(text_of(p));
    if (t.empty() || dc::is_annotation(t) || dc::is_label(t)) continue;
    const std::string n = dc::norm_text(t);
    const bool in_cover = ranks[pos] <= boundary;
    bool hit = false;
    if (kind == "title") {
      const std::size_t visible = text::cp_len(blanks.sub("", t));
      hit = in_cover && dc::cjk_ratio(t) >= 0.5 && visible >= 8 && visible <= 30 && dc::field_name(t).empty() &&
            !dc::CHAPTER_RE().match(n) && !dc::DATE_RE().match(t) && !dc::is_exact_anchor_norm(n);
    } else if (kind == "date") {
      hit = in_cover && dc::DATE_RE().match(t);
    } else if (kind == "prefix") {
      hit = !anchor.empty() && dc::field_match(dc::field_name(t), anchor);
    } else {
      // A line of dots or placeholder boxes normalises to nothing; it must
      // not pass as equal to a selector that carries no norm.
      hit = !n.empty() && (n == norm || n == anchor || (!anchor.empty() && dc::field_name(t) == anchor));
    }
    if (hit) hits.push_back(p);
  }
  return hits;
}

}  // namespace

// ===================================================================
// Cover boundary and cover paragraphs
// ===================================================================

std::size_t compute_cover_boundary(Element body, const StylesMap* styles_map) {
  if (!body) return 0;
  // The linter draws the boundary on the analysed document. Drawing it here
  // on the same paragraphs (the body's own), with the text and the final
  // roles the analyzer gives them (its paragraph reader, then its
  // front-matter and back-matter passes), makes both reach the same index.
  an::StyleNameMap names;
  if (styles_map != nullptr) {
    for (const auto& [id, name] : *styles_map) names[id] = name;
  }
  const bool tier = an::chapter_tier(body);
  an::FieldTracker tracker;
  ir::models::DocumentIR analysed;
  for (Element p : body.children(NS_W, "p")) {
    analysed.paragraphs.push_back(an::parse_paragraph(p, std::nullopt, names, tracker, 0, tier).paragraph);
  }
  an::assign_front_roles(analysed.paragraphs, &names);
  an::assign_back_roles(analysed.paragraphs);
  return dc::find_cover_end(analysed);
}

std::vector<Element> cover_paragraphs(Element root, const StylesMap* style_names) {
  const Element body = root ? root.child(NS_W, "body") : Element();
  if (!body) return {};
  const std::size_t boundary = compute_cover_boundary(body, style_names);
  if (boundary == 0) return {};
  const std::vector<Element> scan = scan_paragraphs(body);
  const std::vector<std::size_t> ranks = cover_ranks(body, scan);
  std::vector<Element> paragraphs;
  for (std::size_t i = 0; i < scan.size() && ranks[i] <= boundary; ++i) paragraphs.push_back(scan[i]);
  return paragraphs;
}

// ===================================================================
// Paragraph locator
// ===================================================================

std::vector<Element> locate_paragraphs(Element root, const OJson& selector, const StylesMap* styles_map,
                                       const ir::analyzer::StyleRoleMap* style_roles) {
  // 1. The body.
  const Element body = root ? root.child(NS_W, "body") : Element();
  if (!body) return {};
  if (styles_map != nullptr && styles_map->empty()) styles_map = nullptr;

  // 2-5. Index and cover-anchor modes read nothing else.
  if (const OJson* index = value_of(selector, "paragraph_index")) return by_index(body, *index);
  if (value_of(selector, "cover_anchor") != nullptr) return by_cover_anchor(body, selector);

  const std::string role = text_value(selector, "semantic_role");
  const std::string node_id = text_value(selector, "node_id");
  const std::string text_hash = text_value(selector, "text_hash");
  std::optional<std::int64_t> occurrence;
  if (const OJson* v = value_of(selector, "occurrence")) {
    if (!v->is_number_integer()) return {};
    occurrence = v->get<std::int64_t>();
    // Occurrences count from 0; a negative one names no paragraph.
    if (*occurrence < 0) return {};
  }
  // A key given with a value that is no text names no paragraph.
  for (std::string_view key : {"semantic_role", "node_id", "text_hash"}) {
    const OJson* v = value_of(selector, key);
    if (v != nullptr && !v->is_string()) return {};
  }

  // 6. Roles: the classifier on every paragraph of the scan order, then the
  // back-matter pass, then the front-matter machine when there is a heading
  // or, as in the analyzer, a title block.
  const bool tier = an::chapter_tier_for_root(root);
  std::vector<Entry> entries;
  std::vector<ir::models::ParagraphNode> syms;
  bool has_heading = false;
  const std::vector<Element> scan = scan_paragraphs(body);
  const std::vector<std::size_t> ranks = cover_ranks(body, scan);
  for (std::size_t k = 0; k < scan.size(); ++k) {
    const Element p = scan[k];
    Entry e;
    e.p = p;
    e.text = text_of(p);
    e.pstyle_name = paragraph_style_name(p, styles_map);
    e.body_child = p.parent() == body;
    e.cover_rank = ranks[k];
    const Element ppr = p.child(NS_W, "pPr");
    const bool has_drawing = has_descendant(
        p, [](Element d) { return d.is(NS_W, "drawing") || d.is(NS_W, "object") || d.is(NS_W, "pict"); });
    const bool numpr = ppr && ppr.child(NS_W, "numPr");
    const an::ParagraphFlags flags = paragraph_flags(p, tier, style_roles);
    e.style_outline = an::is_heading_outline(flags.style_outline_lvl);
    std::string r =
        an::classify_paragraph_role(ppr, name_arg(e.pstyle_name), has_drawing, inside_table(p), numpr, e.text, flags);
    if (text::starts_with(r, "heading")) has_heading = true;
    ir::models::ParagraphNode sym;
    sym.text = e.text;
    sym.semantic_role = std::move(r);
    syms.push_back(std::move(sym));
    entries.push_back(std::move(e));
  }
  an::assign_back_roles(syms);
  std::optional<an::FrontRoleAssigner> front_box;
  if (has_heading || body_has_title_block(body, styles_map, tier, style_roles)) front_box.emplace();
  std::vector<std::string> final_roles;
  final_roles.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string r = syms[i].semantic_role.value_or("");
    if (front_box) r = front_box->feed(entries[i].text, entries[i].pstyle_name, r, entries[i].style_outline);
    final_roles.push_back(std::move(r));
  }

  // 7. Filters, in scan order.
  std::optional<std::size_t> cover_boundary;
  bool article_head = false;
  const auto cover_zone = [&]() {
    if (cover_boundary) return;
    cover_boundary = compute_cover_boundary(body, styles_map);
    std::vector<std::optional<std::string>> zone_roles;
    bool marked = false;
    for (std::size_t i = 0; i < entries.size() && entries[i].cover_rank <= *cover_boundary; ++i) {
      // The zone's roles are those of the analyzer's paragraphs, as the linter reads them.
      if (!entries[i].body_child) continue;
      if (!text::strip(entries[i].text).empty()) zone_roles.emplace_back(final_roles[i]);
      const auto& r = final_roles[i];
      if (std::find(ARTICLE_HEAD_MARK_ROLES.begin(), ARTICLE_HEAD_MARK_ROLES.end(), r) !=
          ARTICLE_HEAD_MARK_ROLES.end()) {
        marked = true;
      }
    }
    article_head = an::zone_is_article_head(zone_roles) || marked;
  };
  std::optional<IdentityReader> identities;
  std::vector<Element> matches;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::string& r = final_roles[i];
    if (!role.empty()) {
      if (r != role) continue;
      if (!an::heading_rule_applies(selector, std::string_view(role), e.text)) continue;
      cover_zone();
      if (e.cover_rank <= *cover_boundary && !(article_head && an::is_front_role(r))) continue;
    }
    if (!node_id.empty() || !text_hash.empty()) {
      // Node ids and text hashes are the analyzer's, and the analyzer gives
      // them to the body's direct paragraphs only: paragraphs in tables,
      // content controls and text boxes have none, so that a selector taken
      // from the analysed document never collides with them.
      if (!e.body_child) continue;
      if (!identities) identities.emplace(root, styles_map, style_roles);
      const Identity id = identities->read(e.p);
      if (!node_id.empty() ? id.node_id != node_id : id.text_hash != text_hash) continue;
    }
    matches.push_back(e.p);
  }

  // 8. Selection. An occurrence past the matches names nothing, also for a
  // role: taking the whole role instead would reformat every paragraph of it.
  if (occurrence) {
    if (static_cast<std::uint64_t>(*occurrence) >= matches.size()) return {};
    return {matches[static_cast<std::size_t>(*occurrence)]};
  }
  if (!role.empty()) return matches;
  if (matches.size() > 1) throw ir::selectors::AmbiguousSelectorError(selector, matches);
  return matches;
}

LocatedParagraphs locate_for_edit(const fs::path& path, const OJson& selector) {
  LocatedParagraphs out;
  out.document = read_part(path, DOCUMENT_PART);
  const StylesMap styles = read_styles_map(path);
  const ir::analyzer::StyleRoleMap style_roles = read_style_roles(path);
  out.paragraphs = locate_paragraphs(out.document.root(), selector, &styles, &style_roles);
  if (out.paragraphs.empty()) {
    throw InvalidArgumentError("no paragraph matched selector: " + base::py::str(selector));
  }
  return out;
}

}  // namespace vornel::actions::new_actions
