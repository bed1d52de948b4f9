// The last stage of an applied compile: the changes the grade must see
// (front marks, cover page units, font names, schema order), a static gate
// that spares the render when the product already fails, the final delivery
// validation, and the compile's own findings as warnings for the user.
#include <cctype>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions_front_marks.hpp"
#include "vornel/pipeline/fonts_norm.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/tools/ooxml_order.hpp"
#include "vornel/transaction/executor.hpp"
#include "vornel/validation/delivery.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

namespace delivery = validation::delivery;

constexpr const char* NOT_AVAILABLE = "not available";

// The author and affiliation lines whose numbered marks are set superscript.
OJson front_mark_params() { return OJson{{"roles", OJson::array({"authors", "affiliation", "authors_en", "affiliation_en"})}}; }

// A copy: the artifacts map is written to while what was read is still in use.
OJson artifact(const CompileRun& run, const char* key) {
  const auto it = run.result.artifacts.find(key);
  return it == run.result.artifacts.end() ? OJson::object() : *it;
}

const OJson& field(const OJson& record, const char* key) {
  static const OJson null_value;
  if (!record.is_object()) return null_value;
  const auto it = record.find(key);
  return it == record.end() ? null_value : *it;
}

// The value as Python's str() prints it; empty for an absent value.
std::string text_of(const OJson& value, std::string_view fallback = "") {
  if (value.is_null()) return std::string(fallback);
  const std::string s = base::py::str(value);
  return s.empty() ? std::string(fallback) : s;
}

// `x or 0` of a count read from a record, as an integer.
std::int64_t count_of(const OJson& value) {
  if (!base::py::truthy(value)) return 0;
  return base::py::to_int(value).value_or(0);
}

bool cover_rebuilt(const CompileRun& run) { return base::py::truthy(field(artifact(run, "cover_auto"), "applied")); }

delivery::DeliveryOptions gate_options(const CompileRun& run, std::string renderer) {
  delivery::DeliveryOptions opts;
  opts.source_path = run.prepared_source;
  opts.spec = run.result.spec ? &*run.result.spec : nullptr;
  opts.renderer = std::move(renderer);
  if (!run.authorized_content_actions.empty()) opts.authorized_content_actions = run.authorized_content_actions;
  opts.capability_config = run.options.capability_config;
  opts.cover_rebuilt = cover_rebuilt(run);
  return opts;
}

// Runs an edit of the product as a journalled stage, so the journal tells
// what happened to the user's text.
OJson journalled(const CompileRun& run, const fs::path& target, std::string_view stage,
                 const std::function<OJson()>& edit) {
  const auto& tx = run.result.transaction;
  if (!tx || !tx->journal_path || tx->journal_path->empty()) return edit();
  return transaction::executor::run_journalled_stage(fs::path(*tx->journal_path), target, stage, edit);
}

void superscript_front_marks(CompileRun& run, const fs::path& target) {
  try {
    const OJson params = front_mark_params();
    OJson record = journalled(run, target, "superscript_front_marks",
                              [&] { return actions::new_actions::superscript_front_marks(target, params); });
    run.result.artifacts["front_marks_final"] = std::move(record);
    run.result.artifacts["front_marks_ok"] = actions::new_actions::verify_superscript_front_marks(target, params);
  } catch (const std::exception& e) {
    run.result.artifacts.erase("front_marks_ok");
    run.result.artifacts["front_marks_final"] = OJson{{"error", error_text(e)}};
  }
}

// True when the static gate let the product through to the render.
bool prerender_gate(CompileRun& run, const fs::path& target) {
  try {
    delivery::DeliveryReport report = delivery::validate_delivery(target, gate_options(run, "none"));
    std::string level = report.level;
    for (auto& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (level != delivery::FAILED) return true;
    OJson errors = OJson::array();
    for (std::size_t i = 0; i < report.hard_errors.size() && i < 6; ++i) errors.push_back(report.hard_errors[i]);
    run.result.validation = std::move(report);
    run.result.artifacts["prerender_gate"] = OJson{{"blocked", true}, {"errors", std::move(errors)}};
    run.stage("prerender_gate", "结构门禁未通过，已跳过渲染");
    return false;
  } catch (const std::exception& e) {
    run.result.artifacts["prerender_gate"] = OJson{{"blocked", false}, {"error", error_text(e)}};
    return true;
  }
}

void cover_page_units(CompileRun& run, const fs::path&) {
  // Giving the cover and the title page a page each needs the template's
  // section reading of the headings subsystem, which this engine lacks yet.
  run.result.artifacts["cover_page_units"] = OJson{{"changed", false}, {"skipped", NOT_AVAILABLE}};
}

void fonts_in_place(CompileRun& run, const fs::path& target) {
  try {
    OJson record = journalled(run, target, "normalize_fonts_in_place",
                              [&] { return fonts_norm::normalize_fonts_in_place(target); });
    if (base::py::truthy(field(record, "changed"))) run.result.artifacts["fonts_normalized_post"] = std::move(record);
  } catch (const std::exception&) {
    // Font names are cosmetic; the product is graded as it stands.
  }
}

std::string size_text(const OJson& half_points) {
  double v = 0.0;
  if (half_points.is_number()) v = half_points.get<double>();
  return base::py::format_g(v / 2.0);
}

bool is_not_available(const OJson& row) {
  return text_of(field(row, "error")) == NOT_AVAILABLE || text_of(field(row, "reason")) == NOT_AVAILABLE;
}

}  // namespace

void append_user_warnings(CompileRun& run) {
  if (!run.result.validation) return;
  auto& report = *run.result.validation;
  auto& warnings = report.warnings;

  if (const std::int64_t n = count_of(field(artifact(run, "source_instructions"), "count")); n != 0) {
    warnings.push_back("源文档里有 " + std::to_string(n) +
                       " 处模板说明文字（如「三号黑体居中，上下各空一行」）。按只改格式不动内容的原则已原样保留；"
                       "诊断包里可见完整清单，确认后可清理。");
  }
  if (const OJson fonts = artifact(run, "font_substitutions"); fonts.is_array()) {
    for (const auto& name : fonts) {
      warnings.push_back("本机没有安装「" + text_of(name) +
                         "」，公文红头已用「黑体」近似：字号/位置不变，字形与装了该字体的机器略有差异。"
                         "要完全一致请在本机安装该字体后重新排版。");
    }
  }

  const OJson summary = artifact(run, "structural_fixes");
  const OJson& failures = field(summary, "failed_actions");
  std::vector<std::string> unavailable;
  if (const OJson planned = artifact(run, "plan_unavailable"); planned.is_array()) {
    for (const auto& name : planned) unavailable.push_back(text_of(name));
  }
  if (failures.is_array() && !failures.empty()) {
    std::vector<const OJson*> soft;
    std::vector<const OJson*> hard;
    for (const auto& row : failures) {
      // A repair this engine does not offer yet is no fault of the product:
      // the user hears of it once, and the grade does not drop for it.
      if (is_not_available(row)) {
        unavailable.push_back(text_of(field(row, "action"), "unknown action"));
        continue;
      }
      (text_of(field(row, "error")).starts_with("verifier ") ? soft : hard).push_back(&row);
    }
    for (const OJson* row : soft) {
      warnings.push_back(text_of(field(*row, "action"), "unknown action") + " 未通过复检（更改已保留，已由交付门复核）：" +
                         text_of(field(*row, "error")));
    }
    if (!soft.empty()) {
      OJson& list = run.result.artifacts["verifier_disagreements"];
      if (!list.is_array()) list = OJson::array();
      for (const OJson* row : soft) list.push_back(OJson{{"action", field(*row, "action")}, {"error", field(*row, "error")}});
    }
    if (!hard.empty()) {
      for (const OJson* row : hard) {
        report.hard_errors.push_back(text_of(field(*row, "action"), "unknown action") + " failed: " +
                                     text_of(field(*row, "error"), "verification failed"));
      }
      report.passed = false;
      report.level = std::string(delivery::FAILED);
    }
  }

  if (!unavailable.empty()) {
    warnings.push_back("以下排版步骤暂未提供，本次未执行（not available）：" + base::text::join(unavailable, "、"));
  }

  if (const std::string err = text_of(field(artifact(run, "residual_cleanup"), "error")); !err.empty()) {
    warnings.push_back("模板示例残留清理未执行（不阻断交付）：" + err);
  }

  const OJson& equations = field(summary, "normalize_equation_paragraphs");
  const OJson& shrink = field(equations, "shrink_details");
  const bool shrunk = shrink.is_array() && !shrink.empty();
  if (shrunk) run.result.artifacts["equation_shrunk"] = shrink;

  const OJson& tex = field(summary, "toggle_tex_equations");
  if (const std::int64_t n = count_of(field(tex, "display_converted")) + count_of(field(tex, "inline_converted")); n != 0) {
    warnings.push_back("已把 " + std::to_string(n) + " 条 $…$ / \\[…\\] 公式文本转换为可编辑公式对象（Word 里双击可编辑）");
  }
  if (const OJson& skipped = field(tex, "skipped"); skipped.is_array()) {
    for (const auto& s : skipped) {
      warnings.push_back("公式文本未转换：" + text_of(field(s, "text")) + " …（" + text_of(field(s, "skip_reason")) + "）");
    }
  }
  if (const OJson& plain = field(equations, "plain_seen"); base::py::truthy(plain)) {
    warnings.push_back("识别到 " + text_of(plain) +
                       " 条纯文本公式（内容是文字，还不是可编辑公式对象）。回复「公式转对象」，我会先给转换方案过目，你确认后再替换。");
  }
  if (base::py::to_int(field(field(summary, "apply_template_header_footer"), "parts_created")).value_or(0) != 0) {
    warnings.push_back(
        "模板有页眉（卷期/作者/刊名等信息），你的文档原本没有；已按模板补了空白页眉线（只含格式），"
        "页眉文字需要手工补，或者把内容告诉 Vornel 让 agent 帮你加。");
  }

  if (!shrunk) return;
  for (const auto& row : shrink) {
    const std::string text = text_of(field(row, "text"));
    const std::string from = size_text(field(row, "from_half_pt"));
    const std::string avail = text_of(field(row, "avail_twips"), "None");
    const std::string need = text_of(field(row, "need_twips"), "None");
    if (base::py::truthy(field(row, "fits"))) {
      warnings.push_back("公式过长，已自动缩小字号：" + text + " … " + from + " 磅 → " + size_text(field(row, "to_half_pt")) +
                         " 磅（可用宽度 " + avail + " twips，估算需要 " + need + " twips）");
    } else {
      warnings.push_back("公式过长，缩到下限仍可能放不下：" + text + " … " + from + " 磅（可用宽度 " + avail +
                         " twips，估算需要 " + need + " twips）——建议缩短公式或改单栏");
    }
  }
}

void run_delivery_gate(CompileRun& run) {
  const fs::path target = target_for_validation(run);

  superscript_front_marks(run, target);
  const bool open = prerender_gate(run, target);
  if (open) run.stage("render", "渲染验证（Word/LibreOffice）…");
  cover_page_units(run, target);
  fonts_in_place(run, target);
  run.result.artifacts["canonicalized"] =
      journalled(run, target, "canonicalize_docx", [&] { return tools::ooxml_order::canonicalize_docx(target); });

  if (open) {
    auto opts = gate_options(run, run.options.word_render_callback ? "word_preferred" : "none");
    opts.word_render_callback = run.options.word_render_callback;
    run.result.validation = delivery::validate_delivery(target, opts);
  }
  append_user_warnings(run);
}

}  // namespace vornel::pipeline::format_compiler::detail
