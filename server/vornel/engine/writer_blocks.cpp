// Writer handlers that lay out whole blocks of the body: the red header of
// an official document, code blocks.
#include "vornel/engine/writer.hpp"

#include <algorithm>
#include <array>

#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

constexpr std::string_view DOCUMENT = "word/document.xml";
constexpr std::string_view RED = "FF0000";

// A run of text in the red header's fonts.
void red_run(Element p, const std::string& text, const std::string& east_asia, const std::optional<std::string>& latin,
             const std::string& size) {
  Element run = p.append_new(W, "r");
  Element rpr = run.append_new(W, "rPr");
  Element fonts = rpr.append_new(W, "rFonts");
  if (latin) {
    fonts.set(W, "ascii", *latin);
    fonts.set(W, "hAnsi", *latin);
  }
  fonts.set(W, "eastAsia", east_asia);
  rpr.append_new(W, "color").set(W, "val", RED);
  rpr.append_new(W, "sz").set(W, "val", size);
  rpr.append_new(W, "szCs").set(W, "val", size);
  Element t = run.append_new(W, "t");
  t.set(base::xml::ns::XML, "space", "preserve");
  t.set_text(text);
}

bool all_runs_red(Element p) {
  const auto runs = p.children(W, "r");
  return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](Element r) {
    return r.child(W, "rPr").child(W, "color").get(W, "val") == std::string(RED);
  });
}

void insert_red_header(PackageContext& package, OJson& params) {
  const OJson& org_value = required_param(params, "org_name");
  const OJson& number_value = required_param(params, "doc_number");
  const std::string org = org_value.is_null() ? "" : to_text(org_value);
  const std::string number = number_value.is_null() ? "" : to_text(number_value);
  const std::string east_asia = text_param(params, "font_eastAsia", "方正小标宋简体");
  const std::string org_size = text_param(params, "org_font_size", "84");
  const std::string doc_size = text_param(params, "doc_font_size", "32");
  // The number's year and digits are Latin text: without a Latin font of
  // their own they would take whatever the body's defaults are.
  const std::string number_latin = text_param(params, "doc_font_ascii", "Times New Roman");
  auto doc = package.parse(DOCUMENT);
  Element body = doc.root().child(W, "body");
  if (!body) return;

  // 1. A red header already at the top is replaced, never stacked.
  Element first = body.first_child();
  if (first && first.is(W, "p") &&
      first.child(W, "pPr").child(W, "pBdr").child(W, "bottom").get(W, "color") == std::string(RED) && all_runs_red(first)) {
    Element second = first.next();
    first.remove();
    if (second && second.is(W, "p") && all_runs_red(second)) second.remove();
  }

  // 2. The organ's name over a red rule, then the document number.
  Element org_p = doc.make(W, "p");
  Element ppr = org_p.append_new(W, "pPr");
  Element bottom = ppr.append_new(W, "pBdr").append_new(W, "bottom");
  bottom.set(W, "val", "single");
  bottom.set(W, "sz", "12");
  bottom.set(W, "space", "4");
  bottom.set(W, "color", RED);
  Element spacing = ppr.append_new(W, "spacing");
  spacing.set(W, "before", "0");
  spacing.set(W, "after", "0");
  ppr.append_new(W, "jc").set(W, "val", "center");
  red_run(org_p, org, east_asia, std::nullopt, org_size);

  Element number_p = doc.make(W, "p");
  Element nppr = number_p.append_new(W, "pPr");
  Element nspacing = nppr.append_new(W, "spacing");
  nspacing.set(W, "before", "60");
  nspacing.set(W, "after", "0");
  nppr.append_new(W, "jc").set(W, "val", "center");
  red_run(number_p, number, east_asia, number_latin, doc_size);

  body.insert(0, number_p);
  body.insert(0, org_p);
  package.write_xml(DOCUMENT, doc);
}

void set_code_block_style(PackageContext& package, OJson& params) {
  const OJson& indices = required_param(params, "paragraph_indices");
  if (!indices.is_array()) throw TypeError("paragraph_indices must be a list");
  auto doc = package.parse(DOCUMENT);
  Element body = doc.root().child(W, "body");
  if (!body) return;
  const auto paragraphs = body.children(W, "p");
  static constexpr std::array<std::string_view, 9> BEFORE_SHD = {
      "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr", "suppressLineNumbers", "pBdr"};
  for (const OJson& entry : indices) {
    if (entry.is_number() && to_int(entry) >= static_cast<std::int64_t>(paragraphs.size())) continue;
    if (!entry.is_number_integer()) throw TypeError("paragraph_indices entries must be whole numbers");
    const auto p = element_at(paragraphs, entry.get<std::int64_t>());
    if (!p) continue;
    Element ppr = ensure_ppr(*p);
    for (Element old : ppr.children(W, "shd")) old.remove();
    Element shd = doc.make(W, "shd");
    shd.set(W, "val", "clear");
    shd.set(W, "fill", "F5F5F5");
    Element before;
    for (Element c : ppr.children()) {
      if (!(c.ns() == W && std::find(BEFORE_SHD.begin(), BEFORE_SHD.end(), c.local()) != BEFORE_SHD.end())) {
        before = c;
        break;
      }
    }
    before ? ppr.insert_before(before, shd) : ppr.append(shd);
    for (Element run : p->descendants(W, "r")) {
      Element rpr = run.child(W, "rPr");
      if (!rpr) rpr = run.insert_new(0, W, "rPr");
      Element fonts = ensure_rfonts(rpr);
      set_font_slot(fonts, "ascii", "Consolas");
      set_font_slot(fonts, "hAnsi", "Consolas");
    }
  }
  package.write_xml(DOCUMENT, doc);
}

}  // namespace

void register_block_handlers(HandlerTable& table) {
  table.add("set_code_block_style", set_code_block_style);
  table.add("insert_red_header", insert_red_header);
}

}  // namespace vornel::engine::writer
