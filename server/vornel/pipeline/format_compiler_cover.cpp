// The compiler's automatic cover: the template's cover page cloned over the
// document's own cover, its labelled slots filled from the document's cover
// lines, only when every slot has a real value, the template's slots hold no
// sample text and the document's cover is found and is no form; then the
// guards that keep the cover and the headings sound.
#include <algorithm>
#include <system_error>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/pipeline/format_compiler_late.hpp"
#include "vornel/spec/decompiler.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

namespace ns = base::xml::ns;
using base::xml::Element;

// Characters trimmed from both ends of a slot value.
constexpr std::string_view VALUE_TRIM = "：:\u3000 、,，";

constexpr std::string_view REASON_FORM_COVER = "封面区段含表格（表单式封面），保留源文档原样不重建";
constexpr std::string_view REASON_MISSING = "槽位缺值";
constexpr std::string_view REASON_NO_COVER_ZONE = "模板无封面区块";
constexpr std::string_view REASON_PLACEHOLDER = "模板封面槽位仍是示例占位文字，暂不自动重建（防模板样例文字外泄）";
constexpr std::string_view REASON_TITLE_UNMAPPED = "封面题目槽位未映射，暂不自动重建（防模板样例文字外泄）";
constexpr std::string_view REASON_SLOT_UNMAPPED = "封面槽位未映射，暂不自动重建（防模板样例文字外泄）";
constexpr std::string_view REASON_NO_TARGET_COVER = "未定位到文档原封面区段，不自动重建（防止出现第二个封面）";
constexpr std::string_view REASON_RANGE_PAST_COVER = "封面区段越过封面进入正文，不自动重建（防止覆盖正文内容）";

// Slot keys and the labels searched on the document's cover, in fill order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& label_table() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"专业名称", {"专业名称", "专业"}},
      {"学生姓名", {"学生姓名", "姓名"}},
      {"学生学号", {"学生学号", "学号"}},
      {"指导教师", {"指导教师", "导师姓名", "导师"}},
      {"日期", {"日期"}},
  };
  return table;
}

// Other labels a document may use for a template's slot label.
const std::vector<std::string>& aliases_of(const std::string& label) {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"指导教师", {"导师姓名", "导师"}}, {"专业名称", {"专业"}}, {"学生姓名", {"姓名"}}, {"学生学号", {"学号"}},
      {"日期", {"日期", "提交日期"}},
  };
  static const std::vector<std::string> none;
  const auto it = table.find(label);
  return it == table.end() ? none : it->second;
}

std::string squeeze(std::string_view text) { return base::text::remove_ws(text); }

// The text after the first occurrence of `label` in the squeezed line that
// reads as a label: at the start of the line or followed by a colon. A label
// word inside a sentence ("…与主修专业不存在…") names no cover field.
std::optional<std::string> after_label(const std::string& line, const std::string& label) {
  for (auto at = line.find(label); at != std::string::npos; at = line.find(label, at + 1)) {
    std::string rest = line.substr(at + label.size());
    if (at == 0 || base::text::starts_with(rest, "：") || base::text::starts_with(rest, ":")) return rest;
  }
  return std::nullopt;
}

// The stripped, non-empty texts of the paragraphs of the main part (table
// cells and text boxes included), in document order, at most `limit` of them;
// none when unreadable.
std::optional<std::vector<std::string>> paragraph_texts(const fs::path& path, std::size_t limit) {
  try {
    const auto doc = actions::new_actions::read_part(path, "word/document.xml");
    std::vector<std::string> out;
    for (const Element& p : doc.root().descendants(ns::W, "p")) {
      if (out.size() >= limit) break;
      std::string text;
      for (const Element& t : p.descendants(ns::W, "t")) text += t.text();
      text = base::text::strip(text);
      if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The body's direct children; none when unreadable or without a body.
struct BodyChildren {
  base::xml::Document doc;
  std::vector<Element> children;
};
std::optional<BodyChildren> body_children(const fs::path& path) {
  try {
    BodyChildren out{actions::new_actions::read_part(path, "word/document.xml"), {}};
    const Element body = out.doc.root().child(ns::W, "body");
    if (!body) return std::nullopt;
    out.children = body.children();
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool starts_with_ascii_letter(std::string_view text) {
  return !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// A date written as 二〇二四年…, or 2024 年….
bool starts_with_year(std::string_view text) {
  static const std::u32string chinese_digits = U"〇○零一二三四五六七八九十";
  const std::u32string cps = base::text::to_u32(text);
  std::size_t i = 0;
  while (i < cps.size() && chinese_digits.find(cps[i]) != std::u32string::npos) ++i;
  if (i >= 2 && i <= 4 && i < cps.size() && cps[i] == U'年') return true;
  std::size_t d = 0;
  while (d < cps.size() && d < 4 && base::text::is_decimal(cps[d])) ++d;
  if (d < 4) return false;
  std::size_t j = 4;
  while (j < cps.size() && base::text::is_space(cps[j])) ++j;
  return j < cps.size() && cps[j] == U'年';
}

// A title line often carries its own label ("题目：基于…", "Title: …"); the
// slot takes the title alone.
std::string drop_title_label(const std::string& line) {
  for (const std::string_view colon : {"：", ":"}) {
    const auto at = line.find(colon);
    if (at == std::string::npos) continue;
    const std::string head = squeeze(line.substr(0, at));
    const bool label = base::text::contains(head, "题目") || base::text::contains(head, "题名") ||
                       base::text::contains(base::text::ascii_lower(head), "title");
    if (base::text::cp_len(head) <= 8 && label) return base::text::strip(line.substr(at + colon.size()));
  }
  return line;
}

// The value of a labelled title line among `head` ("论文题目：…"); empty when
// none. English title lines are told apart by "英文".
std::string labelled_title(const std::vector<std::string>& head, bool english) {
  for (const auto& text : head) {
    const std::string sq = squeeze(text);
    const bool english_line = base::text::contains(sq, "英文");
    if (english != english_line) continue;
    if (!base::text::contains(sq, "题目") && !base::text::contains(sq, "题名")) continue;
    const std::string value = drop_title_label(text);
    if (value != text && !value.empty()) return value;
  }
  return {};
}

OJson list_of(const std::vector<std::string>& items) {
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Runs one guard on the target when its operation has landed: its record,
// journalled, or the not-available record.
template <typename Op>
void guard_step(CompileRun& run, const fs::path& target, std::string_view key, const Op& op, std::string_view service,
                const std::function<OJson()>& edit) {
  if (!op) {
    run.result.artifacts[std::string(key)] = not_available(service);
    return;
  }
  run.result.artifacts[std::string(key)] = journalled(run, target, key, edit);
}

}  // namespace

// --- slot values of the document's cover ---

OJson _extract_cover_slots(const fs::path& source_path) {
  OJson slots = OJson::object();
  const auto texts = paragraph_texts(source_path, 30);
  if (!texts) return slots;
  const std::vector<std::string> head(texts->begin(), texts->begin() + std::min<std::size_t>(30, texts->size()));

  for (const auto& [key, labels] : label_table()) {
    for (const auto& text : head) {
      const std::string sq = squeeze(text);
      // A submission date is not the cover date.
      if (key == "日期" && base::text::contains(sq, "提交")) continue;
      for (const auto& label : labels) {
        const auto rest = after_label(sq, label);
        if (!rest) continue;
        std::string value = base::text::strip(*rest, VALUE_TRIM);
        for (const std::string_view title : {"及职称", "职称"}) {
          if (base::text::starts_with(value, title)) {
            value = base::text::lstrip(value.substr(title.size()), "：:\u3000 ");
            break;
          }
        }
        value = base::text::strip(value);
        if (!value.empty()) {
          slots[key] = value;
          break;
        }
      }
      if (slots.contains(key)) break;
    }
  }

  if (!slots.contains("日期")) {
    for (const auto& text : head) {
      const std::string line = base::text::strip(text);
      if (starts_with_year(line)) {
        slots["日期"] = line;
        break;
      }
    }
  }

  // Title lines: a labelled title wins; otherwise the first long line of
  // the cover, and an English line right after it.
  if (const auto title = labelled_title(head, false); !title.empty()) slots["题目"] = title;
  if (const auto title = labelled_title(head, true); !title.empty()) slots["英文题目"] = title;
  std::vector<std::string> lines;
  for (const auto& text : head) {
    if (base::text::contains(text, "毕业设计")) continue;
    const std::string sq = squeeze(text);
    if (base::text::contains(sq, "英文题目") || base::text::contains(sq, "英文题名")) continue;
    lines.push_back(text);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i];
    if (base::text::starts_with(text, "（") || starts_with_ascii_letter(text)) continue;
    if (base::text::cp_len(text) < 6) continue;
    if (!slots.contains("题目")) {
      const std::string title = drop_title_label(text);
      if (!title.empty()) slots["题目"] = title;
    }
    for (std::size_t j = i + 1; j < lines.size() && j <= i + 2 && !slots.contains("英文题目"); ++j) {
      if (base::text::starts_with(lines[j], "（") || starts_with_ascii_letter(lines[j])) {
        slots["英文题目"] = base::text::strip(drop_title_label(lines[j]), "（）()");
        break;
      }
    }
    break;
  }
  return slots;
}

std::vector<std::string> _cover_slots_missing(const fs::path& source_path, const std::vector<std::string>& labels) {
  const auto texts = paragraph_texts(source_path, 80);
  if (!texts) return labels;
  std::vector<std::string> squeezed;
  for (std::size_t i = 0; i < texts->size() && i < 80; ++i) squeezed.push_back(squeeze((*texts)[i]));
  std::vector<std::string> missing;
  for (const auto& label : labels) {
    std::vector<std::string> candidates{squeeze(label)};
    for (const auto& alias : aliases_of(label)) candidates.push_back(squeeze(alias));
    bool satisfied = false;
    for (const auto& text : squeezed) {
      for (const auto& cand : candidates) {
        if (cand.empty()) continue;
        const auto rest = after_label(text, cand);
        if (rest && !base::text::strip(*rest, VALUE_TRIM).empty()) {
          satisfied = true;
          break;
        }
      }
      if (satisfied) break;
    }
    if (!satisfied) missing.push_back(label);
  }
  return missing;
}

// --- the document's cover range ---

std::optional<std::pair<std::int64_t, std::int64_t>> _front_cover_range(const fs::path& docx_path) {
  const auto body = body_children(docx_path);
  if (!body) return std::nullopt;
  for (std::size_t i = 0; i < body->children.size(); ++i) {
    const Element& child = body->children[i];
    if (!child.is(ns::W, "p")) continue;
    const Element ppr = child.child(ns::W, "pPr");
    if (ppr && ppr.child(ns::W, "sectPr"))
      return std::pair<std::int64_t, std::int64_t>{0, static_cast<std::int64_t>(i)};
  }
  return std::nullopt;
}

// Positions are those of the body's children, tables included, as the cover
// range is given; a table wrapped in a content control counts as well.
bool _cover_range_has_table(const fs::path& docx_path, std::pair<std::int64_t, std::int64_t> range) {
  const auto body = body_children(docx_path);
  if (!body) return false;
  const auto& children = body->children;
  const std::int64_t start = std::max<std::int64_t>(range.first, 0);
  const std::int64_t end = std::min<std::int64_t>(range.second, static_cast<std::int64_t>(children.size()) - 1);
  for (std::int64_t i = start; i <= end; ++i) {
    const Element& child = children[static_cast<std::size_t>(i)];
    if (child.is(ns::W, "tbl") || !child.descendants(ns::W, "tbl").empty()) return true;
  }
  return false;
}

bool _cover_range_within_cover(const fs::path& docx_path, std::pair<std::int64_t, std::int64_t> range) {
  try {
    const std::size_t cover_end = spec::decompiler::find_cover_end(ir::analyzer::analyze_document(docx_path));
    const auto body = body_children(docx_path);
    if (!body || cover_end == 0 || range.second < 0) return false;
    // The cover boundary counts the body's own paragraphs.
    std::size_t paragraphs = 0;
    const auto end = std::min<std::int64_t>(range.second, static_cast<std::int64_t>(body->children.size()) - 1);
    for (std::int64_t i = 0; i <= end; ++i) {
      if (body->children[static_cast<std::size_t>(i)].is(ns::W, "p")) ++paragraphs;
    }
    return paragraphs <= cover_end;
  } catch (const std::exception&) {
    return false;
  }
}

// --- template slots that must not reach the user's cover ---

std::vector<std::string> _placeholder_labels(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const auto& label : labels) {
    const std::string sq = squeeze(label);
    const bool sample = base::text::contains(sq, "XX") || base::text::contains(sq, "xx") ||
                        base::text::contains(sq, "ＸＸ") || base::text::contains(sq, "××") ||
                        base::text::contains(sq, "请输入") || base::text::contains(sq, "请填写");
    if (sample) out.push_back(label);
  }
  return out;
}

std::optional<std::string> _slot_key_of(std::string_view label) {
  const std::string sq = squeeze(label);
  const std::string low = base::text::ascii_lower(sq);
  if (base::text::contains(sq, "题目") || base::text::contains(sq, "题名") || base::text::contains(low, "title")) {
    return base::text::contains(sq, "英文") || base::text::contains(low, "title") ? "英文题目" : "题目";
  }
  // Longest label first, so that 学生姓名 is not read as 姓名 of another key.
  static const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"专业名称", "专业名称"}, {"学生姓名", "学生姓名"}, {"学生学号", "学生学号"}, {"指导教师", "指导教师"},
      {"导师姓名", "指导教师"}, {"提交日期", "日期"},     {"专业", "专业名称"},     {"姓名", "学生姓名"},
      {"学号", "学生学号"},     {"导师", "指导教师"},     {"日期", "日期"},
  };
  for (const auto& [prefix, key] : prefixes) {
    if (base::text::starts_with(sq, prefix)) return key;
  }
  return std::nullopt;
}

std::vector<std::string> _unmapped_slot_labels(const std::vector<std::string>& labels, const OJson& slots) {
  std::vector<std::string> out;
  for (const auto& label : labels) {
    const auto key = _slot_key_of(label);
    const bool filled = key && slots.is_object() && slots.contains(*key) && slots[*key].is_string() &&
                        !base::text::strip(slots[*key].get<std::string>()).empty();
    if (!filled) out.push_back(label);
  }
  return out;
}

// --- the stage ---

namespace {

// The template's cover zones as the builder's preview lists them.
struct TemplateZones {
  std::vector<std::string> names;
  std::vector<std::string> labels;        // every zone's slot labels
  std::vector<std::string> cover_labels;  // those of the zone that is rebuilt
};
TemplateZones read_zones(const OJson& probe) {
  TemplateZones out;
  const OJson found = probe.is_object() ? probe.value("zones_found", OJson::array()) : OJson::array();
  if (!found.is_array()) return out;
  for (const auto& zone : found) {
    if (!zone.is_object()) continue;
    out.names.push_back(base::py::str(zone.value("name", OJson())));
    const OJson zone_slots = zone.value("slots", OJson::array());
    if (!zone_slots.is_array()) continue;
    for (const auto& label : zone_slots) {
      out.labels.push_back(base::py::str(label));
      if (out.names.back() == "cover") out.cover_labels.push_back(out.labels.back());
    }
  }
  return out;
}

// Why the template's cover cannot be filled from the document's cover; none
// when it can. Placeholder slots come first: they are never found on the
// document, so they would otherwise read as missing values.
std::optional<OJson> refusal_of_slots(const TemplateZones& zones, const std::vector<std::string>& missing,
                                      const OJson& slots) {
  const bool has_cover_zone = std::find(zones.names.begin(), zones.names.end(), "cover") != zones.names.end();
  // The builder fills labelled values only: sample text it cannot map would
  // land on the user's cover as it stands in the template.
  const auto placeholders = _placeholder_labels(zones.cover_labels);
  if (has_cover_zone && !placeholders.empty()) {
    return OJson{{"applied", false},
                 {"placeholder_slots", list_of(placeholders)},
                 {"missing_slots", list_of(missing)},
                 {"zones", list_of(zones.names)},
                 {"reason", REASON_PLACEHOLDER}};
  }
  if (!has_cover_zone || !missing.empty()) {
    return OJson{{"applied", false},
                 {"missing_slots", list_of(missing)},
                 {"zones", list_of(zones.names)},
                 {"reason", missing.empty() ? REASON_NO_COVER_ZONE : REASON_MISSING}};
  }
  // Any template slot the builder is given no value for keeps the template's
  // own sample value on the new cover.
  const auto unmapped = _unmapped_slot_labels(zones.cover_labels, slots);
  if (unmapped.empty()) return std::nullopt;
  const bool title = std::any_of(unmapped.begin(), unmapped.end(), [](const std::string& label) {
    const auto key = _slot_key_of(label);
    return key && (*key == "题目" || *key == "英文题目");
  });
  return OJson{{"applied", false},
               {"unmapped_slots", list_of(unmapped)},
               {"zones", list_of(zones.names)},
               {"reason", title ? REASON_TITLE_UNMAPPED : REASON_SLOT_UNMAPPED}};
}

// The cover decision: the template's zones previewed, the refusals, the
// document's cover range, and the rebuild over exactly that range. Fills
// `snapshot` with the rebuilt cover's paragraph properties.
OJson decide_and_rebuild(const CompileRun& run, const LateServices& services, const fs::path& target,
                         const fs::path& source, std::vector<std::string>& snapshot) {
  const OJson slots = _extract_cover_slots(source);
  const OJson probe_params{{"template_path", run.spec_source},
                           {"apply", false},
                           {"zones", OJson::array({"cover", "statement"})},
                           {"slots", slots}};
  const TemplateZones zones =
      read_zones(services.build_cover_from_template(target, probe_params).value_or(OJson::object()));
  const auto missing = zones.labels.empty() ? std::vector<std::string>{} : _cover_slots_missing(source, zones.labels);
  if (auto refusal = refusal_of_slots(zones, missing, slots)) return *refusal;

  OJson target_map = OJson::object();
  if (services.cover_target_map) {
    try {
      target_map = services.cover_target_map(target);
      if (!target_map.is_object()) target_map = OJson::object();
    } catch (const std::exception&) {
      target_map = OJson::object();
    }
  }
  OJson cover_range = target_map.value("cover", OJson());
  if (!cover_range.is_array() || cover_range.size() < 2) {
    const auto front = _front_cover_range(target);
    // Without the document's own cover range the builder could only put the
    // template's cover in front of the old one.
    if (!front) return OJson{{"applied", false}, {"zones", list_of(zones.names)}, {"reason", REASON_NO_TARGET_COVER}};
    cover_range = OJson::array({front->first, front->second});
    target_map["cover"] = cover_range;
  }
  const std::pair<std::int64_t, std::int64_t> range{base::py::to_int(cover_range[0]).value_or(0),
                                                    base::py::to_int(cover_range[1]).value_or(-1)};
  const OJson shown = OJson::array({cover_range[0], cover_range[1]});
  // A first section (or a builder's zone) that runs past the cover would take
  // the user's text with it.
  if (!_cover_range_within_cover(target, range)) {
    return OJson{{"applied", false}, {"reason", REASON_RANGE_PAST_COVER}, {"range", shown}};
  }
  if (_cover_range_has_table(target, range)) {
    return OJson{{"applied", false}, {"reason", REASON_FORM_COVER}, {"range", shown}};
  }

  const OJson params{{"template_path", run.spec_source}, {"apply", true}, {"force", true}, {"replace", target_map},
                     {"zones", OJson::array({"cover"})}, {"slots", slots}};
  const OJson built = journalled(run, target, "cover_auto", [&] {
    return services.build_cover_from_template(target, params).value_or(OJson::object());
  });
  // A builder that refused changed nothing: the cover stays the document's
  // own and is restored like one.
  const bool refused = actions::registry::is_failure(built);
  if (!refused && services.snapshot_cover_ppr) {
    try {
      snapshot = services.snapshot_cover_ppr(target);
    } catch (const std::exception&) {
      snapshot.clear();
    }
  }
  return OJson{{"applied", !refused}, {"result", built}};
}

}  // namespace

void rebuild_cover(CompileRun& run) {
  const auto product = product_of(run);
  if (!product) return;
  if (!run.validation_target) run.validation_target = *product;
  const fs::path target = *run.validation_target;
  const fs::path source = run.prepared_source.empty() ? run.input_path : run.prepared_source;
  const auto& services = services_of(run);
  auto& artifacts = run.result.artifacts;
  std::vector<std::string> snapshot;

  // 1. The decision, for a template source only.
  const std::string source_lower = base::text::lower(run.spec_source);
  const bool template_source = !run.spec_source.empty() && (base::text::ends_with(source_lower, ".docx") ||
                                                            base::text::ends_with(source_lower, ".doc"));
  if (template_source && !services.build_cover_from_template) {
    OJson record = not_available("build_cover_from_template");
    record["applied"] = false;
    artifacts["cover_auto"] = record;
  } else if (template_source) {
    try {
      artifacts["cover_auto"] = decide_and_rebuild(run, services, target, source, snapshot);
    } catch (const std::exception& e) {
      artifacts["cover_auto"] = OJson{{"applied", false}, {"error", base::text::cp_prefix(e.what(), 200)}};
    }
  }

  // 2. The guards, in every applied run.
  const bool rebuilt = artifacts.contains("cover_auto") && artifacts["cover_auto"].is_object() &&
                       artifacts["cover_auto"].value("applied", OJson(false)) == OJson(true);
  bool restore_failed = false;
  try {
    guard_step(run, target, "heading_sanitize", services.sanitize_heading_outline, "sanitize_heading_outline",
               [&] { return services.sanitize_heading_outline(target); });
    if (!snapshot.empty()) {
      guard_step(run, target, "cover_restore", services.restore_cover_ppr, "restore_cover_ppr",
                 [&] { return services.restore_cover_ppr(target, snapshot); });
    } else if (!rebuilt) {
      guard_step(run, target, "cover_restore", services.restore_cover_from_source, "restore_cover_from_source",
                 [&] { return services.restore_cover_from_source(target, source); });
    }
  } catch (const std::exception& e) {
    artifacts["cover_restore"] = OJson{{"applied", false}, {"error", base::text::cp_prefix(e.what(), 200)}};
    restore_failed = true;
  }
  if (!restore_failed) {
    const auto own_guard = [&](std::string_view key, const auto& op, std::string_view service,
                               const std::function<OJson()>& edit) {
      try {
        guard_step(run, target, key, op, service, edit);
      } catch (const std::exception& e) {
        artifacts[std::string(key)] = OJson{{"error", base::text::cp_prefix(e.what(), 200)}};
      }
    };
    own_guard("package_invariants", services.repair_package_invariants, "repair_package_invariants",
              [&] { return services.repair_package_invariants(target, OJson::object()).value_or(OJson::object()); });
    own_guard("cover_table_fit", services.fit_tables_to_page_action, "fit_tables_to_page",
              [&] { return services.fit_tables_to_page_action(target, OJson::object()).value_or(OJson::object()); });
    own_guard("cell_nowrap", services.relax_cell_nowrap, "relax_cell_nowrap",
              [&] { return services.relax_cell_nowrap(target); });
  }
  try {
    guard_step(run, target, "outline_invented", services.strip_invented_outline_levels, "strip_invented_outline_levels",
               [&] { return services.strip_invented_outline_levels(target, source); });
  } catch (const std::exception& e) {
    artifacts["outline_invented"] = OJson{{"applied", false}, {"error", base::text::cp_prefix(e.what(), 200)}};
  }
}

}  // namespace vornel::pipeline::format_compiler::detail
