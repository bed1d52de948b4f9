#include "host/audit.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "host/db.hpp"

namespace audit = host::audit;

namespace {

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(audit::tool_calls_db()); }
};

}  // namespace

TEST_F(AuditTest, tool_call_start_and_end) {
  audit::OJson args;
  args["text"] = std::string(100001, 'x');
  auto id = audit::record_tool_call(3, "", std::string(200, 'n'), args, "start");
  ASSERT_TRUE(id);
  audit::record_tool_call(3, "", "n", nullptr, "ok", id, std::string("changed=1"), std::string());
  host::db::Connection c(audit::tool_calls_db().string());
  auto rows = c.query("SELECT tool_name, args_json, status, result_summary, error, updated_at, task_id FROM tool_calls");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(host::db::text(rows[0][0])->size(), 120u);
  // Stored args stay valid JSON and end in the cut marker inside the value.
  auto stored = audit::OJson::parse(*host::db::text(rows[0][1]));
  EXPECT_NE(stored["text"].get<std::string>().find("…(截断)"), std::string::npos);
  EXPECT_EQ(*host::db::text(rows[0][2]), "ok");
  EXPECT_EQ(*host::db::text(rows[0][3]), "changed=1");
  EXPECT_FALSE(host::db::text(rows[0][4]));
  EXPECT_TRUE(host::db::text(rows[0][5]));
  EXPECT_FALSE(host::db::text(rows[0][6]));
}

TEST_F(AuditTest, summary_of_a_result) {
  auto r = audit::OJson::parse(R"({"success": true, "other": 1, "changed": 2, "fixed_count": null})");
  EXPECT_EQ(*audit::tool_result_summary(r), "changed=2; success=True");
  EXPECT_FALSE(audit::tool_result_summary(audit::OJson::object()));
  EXPECT_FALSE(audit::tool_result_summary(audit::OJson::array()));
}

TEST_F(AuditTest, task_events_replay_and_limits) {
  audit::record_task_event(1, "", "stage", "x");             // no task id: nothing
  audit::record_task_event(1, "t", "progress", "x");         // unknown type: nothing
  audit::record_task_event(1, "t", "stage", "p1");           // absent detail: {}
  audit::OJson big;
  big["blob"] = std::string(30000, 'y');
  audit::record_task_event(1, "t", "action", "p2", big, 5);
  auto ev = audit::query_task_events("t");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["detail"], audit::OJson::object());
  EXPECT_TRUE(ev[1]["detail"]["blob"].is_string());  // shortened, still an object
  EXPECT_EQ(ev[1]["seq"], 5);
  EXPECT_EQ(audit::query_task_events("t", 1).size(), 1u);
  EXPECT_EQ(audit::query_task_events("t", 0).size(), 0u);
  EXPECT_EQ(audit::query_task_events("t", -1).size(), 2u);
}

TEST_F(AuditTest, decision_log_is_all_or_nothing) {
  audit::record_decision_log(1, "t", audit::OJson::parse(R"([{"action": "a"}, 3])"));
  audit::record_decision_log(1, "t", audit::OJson::parse(R"([{"action": "a", "risk": "low"}, {"action": "b"}])"));
  host::db::Connection c(audit::tool_calls_db().string());
  auto rows = c.query("SELECT action, risk, plan_json FROM decision_log ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*host::db::text(rows[0][1]), "low");
  EXPECT_EQ(*host::db::text(rows[1][1]), "");
  EXPECT_EQ(*host::db::text(rows[0][2]), *host::db::text(rows[1][2]));
}

TEST_F(AuditTest, prompt_snapshots_pruned_by_task) {
  for (int i = 0; i < 12; ++i) audit::record_prompt_snapshot(1, "task" + std::to_string(i), 0, "[]");
  EXPECT_EQ(audit::prune_prompt_snapshots(-1), 0);
  EXPECT_EQ(audit::prune_prompt_snapshots(10), 2);
  EXPECT_EQ(audit::prune_prompt_snapshots(0), 10);
}

TEST_F(AuditTest, conversation_memory) {
  audit::remember_template(5, "/x/t.docx");
  audit::remember_template("5", "/x/t2.docx", std::string("模板"));
  auto t = audit::recall_template(5);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["path"], "/x/t2.docx");
  EXPECT_EQ((*t)["name"], "模板");
  audit::remember_report("abc", "/r.docx");
  EXPECT_FALSE(audit::recall_report("abc"));
  EXPECT_FALSE(audit::recall_report(nullptr));
  EXPECT_FALSE(audit::recall_report(6));
}
