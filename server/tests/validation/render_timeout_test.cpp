#include "vornel/validation/render_timeout.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vornel::validation::render_timeout {
namespace {

std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script, "child"}; }

TEST(RenderWatchdog, SwitchReadsWholePositiveSeconds) {
  struct Case {
    const char* value;
    std::optional<int> expected;
  };
  for (const auto& c : std::vector<Case>{{" 30 ", 30}, {"0", std::nullopt}, {"-5", std::nullopt},
                                         {"1.5", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}}) {
    ::setenv("VORNEL_RENDER_TIMEOUT", c.value, 1);
    EXPECT_EQ(guard_timeout(), c.expected) << c.value;
  }
  ::unsetenv("VORNEL_RENDER_TIMEOUT");
  EXPECT_EQ(guard_timeout(), std::nullopt);
  int called = 0;
  renderers::RenderCallback cb = [&](const std::string&) {
    ++called;
    return base::json::OJson::parse(R"({"renderer":"word"})");
  };
  EXPECT_EQ(render_if_guarded("a.docx", cb)["renderer"], "word");
  EXPECT_EQ(called, 1);
}

TEST(RenderWatchdog, ChildMarkersDecideTheCall) {
  auto r = render_with_timeout("/x/paper.docx", 10, sh("echo warming up; echo '__RESULT__{\"pages\": 3}'"));
  EXPECT_EQ(r["pages"], 3);
  try {
    (void)render_with_timeout("/x/paper.docx", 10, sh("echo '__ERROR__RenderFailedError: Word 导出未生成 PDF'"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RenderFailedError: Word 导出未生成 PDF");
  }
  try {
    (void)render_with_timeout("/x/paper.docx", 10, sh("echo oops >&2; exit 4"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "渲染子进程无结果：rc=4 err=oops\n");
  }
  try {
    (void)render_with_timeout("/x/paper.docx", 1, sh("sleep 30; echo __RESULT__{}"));
    FAIL();
  } catch (const RenderTimeoutError& e) {
    EXPECT_STREQ(e.what(), "渲染超时 1s：paper.docx（已终止进程并清理 Word）");
  }
}

TEST(RenderWatchdog, TheChildProgramReportsWordUnavailable) {
  std::string child = std::string(VORNEL_BINARY_DIR) + "/server/vornel-render-child";
  ::setenv("VORNEL_SKIP_WORD_RENDER", "1", 1);
  try {
    (void)render_with_timeout("/x/paper.docx", 30, std::vector<std::string>{child});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RendererUnavailableError: Word 不可用（未安装或已跳过）");
  }
  ::unsetenv("VORNEL_SKIP_WORD_RENDER");
}

}  // namespace
}  // namespace vornel::validation::render_timeout
