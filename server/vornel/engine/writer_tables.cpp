// Writer handlers over one table of the body: header-row repeat, rows kept
// whole, cell alignment, fonts, borders, column widths, grid, merged-cell
// report. A table is addressed by `tbl_index` over the body's own tables
// (the engine's one table count); its rows are the table's own rows and a
// row's cells its own cells, so a nested table is never edited as if its
// rows belonged to the outer one.
#include "vornel/engine/writer.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

namespace na = actions::new_actions;
constexpr std::string_view DOCUMENT = "word/document.xml";

// The addressed table in a freshly parsed document part; empty when the
// part has no body or the index is past the end.
struct TableTarget {
  base::xml::Document doc;
  std::optional<Element> table;
};
TableTarget open_table(PackageContext& package, std::int64_t index) {
  TableTarget t{package.parse(DOCUMENT), std::nullopt};
  t.table = element_at(table_list(t.doc.root()), index);
  return t;
}

std::int64_t tbl_index_param(const OJson& params) { return to_int(required_param(params, "tbl_index")); }

std::vector<Element> rows_of(Element table) { return table.children(W, "tr"); }
std::vector<Element> cells_of(Element row) { return row.children(W, "tc"); }

// First direct child of that name, created as the first child when missing.
Element first_child_of(Element parent, std::string_view local) {
  if (Element found = parent.child(W, local)) return found;
  return parent.insert_new(0, W, local);
}

// Inserts at the schema position; the tracked-change children that follow
// every property stay last.
void insert_props(Element parent, Element child, tools::ooxml_order::Seq seq) {
  tools::ooxml_order::insert_ordered(parent, child, seq);
  for (std::string_view late : {"ins", "del", "trPrChange", "tcPrChange", "tblPrChange"}) {
    if (Element el = parent.child(W, late); el && el != parent.last_child()) parent.append(el);
  }
}

Element replace_prop(Element parent, std::string_view local, tools::ooxml_order::Seq seq) {
  if (Element old = parent.child(W, local)) old.remove();
  Element fresh = parent.document()->make(W, local);
  insert_props(parent, fresh, seq);
  return fresh;
}

constexpr tools::ooxml_order::Seq TRPR = tools::ooxml_order::TRPR_SEQ;
constexpr tools::ooxml_order::Seq TCPR = na::CT_TCPR_ORDER;
constexpr tools::ooxml_order::Seq TBLPR = tools::ooxml_order::TBLPR_SEQ;

bool is_header_row(Element row) { return static_cast<bool>(row.child(W, "trPr").child(W, "tblHeader")); }

std::int64_t span_of(Element cell) {
  const auto val = cell.child(W, "tcPr").child(W, "gridSpan").get(W, "val");
  if (!val) return 1;
  if (auto n = base::py::parse_int(*val)) return *n;
  throw ValueError("invalid literal for int() with base 10: " + base::py::repr_str(*val));
}

// ----- header repeat, row splitting, vertical alignment -----

void set_tbl_header_repeat(PackageContext& package, OJson& params) {
  auto t = open_table(package, tbl_index_param(params));
  if (!t.table) return;
  const auto rows = rows_of(*t.table);
  if (!rows.empty()) {
    Element trpr = first_child_of(rows.front(), "trPr");
    if (Element mark = trpr.child(W, "tblHeader")) {
      mark.remove_attr(W, "val");  // a mark switched off is switched on
    } else {
      insert_props(trpr, t.doc.make(W, "tblHeader"), TRPR);
    }
  }
  package.write_xml(DOCUMENT, t.doc);
}

void set_tr_cant_split(PackageContext& package, OJson& params) {
  const std::int64_t index = tbl_index_param(params);
  const bool skip_header = params.contains("skip_header") ? truthy(params["skip_header"]) : true;
  auto t = open_table(package, index);
  if (!t.table) return;
  const auto rows = rows_of(*t.table);
  for (std::size_t i = skip_header ? 1 : 0; i < rows.size(); ++i) {
    replace_prop(first_child_of(rows[i], "trPr"), "cantSplit", TRPR).set(W, "val", "true");
  }
  package.write_xml(DOCUMENT, t.doc);
}

void set_tbl_cell_valign(PackageContext& package, OJson& params) {
  const std::int64_t index = tbl_index_param(params);
  const bool skip_header = params.contains("skip_header") && truthy(params["skip_header"]);
  const OJson valign = params.contains("valign") ? params["valign"] : OJson("center");
  if (!(valign == "top" || valign == "center" || valign == "bottom")) {
    throw ValueError("valign 必须是 'top'/'center'/'bottom'，收到: " + to_text(valign));
  }
  auto t = open_table(package, index);
  if (!t.table) return;
  const auto rows = rows_of(*t.table);
  std::int64_t affected = 0;
  for (std::size_t i = skip_header ? 1 : 0; i < rows.size(); ++i) {
    for (Element cell : cells_of(rows[i])) {
      replace_prop(first_child_of(cell, "tcPr"), "vAlign", TCPR).set(W, "val", valign.get<std::string>());
      ++affected;
    }
  }
  params["_affected"] = affected;
  package.write_xml(DOCUMENT, t.doc);
}

// ----- fonts -----

struct FontEdit {
  std::optional<std::string> east_asia;
  std::optional<std::string> ascii;
  std::optional<std::string> size;  // half-points
  bool bold = false;
  bool reset_spacing = false;
};

// Edits every run below the rows, each once; paragraph marks stay.
void edit_runs(const std::vector<Element>& rows, const FontEdit& edit) {
  std::set<_xmlNode*> done;
  for (Element row : rows) {
    for (Element run : row.descendants(W, "r")) {
      if (!done.insert(run.raw()).second) continue;
      Element rpr = first_child_of(run, "rPr");
      if (edit.east_asia || edit.ascii) {
        // Slots not asked for keep what they had (a complex-script font, a hint).
        Element fonts = ensure_rfonts(rpr);
        if (edit.ascii) {
          set_font_slot(fonts, "ascii", *edit.ascii);
          set_font_slot(fonts, "hAnsi", *edit.ascii);
        }
        if (edit.east_asia) set_font_slot(fonts, "eastAsia", *edit.east_asia);
      }
      if (edit.size) {
        for (const char* local : {"sz", "szCs"}) {
          if (Element old = rpr.child(W, local)) old.remove();
          Element el = rpr.document()->make(W, local);
          el.set(W, "val", *edit.size);
          insert_in_rpr(rpr, el);
        }
      }
      if (edit.bold) {
        if (Element old = rpr.child(W, "b")) old.remove();
        insert_in_rpr(rpr, rpr.document()->make(W, "b"));
      }
      if (edit.reset_spacing) {
        if (Element old = rpr.child(W, "spacing")) old.remove();
        Element spacing = rpr.document()->make(W, "spacing");
        spacing.set(W, "val", "0");
        insert_in_rpr(rpr, spacing);
      }
    }
  }
}

std::optional<std::string> given_text(const OJson& params, std::string_view key) {
  const OJson* v = first_param(params, {key});
  if (v == nullptr || !truthy(*v)) return std::nullopt;
  return to_text(*v);
}
std::optional<std::string> given_size(const OJson& params) {
  const OJson* v = first_param(params, {"font_size_pt"});
  if (v == nullptr || !truthy(*v)) return std::nullopt;
  return half_points_text(*v);
}
std::string font_or(const OJson& params, std::string_view key, std::string_view fallback) {
  if (!params.contains(key)) return std::string(fallback);
  const OJson& v = params[std::string(key)];
  if (v.is_null()) throw TypeError(std::string(key) + " must be text, not null");
  return to_text(v);
}

void set_tbl_font(PackageContext& package, OJson& params) {
  const std::int64_t index = tbl_index_param(params);
  FontEdit edit{given_text(params, "font_eastAsia"), given_text(params, "font_ascii"), given_size(params)};
  const bool skip_header = params.contains("skip_header") && truthy(params["skip_header"]);
  if (!edit.east_asia && !edit.ascii && !edit.size) return;
  auto t = open_table(package, index);
  if (!t.table) return;
  auto rows = rows_of(*t.table);
  if (skip_header && !rows.empty()) rows.erase(rows.begin());
  edit_runs(rows, edit);
  package.write_xml(DOCUMENT, t.doc);
}

void set_tbl_body_font(PackageContext& package, OJson& params) {
  const std::int64_t index = tbl_index_param(params);
  FontEdit edit{font_or(params, "font_eastAsia", "宋体"), font_or(params, "font_ascii", "Times New Roman"),
                given_size(params)};
  auto t = open_table(package, index);
  if (!t.table) return;
  auto rows = rows_of(*t.table);
  std::erase_if(rows, is_header_row);
  edit_runs(rows, edit);
  package.write_xml(DOCUMENT, t.doc);
}

void set_tbl_header_font(PackageContext& package, OJson& params) {
  const std::int64_t index = tbl_index_param(params);
  FontEdit edit{font_or(params, "font_eastAsia", "黑体"), font_or(params, "font_ascii", "Times New Roman"),
                given_size(params)};
  edit.bold = params.contains("bold") ? truthy(params["bold"]) : true;
  edit.reset_spacing = true;
  auto t = open_table(package, index);
  if (!t.table) return;
  const auto rows = rows_of(*t.table);
  if (rows.empty()) return;
  edit_runs({rows.front()}, edit);
  package.write_xml(DOCUMENT, t.doc);
}

// ----- borders -----

void add_border(Element parent, std::string_view edge, std::string_view val, std::string_view sz,
                std::string_view color) {
  Element line = parent.append_new(W, edge);
  line.set(W, "val", val);
  line.set(W, "sz", sz);
  line.set(W, "space", "0");
  line.set(W, "color", color);
}

Element fresh_cell_borders(Element cell) {
  return replace_prop(first_child_of(cell, "tcPr"), "tcBorders", TCPR);
}

void set_cell_width(Element cell, const std::string& width) {
  Element tcw = replace_prop(first_child_of(cell, "tcPr"), "tcW", TCPR);
  tcw.set(W, "w", width);
  tcw.set(W, "type", "dxa");
}

// The grid column widths in twips when every w:gridCol has one; empty
// otherwise.
std::vector<std::int64_t> grid_widths(Element table) {
  std::vector<std::int64_t> out;
  for (Element col : table.child(W, "tblGrid").children(W, "gridCol")) {
    auto w = base::py::parse_int(col.get(W, "w").value_or(""));
    if (!w) return {};
    out.push_back(*w);
  }
  return out;
}

// Solid grid: every row's cells take one set of widths. Spanned cells or
// percentage widths cannot be matched cell by cell, so the grid decides.
void align_widths(Element table) {
  const auto rows = rows_of(table);
  bool spanned = false;
  bool pct = false;
  for (Element row : rows) {
    for (Element cell : cells_of(row)) {
      spanned = spanned || span_of(cell) != 1;
      pct = pct || cell.child(W, "tcPr").child(W, "tcW").get(W, "type") == "pct";
    }
  }
  const auto grid = grid_widths(table);
  if ((spanned || pct) && !grid.empty()) {
    for (Element row : rows) {
      std::int64_t col = 0;
      for (Element cell : cells_of(row)) {
        const std::int64_t span = std::max<std::int64_t>(span_of(cell), 1);
        std::int64_t sum = 0;
        for (std::int64_t k = col; k < col + span && k < static_cast<std::int64_t>(grid.size()); ++k) sum += grid[k];
        col += span;
        if (sum > 0) set_cell_width(cell, std::to_string(sum));
      }
    }
    return;
  }
  std::vector<std::optional<std::string>> reference;
  for (Element row : rows) {
    if (is_header_row(row)) continue;
    std::vector<std::optional<std::string>> widths;
    bool any = false;
    for (Element cell : cells_of(row)) {
      widths.push_back(cell.child(W, "tcPr").child(W, "tcW").get(W, "w"));
      any = any || widths.back().has_value();
    }
    if (any) {
      reference = std::move(widths);
      break;
    }
  }
  for (Element row : rows) {
    const auto cells = cells_of(row);
    for (std::size_t i = 0; i < cells.size() && i < reference.size(); ++i) {
      if (reference[i]) set_cell_width(cells[i], *reference[i]);
    }
  }
}

void set_tbl_borders(PackageContext& package, OJson& params) {
  const std::int64_t index = tbl_index_param(params);
  const std::string style = text_param(params, "style", "three_line");
  if (style != "three_line" && style != "solid" && style != "none") {
    throw ValueError("style 必须是 'three_line'/'solid'/'none'，收到: " + style);
  }
  auto t = open_table(package, index);
  if (!t.table) return;
  Element tblpr = first_child_of(*t.table, "tblPr");
  Element borders = replace_prop(tblpr, "tblBorders", TBLPR);
  const auto rows = rows_of(*t.table);
  if (style == "three_line") {
    for (const char* edge : {"top", "bottom"}) add_border(borders, edge, "single", "12", "000000");
    for (const char* edge : {"left", "right", "insideH", "insideV"}) add_border(borders, edge, "none", "0", "auto");
    if (!rows.empty()) {
      for (Element cell : cells_of(rows.front())) add_border(fresh_cell_borders(cell), "bottom", "single", "6", "000000");
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (is_header_row(rows[i])) continue;
      for (Element cell : cells_of(rows[i])) {
        if (Element old = cell.child(W, "tcPr").child(W, "tcBorders")) old.remove();
      }
    }
  } else if (style == "solid") {
    for (const char* edge : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      add_border(borders, edge, "single", "4", "000000");
    }
    for (Element row : rows) {
      for (Element cell : cells_of(row)) {
        Element cb = fresh_cell_borders(cell);
        for (const char* edge : {"top", "left", "bottom", "right"}) add_border(cb, edge, "single", "4", "000000");
      }
    }
    align_widths(*t.table);
  } else {
    for (const char* edge : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      add_border(borders, edge, "none", "0", "auto");
    }
  }
  package.write_xml(DOCUMENT, t.doc);
}

// ----- grid, widths, merged cells -----

void place_grid(Element table, Element grid) {
  if (Element old = table.child(W, "tblGrid")) old.remove();
  if (Element tblpr = table.child(W, "tblPr")) {
    table.insert_after(tblpr, grid);
  } else {
    table.insert(0, grid);
  }
}

std::int64_t column_count(Element table) {
  std::int64_t most = 0;
  for (Element row : rows_of(table)) {
    std::int64_t cols = 0;
    for (Element cell : cells_of(row)) cols += span_of(cell);
    most = std::max(most, cols);
  }
  return most;
}

void set_tbl_col_widths(PackageContext& package, OJson& params) {
  const std::int64_t index = tbl_index_param(params);
  const OJson& widths = required_param(params, "widths");
  if (!widths.is_array()) throw TypeError("widths must be a list");
  auto t = open_table(package, index);
  if (!t.table) return;
  // One width per column of the table; another count would leave cells
  // without a column or columns without a cell.
  const std::int64_t columns = column_count(*t.table);
  if (static_cast<std::int64_t>(widths.size()) != columns) {
    throw ValueError("widths 有 " + std::to_string(widths.size()) + " 项，表格有 " + std::to_string(columns) + " 列");
  }
  std::vector<std::int64_t> twips;
  for (const OJson& w : widths) twips.push_back(w.is_number() ? to_int(w) : 1600);
  Element grid = t.doc.make(W, "tblGrid");
  for (std::int64_t w : twips) grid.append_new(W, "gridCol").set(W, "w", std::to_string(w));
  place_grid(*t.table, grid);
  for (Element row : rows_of(*t.table)) {
    std::int64_t col = 0;
    for (Element cell : cells_of(row)) {
      const std::int64_t span = span_of(cell);
      std::int64_t sum = 0;
      for (std::int64_t k = std::max<std::int64_t>(col, 0); k < col + span && k < static_cast<std::int64_t>(twips.size()); ++k) {
        sum += twips[k];
      }
      col += span;
      set_cell_width(cell, std::to_string(sum));
    }
  }
  params["_widths_applied"] = widths;
  package.write_xml(DOCUMENT, t.doc);
}

void normalize_tbl_grid(PackageContext& package, OJson& params) {
  auto t = open_table(package, tbl_index_param(params));
  if (!t.table) return;
  std::vector<std::string> old;
  for (Element col : t.table->child(W, "tblGrid").children(W, "gridCol")) old.push_back(col.get(W, "w").value_or("1600"));
  const auto rows = rows_of(*t.table);
  if (rows.empty()) return;
  OJson grid_widths_json = OJson::array();
  std::vector<std::string> grid;
  std::int64_t columns = 0;
  for (Element cell : cells_of(rows.front())) {
    const std::int64_t span = span_of(cell);
    // A width in twips of the whole cell, shared out over its columns;
    // percentages and automatic widths say nothing in twips.
    std::optional<std::int64_t> width;
    Element tcw = cell.child(W, "tcPr").child(W, "tcW");
    const std::string type = tcw.get(W, "type").value_or("dxa");
    if (tcw && (type == "dxa" || type.empty())) width = base::py::parse_int(tcw.get(W, "w").value_or(""));
    for (std::int64_t k = 0; k < span; ++k) {
      std::string text;
      if (width && *width > 0) {
        const std::int64_t share = *width / span + (k == span - 1 ? *width % span : 0);
        text = std::to_string(share);
      } else {
        text = grid.size() < old.size() ? old[grid.size()] : "1600";
      }
      grid.push_back(text);
      grid_widths_json.push_back(text);
    }
    columns += span;
  }
  if (columns <= 0) return;
  for (Element row : rows) {
    for (Element cell : cells_of(row)) {
      if (Element tcw = cell.child(W, "tcPr").child(W, "tcW")) tcw.remove();
    }
  }
  Element new_grid = t.doc.make(W, "tblGrid");
  for (const auto& w : grid) new_grid.append_new(W, "gridCol").set(W, "w", w);
  place_grid(*t.table, new_grid);
  params["_grid_cols"] = columns;
  params["_grid_widths"] = grid_widths_json;
  package.write_xml(DOCUMENT, t.doc);
}

std::string cell_text(Element cell) {
  std::string text;
  for (Element t : cell.descendants(W, "t")) text += t.text();
  return base::text::cp_prefix(base::text::strip(text), 40);
}

void split_merged_cells(PackageContext& package, OJson& params) {
  auto t = open_table(package, tbl_index_param(params));
  if (!t.table) return;
  OJson merged = OJson::array();
  std::int64_t horizontal = 0;
  std::int64_t vertical = 0;
  const auto rows = rows_of(*t.table);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::int64_t col = 0;
    for (Element cell : cells_of(rows[r])) {
      Element tcpr = cell.child(W, "tcPr");
      if (tcpr.child(W, "gridSpan")) {
        const std::int64_t span = span_of(cell);
        if (span > 1) {
          merged.push_back(OJson{{"row", r}, {"col", col}, {"span", span}, {"type", "gridSpan"}, {"cell_text", cell_text(cell)}});
          ++horizontal;
        }
        col += span;
        continue;
      }
      if (Element vm = tcpr.child(W, "vMerge")) {
        merged.push_back(OJson{{"row", r}, {"col", col}, {"type", "vMerge"}, {"val", vm.get(W, "val").value_or("continue")},
                               {"cell_text", cell_text(cell)}});
        ++vertical;
      }
      ++col;
    }
  }
  params["_merged"] = merged;
  if (merged.empty()) return;
  throw ValueError("检测到 " + std::to_string(merged.size()) + " 处合并单元格（" + std::to_string(horizontal) +
                   " 处水平 gridSpan + " + std::to_string(vertical) +
                   " 处垂直 vMerge）。为安全起见，未执行拆分。合并详细信息见 params['_merged']。如需拆分，请在 Word "
                   "中手动取消合并后重新上传。");
}

}  // namespace

void register_table_handlers(HandlerTable& table) {
  table.add("set_tbl_header_repeat", set_tbl_header_repeat);
  table.add("set_tr_cant_split", set_tr_cant_split);
  table.add("set_tbl_font", set_tbl_font);
  table.add("set_tbl_body_font", set_tbl_body_font);
  table.add("set_tbl_header_font", set_tbl_header_font);
  table.add("set_tbl_borders", set_tbl_borders);
  table.add("set_tbl_col_widths", set_tbl_col_widths);
  table.add("set_tbl_cell_valign", set_tbl_cell_valign);
  table.add("split_merged_cells", split_merged_cells);
  table.add("normalize_tbl_grid", normalize_tbl_grid);
}

}  // namespace vornel::engine::writer
