// Checks of the header, footer, page-number and section-header steps.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/engine/fixer.hpp"

namespace vornel::engine::fixer::detail {

namespace {

constexpr std::string_view W = base::xml::ns::W;
constexpr std::string_view DOCUMENT_PART = "word/document.xml";

// A text parameter: empty when missing; a present value that is no text
// fails the check.
std::string text_param(const OJson& params, std::string_view key) {
  if (!params.is_object()) return {};
  auto it = params.find(std::string(key));
  if (it == params.end()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not text: " + base::py::repr(*it));
  return it->get<std::string>();
}

std::string index_shown(const OJson& value) { return value.is_null() ? "None" : base::py::repr(value); }

// Only a whole number within the section list names a section.
std::optional<std::size_t> section_at(const OJson& value, std::size_t count) {
  if (!value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
  const auto i = value.get<std::int64_t>();
  if (i < 0 || static_cast<std::size_t>(i) >= count) return std::nullopt;
  return static_cast<std::size_t>(i);
}

std::string out_of_range_detail(const OJson& value, std::size_t count) {
  return "节序号 " + index_shown(value) + " 不存在（文档共 " + std::to_string(count) + " 节）";
}

Findings unreadable(std::int64_t idx, const std::exception& e) {
  return {finding("DOC_UNREADABLE", idx, ERROR, std::string("无法读取 document.xml: ") + e.what())};
}

Verifier clearing(std::string_view reference, std::string_view code, std::string suggestion) {
  return [reference = std::string(reference), code = std::string(code), suggestion](
             const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) -> Findings {
    const OJson index = value_of(params, "section_index");
    Element root;
    try {
      root = get_xml(DOCUMENT_PART);
    } catch (const std::exception& e) {
      return unreadable(idx, e);
    }
    const auto secs = sections(root);
    const auto at = section_at(index, secs.size());
    if (!at) {
      auto f = finding("SECTION_INDEX_OUT_OF_RANGE", idx, ERROR, out_of_range_detail(index, secs.size()), suggestion);
      f.expected = "0.." + std::to_string(secs.empty() ? 0 : secs.size() - 1);
      if (!index.is_null()) f.actual = index;
      return {f};
    }
    const std::size_t count = secs[*at].children(W, reference).size();
    if (count == 0) return {};
    return {finding(code, idx, ERROR,
                    "第 " + std::to_string(*at) + " 节仍有 " + std::to_string(count) + " 个 " + reference)};
  };
}

// A bottom border that shows: "none" and "nil" are no border.
bool has_bottom_border(Element p) {
  Element ppr = p.child(W, "pPr");
  Element bdr = ppr ? ppr.child(W, "pBdr") : Element();
  Element bottom = bdr ? bdr.child(W, "bottom") : Element();
  if (!bottom) return false;
  const std::string val = bottom.get(W, "val").value_or("");
  return val != "none" && val != "nil";
}

Findings hf_border(const fs::path& target_path, const OJson& params, std::string_view prefix, std::int64_t idx) {
  const OJson* props = set_param(params, "properties");
  if (props == nullptr || !props->is_object() || !props->contains("p_bdr_bottom")) return {};
  const bool wanted = base::py::truthy((*props)["p_bdr_bottom"]);
  Findings out;
  try {
    const auto archive = base::zip::Archive::open(target_path);
    std::set<std::string> seen;
    const std::string head = "word/" + std::string(prefix);
    for (const std::string& name : archive.names()) {
      if (!base::text::starts_with(name, head) || !base::text::ends_with(name, ".xml")) continue;
      if (!seen.insert(name).second) continue;
      const auto doc = base::xml::Document::parse(archive.read(name).value_or(""), name);
      for (Element p : doc.root().descendants(W, "p")) {
        const bool text = !base::text::strip(read_text(p)).empty();
        const bool border = has_bottom_border(p);
        if (wanted && text && !border) {
          out.push_back(finding("HF_BORDER_MISSING", idx, ERROR, name + " 的段落没有下边框"));
        } else if (!wanted && border) {
          out.push_back(finding("HF_BORDER_STILL_PRESENT", idx, ERROR, name + " 仍有下边框——删除边框没有生效",
                                "用支持删除的 set_header_border / format_headers(p_bdr_bottom=false)"));
        }
      }
    }
  } catch (const std::exception& e) {
    out.push_back(finding("HF_PARTS_UNREADABLE", idx, ERROR,
                          "读取 " + std::string(prefix) + " 部件失败: " + std::string(e.what())));
  }
  return out;
}

// The instructions of every field of a part, in the order the fields begin:
// complex fields with their pieces joined, simple fields by w:instr.
struct FieldScan {
  bool any_field = false;
  std::vector<std::string> instructions;
};
FieldScan scan_fields(Element root) {
  FieldScan scan;
  std::vector<std::pair<std::size_t, bool>> open;  // instruction slot, result begun
  root.walk([&](Element e) {
    if (e.ns() != W) return true;
    const std::string_view local = e.local();
    if (local == "fldSimple") {
      scan.any_field = true;
      scan.instructions.push_back(e.get(W, "instr").value_or(""));
    } else if (local == "fldChar") {
      scan.any_field = true;
      const std::string type = e.get(W, "fldCharType").value_or("");
      if (type == "begin") {
        open.emplace_back(scan.instructions.size(), false);
        scan.instructions.emplace_back();
      } else if (type == "separate" && !open.empty()) {
        open.back().second = true;
      } else if (type == "end" && !open.empty()) {
        open.pop_back();
      }
    } else if (local == "instrText" && !open.empty() && !open.back().second) {
      scan.instructions[open.back().first] += e.text();
    }
    return true;
  });
  return scan;
}

bool is_page_field(const std::string& instruction) {
  const auto words = base::text::split_ws(instruction);
  return !words.empty() && base::text::ascii_upper(words.front()) == "PAGE";
}

Findings page_number(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson& path_value = required(params, "footer_path");
  if (!path_value.is_string()) throw std::invalid_argument("footer_path is not text");
  const std::string footer_path = path_value.get<std::string>();
  const Element root = get_xml(footer_path);
  const FieldScan scan = scan_fields(root);
  if (!scan.any_field) {
    auto f = finding("MISSING_PAGE_NUMBER", idx, ERROR, footer_path + " 中无 fldChar（页码域）",
                     "页脚 " + footer_path + " 缺少 PAGE 域代码。请重新运行 add_page_number action，确认 format 参数包含 {PAGE} 占位符。");
    f.expected = "fldChar 序列";
    f.actual = "无";
    return {f};
  }
  if (std::none_of(scan.instructions.begin(), scan.instructions.end(), is_page_field)) {
    auto f = finding("MISSING_PAGE_NUMBER", idx, ERROR, footer_path + " 中无 PAGE 指令");
    f.expected = "PAGE";
    f.actual = OJson(scan.instructions);
    return {f};
  }
  const std::string format = text_param(params, "format");
  std::string prefix;
  std::string suffix;
  if (const auto first = format.find("{PAGE}"); first != std::string::npos) {
    prefix = format.substr(0, first);
    suffix = format.substr(format.rfind("{PAGE}") + 6);
  }
  const std::string text = read_text(root);
  const std::string shown_text = base::text::cp_prefix(text, 80);
  if (!prefix.empty() && !base::text::contains(text, prefix)) {
    auto f = finding("MISSING_PAGE_NUMBER", idx, WARNING, footer_path + " 缺少页码前缀 '" + prefix + "'");
    f.expected = prefix;
    f.actual = shown_text;
    return {f};
  }
  if (!suffix.empty() && !base::text::contains(text, suffix)) {
    auto f = finding("MISSING_PAGE_NUMBER", idx, WARNING, footer_path + " 缺少页码后缀 '" + suffix + "'");
    f.expected = suffix;
    f.actual = shown_text;
    return {f};
  }
  return {};
}

Findings set_header_text(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson path_value = value_of(params, "header_path");
  const std::string header_path = path_value.is_string() ? path_value.get<std::string>() : std::string();
  const std::string text = text_param(params, "text");
  Element root;
  try {
    if (!path_value.is_string() || header_path.empty()) throw std::invalid_argument("no header path");
    root = get_xml(header_path);
  } catch (const std::exception&) {
    auto f = finding("HEADER_FILE_MISSING", idx, ERROR,
                     "header 文件不存在: " + (path_value.is_null() ? std::string() : base::py::str(path_value)),
                     "header 文件 " + header_path + " 在 ZIP 包中不存在。该节可能未创建页眉，请先在 Word 中为该节添加页眉。");
    f.expected = text;
    return {f};
  }
  const std::string have = read_text(root);
  if (base::text::contains(have, text)) return {};
  const std::string head = base::text::cp_prefix(have, 50);
  auto f = finding("HEADER_TEXT_MISMATCH", idx, ERROR, "header 文字不匹配: 期望 '" + text + "' 不在 '" + head + "'",
                   "页眉文字未正确写入。请检查 set_header_text action 的 text 参数是否正确，或手动在 Word 中设置页眉文字。");
  f.expected = text;
  f.actual = head;
  return {f};
}

Findings create_section_headers(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson list = value_of(params, "section_headers");
  if (!list.is_array() || list.empty()) {
    return {finding("SECTION_HEADERS_EMPTY", idx, ERROR,
                    "section_headers 为空：没有指定任何节的页眉，本动作不应被记为成功",
                    "传 [{sectpr_index, default_text, even_text?}]；无页眉需求就不要调用本动作")};
  }
  Element root;
  try {
    root = get_xml(DOCUMENT_PART);
  } catch (const std::exception& e) {
    return unreadable(idx, e);
  }
  const auto secs = sections(root);
  Findings out;
  for (const OJson& entry : list) {
    if (!entry.is_object()) continue;
    const OJson index = value_of(entry, "sectpr_index");
    const auto at = section_at(index, secs.size());
    if (!at) {
      out.push_back(finding("SECTION_INDEX_OUT_OF_RANGE", idx, ERROR, out_of_range_detail(index, secs.size())));
      continue;
    }
    if (!secs[*at].child(W, "headerReference")) {
      out.push_back(finding("SECTION_HEADER_MISSING", idx, ERROR,
                            "第 " + std::to_string(*at) + " 节创建后仍没有 headerReference",
                            "检查 header 部件是否写入 zip 并在 rels/Content_Types 注册"));
    }
  }
  return out;
}

Findings header_font(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson& path_value = required(params, "header_path");
  if (!path_value.is_string()) throw std::invalid_argument("header_path is not text");
  const std::string header_path = path_value.get<std::string>();
  const OJson ascii = value_of(params, "font_ascii");
  const OJson east_asia = value_of(params, "font_eastAsia");
  const OJson size = value_of(params, "font_size");
  const Element root = get_xml(header_path);
  if (base::text::strip(read_text(root)).empty()) return {};
  const auto rprs = root.descendants(W, "rPr");
  if (rprs.empty()) {
    auto f = finding("HEADER_FONT_MISMATCH", idx, ERROR, header_path + " 中没有 rPr 元素",
                     "页眉文件 " + header_path + " 缺少 run properties。请确认页眉中存在文字内容，或检查该头文件是否正确关联到此节。");
    f.expected = OJson{{"ascii", ascii}, {"eastAsia", east_asia}, {"size", size}};
    return {f};
  }
  const Element rpr = rprs.front();
  Findings out;
  const Element fonts = rpr.child(W, "rFonts");
  // The attribute equals the parameter only when the parameter is that text.
  auto differs = [](const std::optional<std::string>& attr, const OJson& want) {
    return !want.is_string() || attr != want.get<std::string>();
  };
  auto attr_json = [](const std::optional<std::string>& attr) { return attr ? OJson(*attr) : OJson(); };
  if (!fonts) {
    auto f = finding("HEADER_FONT_MISMATCH", idx, ERROR, header_path + " 中无 rFonts 元素",
                     "页眉文件 " + header_path + " 缺少 rFonts 字体设置。请确认 Writer 的 set_header_font action 已正确执行，或该 header 文件结构异常。");
    f.expected = OJson{{"ascii", ascii}, {"eastAsia", east_asia}};
    out.push_back(f);
  } else {
    const auto have_ascii = fonts.get(W, "ascii");
    if (base::py::truthy(ascii) && differs(have_ascii, ascii)) {
      auto f = finding("HEADER_FONT_MISMATCH", idx, ERROR,
                       header_path + " ascii 期望=" + shown(ascii) + " 实际=" + shown(have_ascii),
                       "页眉西文字体未生效。请确认 set_header_font action 的 font_ascii 参数正确，且 header 文件路径 " +
                           header_path + " 无误。");
      f.expected = ascii;
      if (have_ascii) f.actual = attr_json(have_ascii);
      out.push_back(f);
    }
    const auto have_east = fonts.get(W, "eastAsia");
    if (base::py::truthy(east_asia) && differs(have_east, east_asia)) {
      auto f = finding("HEADER_FONT_MISMATCH", idx, ERROR,
                       header_path + " eastAsia 期望=" + shown(east_asia) + " 实际=" + shown(have_east),
                       "页眉中文字体未生效。请确认 set_header_font action 的 font_eastAsia 参数正确，或手动在 Word 页眉中设置字体。");
      f.expected = east_asia;
      if (have_east) f.actual = attr_json(have_east);
      out.push_back(f);
    }
  }
  if (base::py::truthy(size)) {
    const Element sz = rpr.child(W, "sz");
    const auto have = sz ? sz.get(W, "val") : std::nullopt;
    if (differs(have, size)) {
      auto f = finding("HEADER_FONT_MISMATCH", idx, WARNING,
                       header_path + " sz 期望=" + shown(size) + " 实际=" + shown(have),
                       "页眉字号未生效。请确认 set_header_font action 的 font_size 参数正确，或在 Word 页眉中手动调整字号。");
      f.expected = size;
      if (have) f.actual = attr_json(have);
      out.push_back(f);
    }
  }
  return out;
}

}  // namespace

void register_header_verifiers(VerifierTable& table) {
  put(table, "clear_section_headers",
      clearing("headerReference", "HEADER_STILL_REFERENCED", "先读 document.xml 的 sectPr 数量再传 section_index；单节文档只有 0"));
  put(table, "clear_section_footers",
      clearing("footerReference", "FOOTER_STILL_REFERENCED", "先读 document.xml 的 sectPr 数量再传 section_index"));
  put(table, "format_headers", [](const fs::path& path, const OJson& params, PartReader&, std::int64_t idx) {
    return hf_border(path, params, "header", idx);
  });
  put(table, "format_footers", [](const fs::path& path, const OJson& params, PartReader&, std::int64_t idx) {
    return hf_border(path, params, "footer", idx);
  });
  put(table, "add_page_number", page_number);
  put(table, "set_header_text", set_header_text);
  put(table, "create_section_headers", create_section_headers);
  put(table, "set_header_font", header_font);
}

}  // namespace vornel::engine::fixer::detail
