#include "vornel/ir/analyzer_roles.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/xml_memo.hpp"
#include "vornel/ir/analyzer_readers.hpp"

namespace vornel::ir::analyzer {

namespace {

using base::regex::IGNORECASE;
using base::regex::NONE;
using base::regex::Regex;
namespace text = base::text;

// Every pattern is compiled once, on first use, and shared read-only.
#define VORNEL_PATTERN(name, pattern, flags)  \
  const Regex& name() {                       \
    static const Regex re(pattern, flags);    \
    return re;                                \
  }

// --- heading numbers and shapes ---
VORNEL_PATTERN(NUM_CHAP_RE,
               R"(^(?:第\s*[一二三四五六七八九十百\d]+\s*[章节](?:[\s□\u3000]|$)|[\d]{1,2}[.．]?\s(?:[\u4e00-\u9fff]|[A-Za-z]{4,})))",
               NONE)
VORNEL_PATTERN(NUM_H2_RE, R"(^\d+[.．]\d+(?![.．\d])\s*[\u4e00-\u9fffA-Za-z□\u3000·])", NONE)
VORNEL_PATTERN(NUM_H3_RE, R"(^\d+[.．]\d+[.．]\d+(?:[.．]\d+)*\s*[\u4e00-\u9fffA-Za-z□\u3000·])", NONE)
VORNEL_PATTERN(ROMAN_H1_RE, R"(^(?:[IVXLCM]{2,}|[IVX])\.\s+\S)", NONE)
VORNEL_PATTERN(LETTER_H2_RE, R"(^[A-Z]\.\s+\S)", NONE)
VORNEL_PATTERN(CN_H1_RE, R"(^[一二三四五六七八九十]{1,3}\s*[、．.]\s*\S)", NONE)
VORNEL_PATTERN(CN_H2_RE, R"(^[（(]\s*[一二三四五六七八九十]{1,3}\s*[）)]\s*\S)", NONE)
VORNEL_PATTERN(CN_H3_RE, R"(^(?:\d{1,2}\s*[、]|[①②③④⑤⑥⑦⑧⑨⑩])\s*\S)", NONE)
VORNEL_PATTERN(LEAD_NUMBER_RE,
               R"(^(?:第[一二三四五六七八九十百\d]{1,4}[章节篇条]|[一二三四五六七八九十]{1,3}\s*[、．.]|[（(]\s*[一二三四五六七八九十]{1,3}\s*[）)]|[\d]{1,2}\s*[、)）]|[\d]{1,2}[.．](?:\d{1,2}[.．])*|[IVXivx]{1,4}[.．]|[A-Za-z][.．]|[①②③④⑤⑥⑦⑧⑨⑩])\s*)",
               NONE)
VORNEL_PATTERN(HEAD_TAIL_PAGE_RE, R"([\s\u3000]*[\d０-９]{1,4}\s*$)", NONE)
VORNEL_PATTERN(HEAD_LEADER_RE, R"(([.…·]{3,}|[－—]{3,}))", NONE)
VORNEL_PATTERN(HEAD_FIELD_RE, R"(^[^：:\s]{1,20}[：:]\s*\S)", NONE)
VORNEL_PATTERN(HEAD_NOTE_RE, R"([（(][^（()）]{0,40}[）)]\s*$)", NONE)
VORNEL_PATTERN(INITIALS_RE, R"(^[A-Z]\.\s+[A-Z]\.)", NONE)
VORNEL_PATTERN(CJK_IDEOGRAPH_RE, R"([\u4e00-\u9fff])", NONE)

// --- plain-text formulas ---
VORNEL_PATTERN(ALGO_STEP_RE, R"(^\s*\d+\s*[:：]\s)", NONE)
VORNEL_PATTERN(PSEUDO_KW_RE, R"(\b(FOR|END|IF|THEN|ELSE|WHILE|RETURN|REPEAT|UNTIL|DO|TO|STEP)\b)", IGNORECASE)
VORNEL_PATTERN(PROSE_HEAD_RE, R"(^(见|由式|其中|式中|代入|整理|即|故|所以|证明|定理|算法|图|表|式))", NONE)
VORNEL_PATTERN(FORMULA_SENTENCE_END_RE, R"([。；！？，、.;]$)", NONE)
VORNEL_PATTERN(STRONG_MATH_RE,
               R"([=∑∏∫√∞±×÷·≤≥≠≈≡∝∈∉⊂⊆∪∩∂∇αβγδεζηθικλμνξπρστυφχψωΓΔΘΛΞΠΣΥΦΨΩ])", NONE)
VORNEL_PATTERN(MATHY_RE,
               R"([_^][A-Za-z0-9{]|[αβγδεζηθικλμνξπρστυφχψωΓΔΘΛΞΠΣΥΦΨΩ]|[∑∏∫√∞±×÷·≤≥≠≈∈∂∇]|[²³¹⁰₀₁₂₃₄ₙₐₑₓ]|(?:\d|[A-Za-z)\]}])[ \t]*[=<>≤≥][ \t]*(?:\d|[A-Za-z(]))",
               NONE)
VORNEL_PATTERN(SYM_DENSITY_RE,
               R"([=+\-*/^_(){}\[\]<>≤≥≠≈∈∑∏∫√±×÷·∂∇∞αβγδεζηθικλμνξπρστυφχψωΓΔΘΛΞΠΣΥΦΨΩ²³¹⁰₀₁₂₃₄ₙₐₑₓ⋅∘])",
               NONE)

// --- chapter tier and chapter-level titles ---
VORNEL_PATTERN(CHAPTER_TIER_RE, R"(^第\s*[一二三四五六七八九十百千零〇0-9]{1,4}\s*章)", NONE)
VORNEL_PATTERN(TITLE_WS_RE, R"([\s\u3000\u25a1]+)", NONE)
VORNEL_PATTERN(ANNO_TAIL_RE, R"([（(][^（()）]{0,40}[）)]\s*$)", NONE)
VORNEL_PATTERN(DECLARATION_RE, R"(^[\u4e00-\u9fff]{0,6}声明$)", NONE)

// --- back matter ---
VORNEL_PATTERN(LEAD_REF_NUMBER_RE, R"(^\[\d+\]\s*)", NONE)
VORNEL_PATTERN(APPENDIX_TITLE_RE,
               R"(^附录[\t \u3000]*([A-Za-z0-9一二三四五六七八九十]{1,4})[\t \u3000]+(?!(?:是|为|由|在|的|所|中|上|下|里|内))(\S[\s\S]{0,32})$)",
               NONE)
VORNEL_PATTERN(NOTE_MARK_RE, R"([*＊])", NONE)
VORNEL_PATTERN(ALL_WS_RE, R"([\s\u3000]+)", NONE)
VORNEL_PATTERN(TRAILING_STOPS_RE, R"([.。:：]+$)", NONE)
VORNEL_PATTERN(APPENDIX_LABEL_RE, R"(^附录[A-Za-z0-9X零一二三四五六七八九十]*$)", NONE)
VORNEL_PATTERN(APPENDIX_EN_RE, R"(^appendix[a-z0-9]*$)", NONE)
VORNEL_PATTERN(CAPTION_NOTE_TAIL_RE, R"([*＊].*$)", NONE)
VORNEL_PATTERN(FONT_NOTE_RE,
               R"([（(][^）)]{0,80}(?:黑体|宋体|仿宋|楷体|号|磅|加粗)[^）)]{0,80}[）)]\s*$)", NONE)

// --- role classification ---
VORNEL_PATTERN(KEYWORDS_RE, R"(^\s*(?:关键词|Key(?:\s+words?|words)|KEY\s*WORDS?|Index\s*Terms?)\s*[:：—–-]?)",
               IGNORECASE)
VORNEL_PATTERN(ABSTRACT_RE, R"(^\s*(?:摘\s+要|摘要\s*[:：]|Abstract\b))", IGNORECASE)
VORNEL_PATTERN(CLC_RE, R"(^\s*(中图法分类号|中图分类号|CLC)\s*[:：]?)", IGNORECASE)
VORNEL_PATTERN(REFS_ITEM_RE, R"(^\s*\[\d+\])", NONE)
VORNEL_PATTERN(CAPTION_RE,
               R"(^\s*(表|图|公式|式|Fig(?:ure)?\.?|TABLE|Table)\s*[（(]?\s*(?:\d+(?:\.\d+)*|[Xx]|[IVXLCM]+)\s*[)）]?\s*[:：.—–-]?\s*)",
               IGNORECASE)
VORNEL_PATTERN(HEADING_STYLE_LEVEL_RE, R"(heading\s*(\d+))", IGNORECASE)
VORNEL_PATTERN(EQ_NUMBER_LINE_RE, R"(^[（(]\s*\d+\s*[)）]$)", NONE)
VORNEL_PATTERN(BIO_RE, R"(^Author(?:[Xx]\b|\d+\b|(?=\s*[（(])))", NONE)
VORNEL_PATTERN(CAPTION_SENTENCE_RE, R"(^(图|表)\S{0,16}为)", NONE)
VORNEL_PATTERN(EN_TABLE_CAPTION_RE, R"(^(TABLE|Table)\s+(?:\d+|[IVXLCM]+|[Xx])\b)", IGNORECASE)
VORNEL_PATTERN(EN_FIGURE_CAPTION_RE, R"(^Fig(?:ure)?\.?\s*(?:\d+|[Xx]))", IGNORECASE)
VORNEL_PATTERN(CAPTION_PUNCT_RE, R"([，。；、])", NONE)
// Contents evidence for hyperlink paragraphs: Word's TOC styles ("toc 1"),
// anchors of its bookmarks ("_Toc123") and fields aimed at them.
VORNEL_PATTERN(TOC_STYLE_RE, R"(^(?:toc|目录)\s*\d)", IGNORECASE)
VORNEL_PATTERN(TOC_ANCHOR_INSTR_RE, R"(^\s*(?:PAGEREF|HYPERLINK)\s+(?:\\l\s+)?["']?_Toc)", IGNORECASE)
VORNEL_PATTERN(LINK_TARGET_RE, R"(://|\bdoi\b|\bwww\.)", IGNORECASE)

// --- cover and author lines ---
VORNEL_PATTERN(AUTHOR_LABEL_RE, R"((?:姓\s*名|名\s*字|作\s*者|学\s*号|指导教?师|通信作者|Author|Name))", NONE)
VORNEL_PATTERN(DATEISH_RE, R"((?:[二〇○零一二三四五六七八九Ｏ0-9]{2,4}\s*年|(?<!\d)(?:19|20)\d{2}\s*[-/年]))", NONE)
VORNEL_PATTERN(CJK_RE, R"(^[\u4e00-\u9fff]+$)", NONE)
VORNEL_PATTERN(BRACKET_NOTE_RE, R"([（(][^（()）]{0,60}[)）])", NONE)
VORNEL_PATTERN(BODY_SENTENCE_END_RE, R"([。；！？])", NONE)
VORNEL_PATTERN(ASCII_STOP_RE, R"(\.\s|\.$)", NONE)
VORNEL_PATTERN(BODY_SEP_RE, R"([,，、;；\s]+)", NONE)
VORNEL_PATTERN(AUTHOR_SEP_RE, R"([,，、;；/\s]+)", NONE)
VORNEL_PATTERN(FOOTNOTE_DEBRIS_RE, R"([0-9,，)）(（*＊#])", NONE)
VORNEL_PATTERN(ASCII_DIGIT_RE, R"([0-9])", NONE)
VORNEL_PATTERN(TITLE_PUNCT_RE, R"([。；！？，、：:])", NONE)
VORNEL_PATTERN(NOTE_PREFIX_RE, R"(^(?:注|备注|说明|示例|封面|格式))", NONE)
VORNEL_PATTERN(WS_RUN_RE, R"(\s+)", NONE)

// --- front-matter machine ---
VORNEL_PATTERN(AFFIL_RE, R"(大学|学院|研究所|University|Institute|Department|ZipCode|邮政编码|单位全名)", IGNORECASE)
VORNEL_PATTERN(CHROME_RE, R"(^REPLACE THIS LINE|^第\?+卷|Vol\s*\?+)", IGNORECASE)
VORNEL_PATTERN(FRONT_LABEL_RUN_RE,
               R"(^(摘\s*要|摘要|关键词|Abstract|Key(?:\s+words?|words)|Index\s*Terms?|中图法分类号|中图分类号)\s*[:：—–\*]?\s*$)",
               IGNORECASE)
VORNEL_PATTERN(FRONT_LABEL_NOTE_RE, R"(^(摘\s*要|摘要|关键词|Abstract|Key(?:\s+words?|words))\s*\*)", IGNORECASE)
VORNEL_PATTERN(HEADING_STYLE_NAME_RE, R"((?:heading|标题)\s*\d*)", IGNORECASE)

#undef VORNEL_PATTERN

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What the title tests need to know of a text before any pattern runs: how
// many characters stay once white space (and, for one of the two counts, □)
// is removed, how many of those end the text as a run of stops (. 。 : ：),
// and the last character that is not white space.
struct TextShape {
  std::size_t kept = 0;
  std::size_t trailing_stops = 0;
};

struct TextShapes {
  TextShape all;        // every character but white space
  TextShape unboxed;    // □ left out as well
  char32_t last = 0;
  bool has_note_mark = false;  // * or ＊
};

// Both shapes in one walk; none for damaged text, which the patterns judge
// on their own terms. White space at either end changes nothing.
std::optional<TextShapes> measure_shapes(std::string_view s) {
  std::size_t kept_all = 0;
  std::size_t trailing_all = 0;
  std::size_t kept_unboxed = 0;
  std::size_t trailing_unboxed = 0;
  std::size_t last_at = std::string_view::npos;  // where the last character not white space starts
  bool note_mark = false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Most of a long paragraph is ASCII or CJK ideographs (U+4000..U+9FFF),
  // none of them white space, a stop, a note mark or □: those are counted
  // here and everything else goes through the decoder.
  for (std::size_t i = 0; i < n;) {
    const unsigned char b0 = p[i];
    const bool ideograph =
        b0 >= 0xE4 && b0 <= 0xE9 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80;
    if (ideograph || (b0 >= 0x21 && b0 <= 0x7E && b0 != '*' && b0 != '.' && b0 != ':')) {
      ++kept_all;
      ++kept_unboxed;
      trailing_all = 0;
      trailing_unboxed = 0;
      last_at = i;
      i += ideograph ? 3 : 1;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = text::next_cp(s, i);
    if (c == 0xFFFD) return std::nullopt;
    if (text::is_space(c)) continue;
    last_at = at;
    if (c == U'*' || c == U'＊') note_mark = true;
    const bool stop = c == U'.' || c == U'。' || c == U':' || c == U'：';
    ++kept_all;
    trailing_all = stop ? trailing_all + 1 : 0;
    if (c == U'\u25a1') continue;
    ++kept_unboxed;
    trailing_unboxed = stop ? trailing_unboxed + 1 : 0;
  }
  TextShapes shapes;
  shapes.all = {kept_all, trailing_all};
  shapes.unboxed = {kept_unboxed, trailing_unboxed};
  shapes.has_note_mark = note_mark;
  if (last_at != std::string_view::npos) shapes.last = text::next_cp(s, last_at);
  return shapes;
}

// The shapes of a text, kept for the last text asked about on this thread:
// the back-matter and chapter-title tests of one paragraph ask in turn.
const std::optional<TextShapes>& text_shapes(std::string_view raw) {
  const std::string_view s = text::strip_view(raw);
  thread_local std::string last_text;
  thread_local std::optional<TextShapes> last_shapes;
  thread_local bool filled = false;
  if (!filled || s != last_text) {
    last_shapes = measure_shapes(s);
    last_text.assign(s);
    filled = true;
  }
  return last_shapes;
}


char32_t first_cp(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : text::next_cp(s, i);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The text with its leading number marker and one trailing bracketed note
// removed, each followed by stripping: the words a heading gate looks at.
std::string heading_words(std::string_view stripped) {
  std::string b = text::strip(LEAD_NUMBER_RE().sub("", stripped, 1));
  return text::strip(HEAD_NOTE_RE().sub("", b));
}

// The part of a text before its first ASCII or full-width asterisk.
std::string before_note_mark(std::string_view s) {
  const auto m = NOTE_MARK_RE().search(s);
  return std::string(m ? s.substr(0, m->start()) : s);
}

// Non-empty pieces of `s` split at `sep`.
std::vector<std::string> split_pieces(const Regex& sep, std::string_view s) {
  std::vector<std::string> out;
  for (auto& piece : sep.split(s)) {
    if (piece && !piece->empty()) out.push_back(std::move(*piece));
  }
  return out;
}

std::string heading_of_level(std::int64_t level) { return level >= 1 ? "heading" + std::to_string(level) : "heading"; }

}  // namespace

// ===================================================================
// Tables
// ===================================================================

bool is_front_label_role(std::string_view role) { return in_table(FRONT_LABEL_ROLES, role); }
bool is_front_role(std::string_view role) { return in_table(FRONT_ROLES, role); }
bool is_article_head_strong(std::string_view role) { return in_table(ARTICLE_HEAD_STRONG, role); }
bool is_chapter_title_word(std::string_view word) { return in_table(CHAPTER_TITLE_WORDS, word); }
bool is_chapter_class_title_word(std::string_view word) { return in_table(CHAPTER_CLASS_TITLE_WORDS, word); }

// ===================================================================
// Heading number and shape tests
// ===================================================================

bool looks_like_heading_shape(std::string_view raw) {
  const std::string t = text::strip(raw);
  if (t.empty() || text::cp_len_over(t, MAX_INFERRED_HEADING_CHARS)) return false;
  const std::string b = heading_words(t);
  // A bare number is left to the number patterns.
  if (b.empty()) return true;
  return !HEADING_INNER_PUNCT_RE().contains(b);
}

bool looks_like_numbered_heading(std::string_view raw) {
  const std::string t = text::strip(raw);
  if (t.empty() || text::cp_len_over(t, 40)) return false;
  // A page-number tail or a dot leader is the shape of a contents line.
  if (HEAD_TAIL_PAGE_RE().contains(t) || HEAD_LEADER_RE().contains(t)) return false;
  const std::string b = heading_words(t);
  if (b.empty()) return true;
  for (std::string_view mark : {"。", "；", "，"}) {
    if (b.find(mark) != std::string::npos) return false;
  }
  if (HEAD_FIELD_RE().match(b)) return false;
  return !(ends_with(b, "：") || ends_with(b, ":"));
}

std::optional<std::string> is_numeric_heading(std::string_view raw) {
  const std::string_view t = text::strip_view(raw);
  // Every road below ends in a shape test that refuses a text this long,
  // so a body paragraph is dismissed before any pattern runs over it.
  if (text::cp_len_over(t, std::max<std::size_t>(40, MAX_INFERRED_HEADING_CHARS))) return std::nullopt;
  // Every answer comes from a pattern anchored at the first character: a
  // digit (of any script), 第, or a capital letter (Roman numerals too).
  if (t.empty()) return std::nullopt;
  if (const char32_t first = first_cp(t); first != U'第' && !(first >= U'A' && first <= U'Z') && !text::is_digit(first)) {
    return std::nullopt;
  }
  if (TOC_ENTRY_RE().contains(t)) return std::nullopt;
  const bool h3 = NUM_H3_RE().match(t).has_value();
  if (h3 || NUM_H2_RE().match(t)) {
    if (!looks_like_heading_shape(t)) return std::nullopt;
    return h3 ? "heading3" : "heading2";
  }
  if (!looks_like_numbered_heading(t)) return std::nullopt;
  if (NUM_CHAP_RE().match(t) || ROMAN_H1_RE().match(t)) return "heading1";
  if (!LETTER_H2_RE().match(t)) return std::nullopt;
  // "P. Q. Name" is a personal name, not section P.
  if (INITIALS_RE().match(t)) return std::nullopt;
  return "heading2";
}

std::optional<std::string> is_cn_numbered_heading(std::string_view raw, bool chapter_tier) {
  const std::string_view t = text::strip_view(raw);
  // looks_like_numbered_heading refuses anything longer; test it first.
  if (text::cp_len_over(t, 40)) return std::nullopt;
  // Every answer comes from a pattern anchored at the first character:
  // an opening bracket, a Chinese numeral up to ten, a digit or ① to ⑩.
  if (t.empty()) return std::nullopt;
  if (const char32_t first = first_cp(t); first != U'（' && first != U'(' && !text::is_digit(first) &&
                                          !(first >= U'①' && first <= U'⑩') &&
                                          std::u32string_view(U"一二三四五六七八九十").find(first) == std::u32string_view::npos) {
    return std::nullopt;
  }
  if (TOC_ENTRY_RE().contains(t)) return std::nullopt;
  if (!looks_like_numbered_heading(t)) return std::nullopt;
  if (!CJK_IDEOGRAPH_RE().contains(t)) return std::nullopt;
  if (CN_H2_RE().match(t)) return "heading2";
  if (CN_H1_RE().match(t)) {
    // Under 第X章 chapters, 一、… items are clauses, not chapters.
    if (chapter_tier) return std::nullopt;
    return "heading1";
  }
  if (CN_H3_RE().match(t)) return "heading3";
  return std::nullopt;
}

// ===================================================================
// Chapter tier and chapter-level titles
// ===================================================================

base::xml::Element doc_body(base::xml::Element root) {
  if (!root) return {};
  if (root.is(W, "body")) return root;
  return root.child(W, "body");
}

namespace {

// The first non-white-space character of the paragraph's w:t text, found
// without collecting the whole text: a paragraph can only open a chapter
// when it starts with 第, so most paragraphs are dismissed after a few nodes.
std::optional<char32_t> first_text_char(base::xml::Element node) {
  for (base::xml::Element child = node.first_child(); child; child = child.next()) {
    if (child.is(W, "t")) {
      thread_local std::string t;
      t.clear();
      child.append_text(t);
      for (std::size_t i = 0; i < t.size();) {
        const char32_t c = text::next_cp(t, i);
        if (!text::is_space(c)) return c;
      }
      continue;
    }
    if (auto c = first_text_char(child)) return c;
  }
  return std::nullopt;
}

}  // namespace

bool scan_chapter_tier(base::xml::Element root) {
  const base::xml::Element body = doc_body(root);
  if (!body) return false;
  // Only paragraphs directly in the body are evidence: a 第一章 in a table
  // cell or a content control says nothing about the outline.
  for (base::xml::Element para = body.first_child(); para; para = para.next()) {
    if (!para.is(W, "p") || first_text_char(para) != U'第') continue;
    std::string joined;
    for (const base::xml::Element& t : para.descendants(W, "t")) joined += t.text();
    const std::string txt = text::strip(joined);
    if (!CHAPTER_TIER_RE().match(txt)) continue;
    if (TOC_ENTRY_RE().contains(txt)) continue;  // a contents line
    if (looks_like_numbered_heading(txt)) return true;
  }
  return false;
}

// The tier of a root is scanned afresh on every call: callers that classify
// many paragraphs of one tree compute it once and pass it down, as the
// analyzer does.
bool chapter_tier_for_root(base::xml::Element root) { return scan_chapter_tier(root); }

namespace {

// The tier kept with a parsed tree, under this key, for classifications that
// are given no tier. Kept in the tree's own Document, it dies with the tree
// (a new tree in the freed one's memory starts with none) and any edit
// through the tree's handles drops it, so it is never an old tree's answer.
constexpr std::string_view TIER_MEMO = "vornel.chapter_tier";

}  // namespace

bool chapter_tier(base::xml::Element element) {
  if (!element) return false;
  try {
    base::xml::Element top = element;
    while (base::xml::Element up = top.parent()) top = up;
    // A detached pPr or a fragment parsed on its own: judge no structure
    // from part of a tree.
    if (!top.is(W, "document")) return false;
    base::xml::Document* const doc = top.document();
    if (doc != nullptr) {
      if (const auto kept = base::xml::memo(*doc, TIER_MEMO)) return *kept != 0;
    }
    const bool tier = chapter_tier_for_root(top);
    if (doc != nullptr) base::xml::set_memo(*doc, TIER_MEMO, tier ? 1 : 0);
    return tier;
  } catch (const std::exception&) {
    return false;
  }
}

bool is_top_tier_text(std::string_view raw) {
  const std::string t = text::strip(raw);
  if (t.empty()) return false;
  if (CHAPTER_TIER_RE().match(t)) return true;
  return is_chapter_title_text(t);
}

namespace {

// Byte offset of the start of the code point before `end`.
std::size_t prev_cp(std::string_view s, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Length of `s` once trailing white space is removed.
std::size_t rstripped_size(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t start = prev_cp(s, end);
    if (!text::rstrip(s.substr(start, end - start)).empty()) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string strip_trailing_annotation(std::string_view raw) {
  const std::string t = text::strip(raw);
  // The text is cut back note by note. A note is at most 42 characters and
  // the text has no trailing white space, so only its last 42 characters are
  // searched: a paragraph made of thousands of notes stays linear.
  constexpr int max_note_chars = 42;
  std::size_t end = t.size();
  while (end > 0) {
    std::size_t from = end;
    for (int k = 0; k < max_note_chars && from > 0; ++k) from = prev_cp(t, from);
    const std::string_view tail = std::string_view(t).substr(from, end - from);
    const auto m = ANNO_TAIL_RE().search(tail);
    if (!m) break;
    end = rstripped_size(std::string_view(t).substr(0, from + m->start()));
  }
  return t.substr(0, end);
}

std::optional<std::string> chapter_title_core(std::string_view raw) {
  // Both forms lose only white space and □ unless the text ends in a note,
  // so a longer text without a closing bracket is no title.
  if (const auto& shapes = text_shapes(raw); shapes && shapes->unboxed.kept > 20) {
    if (shapes->last != U')' && shapes->last != U'）') return std::nullopt;
  }
  // A clean title is judged as written; the note-stripped form only when that
  // gives nothing ("Abstract（Times New Roman 三号加粗，居中）").
  for (int pass = 0; pass < 2; ++pass) {
    const std::string candidate = pass == 0 ? std::string(raw) : strip_trailing_annotation(raw);
    std::string c = TITLE_WS_RE().sub("", candidate);
    if (c.empty() || text::cp_len_over(c, 20)) continue;
    if (text::is_ascii(c)) c = text::ascii_upper(c);
    if (starts_with(c, "学位论文")) c = c.substr(std::string_view("学位论文").size());
    if (is_chapter_title_word(c) || DECLARATION_RE().match(c)) return c;
  }
  return std::nullopt;
}

bool is_chapter_title_text(std::string_view raw) { return chapter_title_core(raw).has_value(); }

std::optional<std::string> heading_title_key(std::string_view raw) {
  auto core = chapter_title_core(raw);
  if (!core) return std::nullopt;
  // Every declaration (原创性声明, 郑重声明, ...) matches every other.
  if (ends_with(*core, "声明")) return std::string("声明");
  return core;
}

namespace {

template <class Json>
bool heading_rule_applies_impl(const Json& selector, std::optional<std::string_view> role, std::string_view raw) {
  if (!starts_with(role.value_or(""), "heading")) return true;
  const bool is_map = selector.is_object();
  const std::optional<std::string> key = heading_title_key(raw);
  if (is_map && selector.contains("title_key") && !selector["title_key"].is_null()) {
    const auto& want = selector["title_key"];
    return key && want.is_string() && want.template get<std::string>() == *key;
  }
  if (!key) return true;
  if (is_map && selector.contains("skip_title_keys") && selector["skip_title_keys"].is_array()) {
    for (const auto& skip : selector["skip_title_keys"]) {
      if (skip.is_string() && skip.template get<std::string>() == *key) return false;
    }
  }
  // Front-page titles keep their own look unless the template has the same
  // title; chapter-class titles are chapters and take the heading rule.
  return is_chapter_class_title_word(*key);
}

}  // namespace

bool heading_rule_applies(const nlohmann::json& selector, std::optional<std::string_view> role,
                          std::string_view text) {
  return heading_rule_applies_impl(selector, role, text);
}

bool heading_rule_applies(const nlohmann::ordered_json& selector, std::optional<std::string_view> role,
                          std::string_view text) {
  return heading_rule_applies_impl(selector, role, text);
}

// ===================================================================
// Back-matter roles
// ===================================================================

std::string strip_caption_instruction(std::string_view raw) {
  std::string t = text::strip(raw);
  t = CAPTION_NOTE_TAIL_RE().sub("", t);
  t = FONT_NOTE_RE().sub("", t);
  return text::strip(t);
}

std::optional<std::string> back_heading_role(std::string_view raw) {
  std::string_view t = text::strip_view(raw);
  if (t.empty()) return std::nullopt;
  std::string unnumbered;
  if (t.front() == '[') {
    unnumbered = LEAD_REF_NUMBER_RE().sub("", t, 1);
    t = unnumbered;
  }
  // The appendix title pattern is anchored at 附录, and the note-stripped
  // core starts where the text starts.
  if (starts_with(t, "附录")) {
    const std::string core = strip_trailing_annotation(t);
    if (APPENDIX_TITLE_RE().match(core) && !text::cp_len_over(core, 40) && !HEADING_INNER_PUNCT_RE().contains(core)) {
      return "appendix_heading";
    }
  }
  // Without a note mark or a closing bracket nothing below shortens the text
  // but the removal of white space and of the final stops, so a text with
  // more than 16 other characters is no back-matter heading.
  if (const auto& shapes = text_shapes(t);
      shapes && shapes->all.kept - shapes->all.trailing_stops > 16 && !shapes->has_note_mark) {
    if (shapes->last != U')' && shapes->last != U'）') return std::nullopt;
  }
  std::string s = text::strip(before_note_mark(strip_caption_instruction(t)));
  s = ALL_WS_RE().sub("", s);
  s = TRAILING_STOPS_RE().sub("", s);
  if (s.empty() || text::cp_len_over(s, 16)) return std::nullopt;
  const std::string key = text::is_ascii(s) ? text::ascii_lower(s) : s;
  for (const auto& [norm, role] : BACK_HEADING_NORM) {
    if (norm == key) return std::string(role);
  }
  if (APPENDIX_LABEL_RE().match(s) || APPENDIX_EN_RE().match(key)) return "appendix_heading";
  return std::nullopt;
}

void assign_back_roles(ParagraphRefs paragraphs) {
  bool in_zone = false;
  for (models::ParagraphNode* p : paragraphs) {
    const std::string role = p->semantic_role.value_or("");
    const std::string txt = text::strip(p->text);
    if (role == "appendix_heading") {
      in_zone = true;  // a later appendix heading opens a new zone
      continue;
    }
    if (!in_zone) continue;
    if (txt.empty()) continue;  // a section-break paragraph is no boundary
    if (role == "body" || role == "equation_display") {
      p->semantic_role = "appendix_body";
      continue;
    }
    in_zone = false;
  }
}

// ===================================================================
// Plain-text formula detection
// ===================================================================

namespace {

// Whether the text holds more than `limit` CJK unified ideographs
// (U+4E00..U+9FFF, CJK_IDEOGRAPH_RE), counted up to limit + 1 only. Each is
// three bytes led by E4..E9, so a byte scan finds them; damaged bytes are no
// ideograph, as the pattern never matches them.
bool has_more_ideographs_than(std::string_view s, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    const bool ideograph = b0 >= 0xE4 && b0 <= 0xE9 && b1 >= (b0 == 0xE4 ? 0xB8 : 0x80) && b1 <= 0xBF &&
                           b2 >= 0x80 && b2 <= 0xBF;
    if (!ideograph) {
      ++i;
      continue;
    }
    if (++count > limit) return true;
    i += 3;
  }
  return false;
}

}  // namespace

bool looks_like_plain_formula(std::string_view raw) {
  const std::string_view s = text::strip_view(raw);
  // Each test below only refuses, so the cheapest go first: prose has
  // ideographs (found within its first characters), and most lines have no
  // strong mathematical sign.
  if (s.empty() || has_more_ideographs_than(s, 2) || text::cp_len_over(s, 120)) return false;
  if (!STRONG_MATH_RE().contains(s)) return false;
  // Pseudo-code and prose must never be centred as an equation.
  if (ALGO_STEP_RE().match(s) || PSEUDO_KW_RE().contains(s)) return false;
  if (PROSE_HEAD_RE().match(s)) return false;
  if (FORMULA_SENTENCE_END_RE().contains(s)) return false;
  if (!MATHY_RE().contains(s)) return false;
  const double symbols = static_cast<double>(SYM_DENSITY_RE().finditer(s).size());
  return symbols / static_cast<double>(std::max<std::size_t>(text::cp_len(s), 1)) >= 0.12;
}

// ===================================================================
// Paragraph role classification
// ===================================================================

namespace {

// Where a paragraph's claimed heading level comes from.
enum class LevelSource { none, outline, style_name, style_chain };

struct ClaimedLevel {
  std::optional<std::int64_t> level;
  LevelSource source = LevelSource::none;
};

// 0..5 -> 1..6; 6..9 are no headings here (9 marks body text).
std::optional<std::int64_t> level_of_outline(std::optional<std::int64_t> value) {
  if (!value || *value >= 6) return std::nullopt;
  return *value + 1;
}

ClaimedLevel claimed_level(base::xml::Element ppr, std::optional<std::string_view> pstyle_name,
                           std::optional<std::int64_t> style_outline_lvl) {
  if (ppr) {
    if (const base::xml::Element outline = ppr.child(W, "outlineLvl")) {
      // Once the outline element is there, neither the style name nor the
      // style chain is consulted.
      const auto val = outline.get(W, "val");
      if (!val) return {};
      return {level_of_outline(base::py::parse_int(*val)), LevelSource::outline};
    }
  }
  const std::string_view name = pstyle_name.value_or("");
  if (!name.empty()) {
    if (const auto m = HEADING_STYLE_LEVEL_RE().search(name)) {
      // \d takes full-width digits too; fold them to ASCII before reading.
      return {base::py::parse_int(text::nfkc(m->group(1))), LevelSource::style_name};
    }
  }
  // Word shows a paragraph at the outline level its style inherits; a
  // "heading N" name above keeps its own level, as Word fixes the outline
  // level of its built-in heading styles.
  if (style_outline_lvl) {
    if (auto level = level_of_outline(style_outline_lvl)) return {level, LevelSource::style_chain};
  }
  return {};
}

}  // namespace

std::optional<std::int64_t> heading_level(base::xml::Element ppr, std::optional<std::string_view> pstyle_name,
                                          std::optional<std::int64_t> style_outline_lvl) {
  return claimed_level(ppr, pstyle_name, style_outline_lvl).level;
}

bool is_heading_outline(std::optional<std::int64_t> outline_lvl) { return level_of_outline(outline_lvl).has_value(); }

std::optional<std::string> caption_kind_of_label(std::string_view label) {
  const std::string t = text::strip(label);
  if (starts_with(t, "图")) return "caption_figure";
  if (starts_with(t, "表")) return "caption_table";
  std::size_t n = 0;
  while (n < t.size() && ((t[n] >= 'A' && t[n] <= 'Z') || (t[n] >= 'a' && t[n] <= 'z'))) ++n;
  const std::string word = text::ascii_lower(std::string_view(t).substr(0, n));
  if (word == "figure" || word == "fig") return "caption_figure";
  if (word == "table") return "caption_table";
  return std::nullopt;
}

namespace {

bool style_names_heading_level(std::optional<std::string_view> pstyle_name) {
  return pstyle_name && HEADING_STYLE_LEVEL_RE().contains(*pstyle_name);
}

// Evidence that a paragraph with a hyperlink is a contents entry and not body
// text or a reference that merely carries a link.
bool hyperlink_is_toc_entry(base::xml::Element ppr, std::optional<std::string_view> pstyle_name,
                            std::string_view stripped, const ParagraphFlags& flags) {
  if (pstyle_name && TOC_STYLE_RE().match(text::strip(*pstyle_name))) return true;
  bool anchor = false;
  if (flags.toc_anchor) {
    anchor = *flags.toc_anchor;
  } else if (ppr) {
    anchor = has_toc_anchor(ppr.parent());
  }
  if (anchor) return true;
  // Entry shape: a short line ending in a page number (after a leader or
  // directly, as Word's tab-separated page numbers read without the tab).
  if (stripped.empty() || text::cp_len_over(stripped, 100)) return false;
  if (REFS_ITEM_RE().match(stripped) || LINK_TARGET_RE().contains(stripped)) return false;
  if (BODY_SENTENCE_END_RE().contains(stripped)) return false;
  return TOC_ENTRY_RE().contains(stripped) || HEAD_LEADER_RE().contains(stripped);
}

}  // namespace

std::optional<std::int64_t> trusted_heading_level(base::xml::Element ppr, std::optional<std::string_view> pstyle_name,
                                         std::string_view text, bool chapter_tier,
                                         std::optional<std::int64_t> style_outline_lvl) {
  const ClaimedLevel claimed = claimed_level(ppr, pstyle_name, style_outline_lvl);
  const std::optional<std::int64_t> level = claimed.level;
  if (!level || !chapter_tier || *level != 1) return level;
  // Under 第X章 chapters an outline level 0 on a clause or table figure does
  // not make it a chapter; a level the style itself carries is the author's
  // chapter style, like a heading style name.
  if (claimed.source == LevelSource::style_chain) return level;
  if (style_names_heading_level(pstyle_name) || is_top_tier_text(text)) return level;
  return std::nullopt;
}

bool has_toc_hyperlink_anchor(base::xml::Element para) {
  if (!para || !para.is(W, "p")) return false;
  for (base::xml::Element link = para.first_child(); link; link = link.next()) {
    if (!link.is(W, "hyperlink")) continue;
    const auto anchor = link.get(W, "anchor");
    if (anchor && starts_with(text::ascii_lower(*anchor), "_toc")) return true;
  }
  return false;
}

bool has_toc_anchor(base::xml::Element para) {
  if (!para || !para.is(W, "p")) return false;
  if (has_toc_hyperlink_anchor(para)) return true;
  // Field codes of either form, found in one walk.
  bool found = false;
  para.walk([&](base::xml::Element e) {
    if (found) return false;
    const std::string_view name = e.local();
    if (name == "instrText" && e.ns() == W) {
      found = TOC_ANCHOR_INSTR_RE().match(e.text()).has_value();
    } else if (name == "fldSimple" && e.ns() == W) {
      const auto instr = e.get(W, "instr");
      found = instr && TOC_ANCHOR_INSTR_RE().match(*instr);
    }
    return !found;
  });
  return found;
}

namespace {

// The keyword, classification, abstract, reference, biography and caption
// patterns each begin, after white space, with a Latin letter, a bracket or
// one of these ideographs: a text opening with any other ideograph matches
// none of them, whatever the case folding.
bool may_open_labelled_line(std::string_view stripped) {
  const char32_t c = first_cp(stripped);
  if (c < 0x4E00 || c > 0x9FFF) return true;
  return std::u32string_view(U"关中摘表图公式").find(c) != std::u32string_view::npos;
}

}  // namespace

std::string classify_paragraph_role(base::xml::Element ppr, std::optional<std::string_view> pstyle_name,
                                    bool has_drawing, bool in_table, bool numpr, std::string_view text,
                                    const ParagraphFlags& flags) {
  if (pstyle_name && pstyle_name->empty()) pstyle_name.reset();
  const std::string_view stripped = base::text::strip_view(text);

  // 1. Chapter tier, from the paragraph's own document when not given.
  const bool tier = flags.chapter_tier ? *flags.chapter_tier : chapter_tier(ppr);

  // 2. Hyperlink paragraphs. A link alone does not make a contents entry:
  // body text and references carry links too (a DOI), so they go on to the
  // normal steps unless the paragraph shows contents evidence.
  if (flags.in_hyperlink) {
    if (KEYWORDS_RE().match(text)) return "keywords";
    if (ABSTRACT_RE().match(text)) return "abstract";
    if (hyperlink_is_toc_entry(ppr, pstyle_name, stripped, flags)) return "toc_entry";
  }

  // 3. Short back-matter headings come before any heading level.
  if (auto back = back_heading_role(text)) return *back;

  // 4. The heading level the paragraph claims and may be trusted with.
  if (const auto level = trusted_heading_level(ppr, pstyle_name, text, tier, flags.style_outline_lvl)) {
    if (style_names_heading_level(pstyle_name)) return heading_of_level(*level);
    if (const auto numbered = is_numeric_heading(text)) {
      const int depth = numbered->back() - '0';
      if (tier && depth == 1 && !is_top_tier_text(text)) return heading_of_level(*level);
      // The depth of the text's own numbering wins over the outline level.
      if (depth != *level) return *numbered;
    }
    return heading_of_level(*level);
  }

  // 5. Table cells.
  if (in_table) return "table_cell";

  // 6. Direct justification only.
  std::optional<std::string> jc;
  if (ppr) {
    if (const base::xml::Element jc_elem = ppr.child(W, "jc")) jc = jc_elem.get(W, "val");
  }

  // 7. Display equations.
  if (flags.has_omath_para) return "equation_display";
  if (flags.has_equation_ole && (EQ_NUMBER_LINE_RE().match(stripped) || !base::text::cp_len_over(stripped, 6))) {
    return "equation_display";
  }
  if (flags.has_omath && stripped.empty()) return "equation_display";
  if (jc == "right" && EQ_NUMBER_LINE_RE().match(stripped)) return "equation_display";
  if (looks_like_plain_formula(text)) return "equation_display";

  // A caption made by Word's caption feature is one whatever its number
  // looks like (a Chinese numeral, a chapter number from STYLEREF, a
  // placeholder): the caption style and the SEQ field say so. It may anchor
  // its figure and a text box holding the caption.
  if (flags.caption_style && flags.seq_identifier) {
    if (auto kind = caption_kind_of_label(*flags.seq_identifier)) return *kind;
    if (auto kind = caption_kind_of_label(stripped)) return *kind;
    return "caption";
  }

  // 8-10. Figures, drop capitals, list items.
  if (has_drawing) return "figure_para";
  if (ppr) {
    if (const base::xml::Element frame = ppr.child(W, "framePr")) {
      const auto drop = frame.get(W, "dropCap");
      if (drop && !drop->empty()) return "drop_cap";
    }
  }
  if (numpr) return "list_item";

  // 11-13. Headings by their text.
  if (is_chapter_title_text(text)) return "heading1";
  if (const auto numbered = is_numeric_heading(text)) {
    // Headings numbered 1 … or I. … sit below the 第X章 chapters.
    if (tier && *numbered == "heading1" && !is_top_tier_text(text)) return "heading2";
    return *numbered;
  }
  if (auto cn = is_cn_numbered_heading(text, tier)) return *cn;

  // 14-20. Labelled lines.
  const bool may_be_labelled = may_open_labelled_line(stripped);
  if (may_be_labelled) {
    if (KEYWORDS_RE().match(text)) return "keywords";
    if (CLC_RE().match(text)) return "classification";
    if (ABSTRACT_RE().match(text)) return "abstract";
    if (REFS_ITEM_RE().match(text)) return "refs_item";
    if (BIO_RE().match(stripped)) return "bio_body";
  }
  if (pstyle_name && TITLE_STYLE_RE().match(base::text::strip(*pstyle_name))) return "article_title";
  if (AUTHORS_RE().contains(text) && !base::text::cp_len_over(stripped, 160)) return "authors";

  // 21-22. Captions and their kind.
  if (!may_be_labelled || !CAPTION_RE().match(text)) return "body";
  std::string c = strip_caption_instruction(text);
  if (c.empty()) c = std::string(text);
  c = base::text::strip(c);
  if (CAPTION_SENTENCE_RE().match(c)) return "body";  // 图3为系统结构框图
  if (EN_TABLE_CAPTION_RE().match(c)) return "caption_table";
  if (EN_FIGURE_CAPTION_RE().match(c)) return "caption_figure";
  if (starts_with(c, "表")) return "caption_table";
  if (starts_with(c, "图")) return "caption_figure";
  if (!base::text::cp_len_over(c, 80) && !CAPTION_PUNCT_RE().contains(c)) return "caption";
  return "body";
}

// ===================================================================
// Cover and author line tests
// ===================================================================

bool looks_like_body_text(std::string_view t) {
  const std::string s = text::strip(t);
  if (s.empty()) return false;
  // Template notes after "*" or in brackets say nothing about the line.
  const std::string core = text::strip(before_note_mark(s));
  std::string stripped = text::strip(BRACKET_NOTE_RE().sub("", core));
  if (stripped.empty()) stripped = core;
  if (BODY_SENTENCE_END_RE().contains(stripped) || ASCII_STOP_RE().contains(stripped)) return true;
  if (is_cn_numbered_heading(stripped) || is_numeric_heading(stripped)) return true;
  if (!text::cp_len_over(stripped, 39)) return false;
  const std::vector<std::string> toks = split_pieces(BODY_SEP_RE(), stripped);
  if (toks.size() < 3) return true;
  std::size_t longest = 0;
  for (const std::string& tok : toks) longest = std::max(longest, text::cp_len(tok));
  // A long list of short words reads as a name list.
  return longest > 12;
}

bool ascii_dominant(std::string_view t) {
  std::size_t letters = 0;
  for (const char c : t) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
  }
  const std::string compact = WS_RUN_RE().sub("", t);
  if (letters < 8 || compact.empty()) return false;
  return static_cast<double>(letters) / static_cast<double>(std::max<std::size_t>(text::cp_len(compact), 1)) >= 0.6;
}

bool is_authorish_line(std::string_view t) {
  const std::string s = text::strip(t);
  if (s.empty()) return false;
  if (AUTHOR_LABEL_RE().contains(s)) return true;
  const std::string core = text::strip(before_note_mark(s));
  std::vector<std::string> names;
  for (const std::string& piece : split_pieces(AUTHOR_SEP_RE(), core)) {
    std::string name = FOOTNOTE_DEBRIS_RE().sub("", piece);
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (names.empty()) return false;
  if (names.size() == 1) {
    // Judged on the core, so a single name with a footnote mark (张三1)) is
    // not taken for an author line.
    const std::size_t n = text::cp_len(core);
    return CJK_RE().match(core).has_value() && n >= 2 && n <= 6;
  }
  const auto all_names = [&](const std::function<bool(std::size_t)>& ok) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return ok(text::cp_len(n)); });
  };
  // Marked placeholders such as ××1), ××2).
  if (all_names([](std::size_t n) { return n <= 2; }) && ASCII_DIGIT_RE().contains(core)) return true;
  return all_names([](std::size_t n) { return n >= 2 && n <= 8; });
}

bool looks_like_cover_title(std::string_view t) {
  const std::string s = text::strip(t);
  const std::size_t n = text::cp_len(s);
  if (n < 4 || n > 40) return false;
  if (TITLE_PUNCT_RE().contains(s) || DATEISH_RE().contains(s) || AUTHOR_LABEL_RE().contains(s)) return false;
  if (NOTE_PREFIX_RE().match(s)) return false;
  const std::vector<std::string> parts = split_pieces(WS_RUN_RE(), s);
  // Letter-spaced text (毕 业 论 文) is a cover label, not a title.
  if (parts.size() >= 2 &&
      std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return text::cp_len(p) <= 2; })) {
    return false;
  }
  return true;
}

bool is_cover_header_line(std::string_view t, const std::vector<std::string>& following) {
  const std::string s = text::strip(t);
  const std::size_t n = text::cp_len(s);
  if (n < 4 || n > 10 || s.find("（") == std::string::npos) return false;
  return std::any_of(following.begin(), following.end(), [&](const std::string& x) {
    return looks_like_cover_title(x) && text::cp_len(x) > n;
  });
}

void fix_cover_misassigned_authors(ParagraphRefs paragraphs) {
  // Decisions read each paragraph's own role and its followers' texts only,
  // so a change here never sways the next paragraph's test.
  const std::vector<models::ParagraphNode*> rows(paragraphs.begin(), paragraphs.end());
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    models::ParagraphNode* p = rows[pos];
    const std::string role = p->semantic_role.value_or("");
    const std::string txt = text::strip(p->text);
    if (starts_with(role, "heading")) return;
    if (!txt.empty() && !text::cp_len_over(txt, 16)) {
      const std::string upper = text::upper(txt);
      for (std::string_view word : FRONT_STOP_WORDS) {
        if (upper == text::upper(word)) return;
      }
    }
    if (role != "authors" && role != "authors_en" && role != "article_title" && role != "article_title_en") continue;
    if (txt.empty() || is_authorish_line(txt)) continue;
    std::vector<std::string> nxt;
    for (std::size_t k = pos + 1; k < rows.size() && k <= pos + 3; ++k) {
      std::string follower = text::strip(rows[k]->text);
      if (!follower.empty()) nxt.push_back(std::move(follower));
    }
    const bool author_role = role == "authors" || role == "authors_en";
    if (is_cover_header_line(txt, nxt)) {
      p->semantic_role = "body";
    } else if (author_role && looks_like_cover_title(txt)) {
      p->semantic_role = ascii_dominant(txt) ? "article_title_en" : "article_title";
    } else if (author_role) {
      p->semantic_role = "body";  // a date or a note, not a name list
    }
  }
}

// ===================================================================
// Front-matter role machine
// ===================================================================

namespace {

constexpr std::array<std::string_view, 10> PASS_THROUGH_ROLES = {
    "list_item",      "table_cell",    "figure_para",       "equation_display", "caption",
    "caption_figure", "caption_table", "caption_figure_en", "caption_table_en", "toc_entry"};

}  // namespace

void FrontRoleAssigner::advance(std::string_view role) {
  if (role == "article_title" || role == "authors") {
    phase = "authors";
  } else if (role == "affiliation") {
    phase = "affil";
  } else if (role == "abstract") {
    phase = "keywords";
  } else if (role == "keywords") {
    phase = "en_title";
  }
}

std::string FrontRoleAssigner::feed(std::string_view txt, std::optional<std::string_view> pstyle_name,
                                    std::optional<std::string_view> role_in, bool style_outline) {
  std::string role(role_in.value_or(""));
  if (seen_heading) return role;
  const std::string_view style = pstyle_name.value_or("");

  // 1. A heading ends the machine only when its style or its text backs it;
  // a style whose chain carries an outline level backs it like a heading
  // style name (a template's own chapter style).
  if (starts_with(role, "heading")) {
    const bool style_heading =
        !text::strip(txt).empty() && (style_outline || HEADING_STYLE_NAME_RE().contains(style));
    if (style_heading || is_numeric_heading(txt) || is_chapter_title_text(txt) || is_cn_numbered_heading(txt)) {
      seen_heading = true;
      return role;
    }
    if (phase == "en_title" && !style.empty() && TITLE_STYLE_RE().match(text::strip(style))) {
      phase = "authors";
      return "article_title_en";
    }
    role = "body";  // the classifier's heading is not trusted
  }

  if (in_table(PASS_THROUGH_ROLES, role)) return role;
  const std::string t = text::strip(txt);
  if (t.empty() || CHROME_RE().match(t)) return role;

  // 2. Front roles the classifier already gave; a repeat is the English block.
  if (is_front_role(role)) {
    if (role == "article_title" && phase == "en_title") {
      phase = "authors";
      return "article_title_en";
    }
    const auto first_or_en = [&](bool& seen) -> std::string {
      if (seen) return role + "_en";
      seen = true;
      advance(role);
      return role;
    };
    if (role == "authors") return first_or_en(seen_authors);
    if (role == "affiliation") return first_or_en(seen_affiliation);
    if (role == "abstract") return first_or_en(seen_abstract);
    if (role == "keywords") return first_or_en(seen_keywords);
    advance(role);
    return role;
  }

  const std::size_t len = text::cp_len(t);
  // 3. After the keywords only an English title is looked for.
  if (phase == "en_title") {
    if (ascii_dominant(t) && len <= 180) {
      phase = "authors";
      return "article_title_en";
    }
    return role;
  }
  if (AFFIL_RE().contains(t) && len <= 160 && (phase == "title" || phase == "authors" || phase == "affil")) {
    phase = "affil";
    return "affiliation";
  }
  // 4. The first eligible paragraph is the title.
  if (phase == "title") {
    phase = "authors";
    return "article_title";
  }
  if (phase == "authors") {
    const bool has_colon = t.find(':') != std::string::npos || t.find("：") != std::string::npos;
    if (has_colon && !AUTHORS_RE().contains(t)) return role;  // a labelled field
    if (len > 120 || looks_like_body_text(t)) return role;
    if (is_authorish_line(t)) {
      if (seen_authors) return "authors_en";
      seen_authors = true;
      return "authors";
    }
    if (!looks_like_cover_title(t)) return role;
    if (ascii_dominant(t)) return "article_title_en";
    advance("article_title");
    return "article_title";
  }
  return role;
}

bool zone_is_article_head(const std::vector<std::optional<std::string>>& roles) {
  std::vector<std::string> rs;
  rs.reserve(roles.size());
  for (const auto& r : roles) rs.push_back(r.value_or(""));
  if (rs.empty()) return false;
  const auto front = [](const std::string& r) { return is_front_role(r); };
  const auto strong = [](const std::string& r) { return is_article_head_strong(r); };
  if (std::all_of(rs.begin(), rs.end(), front)) return std::any_of(rs.begin(), rs.end(), strong);
  const auto lead_end = std::find_if_not(rs.begin(), rs.end(), front);
  const auto lead_len = lead_end - rs.begin();
  if (lead_len < 2 || (rs.front() != "article_title" && rs.front() != "article_title_en")) return false;
  if (std::none_of(rs.begin(), lead_end, strong)) return false;
  // A journal head cut short by its first chapter heading.
  return std::all_of(lead_end, rs.end(),
                     [](const std::string& r) { return starts_with(r, "heading") || r == "drop_cap"; });
}

bool is_front_label_run(std::string_view raw) {
  const std::string t = text::strip(raw);
  if (t.empty()) return false;
  return FRONT_LABEL_RUN_RE().match(t) || FRONT_LABEL_NOTE_RE().match(t);
}

bool is_front_label_part(std::string_view raw) {
  const std::string t = text::strip(raw);
  return t == "*" || t == ":" || t == "：" || is_front_label_run(t);
}

std::optional<double> median_font_size_pt(ParagraphRefs paragraphs) {
  std::vector<double> sizes;
  for (const models::ParagraphNode* p : paragraphs) {
    if (text::strip(p->text).empty()) continue;
    const auto& size = p->direct_format.font_size_pt;
    if (size && *size != 0) sizes.push_back(static_cast<double>(*size));
  }
  if (sizes.empty()) return std::nullopt;
  std::sort(sizes.begin(), sizes.end());
  return sizes[sizes.size() / 2];  // the upper middle one; no averaging
}

bool looks_like_title_block(ParagraphRefs paragraphs) {
  const auto first = std::find_if(paragraphs.begin(), paragraphs.end(),
                                  [](const models::ParagraphNode* p) { return !text::strip(p->text).empty(); });
  if (first == paragraphs.end()) return false;
  const std::string t = text::strip((*first)->text);
  const std::size_t n = text::cp_len(t);
  if (n < 4 || n > 40 || ends_with(t, "。") || ends_with(t, "；")) return false;
  const auto& fmt = (*first)->direct_format;
  const std::optional<double> med = median_font_size_pt(paragraphs);
  const bool big = fmt.font_size_pt && *fmt.font_size_pt != 0 && med && *med != 0 &&
                   static_cast<double>(*fmt.font_size_pt) >= 1.25 * *med;
  return fmt.jc == "center" || big;
}

void assign_front_roles(ParagraphRefs paragraphs, const StyleNameMap* style_name_by_id,
                        const StyleRoleMap* style_roles) {
  const bool has_heading = std::any_of(paragraphs.begin(), paragraphs.end(), [](const models::ParagraphNode* p) {
    return starts_with(p->semantic_role.value_or(""), "heading");
  });
  if (!has_heading && !looks_like_title_block(paragraphs)) return;
  FrontRoleAssigner box;
  static const StyleNameMap no_names;
  const StyleNameMap& names = style_name_by_id ? *style_name_by_id : no_names;
  for (models::ParagraphNode* p : paragraphs) {
    const std::string sid = p->style_id.value_or("");
    // Without a map the id stands for the name; with one, an id the styles
    // part does not define names no style, as in the classifier.
    std::optional<std::string_view> style_name = sid;
    if (const auto it = names.find(sid); it != names.end()) {
      style_name = it->second ? std::optional<std::string_view>(*it->second) : std::nullopt;
    } else if (style_name_by_id != nullptr) {
      style_name.reset();
    }
    std::string role = p->semantic_role.value_or("");
    if (role.empty()) role = "body";
    const bool style_outline =
        style_roles != nullptr && is_heading_outline(style_role_facts(*style_roles, p->style_id).outline_lvl);
    p->semantic_role = box.feed(p->text, style_name, role, style_outline);
  }
  fix_cover_misassigned_authors(paragraphs);
}

}  // namespace vornel::ir::analyzer
