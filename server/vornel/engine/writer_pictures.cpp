// Writer handlers over pictures: picture and caption paragraph layout,
// floating pictures made inline.
#include "vornel/engine/writer.hpp"

#include <map>
#include <set>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

constexpr std::string_view DOCUMENT = "word/document.xml";
namespace xns = base::xml::ns;

std::string paragraph_text(Element p) {
  std::string out;
  for (Element t : p.descendants(W, "t")) out += t.text();
  return out;
}

// The text a reader sees in the paragraph itself, without the text of
// text boxes and shapes it anchors.
std::string visible_text(Element p) {
  std::string out;
  p.walk([&](Element el) {
    if (el.is(W, "drawing") || el.is(W, "pict") || el.is(W, "object") || el.is(xns::MC, "AlternateContent")) return false;
    if (el.is(W, "t")) out += el.text();
    return true;
  });
  return out;
}

// A paragraph that shows a picture: it holds a drawing, and either has no
// text of its own or the drawing is an inline picture. A floating shape or
// text box beside a paragraph of text does not make it a picture paragraph.
bool is_image_paragraph(Element p) {
  const auto drawings = p.descendants(W, "drawing");
  if (drawings.empty()) return false;
  if (base::text::strip(visible_text(p)).empty()) return true;
  for (Element d : drawings) {
    Element inline_ = d.child(xns::WP, "inline");
    if (inline_ && !inline_.descendants(xns::PIC, "pic").empty()) return true;
  }
  return false;
}

bool is_caption(Element p) {
  static const base::regex::Regex caption(R"(^\s*图\s*\d+(?:[-. ]\d+)*)");
  return p && p.is(W, "p") && caption.search(paragraph_text(p)).has_value();
}

std::string paragraph_key(Element p) {
  static const base::regex::Regex spaces(R"(\s+)");
  return base::text::cp_prefix(spaces.sub("", paragraph_text(p)), 20);
}

void set_image_paragraph_layout(Element p, bool keep_next) {
  Element ppr = canonicalize_ppr(p);
  for (std::string_view local : {"keepLines", "keepNext", "spacing", "ind", "jc"}) {
    for (Element c : ppr.children(W, local)) c.remove();
  }
  ppr.append_new(W, "keepLines");
  if (keep_next) ppr.append_new(W, "keepNext");
  Element spacing = ppr.append_new(W, "spacing");
  spacing.set(W, "line", "240");
  spacing.set(W, "lineRule", "atLeast");
  Element ind = ppr.append_new(W, "ind");
  ind.set(W, "firstLine", "0");
  ind.set(W, "firstLineChars", "0");
  ppr.append_new(W, "jc").set(W, "val", "center");
  (void)canonicalize_ppr(p);
}

void set_caption_layout(Element p) {
  Element ppr = canonicalize_ppr(p);
  for (std::string_view local : {"keepLines", "keepNext", "jc"}) {
    for (Element c : ppr.children(W, local)) c.remove();
  }
  ppr.append_new(W, "keepLines");
  ppr.append_new(W, "jc").set(W, "val", "center");
  (void)canonicalize_ppr(p);
}

void normalize_image_paragraphs(PackageContext& package, OJson& params) {
  auto doc = package.parse(DOCUMENT);
  std::int64_t count = 0;
  for (Element p : doc.root().descendants(W, "p")) {
    if (!is_image_paragraph(p)) continue;
    Element next = p.next();
    const bool captioned = is_caption(next);
    set_image_paragraph_layout(p, captioned);
    if (captioned) set_caption_layout(next);
    ++count;
  }
  params["_changed"] = count;
  package.write_xml(DOCUMENT, doc);
}

void protect_image_para(PackageContext& package, OJson& params) {
  const std::int64_t index = para_index_param(params);
  const auto flag = [&](std::string_view key, bool fallback) {
    return params.contains(key) ? truthy(params[std::string(key)]) : fallback;
  };
  const bool keep_lines = flag("keepLines", false);
  const bool keep_next = flag("keepNext", true);
  const bool center = flag("center", false);
  const bool single = flag("singleSpacing", false);
  const std::string snippet = params.contains("text_snippet") && truthy(params["text_snippet"]) ? to_text(params["text_snippet"]) : "";
  const std::string docpr = params.contains("docpr_id") && truthy(params["docpr_id"]) ? to_text(params["docpr_id"]) : "";

  auto doc = package.parse(DOCUMENT);
  if (!doc.root().child(W, "body")) return;
  const auto paragraphs = body_paragraphs(doc.root());
  auto target = element_at(paragraphs, index);
  if (!target) return;
  if ((!snippet.empty() || !docpr.empty()) && !(!snippet.empty() && paragraph_key(*target) == snippet)) {
    target.reset();
    if (!docpr.empty()) {
      for (Element p : paragraphs) {
        for (Element pr : p.descendants(xns::WP, "docPr")) {
          if (pr.get("id").value_or("") == docpr) target = p;
        }
        if (target) break;
      }
    }
    if (!target && !snippet.empty()) {
      for (Element p : paragraphs) {
        if (paragraph_key(p) == snippet) {
          target = p;
          break;
        }
      }
    }
    if (!target) return;
  }
  if (keep_lines || center || single) set_image_paragraph_layout(*target, keep_next);
  package.write_xml(DOCUMENT, doc);
}

// ----- floating pictures -----

// Whether the run lies between a complex field's begin and end within its
// paragraph: moving it would tear the field apart.
bool inside_field(Element paragraph, Element run) {
  int open = 0;
  for (Element r : paragraph.descendants(W, "r")) {
    if (r == run) return open > 0;
    for (Element fc : r.children(W, "fldChar")) {
      const std::string type = fc.get(W, "fldCharType").value_or("");
      if (type == "begin") ++open;
      if (type == "end" && open > 0) --open;
    }
  }
  return false;
}

Element nearest(Element el, std::string_view local) {
  for (Element up = el.parent(); up; up = up.parent()) {
    if (up.is(W, local)) return up;
  }
  return {};
}

std::int64_t convert_part(base::xml::Document& doc, bool include_behind) {
  std::int64_t converted = 0;
  // Pictures moved out of one paragraph follow it in their own order.
  std::map<_xmlNode*, Element> last_moved;
  for (Element drawing : doc.root().descendants(W, "drawing")) {
    Element anchor = drawing.child(xns::WP, "anchor");
    if (!anchor) continue;
    // A picture behind the text or without wrapping is a watermark or a
    // decoration laid over the page; made inline it would push text away.
    const bool behind = base::text::lower(anchor.get("behindDoc").value_or("0")) == "1" ||
                        anchor.get("behindDoc").value_or("") == "true" || static_cast<bool>(anchor.child(xns::WP, "wrapNone"));
    if (behind && !include_behind) continue;
    Element inline_ = doc.make(xns::WP, "inline");
    for (const char* dist : {"distT", "distB", "distL", "distR"}) inline_.set(dist, anchor.get(dist).value_or("0"));
    for (auto [ns, local] : {std::pair{xns::WP, "extent"}, std::pair{xns::WP, "effectExtent"},
                             std::pair{xns::WP, "docPr"}, std::pair{xns::A, "graphic"}}) {
      if (Element child = anchor.child(ns, local)) inline_.append(child);
    }
    anchor.remove();
    drawing.append(inline_);
    ++converted;

    Element paragraph = nearest(drawing, "p");
    if (!paragraph) continue;
    Element run = nearest(drawing, "r");
    const bool own_paragraph_possible = run && run.parent() == paragraph && !inside_field(paragraph, run);
    Element holder = paragraph;
    if (own_paragraph_possible && !base::text::strip(paragraph_text(paragraph)).empty()) {
      Element fresh = doc.make(W, "p");
      Element ppr = fresh.append_new(W, "pPr");
      ppr.append_new(W, "keepLines");
      ppr.append_new(W, "jc").set(W, "val", "center");
      fresh.append(run);
      auto it = last_moved.find(paragraph.raw());
      Element after = it == last_moved.end() ? paragraph : it->second;
      paragraph.parent().insert_after(after, fresh);
      last_moved[paragraph.raw()] = fresh;
    } else {
      Element ppr = ensure_ppr(paragraph);
      if (!ppr.child(W, "keepLines")) {
        tools::ooxml_order::insert_ordered(ppr, doc.make(W, "keepLines"), tools::ooxml_order::PPR_SEQ);
      }
    }
    // An exact line height would clip the picture: let the line grow.
    Element extent = inline_.child(xns::WP, "extent");
    Element spacing = holder.child(W, "pPr").child(W, "spacing");
    if (extent && spacing && spacing.get(W, "lineRule") == "exact") {
      const auto cy = base::py::parse_int(extent.get("cy").value_or("0"));
      const auto line = base::py::parse_int(spacing.get(W, "line").value_or("240"));
      if (!cy || !line) throw ValueError("picture extent or line height is not a whole number");
      if (static_cast<double>(*cy) > static_cast<double>(*line) / 20.0 * 12700.0) spacing.set(W, "lineRule", "auto");
    }
  }
  return converted;
}

void set_images_inline(PackageContext& package, OJson& params) {
  // Headers and footers only when asked: a floating logo there is laid out
  // on purpose.
  const bool include_headers = params.contains("include_headers") && truthy(params["include_headers"]);
  const bool include_behind = params.contains("include_behind") && truthy(params["include_behind"]);
  static const base::regex::Regex header_footer(R"(^word/(?:header|footer)\d*\.xml$)");
  std::int64_t count = 0;
  for (const std::string& name : package.names()) {
    if (name != DOCUMENT && !(include_headers && header_footer.contains(name))) continue;
    auto doc = package.parse(name);
    const std::int64_t converted = convert_part(doc, include_behind);
    count += converted;
    if (converted > 0) package.write_xml(name, doc);
  }
  params["_changed"] = count;
}

// ----- embedded objects shown as pictures -----

// The highest wp:docPr id of every XML part: Word wants drawing ids unique
// across the document, headers and notes included.
std::int64_t highest_drawing_id(PackageContext& package) {
  std::int64_t highest = 0;
  for (const std::string& name : package.names()) {
    if (name.rfind("word/", 0) != 0 || !base::text::ends_with(name, ".xml")) continue;
    const std::string bytes = package.read(name);
    if (bytes.find("docPr") == std::string::npos) continue;
    auto part = base::xml::Document::parse(bytes, name);
    for (Element pr : part.root().descendants(xns::WP, "docPr")) {
      if (auto id = base::py::parse_int(pr.get("id").value_or("")); id && *id > highest) highest = *id;
    }
  }
  return highest;
}

// A fresh inline picture of one image: never a copy of a drawing the user
// made, which could be a chart, a shape or a floating logo.
Element inline_picture(base::xml::Document& doc, const std::string& embed, std::int64_t cx, std::int64_t cy,
                       std::int64_t id) {
  Element drawing = doc.make(W, "drawing");
  Element inl = drawing.append_new(xns::WP, "inline");
  for (const char* dist : {"distT", "distB", "distL", "distR"}) inl.set(dist, "0");
  Element extent = inl.append_new(xns::WP, "extent");
  extent.set("cx", std::to_string(cx));
  extent.set("cy", std::to_string(cy));
  Element effect = inl.append_new(xns::WP, "effectExtent");
  for (const char* side : {"l", "t", "r", "b"}) effect.set(side, "0");
  Element pr = inl.append_new(xns::WP, "docPr");
  pr.set("id", std::to_string(id));
  pr.set("name", "图片 " + std::to_string(id));
  inl.append_new(xns::WP, "cNvGraphicFramePr").append_new(xns::A, "graphicFrameLocks").set("noChangeAspect", "1");
  Element data = inl.append_new(xns::A, "graphic").append_new(xns::A, "graphicData");
  data.set("uri", "http://schemas.openxmlformats.org/drawingml/2006/picture");
  Element pic = data.append_new(xns::PIC, "pic");
  Element nv = pic.append_new(xns::PIC, "nvPicPr");
  Element cnv = nv.append_new(xns::PIC, "cNvPr");
  cnv.set("id", std::to_string(id));
  cnv.set("name", "图片 " + std::to_string(id));
  nv.append_new(xns::PIC, "cNvPicPr");
  Element fill = pic.append_new(xns::PIC, "blipFill");
  fill.append_new(xns::A, "blip").set(R, "embed", embed);
  fill.append_new(xns::A, "stretch").append_new(xns::A, "fillRect");
  Element sppr = pic.append_new(xns::PIC, "spPr");
  Element xfrm = sppr.append_new(xns::A, "xfrm");
  Element off = xfrm.append_new(xns::A, "off");
  off.set("x", "0");
  off.set("y", "0");
  Element ext = xfrm.append_new(xns::A, "ext");
  ext.set("cx", std::to_string(cx));
  ext.set("cy", std::to_string(cy));
  Element geom = sppr.append_new(xns::A, "prstGeom");
  geom.set("prst", "rect");
  geom.append_new(xns::A, "avLst");
  return drawing;
}

std::optional<std::int64_t> points_emu(const std::string& style, const base::regex::Regex& re) {
  const auto m = re.search(style);
  if (!m) return std::nullopt;
  const auto pt = base::py::parse_float(m->group(1));
  if (!pt) throw ValueError("could not convert string to float: " + base::py::repr_str(m->group(1)));
  return base::py::round_int(*pt * 12700.0);
}

void convert_ole_to_image(PackageContext& package, OJson& params) {
  // Equations stay objects unless asked: a picture of an equation cannot be
  // edited any more.
  const bool include_equations = params.contains("include_equations") && truthy(params["include_equations"]);
  auto doc = package.parse(DOCUMENT);
  Element body = doc.root().child(W, "body");
  if (!body) return;
  auto rels = package.parse("word/_rels/document.xml.rels");
  std::map<std::string, std::string, std::less<>> targets;
  for (Element rel : rels.root().children()) {
    const std::string id = rel.get("Id").value_or("");
    if (!id.empty()) targets[id] = rel.get("Target").value_or("");
  }
  const auto objects = body.descendants(W, "object");
  if (objects.empty()) return;
  static const base::regex::Regex width_re(R"(width:([\d.]+)pt)");
  static const base::regex::Regex height_re(R"(height:([\d.]+)pt)");
  std::optional<std::int64_t> counter;
  std::int64_t converted = 0;
  for (Element object : objects) {
    bool equation = false;
    for (Element ole : object.descendants(xns::O, "OLEObject")) {
      equation = equation || ole.get("ProgID").value_or("").rfind("Equation.", 0) == 0;
    }
    if (equation && !include_equations) continue;
    std::string embed;
    for (Element img : object.descendants(xns::V, "imagedata")) {
      embed = img.get(R, "id").value_or("");
      if (!embed.empty()) break;
    }
    auto target = targets.find(embed);
    if (embed.empty() || target == targets.end() || target->second.rfind("media/", 0) != 0) continue;
    std::optional<std::int64_t> cx;
    std::optional<std::int64_t> cy;
    for (Element shape : object.descendants(xns::V, "shape")) {
      const std::string style = shape.get("style").value_or("");
      if (auto w = points_emu(style, width_re)) cx = w;
      if (auto h = points_emu(style, height_re)) cy = h;
    }
    const auto twips = [&](const char* attr) -> std::optional<std::int64_t> {
      const auto v = object.get(W, attr);
      if (!v || v->empty()) return std::nullopt;
      const auto n = base::py::parse_int(*v);
      if (!n) throw ValueError("invalid literal for int() with base 10: " + base::py::repr_str(*v));
      return *n * 635;
    };
    if (!cx) cx = twips("dxaOrig");
    if (!cy) cy = twips("dyaOrig");
    if (!counter) counter = highest_drawing_id(package);
    *counter += 1;
    Element drawing = inline_picture(doc, embed, cx.value_or(5000000), cy.value_or(3000000), *counter);
    Element parent = object.parent();
    if (parent.is(W, "p")) {
      Element run = doc.make(W, "r");
      parent.insert_before(object, run);
      run.append(drawing);
    } else {
      parent.insert_before(object, drawing);
    }
    object.remove();
    ++converted;
  }
  if (converted > 0) package.write_xml(DOCUMENT, doc);
}

}  // namespace

void register_picture_handlers(HandlerTable& table) {
  table.add("convert_ole_to_image", convert_ole_to_image);
  table.add("normalize_image_paragraphs", normalize_image_paragraphs);
  table.add("protect_image_para", protect_image_para);
  table.add("set_images_inline", set_images_inline);
}

}  // namespace vornel::engine::writer
