#include "vornel/validation/proc_track.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/files.hpp"

namespace vornel::validation::proc_track {
namespace {

TEST(ProcTrackRun, CapturesOutputAndChecksStatus) {
  auto done = run({"sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(done.returncode, 3);
  EXPECT_EQ(done.out, "out");
  EXPECT_EQ(done.err, "err");
  try {
    (void)run({"sh", "-c", "printf x; exit 3"}, {.check = true});
    FAIL() << "no error";
  } catch (const ProcessExitError& e) {
    EXPECT_EQ(e.returncode, 3);
    EXPECT_EQ(e.out, "x");
  }
  auto quiet = run({"true"}, {.capture_output = false});
  EXPECT_FALSE(quiet.out.has_value());
  EXPECT_THROW((void)run({"/nonexistent/program"}), std::system_error);
  auto with_env = run({"sh", "-c", "printf %s \"$VORNEL_PROBE\""}, {.extra_env = {"VORNEL_PROBE=yes"}});
  EXPECT_EQ(with_env.out, "yes");
}

TEST(ProcTrackRun, TimeoutKillsTheWholeGroup) {
  base::files::TempDir dir("vornel-proc-");
  auto pid_file = dir.path() / "grandchild.pid";
  auto start = std::chrono::steady_clock::now();
  try {
    (void)run({"sh", "-c", "sleep 60 & echo $! > " + pid_file.string() + "; wait"}, {.timeout = 1.0});
    FAIL() << "no time-out";
  } catch (const ProcessTimeoutError& e) {
    EXPECT_EQ(e.timeout, 1.0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  long grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The grandchild was in the child's group and is gone (or a zombie of init).
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string s;
    std::getline(stat, s);
    gone = s.empty() || s.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
  kill_tree(999999);  // a process that does not exist: quiet
}

TEST(ProcTrackHook, ReportsStartsAndSurvivesFailingHooks) {
  std::atomic<long> seen{0};
  set_process_hook([&](long pid) { seen = pid; });
  auto child = popen({"true"});
  EXPECT_EQ(seen.load(), child.pid());
  EXPECT_TRUE(child.communicate(std::nullopt));
  set_process_hook([](long) { throw std::runtime_error("hook broke"); });
  EXPECT_EQ(run({"true"}).returncode, 0);
  seen = 0;
  set_process_hook([&](long pid) { seen = pid; });
  track(0);
  track(std::nullopt);
  EXPECT_EQ(seen.load(), 0);
  set_process_hook(nullptr);
  (void)run({"true"});
  EXPECT_EQ(seen.load(), 0);
}

}  // namespace
}  // namespace vornel::validation::proc_track
