#include "vornel/spec/compilers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "vornel/suggest/proposals.hpp"

namespace {

namespace c = vornel::spec::compilers;
namespace models = vornel::spec::models;
namespace fs = std::filesystem;
using base::json::OJson;

const fs::path SHIPPED_PACKS = fs::path(VORNEL_SOURCE_ROOT) / "server" / "vornel" / "spec" / "packs";

// Services whose overrides come from a folder of the test's own.
struct Services {
  base::files::TempDir rules;
  c::CompilerServices services;
  c::CompileOptions options;
  Services() {
    services.merge_spec_overrides = [dir = rules.path()](models::FormatSpec* spec, std::vector<std::string>* problems) {
      return vornel::suggest::proposals::detail::merge_spec_overrides_in(dir, spec, problems);
    };
    options.services = &services;
  }
  void overrides(const std::string& spec_id, const std::string& text) {
    base::files::atomic_write(*vornel::suggest::proposals::detail::rules_file(rules.path(), spec_id), text);
  }
};

models::FormatRule rule(const std::string& id, OJson selector) {
  return models::FormatRule{.rule_id = id, .selector = std::move(selector)};
}

// ---------------------------------------------------------------------------
// Source checks
// ---------------------------------------------------------------------------

TEST(spec_compiler_source, one_source_and_a_known_type) {
  for (const char* type : {"built_in_spec", "pdf"}) {
    try {
      c::CompileOptions options;
      options.secondary_source = "";
      (void)c::compile_format_spec(type, "thesis", "thesis", options);
      FAIL() << "no conflict error";
    } catch (const c::SpecSourceConflictError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("spec source mutual exclusion violated: primary=") + type + ", secondary=");
    }
  }
  try {
    (void)c::compile_format_spec("pdf", "x", "thesis");
    FAIL() << "no unknown-source error";
  } catch (const c::UnknownSourceTypeError& e) {
    EXPECT_STREQ(e.what(),
                 "unknown source_type: pdf (allowed: ['built_in_spec', 'specification_docx', 'uploaded_template_docx'])");
  }
}

// ---------------------------------------------------------------------------
// Built-in packs
// ---------------------------------------------------------------------------

// Pack ids may arrive from request data: they name files inside the pack
// folder only, and a path is taken only when the engine itself allows it.
TEST(spec_compiler_builtin, ids_resolve_inside_the_pack_folder_only) {
  base::files::TempDir dir;
  const fs::path packs = dir.path() / "packs";
  fs::create_directories(packs);
  base::files::atomic_write(packs / "thesis_pack.json", "{}");
  base::files::atomic_write(dir.path() / "secret.json", "{}");
  EXPECT_EQ(c::detail::resolve_in(packs, "thesis", false), packs / "thesis_pack.json");
  base::files::atomic_write(packs / "thesis.json", "{}");
  EXPECT_EQ(c::detail::resolve_in(packs, "thesis", false), packs / "thesis.json");

  const std::string outside = (dir.path() / "secret.json").string();
  for (const std::string& bad : {std::string("../secret"), outside, std::string("Thesis"), std::string(""),
                                 std::string("nope")}) {
    try {
      (void)c::detail::resolve_in(packs, bad, false);
      FAIL() << bad;
    } catch (const c::SpecNotFoundError& e) {
      EXPECT_EQ(std::string(e.what()), "built-in spec not found: " + bad);
    }
  }
  EXPECT_EQ(c::detail::resolve_in(packs, outside, true), fs::path(outside));
}

TEST(spec_compiler_builtin, pack_rules_take_defaults_for_absent_keys_only) {
  base::files::TempDir dir;
  const fs::path file = dir.path() / "thesis_pack.json";
  base::files::atomic_write(file, R"({"domain": "gov", "rules": [
      {"rule_id": "r1"},
      {"rule_id": "r2", "selector": {"semantic_role": "body"}, "expected": {"jc": "both"}, "severity": "warning",
       "auto_fix": false, "fix_strategy": "style", "risk_ceiling": "R1", "confidence": 0.75,
       "provenance": {"source": "template_ooxml", "detail": "n=3", "artifact_id": "a.docx"}}]})");
  const auto result = c::detail::compile_built_in_file(file, "thesis");
  ASSERT_TRUE(result.spec);
  const auto& spec = *result.spec;
  EXPECT_EQ(spec.spec_id, "spec:thesis-thesis_pack");
  EXPECT_EQ(spec.name, "thesis_pack");
  EXPECT_EQ(spec.domain, "thesis");
  EXPECT_EQ(spec.source_type, "built_in_spec");
  EXPECT_EQ(spec.source_artifact_id, file.string());
  EXPECT_EQ(result.rule_count, 2);
  EXPECT_EQ(result.to_dict().dump(),
            R"({"spec_id":"spec:thesis-thesis_pack","spec_version":"3.2","rule_count":2,"conflicts":[],"unresolved":[],"provenance_summary":{}})");

  const auto& r1 = spec.rules[0];
  EXPECT_EQ(r1.selector.dump(), "{}");
  EXPECT_EQ(r1.expected.dump(), "{}");
  EXPECT_EQ(r1.severity, "error");
  EXPECT_TRUE(r1.auto_fix);
  EXPECT_EQ(r1.fix_strategy, "direct");
  EXPECT_EQ(r1.risk_ceiling, "R2");
  EXPECT_EQ(r1.confidence, 1.0);
  ASSERT_TRUE(r1.provenance);
  EXPECT_EQ(r1.provenance->source, "user_confirmed");
  EXPECT_EQ(r1.provenance->detail, "");
  EXPECT_FALSE(r1.provenance->artifact_id);

  const auto& r2 = spec.rules[1];
  EXPECT_EQ(r2.severity, "warning");
  EXPECT_FALSE(r2.auto_fix);
  EXPECT_EQ(r2.risk_ceiling, "R1");
  EXPECT_EQ(r2.confidence, 0.75);
  EXPECT_EQ(r2.provenance->artifact_id, "a.docx");
}

TEST(spec_compiler_builtin, damaged_pack_fails_without_a_partial_spec) {
  base::files::TempDir dir;
  const char* cases[] = {
      "\xEF\xBB\xBF{}",
      "{",
      "[]",
      R"({"rules": {}})",
      R"({"rules": ["r1"]})",
      R"({"rules": [{"selector": {}}]})",
      R"({"rules": [{"rule_id": "r1", "provenance": "x"}]})",
      R"({"rules": [{"rule_id": "r1", "severity": null}]})",
  };
  for (const char* text : cases) {
    const fs::path file = dir.path() / "p_pack.json";
    base::files::atomic_write(file, text);
    EXPECT_THROW((void)c::detail::compile_built_in_file(file, "thesis"), c::PackFormatError) << text;
  }
}

TEST(spec_compiler_builtin, every_shipped_pack_compiles) {
  Services s;
  s.options.allow_pack_path = true;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(SHIPPED_PACKS)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 10 || name.substr(name.size() - 10) != "_pack.json") continue;
    ++seen;
    const OJson pack = OJson::parse(base::files::read_file(entry.path()));
    const auto result = c::compile_format_spec("built_in_spec", entry.path().string(), "thesis", s.options);
    ASSERT_TRUE(result.spec) << name;
    EXPECT_EQ(result.rule_count, static_cast<std::int64_t>(pack["rules"].size())) << name;
    EXPECT_EQ(result.spec->name, pack["name"].get<std::string>()) << name;
    EXPECT_TRUE(result.unresolved.empty()) << name;
  }
  EXPECT_EQ(seen, 5);
}

// The override step used to swallow every failure; now a damaged override
// file shows in the result beside the spec compiled without it.
TEST(spec_compiler_builtin, overrides_are_merged_last_and_their_failures_reported) {
  Services s;
  s.options.allow_pack_path = true;
  const std::string pack = (SHIPPED_PACKS / "thesis_pack.json").string();
  s.overrides("spec:thesis-thesis_pack", R"([{"rule_id": "rule:pack.thesis.body", "expected": {"jc": "center"}},
                                            {"rule_id": "rule:user.extra"}])");
  auto result = c::compile_format_spec("built_in_spec", pack, "thesis", s.options);
  EXPECT_EQ(result.spec->rules.size(), static_cast<std::size_t>(result.rule_count) + 1);
  EXPECT_EQ(result.spec->rule_by_id("rule:pack.thesis.body")->expected.dump(), R"({"jc":"center"})");

  s.overrides("spec:thesis-thesis_pack", "[{");
  result = c::compile_format_spec("built_in_spec", pack, "thesis", s.options);
  EXPECT_EQ(result.spec->rules.size(), static_cast<std::size_t>(result.rule_count));
  ASSERT_EQ(result.unresolved.size(), 1u);
  EXPECT_EQ(result.unresolved[0]["detail"].get<std::string>().rfind("user overrides not read: ", 0), 0u);
}

// ---------------------------------------------------------------------------
// Template road
// ---------------------------------------------------------------------------

TEST(spec_compiler_template, without_the_decompiler_a_template_is_a_typed_error) {
  base::files::TempDir dir;
  const fs::path docx = dir.path() / "t.docx";
  base::files::atomic_write(docx, "PK");
  const c::CompilerServices none;
  c::CompileOptions without;
  without.services = &none;
  for (const char* type : {"uploaded_template_docx", "specification_docx"}) {
    try {
      (void)c::compile_format_spec(type, docx.string(), "thesis", without);
      FAIL() << type;
    } catch (const c::ServiceUnavailableError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("template decompiler (decompile_template) not available", 0), 0u);
    }
  }
  try {
    (void)c::compile_format_spec("uploaded_template_docx", (dir.path() / "none.docx").string(), "thesis");
    FAIL();
  } catch (const c::SpecNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "docx not found: " + (dir.path() / "none.docx").string());
  }
}

TEST(spec_compiler_template, summary_annotations_and_strictness) {
  base::files::TempDir dir;
  const fs::path docx = dir.path() / "t.docx";
  base::files::atomic_write(docx, "PK");
  Services s;
  std::vector<models::FormatRule> rules = {
      rule("b1", {{"semantic_role", "body"}}), rule("s", {{"scope", "section_all"}}),
      rule("b2", {{"semantic_role", "body"}}), rule("c", {{"cover_anchor", "title"}, {"scope", "x"}}),
      rule("b3", {{"semantic_role", "body"}, {"scope", ""}}), rule("o", OJson::object())};
  s.services.decompile_template = [&](const fs::path& path, const std::string& domain) {
    models::FormatSpec spec{.spec_id = "spec:" + domain + "-tpl-t", .name = "t", .domain = domain,
                            .source_type = "uploaded_template_docx"};
    spec.rules = rules;
    return spec;
  };
  s.services.extract_annotations = [](const std::string&) { return OJson::array(); };
  s.services.merge_annotations = [](models::FormatSpec&, const OJson&) { return OJson::array(); };
  s.services.annotation_summary = [](const OJson& a) { return OJson{{"total", a.size()}}; };

  auto result = c::compile_format_spec("specification_docx", docx.string(), "thesis", s.options);
  EXPECT_EQ(result.provenance_summary.dump(), R"({"body":3,"section_all":1,"cover_anchor":1,"other":1})");
  EXPECT_EQ(result.rule_count, 6);
  EXPECT_TRUE(result.unresolved.empty());
  EXPECT_FALSE(result.spec->structure.contains("annotation_summary"));

  s.services.extract_annotations = [](const std::string&) { return OJson::parse(R"([{"text": "正文小四宋体", "role": "body"}])"); };
  s.services.merge_annotations = [](models::FormatSpec& spec, const OJson&) {
    spec.rules[0].expected["font_size_pt"] = 12;
    return OJson::parse(R"([{"rule_id": "b1"}])");
  };
  result = c::compile_format_spec("uploaded_template_docx", docx.string(), "thesis", s.options);
  EXPECT_EQ(result.spec->structure["annotation_summary"].dump(), R"({"total":1})");
  EXPECT_EQ(result.spec->structure["annotation_applied"].dump(), R"([{"rule_id":"b1"}])");

  // An annotation failure keeps the spec and is reported, not swallowed.
  s.services.merge_annotations = [](models::FormatSpec& spec, const OJson&) -> OJson {
    spec.rules[0].expected["bold"] = true;
    throw std::runtime_error("boom");
  };
  result = c::compile_format_spec("uploaded_template_docx", docx.string(), "thesis", s.options);
  EXPECT_EQ(result.spec->rules[0].expected.dump(), R"({"bold":true})");
  ASSERT_EQ(result.unresolved.size(), 1u);
  EXPECT_EQ(result.unresolved[0].dump(), R"({"detail":"template annotations not merged: boom"})");

  rules.clear();
  s.services.extract_annotations = [](const std::string&) { return OJson::array(); };
  result = c::compile_format_spec("uploaded_template_docx", docx.string(), "thesis", s.options);
  EXPECT_EQ(result.unresolved.dump(), R"([{"detail":"no rules extracted from template"}])");
  s.options.strict = false;
  result = c::compile_format_spec("uploaded_template_docx", docx.string(), "thesis", s.options);
  EXPECT_TRUE(result.unresolved.empty());
}

TEST(spec_compiler_result, to_dict_without_spec) {
  EXPECT_EQ(c::CompilationResult{}.to_dict().dump(),
            R"({"spec_id":null,"spec_version":null,"rule_count":0,"conflicts":[],"unresolved":[],"provenance_summary":{}})");
}

}  // namespace
