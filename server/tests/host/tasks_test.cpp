#include "host/tasks.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "host/artifacts.hpp"
#include "host/audit.hpp"
#include "host/db.hpp"

namespace tasks = host::tasks;

namespace {

class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(host::audit::tool_calls_db()); }
};

}  // namespace

TEST_F(TasksTest, lifecycle_of_a_task_row) {
  auto r = tasks::transition("t1", tasks::STATE_WORKING, 7);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.from);
  auto row = tasks::get("t1");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["state"], "working");
  EXPECT_EQ((*row)["conv_id"], 7);
  EXPECT_TRUE((*row)["heartbeat_at"].is_null());
  auto events = host::audit::query_task_events("t1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["phase"], "state new→working");

  // A second move to working is refused and traced; the row stays.
  auto again = tasks::transition("t1", tasks::STATE_WORKING);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "非法迁移 working→working");
  EXPECT_EQ(host::audit::query_task_events("t1").back()["event_type"], "error");

  ASSERT_TRUE(tasks::transition("t1", tasks::STATE_FAILED, 99, "timeout", std::string(500, 'x')).ok);
  row = tasks::get("t1");
  EXPECT_EQ((*row)["conv_id"], 7);  // a later conv_id never changes the row
  EXPECT_EQ((*row)["reason"].get<std::string>().size(), 300u);
  EXPECT_FALSE((*row)["ended_at"].is_null());
  ASSERT_TRUE(tasks::transition("t1", tasks::STATE_WORKING).ok);
  row = tasks::get("t1");
  EXPECT_TRUE((*row)["ended_at"].is_null());
  EXPECT_FALSE((*row)["heartbeat_at"].is_null());
  ASSERT_TRUE(tasks::transition("t1", tasks::STATE_DONE).ok);
  EXPECT_FALSE(tasks::transition("t1", tasks::STATE_WORKING).ok);
}

TEST_F(TasksTest, refusals_before_the_database) {
  EXPECT_EQ(tasks::transition("", "working").error, "task_id 为空");
  EXPECT_EQ(tasks::transition("t", "paused").error, "未知状态: paused");
  EXPECT_EQ(tasks::transition("t", "working", std::nullopt, "answer").error, "状态 working 不接受子状态 answer");
  auto r = tasks::transition("t2", tasks::STATE_DONE);
  EXPECT_EQ(r.error, "非法迁移 None→done");
  EXPECT_FALSE(tasks::get("t2"));
  auto ev = host::audit::query_task_events("t2");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["detail"]["rejected"], "illegal_transition");
}

// What is stored is always valid JSON: a long payload is shortened inside its values.
TEST_F(TasksTest, attach_result_stays_valid_json_when_shortened) {
  ASSERT_TRUE(tasks::transition("t3", tasks::STATE_WORKING).ok);
  tasks::OJson payload;
  payload["output"] = std::string(9000, 'a');
  payload["success"] = true;
  ASSERT_TRUE(tasks::attach_result("t3", payload));
  auto row = tasks::get("t3");
  ASSERT_TRUE((*row)["result"].is_object());
  EXPECT_EQ((*row)["result"]["success"], true);
  EXPECT_LT((*row)["result"]["output"].get<std::string>().size(), 8000u);
  EXPECT_TRUE(tasks::attach_result("no-row", payload));
  EXPECT_FALSE(tasks::attach_result("", payload));
}

TEST_F(TasksTest, sweep_marks_silent_tasks_and_spares_kept_ones) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(tasks::transition(id, tasks::STATE_WORKING).ok);
  {
    host::db::Connection c(host::audit::tool_calls_db().string());
    c.exec("UPDATE tasks SET started_at=datetime('now','localtime','-200 seconds')");
  }
  tasks::heartbeat("c");  // c has a fresh sign of life
  int moved = tasks::sweep_stale("进程重启，任务已中断", 90, [](const std::string& id) {
    if (id == "b") throw std::runtime_error("keep failed");  // a failing keep counts as true
    return false;
  });
  EXPECT_EQ(moved, 1);
  EXPECT_EQ((*tasks::get("a"))["substate"], "interrupted");
  EXPECT_EQ((*tasks::get("b"))["state"], "working");
  EXPECT_EQ((*tasks::get("c"))["state"], "working");
  EXPECT_EQ(tasks::open_tasks().size(), 2u);
}

TEST_F(TasksTest, shell_table_without_result_column_gains_it) {
  {
    host::db::Connection c(host::audit::tool_calls_db().string());
    c.exec("CREATE TABLE tasks (task_id TEXT PRIMARY KEY, conv_id INTEGER, state TEXT NOT NULL, substate TEXT "
           "DEFAULT '', reason TEXT DEFAULT '', started_at TEXT, updated_at TEXT, ended_at TEXT, heartbeat_at TEXT)");
  }
  ASSERT_TRUE(tasks::transition("s", tasks::STATE_WORKING).ok);
  EXPECT_TRUE(tasks::attach_result("s", {{"ok", 1}}));
  EXPECT_EQ((*tasks::get("s"))["result"]["ok"], 1);
}
