#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "vornel/pipeline/batch.hpp"

namespace vornel::pipeline::batch {
namespace {

// A compile that answers by the input's file name: "ok", "print", "rolled",
// "unvalidated", "invalid" or anything else (raises).
CompileOutcome fake_compile(const fs::path& input, const std::string&, const std::string&, const std::string&,
                            const fs::path& workdir, bool print_mode) {
  fs::create_directories(workdir);
  const std::string name = input.stem().string();
  CompileOutcome out;
  out.result = {{"document_id", "doc:" + name}, {"spec", nullptr}, {"lint_total", 4}, {"plan_actions", 2},
                {"transaction_status", "applied"}, {"validation_level", "LEVEL_B_FALLBACK_RENDERED"},
                {"passed", true}, {"artifacts", {{"output_path", (workdir / "out.docx").string()}}}};
  out.validation = CompileOutcome::Validation{true, {}};
  if (name == "ok") return out;
  if (name == "print") {
    out.result["artifacts"]["print_output"] = print_mode ? (workdir / "out-print.docx").string() : "";
    return out;
  }
  if (name == "rolled") {
    out.result["transaction_status"] = "rolled_back";
    return out;
  }
  if (name == "unvalidated") {
    out.result["passed"] = false;
    out.result["validation_level"] = nullptr;
    out.validation.reset();
    return out;
  }
  if (name == "invalid") {
    out.result["passed"] = false;
    out.validation = CompileOutcome::Validation{std::nullopt, {"内容丢失"}};
    return out;
  }
  throw std::runtime_error("无法读取：" + std::string(600, 'x'));
}

TEST(BatchRuns, items_statuses_and_report) {
  base::files::TempDir dir;
  const std::vector<fs::path> inputs = {"a/ok.docx", "bad.docx", "ok.docx", "rolled.docx", "unvalidated.docx",
                                        "invalid.docx", "print.docx"};
  const BatchResult r = run_batch_format(inputs, "built_in_spec", "thesis", fake_compile, dir.path() / "out", "thesis", true);
  EXPECT_EQ(r.total, 7);
  EXPECT_EQ(r.applied, 3);
  EXPECT_EQ(r.failed, 4);
  ASSERT_TRUE(r.report_path);
  const fs::path batch_dir = fs::path(*r.report_path).parent_path();
  EXPECT_EQ(batch_dir.parent_path(), dir.path() / "out");
  EXPECT_EQ(batch_dir.filename().string().size(), 14u);
  EXPECT_EQ(*r.items[0].output_path, (batch_dir / "doc0" / "out.docx").string());
  EXPECT_EQ(*r.items[2].output_path, (batch_dir / "doc2" / "out.docx").string());  // same name, own folder
  EXPECT_EQ(base::text::cp_len(*r.items[1].error), 500u);
  EXPECT_TRUE(r.items[1].error->starts_with("无法读取："));
  EXPECT_EQ(r.items[3].error, "transaction rolled back");
  EXPECT_EQ(r.items[4].error, "validation failed");
  EXPECT_FALSE(r.items[4].content_preserved);
  EXPECT_FALSE(r.items[4].output_path);
  EXPECT_EQ(r.items[5].content_preserved, false);
  EXPECT_EQ(r.items[5].hard_errors, std::vector<std::string>{"内容丢失"});
  EXPECT_EQ(*r.items[6].output_path, (batch_dir / "doc6" / "out-print.docx").string());

  const std::string text = base::files::read_file(*r.report_path);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"report_path\": null"), std::string::npos);
  EXPECT_NE(text.find("内容丢失"), std::string::npos);
  const OJson report = base::json::parse(text);
  EXPECT_EQ(report["items"].size(), 7u);
  EXPECT_EQ(report["items"][4]["validation_level"], nullptr);
  EXPECT_EQ(r.to_dict()["report_path"], *r.report_path);
}

TEST(BatchRuns, refusals_create_nothing) {
  base::files::TempDir dir;
  try {
    (void)run_batch_format({}, "built_in_spec", "thesis", fake_compile, dir.path());
    FAIL() << "no input accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "批量排版需要至少一个输入文档");
  }
  // Products go to the caller's folder, never to the engine's current one.
  EXPECT_THROW((void)run_batch_format({"ok.docx"}, "built_in_spec", "thesis", fake_compile, fs::path()),
               std::invalid_argument);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace vornel::pipeline::batch
