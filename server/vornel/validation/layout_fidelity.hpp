// Layout fidelity judge: a read-only measure of how closely a produced .docx
// follows its template, item by item, as PASS / FAIL / N-A rows in seven
// categories, with counts, a score and an exit code derived from the rows.
//
// This header holds the shared vocabulary (verdicts, categories, tolerances,
// template-mode thresholds, part-name and field patterns) and the report
// records. Nothing here reads or writes a document.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/regex.hpp"
#include "base/xml.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::validation::layout_fidelity {

using Json = nlohmann::ordered_json;

// --- verdicts (rows carry these exact texts; counting compares them) ---
inline constexpr std::string_view PASS = "PASS";
inline constexpr std::string_view FAIL = "FAIL";
inline constexpr std::string_view NA = "N-A";

// --- categories ---
inline constexpr std::string_view CATEGORY_TITLES = "标题";
inline constexpr std::string_view CATEGORY_BODY = "正文";
inline constexpr std::string_view CATEGORY_MARGIN = "页边距";
inline constexpr std::string_view CATEGORY_TOC = "目录域";
inline constexpr std::string_view CATEGORY_HF = "页眉页脚";
inline constexpr std::string_view CATEGORY_CAPTION = "题注绑定";
inline constexpr std::string_view CATEGORY_SECTION = "分节分栏";

// The WordprocessingML main namespace in brace form ("{uri}"), followed
// directly by a local name to name an element or attribute.
extern const std::string W;

// --- tolerances ---
inline constexpr std::int64_t MARGIN_TOLERANCE_TWIPS = 20;  // inclusive
inline constexpr double SIZE_TOLERANCE_PT = 0.6;            // strict
inline constexpr double HF_SIZE_EPS_PT = 0.1;               // strict
inline constexpr double INDENT_TOLERANCE_CHARS = 1.0;       // hundredths of a character

// --- when a template measurement may serve as the expectation (inclusive) ---
inline constexpr int TEMPLATE_MODE_MIN_SAMPLES = 5;
inline constexpr double TEMPLATE_MODE_MIN_SHARE = 0.6;
inline constexpr int TEMPLATE_NO_PEAK_TOP_K = 2;
inline constexpr double HEADING_OVERLAP_MIN = 0.5;
inline constexpr int HEADING_SAME_TEXT_MIN = 2;

// The header rule quoted by the header size item when the template's header
// carries no PAGE field.
extern const std::string _HEADER_REDLINE;

// --- patterns shared by several items (compiled once) ---
const base::regex::Regex& toc_instr_re();    // \bTOC\b, case-sensitive, searched
const base::regex::Regex& header_part_re();  // ^word/header\d*\.xml$, whole name
const base::regex::Regex& footer_part_re();  // ^word/footer\d*\.xml$, whole name

// True when the member name of a package is a header (footer) part.
[[nodiscard]] bool is_header_part_name(std::string_view member);
[[nodiscard]] bool is_footer_part_name(std::string_view member);
// True when a field instruction is a table-of-contents instruction.
[[nodiscard]] bool is_toc_instruction(std::string_view instr);

// One verdict row; immutable once made. `expected` and `actual` hold plain
// JSON values (null, bool, numbers, text, lists, maps with text keys).
class LayoutItem {
 public:
  LayoutItem(std::string name, Json expected, Json actual, std::string verdict, std::string category = {},
             std::string note = {})
      : name_(std::move(name)),
        expected_(std::move(expected)),
        actual_(std::move(actual)),
        verdict_(std::move(verdict)),
        category_(std::move(category)),
        note_(std::move(note)) {}

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const Json& expected() const { return expected_; }
  [[nodiscard]] const Json& actual() const { return actual_; }
  [[nodiscard]] const std::string& verdict() const { return verdict_; }
  [[nodiscard]] const std::string& category() const { return category_; }
  [[nodiscard]] const std::string& note() const { return note_; }

  // name, expected, actual, verdict, category, then note only when not empty.
  [[nodiscard]] Json as_dict() const;

 private:
  std::string name_;
  Json expected_;
  Json actual_;
  std::string verdict_;
  std::string category_;
  std::string note_;
};

// All rows of one evaluation. Every figure is computed from `items` when read.
struct LayoutReport {
  std::string product;
  std::string template_path;  // "template" in the map form
  std::vector<LayoutItem> items;
  std::optional<std::string> source;

  [[nodiscard]] std::int64_t passed() const;
  [[nodiscard]] std::int64_t failed() const;
  [[nodiscard]] std::int64_t not_applicable() const;
  [[nodiscard]] std::int64_t total() const;
  [[nodiscard]] std::int64_t judged() const;
  // passed / judged rounded to 4 places (half to even); 0.0 without judged rows.
  [[nodiscard]] double score() const;
  // 1 when any row FAILs, else 0. (2, "no report at all", belongs to callers.)
  [[nodiscard]] int exit_code() const;

  // product, template, source, passed, failed, not_applicable, total, judged,
  // score, exit_code, items.
  [[nodiscard]] Json as_dict() const;
};

// The report's figures (passed, failed, not_applicable, total, judged, score)
// recomputed from bare rows.
[[nodiscard]] Json score_items(const std::vector<LayoutItem>& items);

// The human-readable table of a report (no trailing line feed).
[[nodiscard]] std::string format_table(const LayoutReport& report);

// Display text of one expected/actual value in that table.
[[nodiscard]] std::string _show(const Json& value);

// --- reading a package: loaded parts and the style cascade ---

// The file to judge is missing or is not a regular file.
class FileNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read-only snapshot of one .docx: the parsed main part, styles part and
// every header and footer part. Owns the trees; every element handed out by
// the functions below points into them and lives as long as this record.
struct LoadedPackage {
  std::filesystem::path path;  // empty for a hand-built package
  // Member name of the main part, wherever the package's relationships put it.
  std::string main_part = "word/document.xml";
  base::xml::Document document_part;
  std::optional<base::xml::Document> styles_part;
  // Header and footer parts by member name, ascending: every member whose name
  // reads as a header or footer part, and every part the main part's
  // relationships name as one.
  std::map<std::string, base::xml::Document> hf_parts;
  // Relationship id -> member name, for the main part's header and footer
  // relationships (what a section's w:headerReference / w:footerReference
  // points at).
  std::map<std::string, std::string> hf_rels;
  // Member name -> "header" or "footer": from the relationship type where one
  // names the part, otherwise from the member name.
  std::map<std::string, std::string> hf_kind;

  // Cover end of this package, found once per load (see cover_end_of).
  mutable std::optional<std::size_t> cover_end;

  [[nodiscard]] base::xml::Element document() const { return document_part.root(); }
  // Null element when the package has no styles part.
  [[nodiscard]] base::xml::Element styles() const {
    return styles_part ? styles_part->root() : base::xml::Element();
  }
};

// Loads `path`. Throws FileNotFoundError ("文件不存在：<path>") for a missing
// file or a folder, std::invalid_argument ("不是合法的 docx（缺 word/document.xml）：
// <path>") when the package has no main part, and the ZIP or XML layer's own
// error for an archive or part that cannot be read.
[[nodiscard]] LoadedPackage _load_docx(const std::filesystem::path& path);

// The style index of one styles part, with a cache of resolved basedOn
// chains. One instance per document walk, used by one thread.
class Styles {
 public:
  // A null root gives an empty index without defaults.
  explicit Styles(base::xml::Element root);

  // w:style elements from the most basic ancestor to `style_id` itself; empty
  // for an absent, empty or unknown id. A basedOn loop ends at the first
  // repeated id.
  [[nodiscard]] const std::vector<base::xml::Element>& chain(const std::optional<std::string>& style_id);

  std::map<std::string, base::xml::Element, std::less<>> by_id;
  base::xml::Element rpr_default;  // docDefaults/rPrDefault/rPr, or null
  base::xml::Element ppr_default;  // docDefaults/pPrDefault/pPr, or null

 private:
  std::map<std::string, std::vector<base::xml::Element>, std::less<>> chains_;
};

using Chain = std::vector<base::xml::Element>;

// w:val of the w:pStyle child of `ppr`; empty when either is missing.
[[nodiscard]] std::optional<std::string> _pstyle(base::xml::Element ppr);
// Run property chain of `p`, weakest first: document default, the paragraph
// style chain's w:rPr, the paragraph mark's w:rPr, then `run`'s own w:rPr.
[[nodiscard]] Chain _rpr_chain(base::xml::Element p, Styles& styles, base::xml::Element run = {});
// Paragraph property chain of `p`, weakest first: document default, the
// paragraph style chain's w:pPr, the paragraph's own w:pPr.
[[nodiscard]] Chain _ppr_chain(base::xml::Element p, Styles& styles);
// The attribute `attr` of the child path `tags` under the strongest element
// of `chain` that has both; empty when none has.
[[nodiscard]] std::optional<std::string> _val(const Chain& chain, std::initializer_list<std::string_view> tags,
                                              std::string_view attr = "val");
// A trimmed decimal integer with optional sign; empty for anything else.
[[nodiscard]] std::optional<std::int64_t> _int(const std::optional<std::string>& value);
[[nodiscard]] std::optional<std::int64_t> _int(const Json& value);
// First run beneath `p` with a w:t child holding non-blank text; null when none.
[[nodiscard]] base::xml::Element _first_text_run(base::xml::Element p);
// True when any w:t beneath `p` (text boxes included) holds non-blank text.
[[nodiscard]] bool _has_text(base::xml::Element p);

// The ten measured properties of one paragraph; a field is empty when no
// element along its chain sets it (no word-processor default is assumed).
struct EffectiveProps {
  std::optional<std::string> style_id;
  std::optional<double> sz;  // points
  std::optional<std::string> east_asia;
  std::optional<std::string> ascii;
  std::optional<std::string> jc;
  std::optional<std::string> outline_lvl;
  std::optional<std::int64_t> first_line_chars;
  std::optional<std::int64_t> first_line;
  std::optional<std::int64_t> line;
  std::optional<std::string> line_rule;

  // The ten keys in this order, absent values as null.
  [[nodiscard]] Json as_dict() const;
  bool operator==(const EffectiveProps&) const = default;
};

[[nodiscard]] EffectiveProps effective_props(base::xml::Element p, Styles& styles);

// --- the body paragraph walk ---

// A body paragraph with its effective properties.
struct ParagraphRow {
  base::xml::Element p;
  EffectiveProps props;
};

// The number of leading body paragraphs (the body's own w:p children, as the
// document analyzer lists them) that form the cover, from the same cover
// boundary the linter and the writer use; 0 without a path, without a cover
// and when the file cannot be analysed. Found once per loaded package.
[[nodiscard]] std::size_t cover_end_of(const LoadedPackage& doc);

// The body's paragraphs outside tables, text boxes (and their fallback
// copies) and the cover zone, in document order, each with its effective
// properties; empty when the main part has no body.
[[nodiscard]] std::vector<ParagraphRow> document_paragraphs(const LoadedPackage& doc);

// True when a w:tc is among the ancestors of `p`.
[[nodiscard]] bool _inside_table(base::xml::Element p);
// True for a short field label: at most 24 characters, ending in ":" or "："
// followed only by white space.
[[nodiscard]] bool _is_form_label(std::string_view text);

// --- the text flow ---

// The paragraph's own text (w:t outside drawings, pictures, objects and text
// boxes within it), trimmed.
[[nodiscard]] std::string flow_text(base::xml::Element p);
// The body's block elements (w:p, w:tbl) in document order, entering content
// controls, custom XML, smart tags and revision wrappers; empty without a body.
[[nodiscard]] std::vector<base::xml::Element> flow_blocks(base::xml::Element document_root);
// True for a w:p holding a w:drawing, w:pict or w:object.
[[nodiscard]] bool has_graphic(base::xml::Element element);
// True when the element's own w:pPr sets w:keepNext on (w:val 0/false/off is
// off).
[[nodiscard]] bool has_keep_next(base::xml::Element element);
// True when `p` lies in a text box, drawing or VML picture.
[[nodiscard]] bool _inside_graphic(base::xml::Element p);

// --- tables of contents ---

// Paragraphs in the range of a complex TOC field, by node.
using TocSpans = std::set<const void*>;

// The paragraphs within the range of every complex TOC field of `body`, in
// one pass.
[[nodiscard]] TocSpans _toc_field_spans(base::xml::Element body);
// True when `p` belongs to a real TOC field: under or holding a simple TOC
// field, holding a TOC instruction, or within a complex TOC field's range.
// `spans` is the body's span set when the caller holds it; without it the
// body is walked for this one query.
[[nodiscard]] bool _in_toc_field(base::xml::Element p, const TocSpans* spans = nullptr);
// True for a hand-typed contents line (text, tabs, page number) outside any
// real TOC field. `text` defaults to the paragraph's flow text.
[[nodiscard]] bool _is_manual_toc_entry(base::xml::Element p, const std::optional<std::string>& text = std::nullopt,
                                        const TocSpans* spans = nullptr);
// The title a hand-typed contents line lists, numbering removed; empty when
// the line lists none.
[[nodiscard]] std::optional<std::string> _manual_toc_title(std::string_view text);
// The titles the hand-typed contents lines among `rows` list.
[[nodiscard]] std::set<std::string> _manual_toc_titles(const std::vector<ParagraphRow>& rows);

// --- body and heading samples ---

// A numbered heading's measured properties and its first 40 characters.
struct HeadingSample {
  EffectiveProps props;
  std::string text;
};
// Heading samples under levels 1, 2 and 3 (always all three keys).
using HeadingSamples = std::map<int, std::vector<HeadingSample>>;
// Heading candidates left out, by reason.
using ExclusionCounter = std::map<std::string, int>;

// The rows that stand for body text, in order: no outline level, no TOC
// style, some text, no contents line or listed title, no format instruction,
// not in the references zone; form labels dropped when asked.
[[nodiscard]] std::vector<EffectiveProps> body_paragraphs(const std::vector<ParagraphRow>& paras,
                                                          bool exclude_form_labels = true);
// body_paragraphs without caption-styled paragraphs.
[[nodiscard]] std::vector<EffectiveProps> body_text_paragraphs(const std::vector<ParagraphRow>& paras,
                                                               bool exclude_form_labels = true);
// Numbered headings of outline levels 0-2 anywhere in the body, by heading
// level, and the count of candidates left out by reason.
[[nodiscard]] std::pair<HeadingSamples, ExclusionCounter> heading_samples_by_level(const LoadedPackage& doc);
// Heading samples per level (1, 2, 3 always present).
[[nodiscard]] std::map<int, std::size_t> heading_role_counts(const LoadedPackage& doc);
// "表格内 1、表单标签 2"-style summary of the counter; "无" when empty.
[[nodiscard]] std::string _excl_text(const ExclusionCounter& counter);
// The reason a heading candidate's text is left out; empty when it may stand.
[[nodiscard]] std::optional<std::string> _heading_exclusion(std::string_view text);
// An all-capital ASCII cover line without digits, at least 4 letters.
[[nodiscard]] bool _is_cover_caps_line(std::string_view text);
// A line carrying an asterisk-delimited typeface/size note.
[[nodiscard]] bool _is_star_inline_note(std::string_view text);

// --- template modes and body expectations ---

// One measured field of a sample by its key ("sz", "jc", ...); null when unset.
[[nodiscard]] Json prop_value(const EffectiveProps& props, std::string_view key);

// The most frequent present value (first seen wins a tie), its count and the
// number of present values; null, 0, 0 when none is present.
struct ModeTriple {
  Json value;
  int hits = 0;
  int valid = 0;
};
[[nodiscard]] ModeTriple _mode(const std::vector<Json>& values);

// A template's mode of one field, and whether it is believed: at least
// TEMPLATE_MODE_MIN_SAMPLES values and a share of at least
// TEMPLATE_MODE_MIN_SHARE.
struct TemplateMode {
  Json value;
  int n = 0;
  int total = 0;
  double share = 0.0;
  bool usable = false;
};
// With `jc`, the key is "jc" and unset alignment counts as "start".
[[nodiscard]] TemplateMode _template_mode(const std::vector<EffectiveProps>& samples, std::string_view key,
                                          bool jc = false);
// The k most frequent values with their counts (ties in first-occurrence
// order) and the number of present values.
[[nodiscard]] std::pair<std::vector<std::pair<Json, int>>, int> _top_values(
    const std::vector<EffectiveProps>& samples, std::string_view key, int k, bool jc = false);

// The main body size the product should have, from the template's body text
// samples first: one peak, two peaks (candidates), too scattered (forced
// N-A), or too few samples (the spec's size, null when the spec has none).
struct BodySizeExpectation {
  Json expected;  // a size, the two-peak candidate list, or null
  std::optional<std::vector<double>> candidates;
  std::string src;     // where the expectation came from
  std::string forced;  // "" or "N-A"
};
[[nodiscard]] BodySizeExpectation _body_size_expectation(const std::vector<EffectiveProps>& tpl_props,
                                                         const Json& spec_pt);

// |act - exp| < tol; false without an actual size.
[[nodiscard]] bool _size_ok(double exp, std::optional<double> act, double tol = SIZE_TOLERANCE_PT);
// _size_ok for any candidate; false for none.
[[nodiscard]] bool _size_ok_any(const std::vector<double>& candidates, std::optional<double> act,
                                double tol = SIZE_TOLERANCE_PT);
[[nodiscard]] std::string _verdict(bool ok);
// Alignment folded: unset/left/start -> "start", right/end -> "end", others as written.
[[nodiscard]] std::string _jc(const std::optional<std::string>& value);
// First-line indent in characters (0.0 when it cannot be measured).
[[nodiscard]] double _indent_chars(const EffectiveProps& props);
// "模板实测 12.0pt（9/12，75%）".
[[nodiscard]] std::string _measured_txt(const TemplateMode& meas, std::string_view unit = "");
// "12.0pt×9、10.5pt×3"; "无可测字号" when no sample has the field.
[[nodiscard]] std::string _sz_dist_txt(const std::vector<EffectiveProps>& props, std::string_view key = "sz");
// Why a template mode is not believed (too few samples, no main peak, none).
[[nodiscard]] std::string _no_peak_reason(const TemplateMode& meas, std::string_view unit = "");

// --- body line spacing ---

// (w:line, w:lineRule) of one body sample; both empty when it sets no line.
using LinePair = std::pair<std::optional<std::int64_t>, std::optional<std::string>>;
// Sample counts per pair, in first-occurrence order.
using LineDist = std::vector<std::pair<LinePair, int>>;

// The body's line spacing: the most frequent set (line, rule) over the body
// samples (first seen wins a tie), else the default paragraph style's.
struct LineSpacingFact {
  LineDist dist;
  int total = 0;  // body samples
  int set = 0;    // samples that set a line
  std::string source = "无";  // "正文段落", "默认段落样式" or "无"
  std::optional<std::int64_t> line;
  std::optional<std::string> rule;  // empty exactly when line is
  int n = 0;                        // samples with the chosen pair
};
[[nodiscard]] LineSpacingFact line_spacing_fact(const LoadedPackage& doc);
// The line and rule the default paragraph style (with document defaults and
// its basedOn chain) sets; both empty when none.
[[nodiscard]] std::pair<std::optional<std::int64_t>, std::optional<std::string>> _default_para_style_line(
    const LoadedPackage& doc);
// "400/atLeast×6、360/auto×2、未设×3（正文 11 段）"; "未设 11/11" without a set line.
[[nodiscard]] std::string _line_dist_txt(const LineDist& dist, int total, int limit = 4);
// "360/auto（1.50 倍行距）", "400/atLeast"; empty without a line.
[[nodiscard]] std::optional<std::string> _line_value_txt(std::optional<std::int64_t> line, std::string_view rule);

// --- field instructions ---

// The field instructions of one part: simple fields first, then each
// paragraph's field codes split at runs of two or more spaces; trimmed, never
// empty. A field code counts once, for the paragraph that holds it directly.
[[nodiscard]] std::vector<std::string> _field_instrs(base::xml::Element root);
// The main part's TOC field instructions.
[[nodiscard]] std::vector<std::string> _toc_instrs(const LoadedPackage& doc);

// --- heading expectations ---

// The sample field that measures each heading property key, and the word a
// note uses for it. The heading-parity action reads the field table too.
inline const std::map<std::string, std::string, std::less<>> _HEAD_PROP_FIELD = {
    {"font_size_pt", "sz"}, {"font_east_asia", "east_asia"}, {"jc", "jc"}};
inline const std::map<std::string, std::string, std::less<>> _HEAD_PROP_LABEL = {
    {"font_size_pt", "字号"}, {"font_east_asia", "中文字体"}, {"jc", "对齐"}};

// The heading text with every white-space character removed (ideographic
// space included; zero-width characters stay): two headings are the same
// heading when these agree.
[[nodiscard]] std::string _norm_heading_text(std::string_view text);
// (product samples whose text the template has, that count over all product
// samples); (0, 0.0) without product samples.
[[nodiscard]] std::pair<int, double> _heading_overlap(const std::vector<HeadingSample>& tpl_rows,
                                                      const std::vector<HeadingSample>& prod_rows);

// The product samples a level is measured on: all of them, or, when the two
// sides share some but too few texts, only those with a template
// counterpart (`narrowed`). `rows` is always a new list.
struct ComparableRows {
  std::vector<HeadingSample> rows;
  int dropped = 0;
  std::string note;  // empty or starting with "；"
  bool narrowed = false;
};
[[nodiscard]] ComparableRows _comparable_heading_rows(const std::vector<HeadingSample>& tpl_rows,
                                                      const std::vector<HeadingSample>& prod_rows);
// (product sample, first template sample of the same text) in product order.
[[nodiscard]] std::vector<std::pair<HeadingSample, HeadingSample>> _same_text_pairs(
    const std::vector<HeadingSample>& tpl_rows, const std::vector<HeadingSample>& prod_rows);

// "黑体×5、宋体×2、仿宋×1 等 4 种"; "无可测值" when no sample has the field.
// With `jc`, alignments are folded and unset counts as "start".
[[nodiscard]] std::string _dist_txt(const std::vector<EffectiveProps>& props, std::string_view key, bool jc = false,
                                    int limit = 3);
[[nodiscard]] std::string _dist_txt(const std::vector<HeadingSample>& samples, std::string_view key, bool jc = false,
                                    int limit = 3);

// Verdict of one heading property and, for an N-A after narrowing, the
// reason to append to the item's note (else empty).
[[nodiscard]] std::pair<std::string, std::string> _heading_prop(
    std::string_view key, const Json& exp, const Json& act, int tot, bool narrowed, int cmp_n,
    const std::optional<std::vector<double>>& candidates = std::nullopt);

// An expected heading property: a value (a size, the two-peak candidate list
// for a size, a text) or null, and the note naming where it came from.
struct HeadingExpectation {
  Json expected;
  std::optional<std::vector<double>> candidates;
  std::string note;
};
// The expectation the same-text template headings give; null expected with
// the reason when they disagree too much.
[[nodiscard]] HeadingExpectation _same_text_expectation(std::string_view key, std::string_view field,
                                                        const std::vector<HeadingSample>& tpl_same,
                                                        std::string_view unit = "");
// The expectation of one property of one heading level: same-text pairs,
// else the template's mode (when believed and the sides are the same
// headings), else the rule's value with every reason the template did not
// serve. A rule size that is no number gives a null expected and says so.
[[nodiscard]] HeadingExpectation _heading_expectation(const Json& rule, std::string_view key,
                                                      const std::vector<HeadingSample>& tpl_rows,
                                                      const std::vector<HeadingSample>& prod_rows,
                                                      std::string_view where, std::string_view unit = "");
// A copy of a rule's expected properties when they are a map; empty for any
// other stored value (a bare true, a number, a list, null).
[[nodiscard]] std::optional<Json> _rule_expected(const Json& raw);
// A size in points from a number or numeric text; empty for anything else
// (booleans, non-finite values, other texts).
[[nodiscard]] std::optional<double> _size_number(const Json& value);

// --- section margins, texts and roles ---

// The four margin sides in the order of every signature and margin text.
inline constexpr std::array<std::string_view, 4> _MARGIN_KEYS = {"top", "right", "bottom", "left"};
// A section's margins in twips by side; a side is empty when its attribute
// is missing or no whole number; the record is empty without a w:pgMar.
using MarginRecord = std::map<std::string, std::optional<std::int64_t>>;
// top, right, bottom, left of one record.
using MarginSig = std::array<std::optional<std::int64_t>, 4>;
// A section's roles ("body", "cover", ...), distinct and ascending.
using RoleSet = std::vector<std::string>;

// Normalised heading -> section role, and role -> the word notes show.
inline const std::map<std::string, std::string, std::less<>> _SECTION_ROLE_HEADINGS = {
    {"声明", "declaration"},        {"郑重声明", "declaration"},        {"原创性声明", "declaration"},
    {"学术声明", "declaration"},    {"学位论文原创性声明", "declaration"}, {"摘要", "abstract"},
    {"中文摘要", "abstract"},       {"abstract", "abstract_en"},        {"英文摘要", "abstract_en"},
    {"目录", "toc"},                {"参考文献", "references"},         {"references", "references"},
    {"参考书目", "references"},     {"致谢", "acknowledgements"},       {"acknowledgements", "acknowledgements"},
    {"acknowledgments", "acknowledgements"}};
inline const std::map<std::string, std::string, std::less<>> _SECTION_ROLE_LABEL = {
    {"cover", "封面"},    {"declaration", "声明"},  {"abstract", "摘要"},        {"abstract_en", "ABSTRACT"},
    {"toc", "目录"},      {"body", "正文"},         {"references", "参考文献"},  {"acknowledgements", "致谢"},
    {"appendix", "附录"}, {"attachment", "附件"}};
// A section headed 目录 keeps only that role up to this many texts.
inline constexpr std::size_t _TOC_SECTION_MAX_PARAS = 80;

// The document's sections as the engine counts them: each paragraph mark's
// w:sectPr under the body, then the body's own; nothing under
// w:sectPrChange. Empty when there is none.
[[nodiscard]] std::vector<base::xml::Element> _sections(const LoadedPackage& doc);
// One margin record per section, in section order.
[[nodiscard]] std::vector<MarginRecord> _section_margins(const LoadedPackage& doc);
[[nodiscard]] MarginSig _margin_sig(const MarginRecord& mar);
// "1417/1701/1134/1701"; an empty side as "—".
[[nodiscard]] std::string _margin_txt(const MarginSig& sig);
// Adjacent equal signatures as one run: "1417/1701/1134/1701 ×8；1440/1800/1440/1800".
[[nodiscard]] std::string _margin_seq_txt(const std::vector<MarginRecord>& seq);
// Consecutive runs as ranges: "0~2、5、7~8"; empty for none.
[[nodiscard]] std::string _idx_ranges(const std::vector<int>& idxs);
// True when any side is missing on either record or differs by more than
// MARGIN_TOLERANCE_TWIPS.
[[nodiscard]] bool _margin_diff(const MarginRecord& tpl, const MarginRecord& prod);
// The body's own (last) section: "pg_mar" (seven sides), "pg_sz" (w, h) and
// "cols" (num as text, "1" when unset; space as text or null), each only
// when its element exists; empty without a body-level w:sectPr.
[[nodiscard]] Json _sect_props(const LoadedPackage& doc);
// The non-empty paragraph texts of each section, in section order; a
// paragraph carrying a section mark ends its section. A text-box paragraph
// counts once, on its own (not again in its anchor, not in its VML copy).
// Empty without a body.
[[nodiscard]] std::optional<std::vector<std::vector<std::string>>> _section_texts(const LoadedPackage& doc);
// Placeholder runs (white space, □ ■ …) removed, trimmed, lower case.
[[nodiscard]] std::string _norm_section_heading(std::string_view text);
// The roles a section's texts name: listed headings, 附录…, 附件…, chapter
// and numbered headings (not contents lines ending in a page number, not
// dates such as 2024年5月); the first section is the cover when it names
// nothing else or says 封面 / 毕业设计.
[[nodiscard]] RoleSet _section_roles(const std::vector<std::string>& texts, bool first = false);
// The roles of every section; empty when the texts and the sections cannot
// be matched one to one (or there is no body).
[[nodiscard]] std::optional<std::vector<RoleSet>> _section_role_seq(const LoadedPackage& doc);
// "(正文/目录)"; empty for no roles.
[[nodiscard]] std::string _role_txt(const RoleSet& roles);

// --- section pairing and column facts ---

// (product section, template section).
using SectionPair = std::pair<int, int>;
// Product sections paired with template sections: by index when the counts
// agree ("index"), by role when they differ ("role"), else by index over
// the shorter count ("index-fallback"); the note says why or what stayed
// unpaired.
struct SectionPairing {
  std::vector<SectionPair> pairs;
  std::string mode;
  std::string note;
};
[[nodiscard]] SectionPairing _pair_margin_sections(const std::vector<RoleSet>& tpl_roles,
                                                   const std::vector<RoleSet>& prod_roles,
                                                   const std::optional<std::vector<MarginRecord>>& tpl_margins =
                                                       std::nullopt);
// "节0(封面)→模板节0(封面)、节1→模板节0", at most `limit` items then "…（共 N 节）".
[[nodiscard]] std::string _margin_pair_txt(const std::vector<SectionPair>& pairs,
                                           const std::optional<std::vector<RoleSet>>& prod_roles = std::nullopt,
                                           const std::optional<std::vector<RoleSet>>& tpl_roles = std::nullopt,
                                           int limit = 12);
// "[1,2,1]"; a long sequence as its head and tail around ",…,".
[[nodiscard]] std::string _seq_txt(const std::vector<std::string>& seq, int limit = 12);

// Column counts per section and the body section, chosen by paragraph
// volume (the later one on a tie), else the last section.
struct ColsFact {
  std::vector<std::string> seq;  // w:num as written, "1" when unset
  int n = 0;
  std::optional<std::string> num;
  std::optional<int> body_idx;
  std::string how;
  // seq, n, num, body_idx, how; absent values as null.
  [[nodiscard]] Json as_dict() const;
};
[[nodiscard]] ColsFact _section_cols_fact(const LoadedPackage& doc);
// --- header and footer facts ---

// \bPAGE\b, case-sensitive, searched in a field instruction (PAGEREF and
// NUMPAGES are other fields).
const base::regex::Regex& page_instr_re();
// ^(图|表)\s*[0-9一二三四五六七八九十], matched at the start of a flow text;
// group 1 is the caption's kind.
const base::regex::Regex& caption_re();

// A summary of the header (kind "header") or footer (any other kind) parts
// that the document's sections reference.
struct HfStats {
  int parts = 0;
  std::optional<double> size;  // the most frequent w:sz in points
  int size_n = 0;
  int size_total = 0;
  bool has_page = false;  // some part holds a PAGE field
  bool has_text = false;
  std::string text;  // the parts' texts joined by " / ", first 40 characters
  [[nodiscard]] Json as_dict() const;
};
// The size of the paragraphs that carry the PAGE field, over the same parts.
struct HfPageSize {
  std::optional<double> size;
  int size_n = 0;
  int size_total = 0;
  std::string how;  // "PAGE run 3、同段文字 run 1"; empty without samples
  [[nodiscard]] Json as_dict() const;
};

// The header or footer parts some section references, as (member name,
// root) in ascending member-name order; a part no section binds (a leftover
// of editing) is not among them.
[[nodiscard]] std::vector<std::pair<std::string, base::xml::Element>> _hf_referenced_parts(const LoadedPackage& doc,
                                                                                          std::string_view kind);
[[nodiscard]] HfStats _hf_stats(const LoadedPackage& doc, std::string_view kind);
// The number of header (footer) references over all sections; every
// reference counts, whatever it names.
[[nodiscard]] int _hf_refs(const LoadedPackage& doc, std::string_view kind);
// The elements of `p` that carry its PAGE field: the runs of a simple PAGE
// field and the field itself, then each run whose own field code holds
// PAGE. Fields of a nested text-box paragraph belong to that paragraph.
[[nodiscard]] std::vector<base::xml::Element> _page_runs(base::xml::Element p);
// The effective size of a PAGE paragraph and where it came from ("PAGE run",
// "同段文字 run", "段落标记/样式"); empty with "" when nothing sets one.
[[nodiscard]] std::pair<std::optional<double>, std::string> _page_para_size(base::xml::Element p, Styles& styles);
[[nodiscard]] HfPageSize _hf_page_size(const LoadedPackage& doc, std::string_view kind);
// The measured side of a size item, never null: "无该部件", "无 w:sz" or the size.
[[nodiscard]] Json _hf_size_actual(const HfStats& st);
[[nodiscard]] Json _hf_size_actual(const HfPageSize& st);
[[nodiscard]] Json _hf_size_actual(const Json& st);
// True when the spec's structure record declares a PAGE field in a header
// or footer paragraph, or on the template's cover.
[[nodiscard]] bool _spec_has_page(const Json& structure);

// --- caption binding ---

// Captions of one kind: bound (pass), adjacent but unbound (fail), not next
// to their object (na, by reason).
struct CaptionKindStats {
  int pass = 0;
  int fail = 0;
  int na = 0;
  std::vector<std::string> fails;  // failing captions, first 36 characters
  std::vector<std::pair<std::string, int>> na_reasons;  // first-occurrence order
  int total = 0;
  [[nodiscard]] Json as_dict() const;
};
struct CaptionBindingStats {
  CaptionKindStats figure;
  CaptionKindStats table;
  // Caption paragraphs inside a graphic or text box, by kind (not judged).
  int embedded_figure = 0;
  int embedded_table = 0;
  // figure, table, embedded {figure, table}.
  [[nodiscard]] Json as_dict() const;
};
// What stands where a caption's object should: "无", "表格", "图对象段",
// "他段", "空段", or another element's local name.
[[nodiscard]] std::string _na_reason(base::xml::Element e);
// Figure captions judged against the block before them (keep-with-next on
// the picture paragraph), table captions against the block after them
// (keep-with-next on the caption).
[[nodiscard]] CaptionBindingStats caption_binding_stats(const LoadedPackage& doc);
// FAIL when any caption fails, else PASS when any passes, else N-A.
[[nodiscard]] std::string _caption_verdict(const CaptionKindStats& k);

// --- the judge ---

// A ready format spec: the compiled record, or its plain map form
// ({"structure": {...}, "rules": [{"selector": {...}, "expected": {...}}]}).
using SpecInput = std::variant<spec::models::FormatSpec, Json>;

// What the judge reads of a spec: its structure map (an empty map when the
// spec has none) and, per semantic role, a copy of the expected map of the
// first well-formed rule of that role.
struct SpecParts {
  Json structure = Json::object();
  std::map<std::string, Json, std::less<>> rules;
};
[[nodiscard]] SpecParts _spec_parts(const spec::models::FormatSpec& spec);
// Rule entries that are not maps, lack a role or carry a non-map expected
// value are skipped; a later rule of the same role may still stand.
[[nodiscard]] SpecParts _spec_parts(const Json& spec);
[[nodiscard]] SpecParts _spec_parts(const SpecInput& spec);
// The thesis spec derived from the template .docx; the spec compiler's errors
// pass through unchanged.
[[nodiscard]] spec::models::FormatSpec _compile_spec(const std::filesystem::path& template_path);

struct EvaluateOptions {
  // Empty: compile one from the template. A given spec, even an empty map,
  // is used as it is.
  std::optional<SpecInput> spec;
  // The document the product was made from; migration items are N-A without it.
  std::optional<std::filesystem::path> source;
};

// Judges the product against its template (and source) in the seven
// categories, in their fixed order, and returns the report. Reads the
// packages only. Errors of loading a package or compiling the spec propagate;
// no partial report is returned.
[[nodiscard]] LayoutReport evaluate_layout_fidelity(const std::filesystem::path& product,
                                                    const std::filesystem::path& template_path,
                                                    const EvaluateOptions& options = {});

namespace detail {

// An optional value as JSON: the value, or null when absent.
template <class T>
[[nodiscard]] Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The values one evaluation computes once and every item reads.
struct JudgeContext {
  const LoadedPackage& prod;
  const LoadedPackage& tpl;
  const LoadedPackage* src;  // null without a source document
  const SpecParts& spec;
  std::vector<ParagraphRow> paras;    // the product's body paragraphs
  std::vector<EffectiveProps> bprops;  // the product's body pool, form labels kept
  LayoutReport& report;
  HeadingSamples prod_heads;
  ExclusionCounter prod_head_excl;
  HeadingSamples tpl_heads;
  HeadingSamples src_heads;
  ExclusionCounter src_head_excl;

  // Appends one row, as given, at the end of the report.
  void add(std::string name, Json expected, Json actual, std::string_view verdict, std::string_view category,
           std::string note = {}) const;
  // The expected map of a role's rule; an empty map when the spec has none.
  [[nodiscard]] Json rule(std::string_view role) const;
};

// The item families, each appending its rows in its fixed order.
void judge_headings(const JudgeContext& ctx);
void judge_body(const JudgeContext& ctx);
void judge_margins(const JudgeContext& ctx);
void judge_toc(const JudgeContext& ctx);
void judge_header_footer(const JudgeContext& ctx);
void judge_captions(const JudgeContext& ctx);
void judge_sections(const JudgeContext& ctx);

}  // namespace detail

}  // namespace vornel::validation::layout_fidelity
