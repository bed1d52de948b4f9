// Table text and borders, footnote format and the drop cap of a template.
// Part of vornel.spec.structure.
#include <algorithm>
#include <optional>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/spec/decompiler.hpp"
#include "vornel/spec/structure.hpp"

namespace vornel::spec::structure::detail {

namespace text = base::text;
namespace py = base::py;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;

// A half-point size as Word writes it, in points with one decimal; empty
// for a value that is no whole number.
std::optional<double> half_points(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto n = py::parse_int(*v);
  if (!n) return std::nullopt;
  return py::round(static_cast<double>(*n) / 2.0, 1);
}

}  // namespace

void fill_table_cells(Element doc, const std::vector<Element>& paras, OJson& out) {
  OJson cells = OJson::object();
  for (Element p : paras) {
    const std::string t = ptxt(p);
    const auto at = t.find("表内容");
    if (at == std::string::npos) continue;
    const OJson props = decompiler::parse_annotation_props(t.substr(at + std::string_view("表内容").size()));
    if (auto it = props.find("font_size_pt"); it != props.end() && it->is_number() && it->get<double>() != 0) {
      cells["sz"] = std::to_string(py::round_int(it->get<double>() * 2));
      out["provenance"].push_back("table_cells sz from annotation: " + text::cp_prefix(t, 50));
    }
    break;
  }
  std::vector<std::string> sizes, ascii, east_asia;
  if (doc) {
    for (Element tbl : doc.descendants(W, "tbl")) {
      for (Element p : tbl.descendants(W, "p")) {
        const std::string t = ptxt(p);
        if (t.empty() || text::starts_with(t, "（") || text::starts_with(t, "(")) continue;
        for (Element r : p.children(W, "r")) {
          if (text::strip(wt_text(r)).empty()) continue;
          Element rpr = r.child(W, "rPr");
          if (!rpr) continue;
          if (auto sz = nonempty_attr(rpr.child(W, "sz"), "val")) {
            sizes.push_back(*sz);
          } else if (auto cs = nonempty_attr(rpr.child(W, "szCs"), "val")) {
            sizes.push_back(*cs);
          }
          if (Element fonts = rpr.child(W, "rFonts")) {
            if (auto v = nonempty_attr(fonts, "ascii")) ascii.push_back(*v);
            if (auto v = nonempty_attr(fonts, "eastAsia")) east_asia.push_back(*v);
          }
        }
      }
    }
  }
  if (!cells.contains("sz")) {
    if (auto sz = most_frequent(sizes)) {
      cells["sz"] = *sz;
      out["provenance"].push_back("table_cells sz from cell runs: " + *sz);
    }
  }
  if (auto v = most_frequent(ascii)) cells["font_ascii"] = *v;
  if (auto v = most_frequent(east_asia)) cells["font_east_asia"] = *v;
  if (!cells.empty()) out["table_cells"] = std::move(cells);
}

OJson tbl_edge(Element borders, std::string_view name) {
  if (!borders) return nullptr;
  Element edge = borders.child(W, name);
  if (!edge) return nullptr;
  auto val = edge.get(W, "val");
  if (!val || *val == "nil" || *val == "none") return nullptr;
  return OJson{{"val", *val},
               {"sz", nonempty_attr(edge, "sz").value_or("4")},
               {"color", nonempty_attr(edge, "color").value_or("000000")}};
}

void fill_table_borders(Element doc, OJson& out) {
  std::vector<OJson> votes;
  if (doc) {
    for (Element tbl : doc.descendants(W, "tbl")) {
      Element tblpr = tbl.child(W, "tblPr");
      Element borders = tblpr ? tblpr.child(W, "tblBorders") : Element{};
      const OJson top = tbl_edge(borders, "top");
      const OJson bottom = tbl_edge(borders, "bottom");
      const OJson left = tbl_edge(borders, "left");
      const OJson right = tbl_edge(borders, "right");
      const OJson inside_h = tbl_edge(borders, "insideH");
      const OJson inside_v = tbl_edge(borders, "insideV");
      std::optional<std::string> header;
      if (Element row = tbl.child(W, "tr")) {
        for (Element tc : row.descendants(W, "tc")) {
          Element tcpr = tc.child(W, "tcPr");
          const OJson edge = tbl_edge(tcpr ? tcpr.child(W, "tcBorders") : Element{}, "bottom");
          if (!edge.is_null()) {
            header = edge["sz"].get<std::string>();
            break;
          }
        }
      }
      const bool sides = !left.is_null() || !right.is_null() || !inside_v.is_null();
      if (!top.is_null() && !bottom.is_null() && !sides) {
        OJson vote = {{"style", "three_line"}, {"top_sz", top["sz"]}, {"bottom_sz", bottom["sz"]}};
        vote["color"] = top["color"] == "auto" ? OJson("000000") : top["color"];
        if (!header && !inside_h.is_null()) header = inside_h["sz"].get<std::string>();
        if (header) vote["header_sz"] = *header;
        votes.push_back(std::move(vote));
      } else if (sides) {
        const OJson& first = !left.is_null() ? left : !right.is_null() ? right : inside_v;
        votes.push_back(OJson{{"style", "solid"}, {"sz", first["sz"]}, {"color", "000000"}});
      }
    }
  }
  if (votes.empty()) return;
  std::vector<std::string> styles;
  for (const auto& v : votes) styles.push_back(v["style"].get<std::string>());
  const std::string winner = *most_frequent(styles);
  for (const auto& v : votes) {
    if (v["style"] == winner) {
      out["table_borders"] = v;
      break;
    }
  }
  out["provenance"].push_back("table_borders " + winner + " from " + std::to_string(votes.size()) +
                              " template table(s)");
}

OJson extract_footnote_format(const std::filesystem::path& tpl) {
  OJson result = OJson::object();
  std::optional<base::zip::Archive> z;
  try {
    z.emplace(base::zip::Archive::open(tpl));
  } catch (const std::exception&) {
    return result;
  }
  auto read_runs = [](Element rpr, OJson& props) {
    if (Element fonts = rpr.child(W, "rFonts")) {
      if (auto v = nonempty_attr(fonts, "eastAsia"); v && !props.contains("font_east_asia")) props["font_east_asia"] = *v;
      if (auto v = nonempty_attr(fonts, "ascii"); v && !props.contains("font_ascii")) props["font_ascii"] = *v;
    }
    if (Element sz = rpr.child(W, "sz"); sz && !props.contains("font_size_pt")) {
      if (auto pt = half_points(sz.get(W, "val"))) props["font_size_pt"] = *pt;
    }
  };
  for (auto [part, kind] : {std::pair<const char*, const char*>{"word/footnotes.xml", "footnote"},
                            {"word/endnotes.xml", "endnote"}}) {
    std::optional<base::xml::Document> doc;
    try {
      auto bytes = z->read(part);
      if (!bytes) continue;
      doc = base::xml::Document::parse(*bytes, part);
    } catch (const std::exception&) {
      continue;
    }
    bool done = false;
    for (Element note : doc->root().descendants(W, kind)) {
      const auto type = note.get(W, "type");
      if (type == std::optional<std::string>("separator") || type == std::optional<std::string>("continuationSeparator")) {
        continue;
      }
      for (Element p : note.descendants(W, "p")) {
        OJson props = OJson::object();
        for (Element r : p.descendants(W, "r")) {
          if (Element rpr = r.child(W, "rPr")) read_runs(rpr, props);
        }
        Element ppr = p.child(W, "pPr");
        if (Element spacing = ppr ? ppr.child(W, "spacing") : Element{}) {
          if (auto v = nonempty_attr(spacing, "line")) {
            if (auto n = py::parse_int(*v)) props["line"] = *n;
          }
          if (auto v = nonempty_attr(spacing, "lineRule")) props["line_rule"] = *v;
        }
        if (!props.empty()) {
          result[kind] = std::move(props);
          done = true;
          break;
        }
      }
      if (done) break;
    }
  }
  if (!result.empty()) return result;
  std::optional<base::xml::Document> styles;
  try {
    auto bytes = z->read("word/styles.xml");
    if (!bytes) return result;
    styles = base::xml::Document::parse(*bytes, "word/styles.xml");
  } catch (const std::exception&) {
    return result;
  }
  for (Element style : styles->root().descendants(W, "style")) {
    Element n = style.child(W, "name");
    const std::string name = n ? n.get(W, "val").value_or("") : std::string();
    const std::string id = style.get(W, "styleId").value_or("");
    const bool note_style = text::starts_with(name, "FootnoteText") || text::starts_with(name, "EndnoteText") ||
                            text::starts_with(name, "脚注文本") || text::starts_with(name, "尾注文本") ||
                            text::starts_with(id, "FootnoteText") || text::starts_with(id, "EndnoteText");
    if (!note_style) continue;
    OJson props = OJson::object();
    if (Element rpr = style.child(W, "rPr")) read_runs(rpr, props);
    if (props.empty()) continue;
    const char* kind =
        (text::starts_with(name, "尾注文本") || text::contains(name + id, "ndnote")) ? "endnote" : "footnote";
    if (!result.contains(kind)) result[kind] = std::move(props);
  }
  return result;
}

void fill_drop_cap_layout(Element doc, OJson& out) {
  if (!doc) return;
  for (Element p : doc.descendants(W, "p")) {
    Element ppr = p.child(W, "pPr");
    Element frame = ppr ? ppr.child(W, "framePr") : Element{};
    if (!frame || !nonempty_attr(frame, "dropCap")) continue;
    OJson layout = OJson::object();
    OJson attrs = OJson::object();
    for (const auto& a : frame.attributes()) attrs[std::string(a.local)] = a.value;
    layout["frame"] = std::move(attrs);
    auto serial = [](Element e) { return base::xml::to_string(e) + e.tail(); };
    if (Element rpr = ppr.child(W, "rPr")) layout["ppr_rpr_xml"] = serial(rpr);
    for (Element r : p.children(W, "r")) {
      if (Element rpr = r.child(W, "rPr")) {
        layout["run_rpr_xml"] = serial(rpr);
        break;
      }
    }
    if (Element pbdr = ppr.child(W, "pBdr")) layout["pbdr_xml"] = serial(pbdr);
    if (auto v = nonempty_attr(ppr.child(W, "textAlignment"), "val")) layout["text_alignment"] = *v;
    out["drop_cap_layout"] = std::move(layout);
    out["provenance"].push_back("drop_cap_layout from template paragraph OOXML");
    return;
  }
}

}  // namespace vornel::spec::structure::detail
