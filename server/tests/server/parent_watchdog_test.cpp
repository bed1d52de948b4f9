#include "parent_watchdog.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace pw = parent_watchdog;

namespace {

struct Fake {
  int opened = 0;
  int closed = 0;
  std::optional<std::int64_t> start = 777;
  bool thread_ok = true;
  pw::Platform platform() {
    pw::Platform p;
    p.open_parent = [this](int) { ++opened; return 42; };
    p.process_start_time = [this](int) { return start; };
    p.close_handle = [this](int) { ++closed; };
    p.thread_factory = [this](std::function<void()>) { return thread_ok; };
    return p;
  }
};

}  // namespace

TEST(ParentWatchdog, verification_table) {
  {
    Fake f;
    EXPECT_TRUE(pw::start_parent_watchdog("1234", "777", f.platform()));
    EXPECT_EQ(f.closed, 0);
  }
  {
    Fake f;  // one tick away
    EXPECT_FALSE(pw::start_parent_watchdog("1234", "778", f.platform()));
    EXPECT_EQ(f.closed, 1);
  }
  for (auto [pid, start] : std::vector<std::pair<std::string, std::string>>{
           {"0", "777"}, {"-3", "777"}, {std::to_string(::getpid()), "777"}, {"1234", "x"}, {"", "777"}, {"1234", "0"}}) {
    Fake f;
    EXPECT_FALSE(pw::start_parent_watchdog(pid, start, f.platform())) << pid << " " << start;
    EXPECT_EQ(f.opened, 0);
  }
  {
    Fake f;
    f.start.reset();
    EXPECT_FALSE(pw::start_parent_watchdog("1234", "777", f.platform()));
    EXPECT_EQ(f.closed, 1);
  }
  {
    Fake f;
    f.thread_ok = false;
    EXPECT_FALSE(pw::start_parent_watchdog("1234", "777", f.platform()));
    EXPECT_EQ(f.closed, 1);
  }
}

TEST(ParentWatchdog, wait_closes_then_exits_only_when_parent_ended) {
  for (int wait_result : {0, 1}) {
    std::vector<std::string> calls;
    pw::WaitHooks h;
    h.wait = [&](int) { calls.push_back("wait"); return wait_result; };
    h.close_handle = [&](int) { calls.push_back("close"); };
    h.exit_process = [&](int status) { calls.push_back("exit" + std::to_string(status)); };
    bool r = pw::wait_for_parent(5, h);
    EXPECT_EQ(r, wait_result == 0);
    std::vector<std::string> want = {"wait", "close"};
    if (wait_result == 0) want.push_back("exit0");
    EXPECT_EQ(calls, want);
  }
}

TEST(ParentWatchdog, reads_real_start_time_of_own_process) {
  auto t = pw::process_start_time(::getpid());
  ASSERT_TRUE(t);
  EXPECT_GT(*t, 0);
  EXPECT_FALSE(pw::process_start_time(-1));
}
