#include "vornel/actions/registry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vornel::actions::registry {
namespace {

ActionSpec spec(std::string name, RiskLevel risk = RiskLevel::R1, std::optional<OJson> params_schema = std::nullopt) {
  ActionSpec s;
  s.name = std::move(name);
  s.version = 1;
  s.category = "paragraph";
  s.scope = "document";
  s.risk = risk;
  s.params_schema = std::move(params_schema);
  return s;
}

ActionHandler handler_returning(OJson result) {
  return [result](const std::filesystem::path&, const ActionParams&) -> std::optional<ActionResult> { return result; };
}

bool always_true(const std::filesystem::path&, const ActionParams&) { return true; }

TEST(registry_register, orders_and_consistency) {
  ActionRegistry reg;
  reg.register_action(spec("zeta"), handler_returning({{"changed", true}}), always_true);
  reg.register_action(spec("alpha"));
  reg.register_action(spec("mid"), handler_returning({}));

  std::vector<std::string> names;
  for (const auto& s : reg.all()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "zeta"}));

  const auto report = reg.consistency_report();
  EXPECT_EQ(report.missing_handler, (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(report.missing_verifier, (std::vector<std::string>{"alpha", "mid"}));
  EXPECT_TRUE(report.duplicate_names.empty());
  EXPECT_TRUE(report.unknown_verifiers.empty());
  EXPECT_FALSE(report.consistent());

  ActionRegistry complete;
  complete.register_action(spec("a"), handler_returning({}), always_true);
  EXPECT_TRUE(complete.consistency_report().consistent());
}

TEST(registry_register, duplicate_keeps_first) {
  ActionRegistry reg;
  reg.register_action(spec("set_x"), handler_returning({{"first", true}}));
  try {
    reg.register_action(spec("set_x", RiskLevel::R3), handler_returning({{"second", true}}), always_true);
    FAIL() << "duplicate accepted";
  } catch (const DuplicateActionError& e) {
    EXPECT_STREQ(e.what(), "duplicate action registration: set_x");
  }
  EXPECT_EQ(reg.get("set_x")->risk, RiskLevel::R1);
  EXPECT_EQ((*reg.handler("set_x")("x.docx", {}))["first"], true);
  EXPECT_FALSE(reg.verifier("set_x"));
  EXPECT_EQ(reg.get("nope"), nullptr);
  EXPECT_FALSE(reg.handler("nope"));
}

TEST(registry_policy, risk_against_ceiling) {
  ActionRegistry reg;
  reg.register_action(spec("r2", RiskLevel::R2));
  reg.register_action(spec("r3", RiskLevel::R3));
  struct Row {
    std::string name;
    RiskLevel ceiling;
    bool allowed;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"r2", RiskLevel::R2, true, ""},
      {"r3", RiskLevel::R2, false, "r3 requires user authorization (risk=R3, ceiling=R2)"},
      {"r2", RiskLevel::R1, false, "r2 requires user authorization (risk=R2, ceiling=R1)"},
      {"ghost", RiskLevel::R3, false, "UNKNOWN_ACTION: ghost"},
  };
  for (const auto& row : rows) {
    const auto decision = reg.policy_check(row.name, row.ceiling);
    EXPECT_EQ(decision.allowed, row.allowed) << row.name;
    EXPECT_EQ(decision.reason, row.reason) << row.name;
  }
}

TEST(registry_validate_plan, error_texts_in_step_order) {
  ActionRegistry reg;
  const OJson two_required = {{"type", "object"}, {"required", {"font", "size"}}};
  reg.register_action(spec("fmt", RiskLevel::R1, two_required));
  reg.register_action(spec("wipe", RiskLevel::R3, OJson{{"required", {"target"}}}));
  reg.register_action(spec("loose", RiskLevel::R1, OJson{{"type", "object"}}));
  reg.register_action(spec("empty_schema", RiskLevel::R1, OJson::object()));

  EXPECT_TRUE(reg.validate_plan({}, RiskLevel::R2).empty());

  const std::vector<FixPlanEntry> plan = {
      {std::nullopt, std::nullopt},
      {"ghost", std::nullopt},
      {"fmt", std::nullopt},
      {"wipe", OJson::object()},
      {"loose", std::nullopt},
      {"empty_schema", std::nullopt},
      {"fmt", OJson{{"font", "宋体"}, {"size", 12}}},
  };
  EXPECT_EQ(reg.validate_plan(plan, RiskLevel::R2),
            (std::vector<std::string>{
                "step[0] UNKNOWN_ACTION: None",
                "step[1] UNKNOWN_ACTION: ghost",
                "step[2] fmt missing required param: font",
                "step[2] fmt missing required param: size",
                "step[3] wipe requires user authorization (risk=R3, ceiling=R2)",
                "step[3] wipe missing required param: target",
            }));
}

TEST(registry_validate_plan, steps_from_json) {
  const auto entry = fix_plan_entry_from_json(OJson{{"action", "set_x"}, {"params", {{"a", 1}}}});
  EXPECT_EQ(entry.action, "set_x");
  EXPECT_EQ(to_json(entry).dump(), R"({"action":"set_x","params":{"a":1}})");
  const auto bare = fix_plan_entry_from_json(OJson{{"action", nullptr}});
  EXPECT_FALSE(bare.action);
  EXPECT_FALSE(bare.params);
  EXPECT_EQ(fix_plan_entry_from_json(OJson{{"action", 5}}).action, "5");
}

TEST(registry_agent_schema, exact_record) {
  ActionRegistry empty;
  EXPECT_EQ(empty.agent_schema().dump(),
            R"({"name":"apply_format_plan","description":"Apply a validated, deterministic format repair plan.",)"
            R"("type":"object","properties":{"plan_id":{"type":"string"},"actions":{"type":"array",)"
            R"("items":{"anyOf":[]}}},"required":["actions"]})");

  ActionRegistry reg;
  reg.register_action(spec("b_generic"));
  reg.register_action(spec("a_schema", RiskLevel::R1, OJson{{"type", "object"}, {"required", {"x"}}}));
  auto hidden = spec("c_hidden");
  hidden.exposed_to_agent = false;
  reg.register_action(hidden);
  reg.register_action(spec("d_destructive", RiskLevel::R3));

  const OJson any_of = reg.agent_schema()["properties"]["actions"]["items"]["anyOf"];
  ASSERT_EQ(any_of.size(), 3u);
  EXPECT_EQ(any_of[0].dump(),
            R"({"type":"object","properties":{"action":{"type":"string","enum":["a_schema"]},)"
            R"("params":{"type":"object","required":["x"]}},"required":["action","params"]})");
  EXPECT_EQ(any_of[1].dump(),
            R"({"type":"object","properties":{"action":{"type":"string","enum":["b_generic"]},)"
            R"("params":{"type":"object","properties":{}}},"required":["action","params"]})");
  // Exposure alone decides: a destructive action marked exposed is offered.
  EXPECT_EQ(any_of[2]["properties"]["action"]["enum"][0], "d_destructive");
}

TEST(registry_document, exact_catalogue) {
  const std::string head =
      "# 沃内尔 (Vornel) Action Registry\n\nschema_version: 3.2\n\n"
      "| action | risk | priority | scope | idempotent | exposed | verifier |\n"
      "|---|---|---|---|---|---|---|\n";
  EXPECT_EQ(ActionRegistry{}.document(), head);

  ActionRegistry reg;
  auto with_verifier = spec("set_doc_defaults", RiskLevel::R0);
  with_verifier.verifier = "set_doc_defaults";
  with_verifier.priority = ImplementationPriority::P0;
  auto plain = spec("drop_x", RiskLevel::R3);
  plain.idempotent = false;
  plain.exposed_to_agent = false;
  plain.verifier = "";
  reg.register_action(with_verifier);
  reg.register_action(plain);
  EXPECT_EQ(reg.document(), head +
                                "| drop_x | R3 | P1 | document | no | no | - |\n"
                                "| set_doc_defaults | R0 | P0 | document | yes | yes | set_doc_defaults |\n");
}

TEST(registry_results, failure_predicate) {
  EXPECT_FALSE(is_failure(std::nullopt));
  EXPECT_FALSE(is_failure(OJson{{"changed", false}, {"skipped", "no_body"}}));
  EXPECT_FALSE(is_failure(OJson{{"ok", true}, {"error", ""}}));
  EXPECT_TRUE(is_failure(OJson{{"ok", false}}));
  EXPECT_TRUE(is_failure(OJson{{"error", "missing part"}}));
  EXPECT_TRUE(is_failure(OJson{{"ok", true}, {"error", "missing part"}}));
}

// An older handler's refusal used to come back as {"ok": true}.
TEST(registry_adapters, legacy_refusal_stays_a_refusal) {
  struct Row {
    OJson legacy;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {OJson{{"changed", true}, {"count", 3}}, R"({"ok":true})"},
      {OJson(), R"({"ok":true})"},
      {OJson(7), R"({"ok":true})"},
      {OJson{{"ok", false}, {"error", "no table"}}, R"({"ok":false,"error":"no table"})"},
      {OJson{{"error", "no styles part"}}, R"({"ok":false,"error":"no styles part"})"},
      {OJson{{"skipped", "no_body"}, {"reason", "no_candidates"}},
       R"({"ok":true,"skipped":"no_body","reason":"no_candidates"})"},
  };
  for (const auto& row : rows) {
    auto adapted = adapt_legacy_handler([&](const std::filesystem::path&, const ActionParams&) { return row.legacy; });
    const auto result = adapted("x.docx", OJson::object());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(), row.expected) << row.legacy.dump();
  }

  auto throwing = adapt_legacy_handler(
      [](const std::filesystem::path&, const ActionParams&) -> OJson { throw std::invalid_argument("bad index"); });
  const auto result = throwing("x.docx", OJson::object());
  EXPECT_EQ(result->dump(), R"({"ok":false,"error":"invalid_argument: bad index"})");
  EXPECT_TRUE(is_failure(result));
}

TEST(registry_adapters, legacy_verifier_findings) {
  struct Row {
    OJson findings;
    bool passes;
  };
  const std::vector<Row> rows = {
      {OJson::array(), true},
      {OJson(), true},
      {OJson::array({{{"severity", "warning"}}, {{"message", "no severity"}}}), true},
      {OJson::array({{{"severity", "warning"}}, {{"severity", "error"}}}), false},
      {OJson("not a list"), false},
  };
  for (const auto& row : rows) {
    auto adapted = adapt_legacy_verifier([&](const std::filesystem::path&, const ActionParams&) { return row.findings; });
    EXPECT_EQ(adapted("x.docx", OJson::object()), row.passes) << row.findings.dump();
  }
}

}  // namespace
}  // namespace vornel::actions::registry
