// Layout fidelity judge: sections — their margins, texts and roles, the
// pairing of product sections with template sections, and the column count
// of the body section.
#include "vornel/validation/layout_fidelity.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"

namespace vornel::validation::layout_fidelity {

using detail::opt_json;

namespace {

namespace xml = base::xml;
using xml::Element;
constexpr std::string_view WNS = xml::ns::W;

const base::regex::Regex& placeholder_re() {
  // White space (the ideographic and no-break spaces included), the boxes
  // and ellipses templates use as fill-in marks.
  static const base::regex::Regex re("[\\s\u3000\u00a0□■…]+");
  return re;
}
const base::regex::Regex& attachment_re() {
  static const base::regex::Regex re(R"(^附\s*件\s*[0-9]{0,2}[：:]?$)");
  return re;
}
const base::regex::Regex& chapter_re() {
  static const base::regex::Regex re(R"(^第[0-9一二三四五六七八九十百]+章)");
  return re;
}
const base::regex::Regex& numbered_re() {
  static const base::regex::Regex re(R"(^\d+(?:[.．]\d+){0,3}[、.．]?\s*\S)");
  return re;
}
// A year written out (2024年, 2024年5月, 2024年5月20日): the date line of a
// cover, not a numbered heading.
const base::regex::Regex& date_re() {
  static const base::regex::Regex re(R"(^\d{4}年)");
  return re;
}

constexpr std::size_t HEADING_MAX = 40;
constexpr std::size_t APPENDIX_MAX = 8;
constexpr std::size_t ATTACHMENT_MAX = 10;

bool under(Element e, std::string_view ns, std::string_view local) {
  for (Element a = e.parent(); a; a = a.parent()) {
    if (a.ns() == ns && a.local() == local) return true;
  }
  return false;
}

std::optional<std::int64_t> attr_int(Element e, std::string_view name) { return _int(e.get(WNS, name)); }

// The margin record's identity for grouping: (side, value) as texts, sorted.
std::vector<std::pair<std::string, std::string>> mkey(const MarginRecord& mar) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [side, value] : mar) out.emplace_back(side, value ? std::to_string(*value) : "None");
  std::sort(out.begin(), out.end());
  return out;
}

bool ends_in_decimal(std::string_view text) {
  auto cps = base::text::to_u32(text);
  return !cps.empty() && base::text::is_decimal(cps.back());
}

}  // namespace

// --- section margins, texts and roles ---

std::vector<Element> _sections(const LoadedPackage& doc) {
  Element root = doc.document();
  if (!root) return {};
  try {
    return actions::new_actions::sectpr_by_index(root, -1);
  } catch (const actions::new_actions::InvalidArgumentError&) {
    return {};  // no section at all
  }
}

std::vector<MarginRecord> _section_margins(const LoadedPackage& doc) {
  std::vector<MarginRecord> out;
  for (Element sect : _sections(doc)) {
    MarginRecord rec;
    if (Element mar = sect.child(WNS, "pgMar")) {
      for (std::string_view side : _MARGIN_KEYS) rec[std::string(side)] = attr_int(mar, side);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

MarginSig _margin_sig(const MarginRecord& mar) {
  MarginSig sig;
  for (std::size_t i = 0; i < _MARGIN_KEYS.size(); ++i) {
    auto it = mar.find(std::string(_MARGIN_KEYS[i]));
    if (it != mar.end()) sig[i] = it->second;
  }
  return sig;
}

std::string _margin_txt(const MarginSig& sig) {
  std::vector<std::string> parts;
  for (const auto& v : sig) parts.push_back(v ? std::to_string(*v) : "\u2014");
  return base::text::join(parts, "/");
}

std::string _margin_seq_txt(const std::vector<MarginRecord>& seq) {
  std::vector<std::pair<MarginSig, int>> runs;
  for (const auto& mar : seq) {
    MarginSig sig = _margin_sig(mar);
    if (!runs.empty() && runs.back().first == sig) {
      ++runs.back().second;
    } else {
      runs.emplace_back(sig, 1);
    }
  }
  std::vector<std::string> parts;
  for (const auto& [sig, count] : runs) {
    parts.push_back(_margin_txt(sig) + (count > 1 ? " \u00d7" + std::to_string(count) : ""));
  }
  return base::text::join(parts, "；");
}

std::string _idx_ranges(const std::vector<int>& idxs) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < idxs.size(); ++i) {
    const bool last = i + 1 == idxs.size();
    if (!last && idxs[i + 1] == idxs[i] + 1) continue;
    parts.push_back(idxs[start] == idxs[i] ? std::to_string(idxs[i])
                                           : std::to_string(idxs[start]) + "~" + std::to_string(idxs[i]));
    start = i + 1;
  }
  return base::text::join(parts, "、");
}

bool _margin_diff(const MarginRecord& tpl, const MarginRecord& prod) {
  const MarginSig a = _margin_sig(tpl);
  const MarginSig b = _margin_sig(prod);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A side that cannot be read is not a reproduced side.
    if (!a[i] || !b[i]) return true;
    if (std::llabs(*a[i] - *b[i]) > MARGIN_TOLERANCE_TWIPS) return true;
  }
  return false;
}

Json _sect_props(const LoadedPackage& doc) {
  Json out = Json::object();
  Element root = doc.document();
  Element body = root ? root.child(WNS, "body") : Element();
  Element sect = body ? body.child(WNS, "sectPr") : Element();
  if (!sect) return out;
  if (Element mar = sect.child(WNS, "pgMar")) {
    Json m = Json::object();
    for (const char* side : {"top", "right", "bottom", "left", "header", "footer", "gutter"}) {
      m[side] = opt_json(attr_int(mar, side));
    }
    out["pg_mar"] = std::move(m);
  }
  if (Element sz = sect.child(WNS, "pgSz")) {
    out["pg_sz"] = Json{{"w", opt_json(attr_int(sz, "w"))}, {"h", opt_json(attr_int(sz, "h"))}};
  }
  if (Element cols = sect.child(WNS, "cols")) {
    auto num = cols.get(WNS, "num");
    auto space = cols.get(WNS, "space");
    Json c = Json::object();
    c["num"] = num && !num->empty() ? *num : std::string("1");
    c["space"] = opt_json(space);
    out["cols"] = std::move(c);
  }
  return out;
}

std::optional<std::vector<std::vector<std::string>>> _section_texts(const LoadedPackage& doc) {
  Element root = doc.document();
  Element body = root ? root.child(WNS, "body") : Element();
  if (!body) return std::nullopt;
  // Only the marks the section list counts end a section, so the two always
  // agree (a tracked change's old properties end nothing).
  std::unordered_set<const void*> marks;
  for (Element sect : _sections(doc)) marks.insert(sect.raw());

  std::vector<std::vector<std::string>> done;
  std::vector<std::string> pending;
  body.walk([&](Element e) {
    if (e.ns() != WNS) return true;
    if (e.local() == "p") {
      // A text box's VML copy repeats the DrawingML original; the anchor
      // paragraph's own text leaves the box's text to the box's paragraphs.
      if (!under(e, xml::ns::MC, "Fallback")) {
        std::string text = flow_text(e);
        if (!text.empty()) pending.push_back(std::move(text));
      }
      Element ppr = e.child(WNS, "pPr");
      Element sect = ppr ? ppr.child(WNS, "sectPr") : Element();
      if (sect && marks.contains(sect.raw())) {
        done.push_back(std::move(pending));
        pending.clear();
      }
    } else if (e.local() == "sectPr" && e.parent() == body && marks.contains(e.raw())) {
      done.push_back(std::move(pending));
      pending.clear();
    }
    return true;
  });
  return done;
}

std::string _norm_section_heading(std::string_view text) {
  return base::text::lower(base::text::strip(placeholder_re().sub("", text)));
}

RoleSet _section_roles(const std::vector<std::string>& texts, bool first) {
  std::set<std::string> roles;
  for (const auto& text : texts) {
    const std::string h = _norm_section_heading(text);
    const std::size_t len = base::text::cp_len(h);
    if (h.empty() || len > HEADING_MAX) continue;
    if (auto it = _SECTION_ROLE_HEADINGS.find(h); it != _SECTION_ROLE_HEADINGS.end()) {
      roles.insert(it->second);
      continue;
    }
    if (base::text::starts_with(h, "附录") && len <= APPENDIX_MAX) {
      roles.insert("appendix");
      continue;
    }
    const std::string raw = base::text::strip(text);
    if (base::text::cp_len(raw) <= ATTACHMENT_MAX && raw.find('\t') == std::string::npos && attachment_re().match(h)) {
      roles.insert("attachment");
      continue;
    }
    // A contents line ends in its page number; a cover's date line starts
    // with a year. Neither is a heading of the body.
    if (ends_in_decimal(h)) continue;
    if (date_re().match(h)) continue;
    if (chapter_re().match(h) || numbered_re().match(h)) roles.insert("body");
  }
  // A contents page lists the back-matter headings as its entries.
  if (roles.contains("toc")) {
    if (texts.size() <= _TOC_SECTION_MAX_PARAS) {
      roles = {"toc"};
    } else {
      roles.erase("toc");
    }
  }
  if (first) {
    bool named = roles.empty();
    for (const auto& text : texts) {
      if (named) break;
      named = base::text::contains(text, "封面") || base::text::contains(text, "毕业设计");
    }
    if (named) roles.insert("cover");
  }
  return RoleSet(roles.begin(), roles.end());
}

std::optional<std::vector<RoleSet>> _section_role_seq(const LoadedPackage& doc) {
  auto texts = _section_texts(doc);
  if (!texts || texts->size() != _sections(doc).size()) return std::nullopt;
  std::vector<RoleSet> out;
  out.reserve(texts->size());
  for (std::size_t i = 0; i < texts->size(); ++i) out.push_back(_section_roles((*texts)[i], i == 0));
  return out;
}

std::string _role_txt(const RoleSet& roles) {
  if (roles.empty()) return "";
  std::vector<std::string> labels;
  for (const auto& role : roles) {
    auto it = _SECTION_ROLE_LABEL.find(role);
    labels.push_back(it == _SECTION_ROLE_LABEL.end() ? role : it->second);
  }
  return "(" + base::text::join(labels, "/") + ")";
}

// --- section pairing and column facts ---

SectionPairing _pair_margin_sections(const std::vector<RoleSet>& tpl_roles, const std::vector<RoleSet>& prod_roles,
                                     const std::optional<std::vector<MarginRecord>>& tpl_margins) {
  const int nt = static_cast<int>(tpl_roles.size());
  const int np = static_cast<int>(prod_roles.size());
  SectionPairing out;
  auto by_index = [&](int n) {
    for (int i = 0; i < n; ++i) out.pairs.emplace_back(i, i);
  };
  // Equal counts are never re-paired by role.
  if (nt == np) {
    by_index(np);
    out.mode = "index";
    out.note = "两侧节数相同";
    return out;
  }

  // 1. Where each role stands in the template.
  std::map<std::string, std::vector<int>> role_pos;
  for (int ti = 0; ti < nt; ++ti) {
    for (const auto& role : tpl_roles[static_cast<std::size_t>(ti)]) role_pos[role].push_back(ti);
  }
  // 2. Among several template sections of one role, the ones with the
  // role's most common margins come first: a product with fewer such
  // sections is paired with the typical one, not an odd one out.
  if (tpl_margins) {
    for (auto& [role, positions] : role_pos) {
      if (positions.size() < 2) continue;
      const bool all_known = std::all_of(positions.begin(), positions.end(), [&](int ti) {
        return static_cast<std::size_t>(ti) < tpl_margins->size();
      });
      if (!all_known) continue;
      std::vector<std::vector<std::pair<std::string, std::string>>> keys;
      for (int ti : positions) keys.push_back(mkey((*tpl_margins)[static_cast<std::size_t>(ti)]));
      std::size_t mode = 0;
      long best = 0;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const long n = std::count(keys.begin(), keys.end(), keys[i]);
        if (n > best) {
          best = n;
          mode = i;
        }
      }
      std::vector<int> front;
      std::vector<int> rest;
      for (std::size_t i = 0; i < positions.size(); ++i) (keys[i] == keys[mode] ? front : rest).push_back(positions[i]);
      front.insert(front.end(), rest.begin(), rest.end());
      positions = std::move(front);
    }
  }

  // 3. Walk the product sections, each taking the earliest template section
  // of its roles not before the previous match.
  std::map<std::string, std::size_t> used;
  std::map<int, int> mapping;
  int last_ti = 0;
  for (int pi = 0; pi < np; ++pi) {
    const RoleSet& roles = prod_roles[static_cast<std::size_t>(pi)];
    std::optional<int> best;
    for (const auto& role : roles) {
      auto it = role_pos.find(role);
      if (it == role_pos.end()) continue;
      const auto& positions = it->second;
      std::size_t& ptr = used[role];
      while (ptr < positions.size() && positions[ptr] < last_ti) ++ptr;
      if (ptr < positions.size() && (!best || positions[ptr] < *best)) best = positions[ptr];
    }
    if (!best) {
      for (const auto& role : roles) {
        auto it = role_pos.find(role);
        if (it != role_pos.end() && !it->second.empty()) {
          best = it->second.front();
          break;
        }
      }
    }
    if (!best) continue;
    mapping[pi] = *best;
    for (const auto& role : roles) {
      auto it = role_pos.find(role);
      if (it == role_pos.end()) continue;
      std::size_t& ptr = used[role];
      if (ptr < it->second.size() && it->second[ptr] == *best) ++ptr;
    }
    last_ti = *best;
  }

  std::set<int> reached;
  for (const auto& [pi, ti] : mapping) reached.insert(ti);
  if (reached.size() < 2) {
    by_index(std::min(nt, np));
    out.mode = "index-fallback";
    out.note = "角色识别失败（只在 " + std::to_string(reached.size()) + " 个模板节上认出可比角色）";
    return out;
  }

  // 4. Sections without a recognised role follow the nearest earlier
  // matched one, so a body split into subsections keeps the body's pairing.
  out.mode = "role";
  int cur = 0;
  std::set<int> paired;
  for (int pi = 0; pi < np; ++pi) {
    if (auto it = mapping.find(pi); it != mapping.end()) cur = it->second;
    out.pairs.emplace_back(pi, cur);
    paired.insert(cur);
  }
  std::vector<std::string> unpaired;
  for (int ti = 0; ti < nt; ++ti) {
    if (!paired.contains(ti)) {
      unpaired.push_back("节" + std::to_string(ti) + _role_txt(tpl_roles[static_cast<std::size_t>(ti)]));
    }
  }
  if (!unpaired.empty()) out.note = "模板" + base::text::join(unpaired, "、") + "未被配对（产物无同角色节）";
  return out;
}

std::string _margin_pair_txt(const std::vector<SectionPair>& pairs, const std::optional<std::vector<RoleSet>>& prod_roles,
                             const std::optional<std::vector<RoleSet>>& tpl_roles, int limit) {
  auto roles_of = [](const std::optional<std::vector<RoleSet>>& seq, int idx) -> std::string {
    if (!seq || seq->empty() || idx < 0 || static_cast<std::size_t>(idx) >= seq->size()) return "";
    return _role_txt((*seq)[static_cast<std::size_t>(idx)]);
  };
  std::vector<std::string> items;
  for (const auto& [pi, ti] : pairs) {
    items.push_back("节" + std::to_string(pi) + roles_of(prod_roles, pi) + "→模板节" + std::to_string(ti) +
                    roles_of(tpl_roles, ti));
  }
  const std::size_t cap = static_cast<std::size_t>(std::max(limit, 0));
  if (items.size() <= cap) return base::text::join(items, "、");
  std::vector<std::string> head(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(cap));
  return base::text::join(head, "、") + "…（共 " + std::to_string(items.size()) + " 节）";
}

std::string _seq_txt(const std::vector<std::string>& seq, int limit) {
  const std::size_t cap = static_cast<std::size_t>(std::max(limit, 1));
  if (seq.size() <= cap) return "[" + base::text::join(seq, ",") + "]";
  const std::size_t head = cap / 2;
  const std::size_t tail = cap - head;
  std::vector<std::string> first(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(head));
  std::vector<std::string> last(seq.end() - static_cast<std::ptrdiff_t>(tail), seq.end());
  return "[" + base::text::join(first, ",") + ",…," + base::text::join(last, ",") + "]";
}

Json ColsFact::as_dict() const {
  Json out = Json::object();
  out["seq"] = seq;
  out["n"] = n;
  out["num"] = opt_json(num);
  out["body_idx"] = opt_json(body_idx);
  out["how"] = how;
  return out;
}

ColsFact _section_cols_fact(const LoadedPackage& doc) {
  ColsFact fact;
  const std::vector<Element> sections = _sections(doc);
  for (Element sect : sections) {
    Element cols = sect.child(WNS, "cols");
    auto num = cols ? cols.get(WNS, "num") : std::nullopt;
    fact.seq.push_back(num && !num->empty() ? *num : std::string("1"));
  }
  fact.n = static_cast<int>(sections.size());
  if (sections.empty()) {
    fact.how = "无节";
    return fact;
  }
  // The body is where the text is, wherever it stands: a multi-column
  // author block may open the document, a short closing section end it.
  auto texts = _section_texts(doc);
  if (texts && texts->size() == sections.size()) {
    int best = -1;
    std::size_t most = 0;
    for (std::size_t i = 0; i < texts->size(); ++i) {
      const std::size_t count = (*texts)[i].size();
      if (count > 0 && count >= most) {
        most = count;
        best = static_cast<int>(i);
      }
    }
    if (best >= 0) {
      fact.body_idx = best;
      fact.num = fact.seq[static_cast<std::size_t>(best)];
      fact.how = "正文节=第" + std::to_string(best + 1) + "节（全文档段量最大 " + std::to_string(most) + " 段）";
      return fact;
    }
  }
  fact.body_idx = fact.n - 1;
  fact.num = fact.seq.back();
  fact.how = "取末节（段树不可配/全空文档）";
  return fact;
}

}  // namespace vornel::validation::layout_fidelity
