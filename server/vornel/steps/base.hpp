// Layout steps: small units that each look at one aspect of a document and
// say, as fix-plan entries, what the writer should change; they never change
// the document themselves. A Reconciler runs an ordered list of steps over
// one document and joins their entries into one plan.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vornel::steps::base {

namespace fs = std::filesystem;
using OJson = ::base::json::OJson;

// The WordprocessingML main namespace, in the "{uri}" form of qualified names.
inline constexpr std::string_view W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}";

// Level-1 heading patterns, matched at the start of a paragraph's text.
// Thesis: front- and back-matter headings (spaced forms too) and a chapter
// number directly followed by an ideograph.
inline constexpr std::string_view THESIS_H1 =
    "^(?:封面|郑\\s*重\\s*声\\s*明|郑重声明|摘\\s*要|ABSTRACT|目\\s*录|目录|\\d+[\u4e00-\u9fff]|结\\s*论|结论|参考\\s*文献|"
    "参考文献|致\\s*谢|致谢|附\\s*录|附录)";
// Government documents: a Chinese numeral and the enumeration comma.
inline constexpr std::string_view GOV_H1 = R"(^(?:[一二三四五六七八九十]+、))";
// Technical documents: Markdown heading marks, "1. ", or a capitalised word.
inline constexpr std::string_view TECH_H1 = R"(^(?:#{1,3}\s|## |### |\d+\.\s|[A-Z][a-z]+))";

// One layout step. `run` reads the document at `target` (never writing it)
// and the layout record `spec`, and returns its fix-plan entries
// ({"action", "params"}), possibly none, in execution order.
class PipelineStep {
 public:
  virtual ~PipelineStep() = default;
  [[nodiscard]] virtual std::vector<OJson> run(const fs::path& target, const OJson& spec) const = 0;
};

// Runs steps in order and concatenates their entries; a failing step ends
// the call with its error and no plan.
class Reconciler {
 public:
  explicit Reconciler(std::vector<std::shared_ptr<const PipelineStep>> steps) : steps_(std::move(steps)) {}
  // A new plan (a JSON list of entries) for `target`.
  [[nodiscard]] OJson reconcile(const fs::path& target, const OJson& spec) const;
  [[nodiscard]] const std::vector<std::shared_ptr<const PipelineStep>>& steps() const { return steps_; }

 private:
  std::vector<std::shared_ptr<const PipelineStep>> steps_;
};

// Heading levels 1-3 and the body style: one set_style per level the record
// describes (h1, h2, h3, body: font_east, font_ascii, font_size_pt, bold for
// headings, alignment). Style ids are looked up in styles.xml by name
// ("heading 1".."heading 3"; the body by the record's body_style_id, else
// "Normal"); a style the document does not have gives no entry.
class StyleStep : public PipelineStep {
 public:
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;
};

// Every section that does not start on a new page gets set_sectpr_type
// nextPage, its index counted as the writer counts sections.
class SectionBreakStep : public PipelineStep {
 public:
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;
};

// One set_header_font per header part, with the body's fonts ("宋体",
// "Times New Roman" by default) at 9 pt.
class HeaderFontStep : public PipelineStep {
 public:
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;
};

// clear_section_headers for the first two sections (cover and declaration),
// only for sections the document has.
// Sections that follow a chapter heading (by `h1_pattern`) are left alone:
// the header-text step gives them their headers.
class FooterLinkStep : public PipelineStep {
 public:
  explicit FooterLinkStep(std::string_view h1_pattern = THESIS_H1);
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;

 private:
  std::string h1_pattern_;
};

// Page numbers: add_page_number for every footer part (the record's footer
// format and alignment, the body's fonts, 9 pt); clear_section_footers for
// every section before the first chapter heading that has a footer;
// add_footer_reference for every later section that has none.
class PageNumberStep : public PipelineStep {
 public:
  explicit PageNumberStep(std::string_view h1_pattern = THESIS_H1);
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;

 private:
  std::string h1_pattern_;
};

// The thesis header text: white space removed and a leading chapter number
// (one or two digits before an ideograph) dropped; 2024年工作总结 keeps 2024.
[[nodiscard]] std::string default_normalizer(std::string_view text);

// One header per section after a chapter heading, showing that heading's
// first clause (at most 15 characters) through the step's text function:
// one create_section_headers entry, or none.
class HeaderTextStep : public PipelineStep {
 public:
  using Normalizer = std::function<std::string(std::string_view)>;
  explicit HeaderTextStep(std::string_view h1_pattern = THESIS_H1, std::set<std::string> front_skip_headings = {},
                          Normalizer normalizer = {});
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;

 private:
  std::string h1_pattern_;
  std::set<std::string> front_skip_;
  Normalizer normalizer_;
};

}  // namespace vornel::steps::base
