// Writer handlers over header and footer parts: fonts of one header, its
// text, a page-number footer, and header parts created per section.
#include "vornel/engine/writer.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

const std::string_view XML_NS = base::xml::ns::XML;

std::string required_text(const OJson& params, std::string_view key) { return to_text(required_param(params, key)); }

// Replaces the first direct child of that name by a new one placed at its
// schema position in the run properties.
Element replace_in_rpr(Element rpr, std::string_view local) {
  if (Element old = rpr.child(W, local)) old.remove();
  Element fresh = rpr.document()->make(W, local);
  insert_in_rpr(rpr, fresh);
  return fresh;
}

// The root of a header or footer part emptied of every child node; its
// attributes and namespace declarations stay.
Element emptied_root(base::xml::Document& doc) {
  Element root = doc.root();
  root.clear_children();
  return root;
}

Element text_element(Element run, const std::string& text, bool preserve) {
  Element t = run.append_new(W, "t");
  if (preserve) t.set(XML_NS, "space", "preserve");
  t.set_text(text);
  return t;
}

void set_header_font(PackageContext& package, OJson& params) {
  const std::string part = required_text(params, "header_path");
  const std::string ascii = required_text(params, "font_ascii");
  const std::string east_asia = required_text(params, "font_eastAsia");
  const std::string size = required_text(params, "font_size");
  const std::string h_ansi = params.contains("font_hAnsi") ? to_text(params["font_hAnsi"]) : ascii;
  auto doc = package.parse(part);
  for (Element rpr : doc.root().descendants(W, "rPr")) {
    // The old properties of a tracked change record what the text looked
    // like before; rewriting them would falsify the revision.
    if (rpr.parent().is(W, "rPrChange")) continue;
    Element fonts = replace_in_rpr(rpr, "rFonts");
    fonts.set(W, "ascii", ascii);
    fonts.set(W, "hAnsi", h_ansi);
    fonts.set(W, "eastAsia", east_asia);
    replace_in_rpr(rpr, "sz").set(W, "val", size);
    replace_in_rpr(rpr, "szCs").set(W, "val", size);
  }
  package.write_xml(part, doc);
}

void add_page_number(PackageContext& package, OJson& params) {
  const std::string part = required_text(params, "footer_path");
  const std::string format = required_text(params, "format");
  const std::string east_asia = text_param(params, "font_eastAsia", "宋体");
  const std::string ascii = text_param(params, "font_ascii", "Times New Roman");
  const std::string size = text_param(params, "font_size", "18");
  const std::string alignment = text_param(params, "alignment", "right");
  auto doc = package.parse(part);
  Element p = emptied_root(doc).append_new(W, "p");
  p.append_new(W, "pPr").append_new(W, "jc").set(W, "val", alignment);

  const auto pieces = base::text::split(format, "{PAGE}");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].empty()) {
      Element run = p.append_new(W, "r");
      Element rpr = run.append_new(W, "rPr");
      Element fonts = rpr.append_new(W, "rFonts");
      fonts.set(W, "ascii", ascii);
      fonts.set(W, "eastAsia", east_asia);
      rpr.append_new(W, "sz").set(W, "val", size);
      rpr.append_new(W, "szCs").set(W, "val", size);
      text_element(run, pieces[i], true);
    }
    if (i + 1 == pieces.size()) break;
    p.append_new(W, "r").append_new(W, "fldChar").set(W, "fldCharType", "begin");
    Element instr = p.append_new(W, "r").append_new(W, "instrText");
    instr.set(XML_NS, "space", "preserve");
    instr.set_text(" PAGE ");
    p.append_new(W, "r").append_new(W, "fldChar").set(W, "fldCharType", "separate");
    Element result = p.append_new(W, "r");
    result.append_new(W, "rPr").append_new(W, "sz").set(W, "val", size);
    text_element(result, "1", false);
    p.append_new(W, "r").append_new(W, "fldChar").set(W, "fldCharType", "end");
  }
  package.write_xml(part, doc);
}

// One centred header paragraph with a thin rule under it and one run of
// text; shared by set_header_text and the per-section header parts.
void write_header_paragraph(Element root, const std::string& text, const std::string& east_asia,
                            const std::string& ascii, const std::string& size) {
  Element p = root.append_new(W, "p");
  Element ppr = p.append_new(W, "pPr");
  Element bottom = ppr.append_new(W, "pBdr").append_new(W, "bottom");
  bottom.set(W, "val", "single");
  bottom.set(W, "sz", "6");
  bottom.set(W, "space", "1");
  bottom.set(W, "color", "auto");
  ppr.append_new(W, "jc").set(W, "val", "center");
  Element run = p.append_new(W, "r");
  Element rpr = run.append_new(W, "rPr");
  Element fonts = rpr.append_new(W, "rFonts");
  fonts.set(W, "eastAsia", east_asia);
  fonts.set(W, "ascii", ascii);
  fonts.set(W, "hAnsi", ascii);
  rpr.append_new(W, "sz").set(W, "val", size);
  rpr.append_new(W, "szCs").set(W, "val", size);
  text_element(run, text, true);
}

void set_header_text(PackageContext& package, OJson& params) {
  const std::string part = required_text(params, "header_path");
  const std::string text = required_text(params, "text");
  const std::string east_asia = text_param(params, "font_eastAsia", "宋体");
  const std::string ascii = text_param(params, "font_ascii", "Times New Roman");
  const std::string size = text_param(params, "font_size", "18");
  auto doc = package.parse(part);
  write_header_paragraph(emptied_root(doc), text, east_asia, ascii, size);
  package.write_xml(part, doc);
}

// Settings children that the schema puts before w:evenAndOddHeaders.
constexpr std::array<std::string_view, 47> SETTINGS_BEFORE_EVEN_ODD = {
    "writeProtection", "view", "zoom", "removePersonalInformation", "removeDateAndTime",
    "doNotDisplayPageBoundaries", "displayBackgroundShape", "printPostScriptOverText",
    "printFractionalCharacterWidth", "printFormsData", "embedTrueTypeFonts", "embedSystemFonts", "saveSubsetFonts",
    "saveFormsData", "mirrorMargins", "alignBordersAndEdges", "bordersDoNotSurroundHeader",
    "bordersDoNotSurroundFooter", "gutterAtTop", "hideSpellingErrors", "hideGrammaticalErrors", "activeWritingStyle",
    "proofState", "formsDesign", "attachedTemplate", "linkStyles", "stylePaneFormatFilter", "stylePaneSortMethod",
    "documentType", "mailMerge", "revisionView", "trackRevisions", "doNotTrackMoves", "doNotTrackFormatting",
    "documentProtection", "autoFormatOverride", "styleLockTheme", "styleLockQFSet", "defaultTabStop",
    "autoHyphenation", "consecutiveHyphenLimit", "hyphenationZone", "doNotHyphenateCaps", "showEnvelope",
    "summaryLength", "clickAndTypeStyle", "defaultTableStyle"};

// Switches even-page headers on for the document (the one place Word reads
// the setting from), at its schema position.
void turn_on_even_headers(base::xml::Document& settings) {
  Element root = settings.root();
  if (root.child(W, "evenAndOddHeaders")) return;
  Element flag = settings.make(W, "evenAndOddHeaders");
  for (Element child : root.children()) {
    const bool before = child.ns() == W && std::find(SETTINGS_BEFORE_EVEN_ODD.begin(), SETTINGS_BEFORE_EVEN_ODD.end(),
                                                     child.local()) != SETTINGS_BEFORE_EVEN_ODD.end();
    if (!before) {
      root.insert_before(child, flag);
      return;
    }
  }
  root.append(flag);
}

std::string paragraph_text(Element p) {
  std::string out;
  for (Element t : p.descendants(W, "t")) out += t.text();
  return out;
}

std::string header_part_xml(const std::string& text, const std::string& size, const std::string& east_asia,
                            const std::string& ascii) {
  auto doc = base::xml::Document::create(W, "hdr");
  doc.declare("r", R);
  write_header_paragraph(doc.root(), text, east_asia, ascii, size);
  doc.set_standalone(true);
  return doc.serialize();
}

void create_section_headers(PackageContext& package, OJson& params) {
  // 1. Parameters, every entry checked before anything is built.
  const OJson& entries = required_param(params, "section_headers");
  if (!entries.is_array()) throw TypeError("section_headers must be a list");
  const std::string east_asia = text_param(params, "font_eastAsia", "宋体");
  const std::string ascii = text_param(params, "font_ascii", "Times New Roman");
  const std::string size = text_param(params, "font_size", "18");

  auto doc = package.parse("word/document.xml");
  if (!doc.root().child(W, "body")) throw ValueError("word/document.xml has no w:body");
  std::optional<base::xml::Document> settings;
  if (package.contains("word/settings.xml")) settings = package.parse("word/settings.xml");
  const auto sections = section_list(doc.root());

  struct Parts {
    std::string default_id;
    std::optional<std::string> even_id;
  };
  std::vector<std::pair<std::pair<std::string, std::string>, Parts>> by_text;
  bool wants_even = false;
  const bool even_on_before = settings && settings->root().child(W, "evenAndOddHeaders");
  // Whether even pages will show even headers once this step is done.
  bool even_on = even_on_before;
  for (const OJson& entry : entries) {
    const auto has_text = [&](const char* key) {
      return entry.is_object() && entry.contains(key) && truthy(entry[key]);
    };
    even_on = even_on || (settings && has_text("default_text") && has_text("even_text"));
  }

  for (const OJson& entry : entries) {
    if (!entry.is_object()) throw TypeError("section_headers entries must be records");
    const OJson& index_value = entry.contains("sectpr_index") ? entry["sectpr_index"] : required_param(entry, "section_index");
    const auto sectpr = element_at(sections, to_int(index_value));
    if (!sectpr) continue;
    const std::string default_text = entry.contains("default_text") && !entry["default_text"].is_null()
                                         ? to_text(entry["default_text"])
                                         : std::string();
    if (default_text.empty()) continue;
    const std::string even_text =
        entry.contains("even_text") && !entry["even_text"].is_null() ? to_text(entry["even_text"]) : std::string();

    // 2. One set of parts per pair of texts; a new part is built whole
    // (its text checked) before it is stored.
    const auto key = std::make_pair(default_text, even_text);
    auto it = std::find_if(by_text.begin(), by_text.end(), [&](const auto& kv) { return kv.first == key; });
    if (it == by_text.end()) {
      Parts parts;
      parts.default_id = add_header_footer_part(package, "header", header_part_xml(default_text, size, east_asia, ascii), 21);
      if (!even_text.empty()) {
        parts.even_id = add_header_footer_part(package, "header", header_part_xml(even_text, size, east_asia, ascii), 21);
      }
      by_text.emplace_back(key, parts);
      it = std::prev(by_text.end());
    }
    const Parts& parts = it->second;
    wants_even = wants_even || parts.even_id.has_value();

    // 3. The section's header references give way to the new ones. A
    // first-page layout stays when the section has a first-page footer (a
    // cover page without a page number), its first page then showing the
    // new header too.
    bool has_first_footer = false;
    for (Element ref : sectpr->children(W, "footerReference")) {
      has_first_footer = has_first_footer || ref.get(W, "type").value_or("") == "first";
    }
    for (Element ref : sectpr->children(W, "headerReference")) ref.remove();
    for (Element stray : sectpr->children(W, "evenAndOddHeaders")) stray.remove();
    const bool keep_title = has_first_footer && sectpr->child(W, "titlePg");
    if (!keep_title) {
      for (Element title : sectpr->children(W, "titlePg")) title.remove();
    }

    // 4. A section mark in a paragraph with text moves to an empty
    // paragraph of its own right after it.
    Element holder = sectpr->parent().parent();
    if (holder && holder.is(W, "p") && !base::text::strip(paragraph_text(holder)).empty()) {
      Element mark = doc.make(W, "p");
      mark.append_new(W, "pPr").append(*sectpr);
      holder.parent().insert_after(holder, mark);
    }

    const auto add_ref = [&](std::string_view type, const std::string& id) {
      Element ref = doc.make(W, "headerReference");
      ref.set(W, "type", type);
      ref.set(R, "id", id);
      insert_in_sectpr(*sectpr, ref);
    };
    add_ref("default", parts.default_id);
    // With even pages on, a section without an even text shows its default
    // header there too, never an earlier section's even header.
    if (parts.even_id) {
      add_ref("even", *parts.even_id);
    } else if (even_on) {
      add_ref("even", parts.default_id);
    }
    if (keep_title) add_ref("first", parts.default_id);
  }

  // 5. Even pages are switched on in the settings only when asked for.
  package.write_xml("word/document.xml", doc);
  if (settings && wants_even && !even_on_before) {
    turn_on_even_headers(*settings);
    package.write_xml("word/settings.xml", *settings);
  }
}

}  // namespace

void register_header_handlers(HandlerTable& table) {
  table.add("set_header_font", set_header_font);
  table.add("add_page_number", add_page_number);
  table.add("set_header_text", set_header_text);
  table.add("create_section_headers", create_section_headers);
}

}  // namespace vornel::engine::writer
