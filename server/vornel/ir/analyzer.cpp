#include "vornel/ir/analyzer.hpp"

#include <algorithm>
#include <exception>
#include <functional>

#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/ir/package.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::ir::analyzer {

namespace {

namespace fs = std::filesystem;
namespace text = base::text;
using base::regex::Regex;
using base::xml::Element;
using models::FormatProperties;
using models::OJson;
using models::ParagraphNode;
using selectors::normalize_text;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// The format-instruction test on a text whose white space is already removed.
bool format_instruction(std::string_view raw, const std::string& compact);

bool has_role_prefix(const std::optional<std::string>& role, std::string_view prefix) {
  return role && role->starts_with(prefix);
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& set) {
  for (std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// True when some element below `elem` (not `elem` itself) satisfies `test`.
bool any_descendant(Element elem, const std::function<bool(Element)>& test) {
  bool found = false;
  elem.walk([&](Element e) {
    if (found) return false;
    if (test(e)) found = true;
    return !found;
  });
  return found;
}

// The texts of the w:t elements below `elem`, joined without separator.
std::string w_t_text(Element elem) {
  std::string out;
  elem.walk([&](Element e) {
    if (e.is(W, "t")) out += e.text();
    return true;
  });
  return out;
}

// The part's text as UTF-8: Word writes UTF-8, and a damaged byte becomes
// U+FFFD rather than making the part unreadable.
std::string part_text(std::string bytes) {
  if (text::is_valid_utf8(bytes)) return bytes;
  return text::decode_utf8_lossy(bytes);
}

base::xml::Document parse_part(std::string bytes, std::string_view name) {
  return base::xml::Document::parse(part_text(std::move(bytes)), name);
}

// What one analysis has read so far, charged before each part is parsed and
// before each batch of records is built, so a crafted package is refused
// before it costs the memory.
struct ReadBudget {
  std::size_t xml_nodes = 0;
  std::size_t paragraphs = 0;
  std::size_t runs = 0;

  void charge_xml(std::string_view bytes, std::string_view part) {
    xml_nodes += package::xml_node_count(bytes);
    package::check_limit(xml_nodes, package::MAX_XML_NODES, "XML nodes", part);
  }
  void charge_paragraphs(std::size_t n, std::string_view part) {
    paragraphs += n;
    package::check_limit(paragraphs, MAX_PARAGRAPHS, "paragraphs", part);
  }
  void charge_runs(std::size_t n, std::string_view part) {
    runs += n;
    package::check_limit(runs, MAX_RUNS, "runs", part);
  }
};

// Parses a part after charging its nodes to the budget.
base::xml::Document parse_charged(std::string bytes, std::string_view name, ReadBudget& budget) {
  budget.charge_xml(bytes, name);
  return parse_part(std::move(bytes), name);
}

// The direct runs of a paragraph that get run records: those with text or a tab.
std::size_t recorded_run_count(Element para) {
  std::size_t count = 0;
  for (Element run = para.first_child(); run; run = run.next()) {
    if (run.is(W, "r") && (run.child(W, "t") || run.child(W, "tab"))) ++count;
  }
  return count;
}

std::pair<models::HfRecordMap, models::HfRecordMap> read_part_formats(const base::zip::Archive& archive,
                                                                      std::string_view prefix, ReadBudget& budget);

// ---------------------------------------------------------------------------
// Content hash
// ---------------------------------------------------------------------------

const Regex& front_label_re() {
  static const Regex re(R"(^((?:摘\s*要|关\s*键\s*词|中图法?分类号|Abstract|Key\s*words)\s*[：:]?))");
  return re;
}

const Regex& label_clean_re() {
  static const Regex re(R"([\s:：]+)");
  return re;
}

const Regex& reference_number_re() {
  static const Regex re(R"(^\[\d+\])");
  return re;
}

const Regex& toc_style_id_re() {
  static const Regex re(R"(TOC[1-9])");
  return re;
}

// Template leftovers that never count as content: a 【…】 note, a *…* note or
// a format instruction, judged on the text alone.
bool is_template_leftover(const std::string& compact, std::string_view raw_text) {
  if (compact.starts_with("【") && compact.ends_with("】") && count_of(compact, "【") == 1 &&
      count_of(compact, "】") == 1 && !text::cp_len_over(compact, 120)) {
    return true;
  }
  if (compact.starts_with("*") && compact.ends_with("*") && count_of(compact, "*") == 2) {
    const std::size_t length = text::cp_len(compact);
    if (length >= 4 && length <= 160) return true;
  }
  return format_instruction(raw_text, compact);
}

bool is_toc_style(const std::optional<std::string>& style_id) {
  if (!style_id) return false;
  const std::string upper = text::upper(*style_id);
  return upper == "TOC1" || upper == "TOC2" || upper == "TOC3";
}

bool ends_reference_zone(const std::optional<std::string>& role) {
  if (!role) return false;
  return *role == "ack_heading" || *role == "bio_heading" || *role == "appendix_heading" ||
         role->starts_with("heading");
}

// Whether a paragraph's normalised text is read from its record (the
// analysis has just written it there) or worked out from its text (records
// a caller may have edited).
enum class Norms { Stored, Computed };

// The normalised text of `p`: its record's, or worked out into `scratch`.
const std::string& norm_of(const ParagraphNode& p, Norms norms, std::string& scratch) {
  if (norms == Norms::Stored && p.text_hash) return *p.text_hash;
  scratch = normalize_text(p.text);
  return scratch;
}

// What each paragraph contributes to the content hash, in order: its
// normalised text after the clean-ups, or the empty text when it is left out.
std::vector<std::string> content_parts(std::span<const ParagraphNode> paragraphs, Norms source) {
  const std::size_t n = paragraphs.size();
  std::vector<std::string> norms(n);
  std::string scratch;
  for (std::size_t k = 0; k < n; ++k) norms[k] = norm_of(paragraphs[k], source, scratch);
  // The role of the first later paragraph with text, for the contents-title
  // test; computed backwards once.
  std::vector<std::optional<std::string>> next_role(n);
  std::optional<std::string> following;
  for (std::size_t k = n; k-- > 0;) {
    next_role[k] = following;
    if (!norms[k].empty()) following = paragraphs[k].semantic_role.value_or("");
  }

  std::vector<std::string> parts(n);
  bool in_references = false;
  std::optional<std::string> last_style;
  bool last_style_is_toc = false;
  for (std::size_t k = 0; k < n; ++k) {
    const ParagraphNode& p = paragraphs[k];
    const std::optional<std::string>& role = p.semantic_role;
    std::string& part = norms[k];
    // Contents entries and their title are a cache of the headings.
    if (role == "toc_entry") continue;
    if (is_template_leftover(part, p.text)) continue;
    // Paragraphs in a row mostly share their style: its answer is kept.
    if (p.style_id != last_style) {
      last_style = p.style_id;
      last_style_is_toc = is_toc_style(p.style_id);
    }
    if (last_style_is_toc) continue;
    if (has_role_prefix(role, "heading") && next_role[k] == "toc_entry") continue;

    if (role == "refs_heading") {
      in_references = true;
    } else if (in_references && ends_reference_zone(role)) {
      in_references = false;
    }
    if (in_references && role != "refs_heading") part = reference_number_re().sub("", part, 1);
    if (role && is_one_of(*role, FRONT_LABEL_ROLES)) {
      if (auto m = front_label_re().match(part)) {
        std::string label = label_clean_re().sub("", m->group(1));
        if (label == "中图法分类号") label = "中图分类号";
        part = label + part.substr(m->end(1));
      }
    }
    parts[k] = std::move(part);
  }
  return parts;
}

// A block-level content control holding a table of contents (Word's
// "Table of Contents" building block).
bool is_contents_control(Element sdt) {
  Element pr = sdt.child(W, "sdtPr");
  if (!pr) return false;
  for (Element gallery : pr.descendants(W, "docPartGallery")) {
    if (text::contains(text::lower(gallery.get(W, "val").value_or("")), "table of contents")) return true;
  }
  return false;
}

// The normalised text of the paragraphs below `container` (tables, content
// controls, custom XML), each judged by its text and style alone.
std::string hidden_block_text(Element container) {
  std::string out;
  container.walk([&](Element e) {
    if (e.ns() != W) return true;
    const std::string_view name = e.local();
    if (name == "sdtPr" || name == "sdtEndPr") return false;
    if (name == "sdt") return !is_contents_control(e);
    if (name != "p") return true;
    // Text boxes inside the paragraph are part of its text already.
    const std::string raw = text_of(e);
    const std::string norm = normalize_text(raw);
    if (norm.empty() || is_template_leftover(norm, raw) || has_toc_anchor(e)) return false;
    std::optional<std::string> style;
    if (Element ppr = e.child(W, "pPr")) {
      if (Element ps = ppr.child(W, "pStyle")) style = ps.get(W, "val");
    }
    if (style && toc_style_id_re().fullmatch(text::upper(*style))) return false;
    out += norm;
    return false;
  });
  return out;
}

// The full digest: the paragraphs' parts with the text of body tables,
// content controls and custom XML inserted where they stand. `parts` belong
// to the body's direct w:p children, in order.
std::string full_hash(Element body, const std::vector<std::string>& parts) {
  std::string joined;
  std::size_t next = 0;
  if (body) {
    for (Element child : body.children()) {
      const std::string_view name = child.local();
      if (name == "p") {
        if (next < parts.size()) joined += parts[next++];
      } else if (name == "tbl" || name == "customXml" || (name == "sdt" && !is_contents_control(child))) {
        joined += hidden_block_text(child);
      }
    }
  }
  // Parts without a body paragraph to stand for (a mismatched call) still count.
  for (; next < parts.size(); ++next) joined += parts[next];
  return base::hash::sha1_hex(joined);
}

// ---------------------------------------------------------------------------
// Header and footer paragraphs
// ---------------------------------------------------------------------------

// The paragraph's own properties with its first direct run's formatting laid
// over them; every field still unset is then taken from the earliest later
// run that sets it (the extras bundles only from the paragraph and first run).
FormatProperties hf_paragraph_format(Element p) {
  FormatProperties fp = parse_ppr_format(p.child(W, "pPr"));
  Element first_run = p.child(W, "r");
  merge_format(fp, parse_rpr_format(first_run ? first_run.child(W, "rPr") : Element()));
  for (Element run : p.descendants(W, "r")) {
    if (run == first_run) continue;
    Element rpr = run.child(W, "rPr");
    if (!rpr) continue;
    const FormatProperties later = parse_rpr_format(rpr);
    for (const models::FormatField& field : FormatProperties::fields()) {
      if (field.name == "ppr_extra_xml" || field.name == "rpr_extra_xml") continue;
      if (!fp.has(field.name) && later.has(field.name)) fp.set(field.name, later.get(field.name));
    }
  }
  return fp;
}

models::HfParagraphRecord hf_record(Element p, std::string text_value, bool page_only,
                                    std::vector<std::string> run_sig) {
  models::HfParagraphRecord record;
  record.text = std::move(text_value);
  record.page_only = page_only;
  if (Element ppr = p.child(W, "pPr")) {
    if (Element ps = ppr.child(W, "pStyle")) record.style_id = ps.get(W, "val");
  }
  record.fp = hf_paragraph_format(p);
  record.run_sig = std::move(run_sig);
  record.tab_segments = hf_tab_segments(p);
  return record;
}

// ---------------------------------------------------------------------------
// Contents region
// ---------------------------------------------------------------------------

const Regex& spaced_page_number_re() {
  static const Regex re(R"([\s\u3000]{2,}\d{1,4}\s*$)");
  return re;
}

const Regex& sentence_end_re() {
  static const Regex re("[。；，、：！？]$");
  return re;
}

// How a paragraph reads inside a contents region, apart from anchors and the
// one-short-line allowance.
enum class RegionShape { Blank, Stop, Entry, ShortLine, Body };

RegionShape region_shape(const ParagraphNode& p) {
  const std::string& t = p.text;
  if (text::strip(t).empty()) return RegionShape::Blank;
  const std::string role = p.semantic_role.value_or("");
  if (role.starts_with("heading") || is_one_of(role, TOC_REGION_STOP_ROLES)) return RegionShape::Stop;
  if (is_cn_numbered_heading(t) || is_numeric_heading(t) || is_chapter_title_text(t)) return RegionShape::Stop;
  if (TOC_ENTRY_RE().search(t) || text::contains(t, "\t") || spaced_page_number_re().search(t)) {
    return RegionShape::Entry;
  }
  const std::string compact = normalize_text(t);
  if (!text::cp_len_over(compact, 40) && !sentence_end_re().search(compact)) return RegionShape::ShortLine;
  return RegionShape::Body;
}

// Walks the region after every contents title and calls `on_entry` with each
// entry index. A scan's course from a paragraph on depends only on that
// paragraph and whether the one-short-line allowance is spent, so with
// `once` a scan stops where an earlier one has already been in the same
// state: each index is then reported at most twice and the walk stays linear
// even in a document made of contents titles.
template <class OnEntry>
void scan_toc_regions(std::span<const ParagraphNode> paragraphs, const std::set<std::size_t>& anchors, bool once,
                      Norms source, OnEntry&& on_entry) {
  const std::size_t n = paragraphs.size();
  // Shapes are judged once per paragraph, however many regions reach it.
  std::vector<std::optional<RegionShape>> shapes(n);
  std::vector<unsigned char> seen(once ? n : 0);  // bit 0: reached with allowance left, bit 1: spent
  std::string scratch;  // a normalised text worked out here
  for (std::size_t i = 0; i < n; ++i) {
    // Upper-casing never shortens a text, and no title core has more than
    // 15 characters (60 bytes), so only short texts are upper-cased.
    static_assert(std::ranges::all_of(TOC_TITLE_CORES, [](std::string_view c) { return c.size() <= 15; }));
    const std::string& norm = norm_of(paragraphs[i], source, scratch);
    if (norm.size() > 60) continue;
    if (!is_one_of(text::upper(norm), TOC_TITLE_CORES)) continue;
    int lenient = 0;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (once) {
        const unsigned char state = lenient == 0 ? 1 : 2;
        if (seen[j] & state) break;
        seen[j] |= state;
      }
      if (anchors.contains(j)) {
        on_entry(j);
        continue;
      }
      if (!shapes[j]) shapes[j] = region_shape(paragraphs[j]);
      const RegionShape shape = *shapes[j];
      if (shape == RegionShape::Blank) continue;
      if (shape == RegionShape::Entry) {
        on_entry(j);
        lenient = 0;
        continue;
      }
      // At most one short line without entry shape in a row.
      if (shape == RegionShape::ShortLine && lenient < 1) {
        on_entry(j);
        ++lenient;
        continue;
      }
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Paragraph parse
// ---------------------------------------------------------------------------

const Regex& eq_ole_re() {
  static const Regex re("^(Equation|MathType)", base::regex::IGNORECASE);
  return re;
}

const Regex& heading_number_re() {
  static const Regex re(R"(\d+(?:[.．]\d+)*)");
  return re;
}

bool is_equation_prog_id(Element e) {
  const auto prog_id = e.get("ProgID");
  return prog_id && !prog_id->empty() && eq_ole_re().match(*prog_id).has_value();
}

OJson list_binding_of(Element numpr) {
  OJson binding = OJson::object();
  std::optional<std::int64_t> num_id;
  if (Element el = numpr.child(W, "numId")) num_id = twips(el.get(W, "val"));
  binding["num_id"] = num_id ? OJson(*num_id) : OJson(nullptr);
  std::optional<std::int64_t> ilvl = 0;
  if (Element el = numpr.child(W, "ilvl")) ilvl = twips(el.get(W, "val"));
  binding["ilvl"] = ilvl ? OJson(*ilvl) : OJson(nullptr);
  return binding;
}

models::FigureNode make_figure(const OJson& record, const std::string& norm, std::int64_t index) {
  std::string embed_id;             // for the node id: empty without a blip
  std::string embed_text = "None";  // for the content hash
  std::optional<std::string> media_rel;
  if (record.contains("embed")) {
    const OJson& embed = record["embed"];
    if (embed.is_string()) {
      media_rel = embed.get<std::string>();
      embed_id = *media_rel;
      embed_text = *media_rel;
    } else {
      embed_id = "None";
    }
  }
  models::FigureNode figure(
      selectors::build_node_id(DOCUMENT_PART, "figure", "figure", norm, std::nullopt, "media:" + embed_id));
  figure.media_rel = media_rel;
  if (record.contains("docpr_id") && record["docpr_id"].is_string()) {
    figure.docpr_id = record["docpr_id"].get<std::string>();
  }
  std::string extent_text = "None";
  if (record.contains("extent") && !record["extent"].is_null()) {
    figure.extent = record["extent"];
    extent_text = base::py::repr(record["extent"]);
  }
  if (record.contains("wrap") && record["wrap"].is_string()) figure.wrap = record["wrap"].get<std::string>();
  figure.index = index;
  figure.content_hash = selectors::stable_hash(embed_text + "|" + extent_text, 16);
  return figure;
}

// The w:rPr standing for the paragraph's run formatting: the first direct run
// after any leading label (front-matter fields; a colon in a run of its own
// is part of the label) or bare number (headings).
Element chosen_run_properties(Element para, const std::string& role, bool has_heading_level) {
  Element chosen = para.child(W, "rPr");
  if (!chosen) {
    if (Element first = para.child(W, "r")) chosen = first.child(W, "rPr");
  }
  const bool front_field = is_one_of(role, FRONT_LABEL_ROLES);
  if (!front_field && !has_heading_level) return chosen;
  for (Element run : para.children(W, "r")) {
    const std::string label = w_t_text(run);
    if (front_field) {
      if (is_front_label_part(label)) continue;
    } else if (heading_number_re().fullmatch(text::strip(label))) {
      continue;
    }
    return run.child(W, "rPr");
  }
  return chosen;
}

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

// What the reading phase takes from the package.
struct PackageParts {
  RelMap rel_map;
  std::string document_text;
};

[[noreturn]] void fail_package(const fs::path& path, const std::string& cause) {
  throw package::InvalidPackageError("not a valid zip package: " + path.string() + " (" + cause + ")");
}

// Header and footer part names of the package, each once.
std::size_t header_footer_part_count(const base::zip::Archive& archive) {
  std::set<std::string_view> names;
  for (const auto& entry : archive.entries()) {
    const std::string_view name = entry.name;
    if ((name.starts_with("word/header") || name.starts_with("word/footer")) && name.ends_with(".xml")) {
      names.insert(name);
    }
  }
  return names.size();
}

PackageParts read_package(const fs::path& path, models::DocumentIR& ir, ReadBudget& budget) {
  PackageParts parts;
  const auto archive = base::zip::Archive::open(path);
  package::check_limit(header_footer_part_count(archive), MAX_HEADER_FOOTER_PARTS, "header and footer parts",
                       path.filename().string());
  // An unhealthy package is analysed all the same; the record tells. The
  // check parses the document's relationships, which are read from there.
  base::xml::Document rels;
  ir.package = package::inspect_package(archive, &rels).to_dict();
  constexpr std::string_view RELS_PART = "word/_rels/document.xml.rels";
  if (!rels.root() && archive.contains(RELS_PART)) {
    // Not XML: parsed again for the error that names the part.
    rels = parse_part(*archive.read(RELS_PART), RELS_PART);
  }
  if (rels.root()) {
    for (Element rel : rels.root().children()) {
      const auto id = rel.get("Id");
      if (!id) continue;
      parts.rel_map[*id] = rel.get("Target").value_or("");
    }
  }

  auto document = archive.read(DOCUMENT_PART);
  if (!document) fail_package(path, "missing required part: " + std::string(DOCUMENT_PART));
  budget.charge_xml(*document, DOCUMENT_PART);
  parts.document_text = part_text(std::move(*document));

  if (auto styles = archive.read(STYLES_PART)) {
    const auto doc = parse_charged(std::move(*styles), STYLES_PART, budget);
    ir.styles = parse_styles(doc.root());
    ir.font_table = OJson{{"doc_defaults", parse_doc_defaults(doc.root())}};
  }
  if (auto numbering = archive.read(NUMBERING_PART)) {
    budget.charge_xml(*numbering, NUMBERING_PART);
    ir.numbering = parse_numbering(part_text(std::move(*numbering)));
  }

  ir.headers = read_part_formats(archive, "header", budget).first;
  auto footers = read_part_formats(archive, "footer", budget);
  ir.footers = std::move(footers.first);
  ir.footers_page = std::move(footers.second);
  return parts;
}

// Whether `sectpr` is a paragraph's section mark: the first w:sectPr of the
// properties of a paragraph in `body`, properties that sit inside no other
// paragraph properties.
bool is_paragraph_section_mark(Element sectpr, Element body) {
  if (!sectpr.is(W, "sectPr")) return false;
  const Element ppr = sectpr.parent();
  if (!ppr.is(W, "pPr") || !ppr.parent().is(W, "p") || ppr.child(W, "sectPr") != sectpr) return false;
  for (Element up = ppr.parent(); up; up = up.parent()) {
    if (up == body) return true;
    if (up.is(W, "pPr")) return false;
  }
  return false;  // not in the body
}

// `noted` holds every sectPr of the body's document in document order, as
// the parse noted them.
std::vector<models::SectionNode> read_sections(Element body, const std::vector<Element>& noted,
                                               const RelMap& rel_map) {
  std::vector<models::SectionNode> sections;
  // Paragraph-level breaks first (wherever they sit, tables and text boxes
  // included), then the body's own closing section properties.
  for (Element sectpr : noted) {
    if (is_paragraph_section_mark(sectpr, body)) sections.push_back(parse_sectpr(sectpr, 0, &rel_map));
  }
  for (Element sectpr : body.children(W, "sectPr")) sections.push_back(parse_sectpr(sectpr, 0, &rel_map));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    sections[i].index = static_cast<std::int64_t>(i);
    sections[i].node_id = "section:" + std::to_string(i);
  }
  return sections;
}

}  // namespace

// ===================================================================
// Content hashes
// ===================================================================

std::string normalized_content_hash(std::span<const ParagraphNode> paragraphs) {
  std::string joined;
  for (const std::string& part : content_parts(paragraphs, Norms::Computed)) joined += part;
  return base::hash::sha1_hex(joined);
}

std::string full_content_hash(Element body, std::span<const ParagraphNode> paragraphs) {
  return full_hash(body, content_parts(paragraphs, Norms::Computed));
}

// ===================================================================
// Header and footer paragraphs
// ===================================================================

std::pair<models::HfRecordMap, models::HfRecordMap> part_formats(const base::zip::Archive& archive,
                                                                 std::string_view prefix) {
  ReadBudget budget;
  return read_part_formats(archive, prefix, budget);
}

namespace {

std::pair<models::HfRecordMap, models::HfRecordMap> read_part_formats(const base::zip::Archive& archive,
                                                                      std::string_view prefix, ReadBudget& budget) {
  std::pair<models::HfRecordMap, models::HfRecordMap> result;
  const std::string head = "word/" + std::string(prefix);
  const bool footer = prefix == "footer";
  std::set<std::string> names;
  for (const auto& entry : archive.entries()) {
    if (entry.name.starts_with(head) && entry.name.ends_with(".xml")) names.insert(entry.name);
  }
  package::check_limit(names.size(), MAX_HEADER_FOOTER_PARTS, "header and footer parts", head + "*.xml");
  for (const std::string& name : names) {
    auto bytes = archive.read(name);
    if (!bytes) continue;
    const auto doc = parse_charged(std::move(*bytes), name, budget);
    const std::vector<Element> paragraphs = doc.root().descendants(W, "p");
    budget.charge_paragraphs(paragraphs.size(), name);
    std::vector<models::HfParagraphRecord> text_records;
    std::vector<models::HfParagraphRecord> page_records;
    for (Element p : paragraphs) {
      std::string stripped = text::strip(w_t_text(p));
      std::vector<std::string> sig = hf_run_sig(p);
      if (!stripped.empty()) {
        text_records.push_back(hf_record(p, std::move(stripped), false, std::move(sig)));
        continue;
      }
      // A page number without cached text would be lost with the blank lines.
      const bool has_page = std::find(sig.begin(), sig.end(), "{PAGE}") != sig.end();
      if (footer && has_page) page_records.push_back(hf_record(p, "", true, std::move(sig)));
    }
    if (!text_records.empty()) result.first.emplace(name, std::move(text_records));
    if (!page_records.empty()) result.second.emplace(name, std::move(page_records));
  }
  return result;
}

}  // namespace

std::vector<std::string> hf_run_sig(Element paragraph) {
  std::vector<std::string> sig;
  if (!paragraph) return sig;
  for (Element run : paragraph.descendants(W, "r")) {
    for (Element child : run.children()) {
      const std::string_view name = child.local();
      if (name == "t") {
        sig.emplace_back("TEXT");
      } else if (name == "tab") {
        sig.emplace_back("TAB");
      } else if (name == "br") {
        sig.emplace_back("BR");
      } else if (name == "instrText") {
        sig.emplace_back(text::contains(text::upper(child.text()), "PAGE") ? "{PAGE}" : "INSTR");
      }
    }
  }
  return sig;
}

std::vector<std::vector<std::string>> hf_tab_segments(Element paragraph) {
  std::vector<std::vector<std::string>> rows;
  if (!paragraph) return rows;
  std::vector<std::string> row;
  std::string pieces;
  bool has_pieces = false;
  const auto close_cell = [&] {
    row.push_back(normalize_text(pieces));
    pieces.clear();
    has_pieces = false;
  };
  const auto close_row = [&] {
    close_cell();
    std::vector<std::string> kept;
    for (std::string& cell : row) {
      if (!cell.empty()) kept.push_back(std::move(cell));
    }
    rows.push_back(std::move(kept));
    row.clear();
  };
  for (Element run : paragraph.descendants(W, "r")) {
    for (Element child : run.children()) {
      const std::string_view name = child.local();
      if (name == "t") {
        pieces += child.text();
        has_pieces = true;
      } else if (name == "tab") {
        close_cell();
      } else if (name == "br") {
        close_row();
      }
    }
  }
  if (has_pieces || !row.empty()) close_row();
  std::erase_if(rows, [](const std::vector<std::string>& r) { return r.empty(); });
  return rows;
}

// ===================================================================
// Contents region and format instructions
// ===================================================================

std::vector<std::size_t> toc_region_entry_indexes(std::span<const ParagraphNode> paragraphs,
                                                  const std::set<std::size_t>& pageref_toc_paras) {
  std::vector<std::size_t> result;
  scan_toc_regions(paragraphs, pageref_toc_paras, false, Norms::Computed,
                   [&](std::size_t j) { result.push_back(j); });
  return result;
}

bool is_format_instruction_text(std::string_view raw) { return format_instruction(raw, normalize_text(raw)); }

namespace {

bool format_instruction(std::string_view raw, const std::string& compact) {
  if (!text::cp_len_over(compact, 19) || text::cp_len_over(compact, 800)) return false;
  // The opening is tested before the terms are counted over the whole text:
  // most paragraphs have neither a label nor an early colon.
  const std::string_view head = text::cp_prefix_view(compact, 36);
  bool labelled = false;
  for (std::string_view label : FORMAT_SPEC_LABELS) {
    if (head.starts_with(label)) {
      labelled = true;
      break;
    }
  }
  const std::string_view colon_zone = text::cp_prefix_view(head, 30);
  const bool colon = text::contains(colon_zone, "：") || text::contains(colon_zone, ":");
  if (!labelled && !colon) return false;
  std::size_t terms = 0;
  for (std::string_view term : FORMAT_SPEC_TERMS) {
    if (raw.find(term) != std::string_view::npos) ++terms;
  }
  if (terms < 3) return false;
  const std::size_t n = text::cp_len(compact);
  if (n > 300 && terms >= 6 && colon) return true;
  return static_cast<double>(terms) * 40.0 / static_cast<double>(n) >= 0.9;
}

}  // namespace

// ===================================================================
// Paragraph parse
// ===================================================================

std::string text_of(Element elem) {
  std::string out;
  if (!elem) return out;
  if (elem.local() == "t") elem.append_text(out);
  elem.walk([&](Element e) {
    if (e.local() == "t") e.append_text(out);
    return true;
  });
  return out;
}

std::string_view local(std::string_view tag) {
  const std::size_t brace = tag.rfind('}');
  return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

bool has_equation_ole(Element para) {
  if (!para) return false;
  return is_equation_prog_id(para) || any_descendant(para, is_equation_prog_id);
}

namespace {

// What the role tests ask of a paragraph's subtree, found in one walk
// instead of one walk per question.
struct SubtreeMarks {
  std::string text;               // as text_of gives it
  std::vector<Element> drawings;  // w:drawing, in document order
  bool object_or_pict = false;  // w:object or w:pict
  bool omath_para = false;
  bool omath = false;
  bool equation_ole = false;  // as has_equation_ole
  bool field_code = false;    // a w:instrText or w:fldSimple
  std::vector<Element> simple_fields;  // w:fldSimple, in document order
};

SubtreeMarks subtree_marks(Element para) {
  SubtreeMarks m;
  m.equation_ole = is_equation_prog_id(para);
  para.walk([&](Element e) {
    const std::string_view name = e.local();
    if (name == "t") {
      e.append_text(m.text);  // any namespace, as text_of reads
    } else if (name == "drawing") {
      if (e.ns() == W) m.drawings.push_back(e);
    } else if (name == "object" || name == "pict") {
      if (e.ns() == W) m.object_or_pict = true;
    } else if (name == "oMathPara") {
      if (e.ns() == M) m.omath_para = true;
    } else if (name == "oMath") {
      if (e.ns() == M) m.omath = true;
    } else if (name == "instrText") {
      if (e.ns() == W) m.field_code = true;
    } else if (name == "fldSimple") {
      if (e.ns() == W) {
        m.field_code = true;
        m.simple_fields.push_back(e);
      }
    }
    if (!m.equation_ole && is_equation_prog_id(e)) m.equation_ole = true;
    return true;
  });
  return m;
}

}  // namespace

ParsedParagraph parse_paragraph(Element para, const std::optional<std::string>& cell_id,
                                const StyleNameMap& style_name_by_id, FieldTracker& field_tracker,
                                std::int64_t figure_counter, bool chapter_tier, const StyleRoleMap* style_roles,
                                const ParagraphPreread* preread) {
  ParsedParagraph out;

  // 1. Paragraph properties.
  Element ppr = para.child(W, "pPr");
  std::optional<std::string> style_id;
  std::optional<OJson> list_binding;
  if (ppr) {
    if (Element ps = ppr.child(W, "pStyle")) style_id = ps.get(W, "val");
    if (Element numpr = ppr.child(W, "numPr")) list_binding = list_binding_of(numpr);
  }

  // 2-3. Text and style name; the one walk of the subtree gives the text
  // and what the figure and role steps ask.
  SubtreeMarks marks = subtree_marks(para);
  std::string text_value = std::move(marks.text);
  std::string norm = normalize_text(text_value);
  std::optional<std::string> style_name;
  if (style_id && !style_id->empty()) {
    if (auto it = style_name_by_id.find(*style_id); it != style_name_by_id.end()) style_name = it->second;
  }
  const std::string_view name_or_empty = style_name ? std::string_view(*style_name) : std::string_view();

  // 4. Heading level, the style chain's outline level included.
  const StyleRoleFacts style_facts = style_roles ? style_role_facts(*style_roles, style_id) : StyleRoleFacts{};
  const std::optional<std::int64_t> level =
      trusted_heading_level(ppr, name_or_empty, text_value, chapter_tier, style_facts.outline_lvl);

  // 5-6. Figures and other objects.
  bool has_drawing = false;
  for (Element drawing : marks.drawings) {
    const auto record = parse_drawing(drawing, {});
    if (!record) continue;
    has_drawing = true;
    const auto index = figure_counter + static_cast<std::int64_t>(out.figures.size());
    out.figures.push_back(make_figure(*record, norm, index));
  }
  if (!has_drawing) has_drawing = marks.object_or_pict;

  // 7-8. Flags and role.
  ParagraphFlags flags;
  flags.in_hyperlink = static_cast<bool>(para.child(W, "hyperlink"));
  flags.has_omath_para = marks.omath_para;
  flags.has_omath = marks.omath_para || marks.omath;
  flags.has_equation_ole = marks.equation_ole;
  flags.chapter_tier = chapter_tier;
  // Given explicitly: a paragraph without w:pPr has no properties element to
  // find its paragraph from.
  flags.toc_anchor = marks.field_code ? has_toc_anchor(para) : has_toc_hyperlink_anchor(para);
  flags.style_outline_lvl = style_facts.outline_lvl;
  flags.caption_style = style_facts.caption;
  if (style_facts.caption) flags.seq_identifier = seq_field_identifier(para);
  std::optional<std::string_view> name_arg;
  if (style_name) name_arg = *style_name;
  std::string role = classify_paragraph_role(ppr, name_arg, has_drawing, cell_id.has_value(), list_binding.has_value(),
                                             text_value, flags);

  // 9-10. Identity and direct format.
  std::optional<std::string> extra;
  if (style_id && !style_id->empty()) extra = "style:" + *style_id;
  FormatProperties direct = parse_ppr_format(ppr);
  merge_format(direct, parse_rpr_format(chosen_run_properties(para, role, level.has_value())));

  // 11. The paragraph record.
  ParagraphNode& p = out.paragraph;
  std::optional<std::string_view> parent;
  if (cell_id) parent = *cell_id;
  std::optional<std::string_view> extra_arg;
  if (extra) extra_arg = *extra;
  p.node_id = selectors::build_node_id(DOCUMENT_PART, "paragraph", role, norm, parent, extra_arg);
  p.content_hash = selectors::stable_hash(norm, 16);
  p.text = std::move(text_value);
  p.semantic_role = role;
  p.style_id = std::move(style_id);
  p.is_heading = level.has_value();
  p.heading_level = level;
  p.list_binding = std::move(list_binding);
  p.parent_id = cell_id;
  p.direct_format = std::move(direct);

  // 12. Runs. Every run of the paragraph's flow goes to the tracker, those in
  // hyperlinks and tracked insertions too, so a field whose marks straddle a
  // wrapper stays balanced; only direct runs with text or a tab get records.
  if (preread) {
    field_tracker.feed_runs(preread->runs);
  } else {
    field_tracker.feed_paragraph(para);
  }
  p.runs.reserve(preread ? preread->recorded_runs : recorded_run_count(para));
  for (Element run = para.first_child(); run; run = run.next()) {
    if (!run.is(W, "r")) continue;
    const bool has_tab = static_cast<bool>(run.child(W, "tab"));
    if (!run.child(W, "t") && !has_tab) continue;
    models::RunNode node;
    node.text = text_of(run);
    const std::string run_extra = "text:" + selectors::normalized_prefix(node.text, 32);
    node.node_id = selectors::build_node_id(DOCUMENT_PART, "run", role, norm, p.node_id, run_extra);
    Element rpr = run.child(W, "rPr");
    if (rpr) {
      if (Element rs = rpr.child(W, "rStyle")) node.rstyle_id = rs.get(W, "val");
    }
    node.direct_format = parse_rpr_format(rpr);
    node.has_tab = has_tab;
    node.parent_id = p.node_id;
    p.runs.push_back(std::move(node));
  }
  p.text_hash = std::move(norm);  // last: every run's identity reads it
  out.simple_fields = std::move(marks.simple_fields);
  return out;
}

// ===================================================================
// Driver
// ===================================================================

models::DocumentIR analyze_document(const fs::path& path, bool /*include_render*/) {
  // 1. Identity.
  models::DocumentIR ir;
  ir.document_id = "doc:" + path.stem().string();

  // 2. Package, relationships, styles, numbering, headers and footers. The
  // archive lives in memory only during this step.
  PackageParts parts;
  ReadBudget budget;
  try {
    parts = read_package(path, ir, budget);
  } catch (const package::ContentLimitError&) {
    throw;
  } catch (const base::zip::ZipError& e) {
    std::throw_with_nested(
        package::InvalidPackageError("not a valid zip package: " + path.string() + " (" + e.what() + ")"));
  }

  // 3. The main document part.
  // Section marks are noted while parsing: finding them afterwards takes a
  // walk of the whole tree.
  static const std::vector<std::string_view> noted_names = {"sectPr"};
  const auto document = base::xml::Document::parse(parts.document_text, DOCUMENT_PART, noted_names);
  parts.document_text.clear();
  parts.document_text.shrink_to_fit();
  const Element root = document.root();
  const Element body = root.child(W, "body");
  if (!body) throw MissingBodyError();

  // 4. Metadata and lookups; the tier is computed once and passed down.
  const bool tier = chapter_tier_for_root(root);
  OJson metadata = OJson::object();
  metadata["part_name"] = std::string(DOCUMENT_PART);
  metadata["content_hash"] = "";
  metadata["chapter_tier"] = tier;
  StyleNameMap style_name_by_id;
  for (const models::StyleNode& style : ir.styles) {
    style_name_by_id[style.style_id] = style_role_name(style.style_id, style.name);
  }
  const StyleRoleMap style_roles = style_role_map(ir.styles);

  // 5. Sections.
  ir.sections = read_sections(body, document.recorded("sectPr").value(), parts.rel_map);

  // 6. Body walk, its records counted against the caps first.
  std::size_t paragraph_count = 0;
  std::size_t table_count = 0;
  for (Element child = body.first_child(); child; child = child.next()) {
    const std::string_view name = child.local();
    if (name == "p") ++paragraph_count;
    if (name == "tbl") ++table_count;
  }
  budget.charge_paragraphs(paragraph_count, DOCUMENT_PART);
  ir.paragraphs.reserve(paragraph_count);
  ir.tables.reserve(table_count);
  ir.blocks.reserve(paragraph_count + table_count);
  FieldTracker field_tracker;
  TocTracker toc_tracker;
  std::int64_t table_counter = 0;
  std::int64_t figure_counter = 0;
  for (Element child = body.first_child(); child; child = child.next()) {
    const std::string_view name = child.local();
    if (name == "p") {
      const std::size_t recorded_runs = recorded_run_count(child);
      budget.charge_runs(recorded_runs, DOCUMENT_PART);
      // The paragraph's text flow, taken once for both field readers.
      const ParagraphPreread preread{paragraph_runs(child), recorded_runs};
      ParsedParagraph parsed = parse_paragraph(child, std::nullopt, style_name_by_id, field_tracker, figure_counter,
                                               tier, &style_roles, &preread);
      toc_tracker.feed_paragraph(ir.paragraphs.size(), preread.runs, parsed.simple_fields);
      package::check_limit(field_tracker.fields().size() + field_tracker.open_count(), MAX_FIELDS, "fields",
                           DOCUMENT_PART);
      figure_counter += static_cast<std::int64_t>(parsed.figures.size());
      for (models::FigureNode& figure : parsed.figures) ir.figures.push_back(std::move(figure));
      ir.add_paragraph(std::move(parsed.paragraph));
    } else if (name == "tbl") {
      ir.add_table(parse_table(child, table_counter++));
    }
    // sectPr was read with the sections; content controls, custom XML and
    // range marks at body level are not body paragraphs.
  }

  // 7. Fields, role passes, then the contents marks, which override all.
  ir.fields = std::move(field_tracker.finish());
  assign_front_roles(ir.paragraphs, &style_name_by_id, &style_roles);
  assign_back_roles(ir.paragraphs);
  toc_tracker.finish();
  for (std::size_t index : toc_tracker.toc_entry_indexes()) {
    if (index < ir.paragraphs.size()) ir.paragraphs[index].semantic_role = "toc_entry";
  }
  std::vector<bool> in_region(ir.paragraphs.size());
  scan_toc_regions(ir.paragraphs, toc_tracker.pageref_toc_paras(), true, Norms::Stored,
                   [&](std::size_t index) { in_region[index] = true; });
  for (std::size_t index = 0; index < in_region.size(); ++index) {
    if (in_region[index]) ir.paragraphs[index].semantic_role = "toc_entry";
  }

  // 8. Content hashes over the final roles.
  const std::vector<std::string> hashed = content_parts(ir.paragraphs, Norms::Stored);
  std::string joined;
  for (const std::string& part : hashed) joined += part;
  metadata["content_hash"] = base::hash::sha1_hex(joined);
  metadata[std::string(CONTENT_HASH_FULL_KEY)] = full_hash(body, hashed);
  ir.metadata = std::move(metadata);

  // 9. Fields left open.
  for (const models::FieldNode& field : ir.fields) {
    if (field.complete) continue;
    ir.diagnostics.push_back(OJson{{"level", "warning"},
                                   {"code", "BROKEN_FIELD"},
                                   {"node_id", field.node_id},
                                   {"detail", "unclosed fldChar begin"}});
  }
  return ir;
}

}  // namespace vornel::ir::analyzer
