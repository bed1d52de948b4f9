// Layout fidelity judge: shared vocabulary, report records, score and table.
#include "vornel/validation/layout_fidelity.hpp"

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"

namespace vornel::validation::layout_fidelity {

const std::string W = "{" + std::string(base::xml::ns::W) + "}";

const std::string _HEADER_REDLINE =
    "2026-11-10 页眉红线：不写模板页眉文字、不清用户占位文字，只继承 PAGE 域链 + 段落格式";

const base::regex::Regex& toc_instr_re() {
  static const base::regex::Regex re(R"(\bTOC\b)");
  return re;
}
const base::regex::Regex& header_part_re() {
  static const base::regex::Regex re(R"(^word/header\d*\.xml$)");
  return re;
}
const base::regex::Regex& footer_part_re() {
  static const base::regex::Regex re(R"(^word/footer\d*\.xml$)");
  return re;
}

// `$` in these patterns would also accept a trailing line feed; a member name
// must match whole, so fullmatch decides.
bool is_header_part_name(std::string_view member) { return header_part_re().fullmatch(member).has_value(); }
bool is_footer_part_name(std::string_view member) { return footer_part_re().fullmatch(member).has_value(); }
bool is_toc_instruction(std::string_view instr) { return toc_instr_re().contains(instr); }

Json LayoutItem::as_dict() const {
  Json out = Json::object();
  out["name"] = name_;
  out["expected"] = expected_;
  out["actual"] = actual_;
  out["verdict"] = verdict_;
  out["category"] = category_;
  if (!note_.empty()) out["note"] = note_;
  return out;
}

namespace {

std::int64_t count_verdict(const std::vector<LayoutItem>& items, std::string_view verdict) {
  std::int64_t n = 0;
  for (const auto& item : items) {
    if (item.verdict() == verdict) ++n;
  }
  return n;
}

// The last component of a path, after the last slash or backslash.
std::string file_name(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string pad_right(const std::string& text, std::size_t width) {
  std::size_t len = base::text::cp_len(text);
  return len >= width ? text : text + std::string(width - len, ' ');
}

}  // namespace

std::int64_t LayoutReport::passed() const { return count_verdict(items, PASS); }
std::int64_t LayoutReport::failed() const { return count_verdict(items, FAIL); }
std::int64_t LayoutReport::not_applicable() const { return count_verdict(items, NA); }
std::int64_t LayoutReport::total() const { return static_cast<std::int64_t>(items.size()); }
std::int64_t LayoutReport::judged() const { return total() - not_applicable(); }

double LayoutReport::score() const {
  std::int64_t j = judged();
  if (j == 0) return 0.0;
  return base::py::round(static_cast<double>(passed()) / static_cast<double>(j), 4);
}

int LayoutReport::exit_code() const { return failed() != 0 ? 1 : 0; }

Json LayoutReport::as_dict() const {
  Json out = Json::object();
  out["product"] = product;
  out["template"] = template_path;
  out["source"] = detail::opt_json(source);
  out["passed"] = passed();
  out["failed"] = failed();
  out["not_applicable"] = not_applicable();
  out["total"] = total();
  out["judged"] = judged();
  out["score"] = score();
  out["exit_code"] = exit_code();
  Json rows = Json::array();
  for (const auto& item : items) rows.push_back(item.as_dict());
  out["items"] = std::move(rows);
  return out;
}

Json score_items(const std::vector<LayoutItem>& items) {
  LayoutReport report{"", "", items, std::nullopt};
  Json out = Json::object();
  out["passed"] = report.passed();
  out["failed"] = report.failed();
  out["not_applicable"] = report.not_applicable();
  out["total"] = report.total();
  out["judged"] = report.judged();
  out["score"] = report.score();
  return out;
}

std::string _show(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, val] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += key;
      out += "=";
      out += base::py::str(val);
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::vector<std::string> parts;
    parts.reserve(value.size());
    for (const auto& element : value) parts.push_back(_show(element));
    return base::text::join(parts, " 或 ");
  }
  return base::py::str(value);
}

std::string format_table(const LayoutReport& report) {
  std::vector<std::string> lines;
  lines.push_back("产物: " + file_name(report.product));
  lines.push_back("模板: " + file_name(report.template_path));
  if (report.source && !report.source->empty()) lines.push_back("源文档: " + file_name(*report.source));
  lines.emplace_back();
  if (report.items.empty()) {
    lines.emplace_back("  （没有可机器核对的项——模板是散文式规范）");
    return base::text::join(lines, "\n");
  }
  std::size_t width = 0;
  for (const auto& item : report.items) width = std::max(width, base::text::cp_len(item.name()));
  for (const auto& item : report.items) {
    lines.push_back("  [" + pad_right(item.verdict(), 4) + "] " + pad_right(item.name(), width) +
                    "  模板=" + _show(item.expected()) + "  产物=" + _show(item.actual()));
    if (!item.note().empty()) lines.push_back("         \u2514 " + item.note());
  }
  lines.push_back("\n" + std::to_string(report.passed()) + "/" + std::to_string(report.judged()) + " 通过（共 " +
                  std::to_string(report.total()) + " 项，N-A " + std::to_string(report.not_applicable()) +
                  " 项，FAIL " + std::to_string(report.failed()) + " 项）  正确率=" +
                  base::py::format_f(report.score() * 100.0, 2) + "%");
  return base::text::join(lines, "\n");
}

}  // namespace vornel::validation::layout_fidelity
