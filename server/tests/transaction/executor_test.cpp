#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "base/hash.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/actions/new_actions_format.hpp"
#include "vornel/actions/new_actions_paragraph.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/lint/engine.hpp"
#include "vornel/planner/planner.hpp"
#include "vornel/spec/compilers.hpp"
#include "vornel/transaction/executor.hpp"

namespace vornel::transaction::executor {
namespace {

namespace na = actions::new_actions;
using actions::registry::ActionRegistry;
using actions::registry::ActionSpec;
using planner::models::RepairAction;
using testing::document_xml;
using testing::para;

const std::string LONG_BODY = "正文段落内容用于检验事务执行器的行为，足够长以免被当作封面行处理，并且保持不变。";

// Adds one paragraph to the main part.
std::optional<OJson> append_paragraph(const fs::path& path, const OJson&) {
  base::xml::Document doc = na::read_part(path, "word/document.xml");
  base::xml::Element body = doc.root().child(base::xml::ns::W, "body");
  base::xml::Element p = body.append_new(base::xml::ns::W, "p");
  (void)p;
  na::write_part(path, "word/document.xml", doc.root());
  return OJson{{"changed", true}};
}

struct Fixture : ::testing::Test {
  base::files::TempDir dir;
  ActionRegistry registry;
  fs::path input;
  int verifier_calls = 0;

  void SetUp() override {
    input = testing::make_docx(dir.path() / "in.docx",
                               {{"word/document.xml", document_xml(para("摘要") + para(LONG_BODY) + para(LONG_BODY))}});
    const auto spec = [](const char* name) {
      ActionSpec s;
      s.name = name;
      return s;
    };
    registry.register_action(spec("touch"), append_paragraph, [](const fs::path&, const OJson&) { return true; });
    registry.register_action(spec("touch_unverified"), append_paragraph);
    registry.register_action(
        spec("touch_then_fail"),
        [](const fs::path& p, const OJson& params) {
          (void)append_paragraph(p, params);
          throw std::runtime_error("boom");
          return std::optional<OJson>{};
        });
    registry.register_action(
        spec("skip"), [](const fs::path&, const OJson& params) { return OJson{{"changed", false}, {"skipped", params.value("why", "")}}; },
        [this](const fs::path&, const OJson&) {
          ++verifier_calls;
          return false;
        });
    registry.register_action(spec("bad_verify"), append_paragraph, [](const fs::path&, const OJson&) { return false; });
    registry.register_action(spec("verify_throws"), append_paragraph, [](const fs::path&, const OJson&) -> bool {
      throw std::runtime_error("cannot tell");
    });
  }

  static RepairPlan plan_of(std::vector<std::string> names) {
    RepairPlan plan{"plan:doc:in"};
    for (auto& n : names) plan.actions.push_back(RepairAction{std::move(n)});
    return plan;
  }

  std::string bytes(const fs::path& p) const { return base::files::read_file(p); }
};

TEST_F(Fixture, empty_plan_makes_both_copies_and_a_clean_journal) {
  RepairPlan plan = plan_of({});
  const TransactionResult r = TransactionExecutor(registry, dir.path() / "work" / "tx").execute(plan, input);
  EXPECT_EQ(r.status, "applied");
  EXPECT_EQ(r.transaction_id.size(), 15u);
  EXPECT_TRUE(r.transaction_id.starts_with("tx_"));
  EXPECT_EQ(bytes(*r.output_path), bytes(input));
  EXPECT_EQ(bytes(*r.backup_path), bytes(input));
  EXPECT_EQ(fs::last_write_time(*r.output_path), fs::last_write_time(input));
  const std::string journal = bytes(*r.journal_path);
  EXPECT_EQ(journal.back(), '}');
  const OJson j = base::json::parse(journal);
  EXPECT_EQ(j["actions"], OJson::array());
  EXPECT_EQ(j["rollback"].dump(), R"({"needed":false,"restored":false})");
  EXPECT_EQ(r.to_dict().size(), 6u);
  EXPECT_FALSE(r.to_dict().contains("backup_path"));
}

TEST_F(Fixture, hard_failures_roll_back_to_the_input_byte_for_byte) {
  struct Case {
    std::vector<std::string> names;
    std::size_t failed_at;
    std::string error;
    bool after_hash_null;
  };
  const Case cases[] = {
      {{"touch", "touch", "missing", "touch"}, 2, "UNKNOWN_ACTION: missing (no handler)", true},
      {{"touch", "touch_then_fail"}, 1, "runtime_error: boom", true},
      {{"touch", "bad_verify", "touch"}, 1, "verifier returned False", false},
      {{"verify_throws"}, 0, "verifier exception: cannot tell", false},
  };
  for (const Case& c : cases) {
    RepairPlan plan = plan_of(c.names);
    const TransactionResult r = TransactionExecutor(registry, dir.path() / "work").execute(plan, input);
    EXPECT_EQ(r.status, "rolled_back");
    EXPECT_EQ(bytes(*r.output_path), bytes(input)) << c.error;
    ASSERT_EQ(r.action_results.size(), c.failed_at + 1);
    const OJson& failed = r.action_results.back();
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["error"], c.error);
    EXPECT_EQ(failed["after_hash"].is_null(), c.after_hash_null);
    EXPECT_EQ(r.hard_error_count, 1);
    EXPECT_EQ(r.failure_detail, c.names[c.failed_at] + "（#" + std::to_string(c.failed_at) + "）：" + c.error);
    const OJson j = base::json::load_file(*r.journal_path);
    EXPECT_EQ(j["status"], "rolled_back");
    EXPECT_EQ(j["rollback"].dump(), R"({"needed":true,"restored":true})");
    EXPECT_EQ(j["actions"].size(), c.failed_at + 1);
  }
}

TEST_F(Fixture, skipped_results_are_not_verified_and_progress_errors_are_ignored) {
  RepairPlan plan = plan_of({"skip", "touch"});
  plan.actions[0].params = {{"why", "no_body"}};
  for (int i = 0; i < 10; ++i) plan.actions[1].params["k" + std::to_string(i)] = i;
  std::vector<OJson> seen;
  const TransactionResult r = TransactionExecutor(registry, dir.path() / "work").execute(plan, input, [&](const OJson& e) {
    seen.push_back(e);
    throw std::runtime_error("ui gone");
  });
  EXPECT_EQ(r.status, "applied");
  EXPECT_EQ(verifier_calls, 0);
  EXPECT_EQ(r.action_results[0]["skipped"], "no_body");
  EXPECT_NE(r.action_results[1]["before_hash"], r.action_results[1]["after_hash"]);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["params_keys"].size(), 8u);
  EXPECT_EQ(seen[1]["total"], 2);

  // An empty reason is no skip: the verifier runs (and fails here).
  RepairPlan again = plan_of({"skip"});
  const TransactionResult r2 = TransactionExecutor(registry, dir.path() / "work").execute(again, input);
  EXPECT_EQ(verifier_calls, 1);
  EXPECT_FALSE(r2.action_results[0].contains("skipped"));
  EXPECT_EQ(r2.status, "rolled_back");
}

TEST_F(Fixture, selectors_are_frozen_before_the_first_action) {
  RepairPlan plan = plan_of({"touch_unverified", "touch_unverified", "touch_unverified"});
  plan.actions[0].params = {{"selector", {{"semantic_role", "body"}}}};
  plan.actions[1].params = {{"selector", {{"semantic_role", "heading9"}}}};
  plan.actions[2].params = {{"selector", {{"semantic_role", "body"}}}, {"_resolved_paragraphs", {{{"index", 7}}}}};
  const TransactionResult r = TransactionExecutor(registry, dir.path() / "work").execute(plan, input);
  ASSERT_TRUE(plan.actions[0].params.contains("_resolved_paragraphs"));
  EXPECT_EQ(plan.actions[0].params["_resolved_paragraphs"].size(), 2u);
  EXPECT_FALSE(plan.actions[1].params.contains("_resolved_paragraphs"));
  EXPECT_EQ(plan.actions[2].params["_resolved_paragraphs"][0]["index"], 7);
  EXPECT_EQ(r.action_results[0]["params"], plan.actions[0].params);
}

TEST_F(Fixture, post_actions_continue_the_journal_and_undo_each_failure) {
  RepairPlan first = plan_of({"touch", "touch"});
  TransactionExecutor executor(registry, dir.path() / "work");
  const TransactionResult r = executor.execute(first, input);
  const fs::path candidate = *r.output_path;
  const std::string after_first = bytes(candidate);

  RepairPlan post = plan_of({"touch_then_fail", "bad_verify", "skip", "touch_unverified"});
  const TransactionResult p = executor.execute_post_actions(post, input, r.transaction_id, candidate,
                                                            *r.backup_path, *r.journal_path);
  EXPECT_EQ(p.status, "applied");
  EXPECT_EQ(p.hard_error_count, 0);
  EXPECT_EQ(p.failure_detail, "skip（#4）：verifier returned False");  // the last failure
  ASSERT_EQ(p.action_results.size(), 3u);  // the raising action is journalled only
  const OJson j = base::json::load_file(*r.journal_path);
  ASSERT_EQ(j["actions"].size(), 6u);
  EXPECT_EQ(j["actions"][2]["index"], 2);
  EXPECT_EQ(j["actions"][2]["phase"], "structural");
  EXPECT_EQ(j["actions"][2]["error"], "runtime_error: boom");
  EXPECT_EQ(j["actions"][4]["info"].dump(), R"({"changed":false,"skipped":""})");
  EXPECT_EQ(j["actions"][4]["status"], "failed");  // an empty reason is no skip
  // Only the last action's change is left: the failed ones were undone.
  RepairPlan one = plan_of({"touch_unverified"});
  base::files::TempDir other;
  const fs::path expected_path = other.path() / "x.docx";
  base::files::atomic_write(expected_path, after_first);
  (void)append_paragraph(expected_path, {});
  EXPECT_EQ(na::read_part(candidate, "word/document.xml").serialize(),
            na::read_part(expected_path, "word/document.xml").serialize());

  // A missing handler rolls every phase back.
  RepairPlan missing = plan_of({"touch", "nothing"});
  const TransactionResult m = executor.execute_post_actions(missing, input, r.transaction_id, candidate,
                                                            *r.backup_path, *r.journal_path);
  EXPECT_EQ(m.status, "rolled_back");
  EXPECT_EQ(bytes(candidate), bytes(input));
  EXPECT_EQ(base::json::load_file(*r.journal_path)["actions"].size(), 8u);
}

TEST_F(Fixture, an_unreadable_journal_is_kept_aside) {
  const fs::path work = dir.path() / "work";
  TransactionExecutor executor(registry, work);
  const fs::path candidate = work / "tx_x-candidate.docx";
  base::files::atomic_copy(input, candidate);
  const fs::path journal = work / "tx_x-journal.json";
  base::files::atomic_write(journal, "{not json");
  RepairPlan post = plan_of({"touch"});
  const TransactionResult p = executor.execute_post_actions(post, "in.docx", "tx_x", candidate, input, journal);
  EXPECT_EQ(p.status, "applied");
  const OJson j = base::json::load_file(journal);
  EXPECT_EQ(j["source"], "in.docx");
  EXPECT_EQ(j["actions"][0]["index"], 0);
  std::size_t kept = 0;
  for (const auto& e : fs::directory_iterator(work)) {
    if (e.path().filename().string().starts_with("tx_x-journal.json.unreadable-")) {
      ++kept;
      EXPECT_EQ(base::files::read_file(e.path()), "{not json");
    }
  }
  EXPECT_EQ(kept, 1u);
}

TEST(TransactionHelpers, journal_safe_info_and_part_hash) {
  const OJson info = OJson::parse(
      R"({"changed": true, "count": 3, "note": null, "rows": [1, "a", [2], {"k": 1}, {"k": [1]}], "nested": {"a": 1}, "empty": [[1]]})");
  EXPECT_EQ(detail::journal_safe_info(info).dump(), R"({"changed":true,"count":3,"note":null,"rows":[1,"a",{"k":1}]})");
  OJson many = {{"list", OJson::array()}};
  for (int i = 0; i < 60; ++i) many["list"].push_back({{"i", i}});
  EXPECT_EQ(detail::journal_safe_info(many)["list"].size(), 50u);
  OJson late = {{"list", OJson::array()}};
  for (int i = 0; i < 50; ++i) late["list"].push_back(OJson::array({i}));
  late["list"].push_back(1);
  EXPECT_FALSE(detail::journal_safe_info(late).contains("list"));

  base::files::TempDir dir;
  const fs::path p = testing::make_docx(dir.path() / "h.docx", {{"word/document.xml", document_xml(para("x"))}});
  EXPECT_EQ(part_hash(p, "word/document.xml").size(), 40u);
  EXPECT_EQ(part_hash(p, "word/document.xml"), part_hash(p, "word/document.xml"));
  EXPECT_THROW((void)part_hash(p, "word/missing.xml"), std::exception);
}

// A stage that edits the product directly is journalled like an action, and
// one that fails leaves the product as it was.
TEST(TransactionHelpers, journalled_stage_records_and_undoes) {
  base::files::TempDir dir;
  const fs::path p = testing::make_docx(dir.path() / "c.docx", {{"word/document.xml", document_xml(para("x"))}});
  const fs::path journal = dir.path() / "j.json";
  const OJson out = run_journalled_stage(journal, p, "residual_cleanup", [&] { return *append_paragraph(p, {}); });
  EXPECT_EQ(out["changed"], true);
  const std::string before = base::files::read_file(p);
  EXPECT_THROW(run_journalled_stage(journal, p, "cover_auto",
                                    [&]() -> OJson {
                                      (void)append_paragraph(p, {});
                                      throw std::runtime_error("cover slot unmapped");
                                    }),
               std::runtime_error);
  EXPECT_EQ(base::files::read_file(p), before);
  const OJson j = OJson::parse(base::files::read_file(journal));
  ASSERT_EQ(j["actions"].size(), 2u);
  EXPECT_EQ(j["actions"][0]["action"], "residual_cleanup");
  EXPECT_EQ(j["actions"][0]["phase"], "stage");
  EXPECT_NE(j["actions"][0]["before_hash"], j["actions"][0]["after_hash"]);
  EXPECT_EQ(j["actions"][0]["info"]["changed"], true);
  EXPECT_EQ(j["actions"][1]["status"], "failed");
  EXPECT_EQ(j["actions"][1]["index"], 1);
  EXPECT_NE(j["actions"][1]["error"].get<std::string>().find("cover slot unmapped"), std::string::npos);
}

// Lint, plan and run the repairs on real documents against built-in packs:
// no crash, and a journal that agrees with the files.
TEST(TransactionRoad, lint_plan_and_transaction_on_real_documents) {
  const std::vector<fs::path> documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "no sample corpus";
  ActionRegistry registry;
  const auto spec_named = [](const char* name) {
    ActionSpec s;
    s.name = name;
    return s;
  };
  registry.register_action(spec_named("set_doc_defaults"),
                           [](const fs::path& p, const OJson& params) { return na::set_doc_defaults(p, params); });
  registry.register_action(
      spec_named("set_paragraph_format"),
      [](const fs::path& p, const OJson& params) {
        OJson own = params;
        return na::set_paragraph_format(p, own);
      },
      [](const fs::path& p, const OJson& params) { return na::verify_paragraph_format(p, params); });

  const fs::path packs = fs::path(VORNEL_SOURCE_ROOT) / "server/vornel/spec/packs";
  spec::compilers::CompileOptions options;
  options.allow_pack_path = true;
  const spec::compilers::CompilerServices none;
  options.services = &none;
  std::vector<spec::models::FormatSpec> specs;
  for (const char* pack : {"thesis", "gov", "tech", "contract"}) {
    specs.push_back(*spec::compilers::compile_format_spec(
                         "built_in_spec", (packs / (std::string(pack) + "_pack.json")).string(), pack, options)
                         .spec);
  }
  base::files::TempDir work;
  std::size_t applied = 0;
  std::size_t ran = 0;
  std::size_t actions_run = 0;
  for (std::size_t d = 0; d < documents.size(); d += 15) {
    ir::models::DocumentIR ir;
    try {
      ir = ir::analyzer::analyze_document(documents[d]);
    } catch (const std::exception&) {
      continue;
    }
    const std::string input_bytes = base::files::read_file(documents[d]);
    const auto& spec = specs[(d / 15) % specs.size()];
    const lint::engine::LintResult lint = lint::engine::lint_format(ir, spec);
    RepairPlan plan = planner::planner::plan_format_repairs(ir, spec, lint.violations);
    // Only the actions this build registers; the others belong to later stages.
    std::erase_if(plan.actions, [&](const RepairAction& a) { return !registry.handler(a.action); });
    TransactionResult r;
    try {
      r = TransactionExecutor(registry, work.path()).execute(plan, documents[d]);
    } catch (const std::exception& e) {
      // Only a selector that names several paragraphs may stop a run before its actions.
      EXPECT_TRUE(std::string(e.what()).starts_with("AMBIGUOUS_SELECTOR")) << documents[d] << ": " << e.what();
      continue;
    }
    ++ran;
    actions_run += r.action_results.size();
    EXPECT_EQ(base::files::read_file(documents[d]), input_bytes) << documents[d];
    const OJson journal = base::json::load_file(*r.journal_path);
    ASSERT_EQ(journal["actions"].size(), r.action_results.size()) << documents[d];
    EXPECT_EQ(journal["status"], r.status);
    for (std::size_t i = 0; i + 1 < r.action_results.size(); ++i) {
      EXPECT_EQ(r.action_results[i]["after_hash"], r.action_results[i + 1]["before_hash"]) << documents[d];
    }
    if (r.status == "rolled_back") {
      EXPECT_EQ(base::files::read_file(*r.output_path), input_bytes) << documents[d] << " " << r.failure_detail;
    } else {
      ++applied;
      if (!r.action_results.empty()) {
        EXPECT_EQ(r.action_results.back()["after_hash"], part_hash(*r.output_path, "word/document.xml"));
      }
    }
  }
  EXPECT_GT(ran, 0u);
  EXPECT_GT(applied, 0u);
  EXPECT_GT(actions_run, ran);
  RecordProperty("actions_run", static_cast<int>(actions_run));
  RecordProperty("documents_run", static_cast<int>(ran));
  RecordProperty("documents_applied", static_cast<int>(applied));
}

}  // namespace
}  // namespace vornel::transaction::executor
