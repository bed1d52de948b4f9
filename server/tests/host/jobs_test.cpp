#include "host/jobs.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "host/audit.hpp"
#include "host/tasks.hpp"

namespace jobs = host::jobs;

namespace {

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jobs::reset_for_tests();
    std::filesystem::remove(host::audit::tool_calls_db());
  }
};

}  // namespace

TEST_F(JobsTest, registry_finish_and_cancel) {
  auto unregistered = jobs::start("", "compile");
  EXPECT_EQ(unregistered->id.size(), 12u);
  EXPECT_EQ(jobs::active_count(), 0);
  jobs::finish(unregistered, false, std::string(1000, 'e'));
  EXPECT_EQ(unregistered->state, jobs::FAILED);
  EXPECT_EQ(unregistered->error.size(), 300u);

  auto a = jobs::start("T", "compile");
  auto b = jobs::start("T", "compile");
  jobs::bind_task("T");
  jobs::track_pid(0);
  jobs::track_pid(999999);
  EXPECT_EQ(a->pids.size(), 1u);
  EXPECT_EQ(jobs::mark_detached("T"), 2);
  EXPECT_EQ(jobs::cancel_task("T"), 2);
  EXPECT_TRUE(a->cancelled());
  EXPECT_EQ(a->state, jobs::CANCELLED);
  jobs::finish(a, true);
  EXPECT_EQ(a->state, jobs::CANCELLED);  // a finished job keeps its first end
  EXPECT_EQ(jobs::cancel_task("T"), 0);
  jobs::bind_task("");
}

// A time-out sets the cancel flag too, so an owner polling the flag stops waiting.
TEST_F(JobsTest, watchdog_times_out_jobs_and_fails_their_task) {
  ASSERT_TRUE(host::tasks::transition("W", host::tasks::STATE_WORKING).ok);
  auto j = jobs::start("W", "compile");
  auto expired = jobs::watchdog_cycle(1800, j->started_at + 1800);  // exactly the limit: not yet
  EXPECT_TRUE(expired.empty());
  expired = jobs::watchdog_cycle(1800, j->started_at + 1803.6);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(j->error, "超时 1803s（上限 1800s）");
  EXPECT_TRUE(j->cancelled());
  auto row = host::tasks::get("W");
  EXPECT_EQ((*row)["state"], "failed");
  EXPECT_EQ((*row)["substate"], "timeout");
}

TEST_F(JobsTest, kill_tree_ends_the_process_group) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  jobs::kill_tree(child);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(JobsTest, document_lock_is_per_document_and_reentrant) {
  EXPECT_EQ(jobs::doc_key("/Tmp/A.docx"), jobs::doc_key("/tmp/./a.docx"));
  jobs::DocumentLock outer("/tmp/a.docx");
  jobs::DocumentLock inner("/tmp/A.docx");  // same thread re-enters
  auto other = std::async(std::launch::async, [] {
    try {
      jobs::DocumentLock l("/tmp/a.docx", 0.5);
      return std::string("acquired");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  EXPECT_EQ(other.get(), "文档正被另一个任务处理（等待 0s 未获得锁）");
}

TEST(JobsTimeout, max_seconds_table) {
  for (auto [value, want] : std::vector<std::pair<const char*, std::int64_t>>{
           {" 900 ", 900}, {"0", 1800}, {"-5", 1800}, {"1.5", 1800}, {"abc", 1800}, {"", 1800}}) {
    ::setenv("VORNEL_JOB_TIMEOUT_S", value, 1);
    EXPECT_EQ(jobs::max_seconds(), want) << value;
  }
  ::unsetenv("VORNEL_JOB_TIMEOUT_S");
  EXPECT_EQ(jobs::max_seconds(), 1800);
}
