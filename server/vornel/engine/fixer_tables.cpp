// Checks of the table steps and of the red header of a government document.
#include <stdexcept>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/engine/fixer.hpp"
#include "vornel/engine/writer_frame.hpp"

namespace vornel::engine::fixer::detail {

namespace {

constexpr std::string_view W = base::xml::ns::W;
constexpr std::string_view DOCUMENT_PART = "word/document.xml";

// The document's tables as the table handlers count them (the engine's one
// table enumerator).
std::vector<Element> tables_of(Element root) {
  try {
    return actions::new_actions::locate_tables(root, -1);
  } catch (const actions::new_actions::InvalidArgumentError&) {
    return {};  // a document without tables
  }
}

std::int64_t table_index(const OJson& params) {
  const OJson v = value_of(params, "tbl_index");
  if (v.is_null()) return 0;
  if (!v.is_number_integer() && !v.is_number_unsigned()) {
    throw std::invalid_argument("tbl_index is not an integer: " + base::py::repr(v));
  }
  return v.get<std::int64_t>();
}

struct Located {
  std::vector<Element> tables;
  std::int64_t index = 0;
  std::optional<Element> table;  // empty when the index is at or past the end
};
Located locate(const OJson& params, PartReader& get_xml) {
  Located out;
  out.tables = tables_of(get_xml(DOCUMENT_PART));
  out.index = table_index(params);
  out.table = writer::element_at(out.tables, out.index);
  return out;
}

std::string range_suggestion(std::int64_t index) {
  return "表格索引 " + std::to_string(index) + " 超出范围。请重新运行 DocDiscover 刷新表格计数，确认 fix_plan 中的索引与实际文档一致。";
}

bool flag(const OJson& params, std::string_view key, bool fallback) {
  const OJson v = value_of(params, key);
  return v.is_null() ? fallback : base::py::truthy(v);
}

Findings col_widths(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const Located at = locate(params, get_xml);
  if (!at.table) {
    return {finding("TBL_INDEX_OUT_OF_RANGE", idx, ERROR,
                    "表格索引 " + std::to_string(at.index) + " 越界 (共 " + std::to_string(at.tables.size()) + " 张表)",
                    range_suggestion(at.index))};
  }
  OJson widths = value_of(params, "_widths_applied");
  if (!widths.is_array() || widths.empty()) widths = value_of(params, "widths");
  if (!widths.is_array()) widths = OJson::array();
  const Element grid = at.table->child(W, "tblGrid");
  if (!grid) {
    return {finding("TBL_GRID_MISSING", idx, ERROR, "tblGrid 不存在（可能被错误删除）",
                    "表格缺少 tblGrid 元素。可能是之前的操作误删了表格网格，请从原始文件重新排版，或手动在 Word 中调整表格列宽。")};
  }
  Findings out;
  const auto cols = grid.children(W, "gridCol");
  for (std::size_t i = 0; i < cols.size() && i < widths.size(); ++i) {
    const OJson& w = widths[i];
    if (!w.is_number() || w.is_boolean()) continue;
    const std::string want = std::to_string(writer::to_int(w));
    const auto have = cols[i].get(W, "w");
    if (have == want) continue;
    const std::string shown_have = shown(have);
    auto f = finding("TBL_COL_WIDTH_MISMATCH", idx, WARNING,
                     "列[" + std::to_string(i) + "] 期望宽度=" + want + " twips 实际=" + shown_have,
                     "表格列[" + std::to_string(i) + "] 宽度未生效（期望=" + want + " twips，实际=" + shown_have +
                         " twips）。请确认 set_tbl_col_widths action 参数正确，或手动在 Word 中拖拽列宽。");
    f.expected = want;
    if (have) f.actual = *have;
    out.push_back(f);
  }
  return out;
}

Findings cell_valign(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const Located at = locate(params, get_xml);
  if (!at.table) {
    return {finding("TBL_INDEX_OUT_OF_RANGE", idx, ERROR, "表格索引 " + std::to_string(at.index) + " 越界",
                    range_suggestion(at.index))};
  }
  const OJson valign_value = value_of(params, "valign");
  const std::string valign = valign_value.is_null() ? "center" : shown(valign_value);
  const bool skip_header = flag(params, "skip_header", false);
  const OJson affected = value_of(params, "_affected");
  int mismatches = 0;
  const auto rows = at.table->descendants(W, "tr");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 && skip_header) continue;
    for (Element tc : rows[i].descendants(W, "tc")) {
      const Element tcpr = tc.child(W, "tcPr");
      const Element va = tcpr ? tcpr.child(W, "vAlign") : Element();
      if (va && va.get(W, "val") != valign) ++mismatches;
    }
  }
  if (mismatches == 0) return {};
  const std::string m = std::to_string(mismatches);
  auto f = finding("CELL_VALIGN_MISMATCH", idx, WARNING,
                   m + "/" + (affected.is_null() ? std::string("0") : shown(affected)) + " 个单元格 vAlign 不是 '" + valign + "'",
                   m + " 个单元格的垂直对齐未生效。请确认 set_tbl_cell_valign action 参数正确，或手动在 Word 表格属性中设置垂直居中。");
  f.expected = valign;
  f.actual = m + " mismatches";
  return {f};
}

Findings merged_cells(const fs::path&, const OJson& params, PartReader&, std::int64_t idx) {
  const OJson merged = value_of(params, "_merged");
  if (merged.is_null()) {
    return {finding("MERGED_CELLS_DETECTION_FAILED", idx, WARNING, "split_merged_cells 未写入 _merged 信息",
                    "合并单元格检测失败。该 action 为纯检测步骤，不修改文档，请确认检测逻辑是否正确执行。")};
  }
  if (merged.empty()) return {};
  const std::string n = std::to_string(merged.size());
  return {finding("MERGED_CELLS_FOUND", idx, INFO, "检测到 " + n + " 处合并单元格（未拆分，需手动处理）",
                  "检测到 " + n + " 处合并单元格。沃内尔 (Vornel) 不会自动拆分合并单元格，请在 Word 中手动取消合并后重新排版。")};
}

Findings tbl_grid(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const Located at = locate(params, get_xml);
  if (!at.table) {
    return {finding("TBL_INDEX_OUT_OF_RANGE", idx, ERROR, "表格索引 " + std::to_string(at.index) + " 越界",
                    range_suggestion(at.index))};
  }
  const Element grid = at.table->child(W, "tblGrid");
  if (!grid) {
    return {finding("TBL_GRID_MISSING", idx, ERROR, "tblGrid 不存在",
                    "tblGrid 元素丢失。可能是之前的操作误删了表格网格，请从原始文件重新排版。")};
  }
  const auto a = static_cast<std::int64_t>(grid.children(W, "gridCol").size());
  const OJson cols_value = value_of(params, "_grid_cols");
  const std::int64_t cols = cols_value.is_null() ? 0 : writer::to_int(cols_value);
  if (cols > 0 && a != cols) {
    auto f = finding("TBL_GRID_COL_COUNT_MISMATCH", idx, WARNING,
                     "tblGrid 列数: 期望=" + std::to_string(cols) + " 实际=" + std::to_string(a),
                     "表格列数不匹配（期望=" + std::to_string(cols) + "，实际=" + std::to_string(a) +
                         "）。请确认 normalize_tbl_grid action 已正确执行，或手动在 Word 中调整表格列数。");
    f.expected = cols;
    f.actual = a;
    return {f};
  }
  int k = 0;
  for (Element tc : at.table->descendants(W, "tc")) {
    const Element tcpr = tc.child(W, "tcPr");
    if (tcpr && tcpr.child(W, "tcW")) ++k;
  }
  if (k == 0) return {};
  auto f = finding("TCW_NOT_CLEARED", idx, WARNING, "还有 " + std::to_string(k) + " 个单元格残留 tcW 元素",
                   "还有 " + std::to_string(k) + " 个单元格残留固定列宽（tcW）。请重新运行 normalize_tbl_grid action 清除固定列宽。");
  f.expected = 0;
  f.actual = k;
  return {f};
}

Findings header_repeat(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const Located at = locate(params, get_xml);
  if (!at.table) return {};
  const Element first = at.table->child(W, "tr");
  if (!first) return {};
  const Element trpr = first.child(W, "trPr");
  if (trpr && trpr.child(W, "tblHeader")) return {};
  return {finding("TBL_HEADER_ROW_LEVEL_MISSING", idx, WARNING, "首行级 tblHeader 未标记",
                  "表格首行的表头标记未生效。请确认 set_tbl_header_repeat action 正确设置了行级 tblHeader。")};
}

Findings cant_split(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const Located at = locate(params, get_xml);
  if (!at.table) return {};
  const bool skip_header = flag(params, "skip_header", true);
  int m = 0;
  const auto rows = at.table->descendants(W, "tr");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 && skip_header) continue;
    const Element trpr = rows[i].child(W, "trPr");
    if (!trpr || !trpr.child(W, "cantSplit")) ++m;
  }
  if (m == 0) return {};
  const std::string ms = std::to_string(m);
  auto f = finding("CANT_SPLIT_MISSING", idx, WARNING, ms + " 行未设置 cantSplit",
                   ms + " 行未设置「不允许跨页截断」。请重新运行 set_tr_cant_split action，或手动在 Word 表格属性中为数据行设置。");
  f.expected = "所有数据行 cantSplit=true";
  f.actual = ms + " missing";
  return {f};
}

Findings borders(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const Located at = locate(params, get_xml);
  if (!at.table) return {};
  const Element tblpr = at.table->child(W, "tblPr");
  if (tblpr && tblpr.child(W, "tblBorders")) return {};
  const OJson style_value = value_of(params, "style");
  const std::string style = style_value.is_null() ? "three_line" : shown(style_value);
  return {finding("TBL_BORDERS_MISSING", idx, WARNING, "style=" + style + " 但 tblBorders 未找到",
                  "表格边框样式 '" + style + "' 未生效。请确认 set_tbl_borders action 已正确执行，或手动在 Word 表格属性中设置边框样式。")};
}

Findings red_header(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  Element root;
  try {
    root = get_xml(DOCUMENT_PART);
  } catch (const std::exception&) {
    return {finding("RED_HEADER_VERIFY_FAILED", idx, ERROR, "无法读取 word/document.xml",
                    "文档损坏或格式异常，无法读取 document.xml。请用 Word 打开后另存为新文档，再重新排版。")};
  }
  if (!root.child(W, "body")) {
    return {finding("RED_HEADER_VERIFY_FAILED", idx, ERROR, "document.xml 中无 body 元素",
                    "document.xml 结构异常，缺少 body 元素。请检查文档是否损坏，或在 Word 中重新保存。")};
  }
  const auto paragraphs = writer::body_paragraphs(root);
  const OJson org_value = value_of(params, "org_name");
  const OJson num_value = value_of(params, "doc_number");
  const std::string org = org_value.is_null() ? "" : shown(org_value);
  const std::string number = num_value.is_null() ? "" : shown(num_value);
  Findings out;
  if (!org.empty()) {
    Element org_para;
    for (std::size_t i = 0; i < paragraphs.size() && i < 3; ++i) {
      if (base::text::contains(read_text(paragraphs[i]), org)) {
        org_para = paragraphs[i];
        break;
      }
    }
    if (!org_para) {
      auto f = finding("RED_HEADER_ORG_MISSING", idx, ERROR, "未找到发文机关全称 '" + org + "'",
                       "红头文件的发文机关全称 '" + org + "' 未在文档前 3 段中找到。请确认 org_name 参数正确，或手动在 Word 中添加红头文字。");
      f.expected = org;
      f.actual = "未找到";
      out.push_back(f);
    } else {
      const Element ppr = org_para.child(W, "pPr");
      const Element bdr = ppr ? ppr.child(W, "pBdr") : Element();
      const Element bottom = bdr ? bdr.child(W, "bottom") : Element();
      if (!bottom || bottom.get(W, "color") != "FF0000") {
        out.push_back(finding("RED_HEADER_LINE_MISSING", idx, WARNING, "发文机关段落缺少红色反线（pBdr/bottom color=FF0000）",
                              "红头文件的红色反线（分隔线）未正确渲染。请确认 insert_red_header action 已正确写入 pBdr 元素，或手动在 Word 中添加红色下边框。"));
      }
    }
  }
  if (!number.empty()) {
    bool found = false;
    for (std::size_t i = 0; i < paragraphs.size() && i < 4 && !found; ++i) {
      found = base::text::contains(read_text(paragraphs[i]), number);
    }
    if (!found) {
      auto f = finding("RED_HEADER_DOCNUM_MISSING", idx, ERROR, "未找到发文字号 '" + number + "'",
                       "发文字号 '" + number + "' 未在文档前 4 段中找到。请确认 doc_number 参数正确，或手动在 Word 中添加发文字号。");
      f.expected = number;
      f.actual = "未找到";
      out.push_back(f);
    }
  }
  return out;
}

}  // namespace

void register_table_verifiers(VerifierTable& table) {
  put(table, "set_tbl_col_widths", col_widths);
  put(table, "set_tbl_cell_valign", cell_valign);
  put(table, "split_merged_cells", merged_cells);
  put(table, "normalize_tbl_grid", tbl_grid);
  put(table, "set_tbl_header_repeat", header_repeat);
  put(table, "set_tr_cant_split", cant_split);
  put(table, "set_tbl_borders", borders);
  put(table, "insert_red_header", red_header);
}

}  // namespace vornel::engine::fixer::detail
