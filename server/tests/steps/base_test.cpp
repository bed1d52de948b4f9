#include "vornel/steps/base.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/regex.hpp"

namespace vornel::steps::base {
namespace {

// A step that returns fixed entries, or fails.
class Fixed : public PipelineStep {
 public:
  explicit Fixed(std::vector<OJson> entries, bool fail = false) : entries_(std::move(entries)), fail_(fail) {}
  std::vector<OJson> run(const fs::path&, const OJson&) const override {
    if (fail_) throw std::runtime_error("part missing");
    return entries_;
  }

 private:
  std::vector<OJson> entries_;
  bool fail_;
};

OJson entry(const char* action) { return OJson{{"action", action}, {"params", OJson::object()}}; }

TEST(StepsBase, reconciler_joins_entries_in_step_order) {
  EXPECT_EQ(Reconciler({}).reconcile("x.docx", OJson::object()), OJson::array());
  const Reconciler r({std::make_shared<Fixed>(std::vector<OJson>{entry("a"), entry("b")}),
                      std::make_shared<Fixed>(std::vector<OJson>{}),
                      std::make_shared<Fixed>(std::vector<OJson>{entry("c")})});
  OJson first = r.reconcile("x.docx", OJson::object());
  EXPECT_EQ(first.dump(), R"([{"action":"a","params":{}},{"action":"b","params":{}},{"action":"c","params":{}}])");
  first[0]["params"]["k"] = 1;
  EXPECT_EQ(r.reconcile("x.docx", OJson::object())[0]["params"], OJson::object());
  const Reconciler failing({std::make_shared<Fixed>(std::vector<OJson>{entry("a")}),
                            std::make_shared<Fixed>(std::vector<OJson>{}, true)});
  EXPECT_THROW((void)failing.reconcile("x.docx", OJson::object()), std::runtime_error);
}

TEST(StepsBase, heading_patterns) {
  const ::base::regex::Regex thesis{std::string(THESIS_H1)};
  for (const char* yes : {"摘 要", "ABSTRACT", "1绪论", "参考 文献", "附录A"}) EXPECT_TRUE(thesis.match(yes)) << yes;
  for (const char* no : {"1 绪论", "Abstract", "正文"}) EXPECT_FALSE(thesis.match(no)) << no;
  EXPECT_TRUE(::base::regex::Regex(std::string(GOV_H1)).match("三、工作安排"));
  EXPECT_FALSE(::base::regex::Regex(std::string(GOV_H1)).match("（三）工作安排"));
  const ::base::regex::Regex tech{std::string(TECH_H1)};
  for (const char* yes : {"## Usage", "1. Install", "Overview"}) EXPECT_TRUE(tech.match(yes)) << yes;
  EXPECT_FALSE(tech.match("install"));
}

}  // namespace
}  // namespace vornel::steps::base
