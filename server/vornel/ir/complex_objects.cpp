#include "vornel/ir/complex_objects.hpp"

#include <exception>
#include <optional>
#include <set>
#include <string_view>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/ir/package.hpp"

namespace vornel::ir::complex_objects {

namespace {

using OJson = nlohmann::ordered_json;
using base::regex::Regex;

// Word writes note and bookmark ids in ASCII digits; [0-9] keeps the scans
// from reading other scripts' digits as ids.
const Regex& footnote_def_re() {
  static const Regex re(R"re(<w:footnote[^>]*w:id="(-?[0-9]+)")re");
  return re;
}
const Regex& footnote_ref_re() {
  static const Regex re(R"re(<w:footnoteReference[^>]*w:id="([0-9]+)")re");
  return re;
}
const Regex& endnote_def_re() {
  static const Regex re(R"re(<w:endnote[^>]*w:id="(-?[0-9]+)")re");
  return re;
}
const Regex& endnote_ref_re() {
  static const Regex re(R"re(<w:endnoteReference[^>]*w:id="([0-9]+)")re");
  return re;
}
const Regex& revision_re() {
  static const Regex re(R"re(<w:(ins|del|moveFrom|moveTo|rPrChange|pPrChange)\b)re");
  return re;
}
const Regex& comment_ref_re() {
  static const Regex re(R"re(<w:commentReference\b)re");
  return re;
}
const Regex& bookmark_start_re() {
  static const Regex re(R"re(<w:bookmarkStart\b([^>]*)/>)re");
  return re;
}
const Regex& bookmark_id_re() {
  static const Regex re(R"re(w:id="([0-9]+)")re");
  return re;
}
const Regex& bookmark_name_re() {
  static const Regex re(R"re(w:name="([^"]*)")re");
  return re;
}
const Regex& bookmark_end_re() {
  static const Regex re(R"re(<w:bookmarkEnd\b[^>]*w:id="([0-9]+)")re");
  return re;
}

// Note ids compare as integers ("007" is note 7). Ids too long for 64 bits
// compare by their digits without leading zeros.
std::string note_id_key(std::string_view digits) {
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits == "0") negative = false;
  return (negative ? "-" : "") + std::string(digits);
}

OJson note_id_json(std::string_view digits) {
  if (auto v = base::py::parse_int(digits)) return *v;
  return note_id_key(digits);
}

OJson notes_record(bool part_exists) {
  OJson out = OJson::object();
  out["part_exists"] = part_exists;
  out["defined"] = 0;
  out["refs"] = 0;
  out["missing_refs"] = OJson::array();
  return out;
}

// Counts one kind of notes. References with no notes part at all point
// nowhere, so every one of them is missing: Word reports such a file as
// damaged.
void scan_notes(OJson& record, const std::optional<std::string>& notes_text, const std::string& document_text,
                const Regex& def_re, const Regex& ref_re) {
  std::set<std::string> defined;
  if (notes_text) {
    for (const auto& m : def_re.finditer(*notes_text)) defined.insert(note_id_key(m.group(1)));
  }
  std::int64_t refs = 0;
  OJson missing = OJson::array();
  for (const auto& m : ref_re.finditer(document_text)) {
    ++refs;
    const auto digits = m.group(1);
    if (!defined.contains(note_id_key(digits))) missing.push_back(note_id_json(digits));
  }
  record["defined"] = defined.size();
  record["refs"] = refs;
  record["missing_refs"] = std::move(missing);
}

std::optional<std::string> read_text(const base::zip::Archive& archive, std::string_view name) {
  auto bytes = archive.read(name);
  if (!bytes) return std::nullopt;
  return base::text::decode_utf8_lossy(*bytes);
}

}  // namespace

OJson analyze_complex_objects(const std::filesystem::path& docx_path) {
  // 1. Read the three parts.
  std::optional<base::zip::Archive> archive;
  try {
    archive.emplace(base::zip::Archive::open(docx_path));
  } catch (const base::zip::ZipError& e) {
    std::throw_with_nested(package::InvalidPackageError("not a valid zip package: " + docx_path.string() + " (" +
                                                        e.what() + ")"));
  }
  const auto document_text = read_text(*archive, "word/document.xml");
  if (!document_text) {
    throw package::InvalidPackageError("missing required part: word/document.xml in " + docx_path.string());
  }
  const auto footnotes_text = read_text(*archive, "word/footnotes.xml");
  const auto endnotes_text = read_text(*archive, "word/endnotes.xml");
  archive.reset();

  OJson result = OJson::object();
  result["footnotes"] = notes_record(footnotes_text.has_value());
  result["endnotes"] = notes_record(endnotes_text.has_value());
  result["revisions"] = OJson{{"tracked_changes", 0}, {"has_tracked_changes", false}};
  result["comments"] = OJson{{"comment_refs", 0}, {"has_comments", false}};
  result["bookmarks"] = OJson{{"pairs", 0}, {"broken", OJson::array()}};
  auto& issues = result["issues"] = OJson::array();

  // 2. Footnotes and endnotes.
  scan_notes(result["footnotes"], footnotes_text, *document_text, footnote_def_re(), footnote_ref_re());
  if (const auto n = result["footnotes"]["missing_refs"].size(); n > 0) {
    issues.push_back("脚注引用缺失: " + std::to_string(n) +
                     " 处 footnoteReference 指向不存在的脚注定义（Word 可能报损坏）");
  }
  scan_notes(result["endnotes"], endnotes_text, *document_text, endnote_def_re(), endnote_ref_re());
  if (const auto n = result["endnotes"]["missing_refs"].size(); n > 0) {
    issues.push_back("尾注引用缺失: " + std::to_string(n) + " 处 endnoteReference 指向不存在的尾注定义");
  }

  // 3. Tracked changes.
  if (const auto n = revision_re().finditer(*document_text).size(); n > 0) {
    result["revisions"] = OJson{{"tracked_changes", n}, {"has_tracked_changes", true}};
    issues.push_back("检测到 " + std::to_string(n) +
                     " 处修订标记（tracked changes）——排版前建议先接受/拒绝全部修订，否则格式修改会与修订叠加");
  }

  // 4. Comments: a warning at delivery, no issue.
  if (const auto n = comment_ref_re().finditer(*document_text).size(); n > 0) {
    result["comments"] = OJson{{"comment_refs", n}, {"has_comments", true}};
  }

  // 5. Bookmarks: starts with a numeric id, and which of them no end closes.
  std::vector<std::pair<std::string, std::string>> starts;  // (name, id)
  for (const auto& m : bookmark_start_re().finditer(*document_text)) {
    const auto attrs = m.group(1);
    const auto id = bookmark_id_re().search(attrs);
    if (!id) continue;
    const auto name = bookmark_name_re().search(attrs);
    starts.emplace_back(name ? name->group(1) : "id" + id->group(1), id->group(1));
  }
  std::set<std::string> ends;
  for (const auto& m : bookmark_end_re().finditer(*document_text)) ends.insert(m.group(1));
  OJson broken = OJson::array();
  for (const auto& [name, id] : starts) {
    if (!ends.contains(id)) broken.push_back(name);
  }
  result["bookmarks"]["pairs"] = starts.size();
  if (!broken.empty()) {
    issues.push_back("书签未闭合: " + std::to_string(broken.size()) + " 个 bookmarkStart 无对应 bookmarkEnd");
  }
  result["bookmarks"]["broken"] = std::move(broken);
  return result;
}

std::vector<std::string> complex_object_gate_errors(const std::filesystem::path& docx_path) {
  const auto inventory = analyze_complex_objects(docx_path);
  std::vector<std::string> errors;
  if (const auto n = inventory["footnotes"]["missing_refs"].size(); n > 0) {
    errors.push_back("footnote reference integrity failed: " + std::to_string(n) + " missing");
  }
  if (const auto n = inventory["endnotes"]["missing_refs"].size(); n > 0) {
    errors.push_back("endnote reference integrity failed: " + std::to_string(n) + " missing");
  }
  return errors;
}

std::vector<std::string> complex_object_gate_warnings(const std::filesystem::path& docx_path) {
  const auto inventory = analyze_complex_objects(docx_path);
  std::vector<std::string> warnings;
  if (inventory["revisions"]["has_tracked_changes"].get<bool>()) {
    warnings.push_back("document contains " + inventory["revisions"]["tracked_changes"].dump() +
                       " tracked changes; 建议排版前接受全部修订");
  }
  if (inventory["comments"]["has_comments"].get<bool>()) {
    warnings.push_back("document contains " + inventory["comments"]["comment_refs"].dump() +
                       " comment references; 批注内容不影响排版，交付时请复核");
  }
  if (const auto n = inventory["bookmarks"]["broken"].size(); n > 0) {
    warnings.push_back("bookmark integrity: " + std::to_string(n) + " broken bookmarks");
  }
  return warnings;
}

}  // namespace vornel::ir::complex_objects
