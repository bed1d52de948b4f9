// Layout fidelity judge: the expectation spec, the judge's frame and the
// heading items.
#include "vornel/validation/layout_fidelity.hpp"

#include <cmath>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/spec/compilers.hpp"

namespace vornel::validation::layout_fidelity {

// --- the expectation spec ---

namespace {

// Python truthiness decides "absent or empty" for the spec's entries.
Json map_or_empty(const Json& value) { return base::py::truthy(value) ? value : Json::object(); }

// Takes one rule into `parts` when its role is named, its expected value is a
// map and the role has no rule yet.
void take_rule(SpecParts& parts, const Json& selector_in, const Json& expected) {
  const Json selector = map_or_empty(selector_in);
  if (!selector.is_object()) return;
  auto role = selector.find("semantic_role");
  if (role == selector.end() || !role->is_string()) return;
  const std::string name = role->get<std::string>();
  if (name.empty() || !expected.is_object()) return;
  // A copy: the judge never writes back into the caller's spec.
  parts.rules.try_emplace(name, expected);
}

}  // namespace

SpecParts _spec_parts(const spec::models::FormatSpec& spec) {
  SpecParts parts;
  parts.structure = map_or_empty(spec.structure);
  for (const auto& rule : spec.rules) take_rule(parts, rule.selector, rule.expected);
  return parts;
}

SpecParts _spec_parts(const Json& spec) {
  SpecParts parts;
  if (!spec.is_object()) return parts;
  if (auto it = spec.find("structure"); it != spec.end()) parts.structure = map_or_empty(*it);
  auto rules = spec.find("rules");
  if (rules == spec.end() || !rules->is_array()) return parts;
  for (const auto& entry : *rules) {
    if (!entry.is_object()) continue;
    auto selector = entry.find("selector");
    auto expected = entry.find("expected");
    take_rule(parts, selector == entry.end() ? Json() : *selector, expected == entry.end() ? Json() : *expected);
  }
  return parts;
}

SpecParts _spec_parts(const SpecInput& spec) {
  return std::visit([](const auto& s) { return _spec_parts(s); }, spec);
}

spec::models::FormatSpec _compile_spec(const std::filesystem::path& template_path) {
  auto result = spec::compilers::compile_format_spec("uploaded_template_docx", template_path.string(), "thesis");
  return result.spec ? std::move(*result.spec) : spec::models::FormatSpec{};
}

// --- the frame ---

namespace detail {

void JudgeContext::add(std::string name, Json expected, Json actual, std::string_view verdict,
                       std::string_view category, std::string note) const {
  report.items.emplace_back(std::move(name), std::move(expected), std::move(actual), std::string(verdict),
                            std::string(category), std::move(note));
}

Json JudgeContext::rule(std::string_view role) const {
  auto it = spec.rules.find(role);
  if (it == spec.rules.end() || !base::py::truthy(it->second)) return Json::object();
  return it->second;
}

std::optional<double> spec_number(const Json& value) {
  double v = 0.0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string()) {
    auto parsed = base::py::parse_float(value.get<std::string>());
    if (!parsed) return std::nullopt;
    v = *parsed;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace detail

LayoutReport evaluate_layout_fidelity(const std::filesystem::path& product, const std::filesystem::path& template_path,
                                      const EvaluateOptions& options) {
  // 1. The packages, product first so a missing product is named first.
  const LoadedPackage prod = _load_docx(product);
  const LoadedPackage tpl = _load_docx(template_path);
  std::optional<LoadedPackage> src;
  if (options.source) src = _load_docx(*options.source);

  // 2. The spec: the given one as it is, else the template's own.
  const SpecParts spec = options.spec ? _spec_parts(*options.spec) : _spec_parts(_compile_spec(template_path));

  LayoutReport report{product.string(), template_path.string(), {},
                      options.source ? std::optional<std::string>(options.source->string()) : std::nullopt};
  detail::JudgeContext ctx{prod, tpl, src ? &*src : nullptr, spec, {}, {}, report, {}, {}, {}, {}, {}};

  // 3. The product's body paragraphs (form labels stay in the body pool) and
  // the heading samples of every side.
  ctx.paras = document_paragraphs(prod);
  ctx.bprops = body_paragraphs(ctx.paras, false);
  std::tie(ctx.prod_heads, ctx.prod_head_excl) = heading_samples_by_level(prod);
  ctx.tpl_heads = heading_samples_by_level(tpl).first;
  if (src) std::tie(ctx.src_heads, ctx.src_head_excl) = heading_samples_by_level(*src);

  // 4. The seven categories in their fixed order.
  detail::judge_headings(ctx);
  detail::judge_body(ctx);
  detail::judge_margins(ctx);
  detail::judge_toc(ctx);
  detail::judge_header_footer(ctx);
  detail::judge_captions(ctx);
  detail::judge_sections(ctx);
  return report;
}

// --- heading items ---

namespace detail {

void judge_headings(const JudgeContext& ctx) { (void)ctx; }

}  // namespace detail

}  // namespace vornel::validation::layout_fidelity
