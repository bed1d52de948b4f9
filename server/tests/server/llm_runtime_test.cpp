#include "llm_runtime.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "agent_identity.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "llm.hpp"
#include "llm_routes.hpp"
#include "tests/support/fake_http.hpp"
#include "llm_stub.hpp"

namespace vornel::llm_runtime {
namespace {

using llm_client::ChatClient;
using llm_client::ChatOptions;
using llm_client::EventStream;

// A client that fails with the scripted texts, then answers.
class ScriptedClient : public ChatClient {
 public:
  explicit ScriptedClient(std::deque<std::string> failures) : failures_(std::move(failures)) {}
  bool configured() const override { return true; }
  std::string not_configured_message() const override { return "not configured"; }
  Json chat(const Json&, const ChatOptions&) override {
    ++calls;
    if (!failures_.empty()) {
      const std::string f = failures_.front();
      failures_.pop_front();
      if (f == "not-configured") throw llm_client::LLMNotConfiguredError("请先配置");
      throw std::runtime_error(f);
    }
    return Json{{"role", "assistant"}, {"content", "ok"}};
  }
  std::unique_ptr<EventStream> chat_stream(const Json&, const ChatOptions&) override { return nullptr; }
  int calls = 0;

 private:
  std::deque<std::string> failures_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { llm_client::set_sleeper([this](double s) { waits.push_back(s); }); }
  void TearDown() override {
    llm_client::set_sleeper({});
    llm_client::set_settings_services(llm_client::stub_services());
  }
  std::vector<double> waits;
};

TEST(LlmRuntime, classification_and_busy_replies) {
  for (const char* t : {"The read operation timed out", "HTTP 503: busy", "Unexpected EOF while reading",
                        "HTTP 500: Internal"}) {
    EXPECT_TRUE(is_retryable_llm_error(t)) << t;
  }
  for (const char* t : {"HTTP 401: Unauthorized", "Internal Server Error"}) EXPECT_FALSE(is_retryable_llm_error(t)) << t;
  EXPECT_EQ(retry_reason("Error code: 429"), "服务繁忙");
  EXPECT_EQ(retry_reason("connection reset"), "网络连接异常");
  EXPECT_TRUE(is_terminal_llm_error("HTTP 429: 额度不足"));

  struct Row {
    const char* err;
    const char* reply;
  };
  const Row rows[] = {
      {"HTTP 402: Insufficient Balance",
       "模型服务商的账户余额或配额不足。请在「设置 → 模型」更换可用的 API Key，或到对应服务商平台充值后重试。"},
      {"HTTP 429: insufficient_quota", "服务器繁忙（请求过于频繁），请稍等 1-2 分钟再试。"},
      {"Too Many Requests", "网络连接异常或服务繁忙，请稍后重试。"},
      {"HTTP 429: 任务 Token 额度不足", "本轮任务的 Token 额度已用完（单任务上限）。点「继续」开新一轮即可接着处理。"},
      {"HTTP 429: 异常高频", "检测到异常高频请求，已临时限流。请稍等 15 分钟后重试。"},
      {"HTTP 429: 次数已达上限", "请求过于频繁，请稍等 1-2 分钟再试。"},
      {"HTTP 429: 最多运行 30 轮", "排版步骤较多，本轮已达到服务端轮数上限。请点击「继续」接着处理（新一轮重新计算）。"},
      {"HTTP 503: down", "网络连接异常或服务繁忙，请稍后重试。"},
  };
  for (const auto& r : rows) EXPECT_EQ(busy_reply(r.err), r.reply) << r.err;
}

TEST_F(RuntimeTest, chat_with_retry_sequences) {
  std::vector<std::pair<std::string, int>> seen;
  auto on_retry = [&](const std::string& reason, int n) { seen.emplace_back(reason, n); };

  ScriptedClient resets({"connection reset", "connection reset", "connection reset"});
  auto out = chat_with_retry(resets, Json::array(), std::nullopt, "auto", 0.2, {}, {}, 3, on_retry);
  EXPECT_EQ(out.text, "网络连接异常或服务繁忙，请稍后重试。");
  EXPECT_EQ(resets.calls, 3);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"网络连接异常", 1}, {"网络连接异常", 2}}));
  EXPECT_EQ(waits, (std::vector<double>{3.0, 3.0}));

  seen.clear();
  ScriptedClient busy_once({"HTTP 429"});
  out = chat_with_retry(busy_once, Json::array(), std::nullopt, "auto", 0.2, {}, {}, 3, on_retry);
  EXPECT_EQ((*out.message)["content"], "ok");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"服务繁忙", 1}}));

  ScriptedClient limit({"HTTP 429: 最多运行"});
  out = chat_with_retry(limit, Json::array(), std::nullopt);
  EXPECT_EQ(limit.calls, 1);
  EXPECT_EQ(out.text, busy_reply("HTTP 429: 最多运行"));

  ScriptedClient denied({"HTTP 401"});
  EXPECT_EQ(chat_with_retry(denied, Json::array(), std::nullopt).text, "LLM 请求失败: HTTP 401");
  ScriptedClient unconfigured({"not-configured"});
  EXPECT_EQ(chat_with_retry(unconfigured, Json::array(), std::nullopt).text, "请先配置");
}

TEST(LlmRuntime, usage_totals) {
  EXPECT_EQ(aggregate_usage(Json::array()).dump(),
            R"({"requests":0,"actual_tokens":0,"prompt_tokens":0,"completion_tokens":0,"cache_hit_tokens":0,"duration_ms":0})");
  const Json t = aggregate_usage(base::json::parse(R"([{"prompt_tokens":"12"},{"prompt_tokens":3.9,"duration_ms":null,"completion_tokens":true}])"));
  EXPECT_EQ(t["requests"], 2);
  EXPECT_EQ(t["prompt_tokens"], 15);
  EXPECT_EQ(t["completion_tokens"], 1);
  EXPECT_EQ(t["duration_ms"], 0);
  EXPECT_THROW((void)aggregate_usage(base::json::parse(R"([{"prompt_tokens":"1.5"}])")), std::invalid_argument);
}

TEST(LlmIdentity, prompt_text) {
  const std::string p = agent_identity::IDENTITY_PROMPT;
  const auto lines = base::text::split(p, "\n");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "你是「沃内尔」（Vornel），AI 排版 Agent。");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[6].substr(0, 2), "4.");
  EXPECT_NE(lines[6].find("用1—2句回应"), std::string::npos);
  EXPECT_EQ(p.find('"'), std::string::npos);
  EXPECT_EQ(p.substr(p.size() - std::string("已上传文档和已就绪模板不要重复索要。").size()),
            "已上传文档和已就绪模板不要重复索要。");
}

// The plain chat, the single-turn chat and the connection test against a
// fake OpenAI-compatible server.
TEST_F(RuntimeTest, chat_entries_and_connection_test) {
  testing::FakeServer fake;
  fake.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    const Json body = base::json::parse(req.body);
    if (req.get_header_value("Authorization") == "Bearer bad") {
      res.status = 401;
      res.set_content(R"({"error":"invalid key"})", "application/json");
      return;
    }
    res.set_content(Json{{"choices", {{{"message", {{"content", std::string(100, 'a') + std::to_string(body["messages"].size())}}}}}}}.dump(),
                    "application/json");
  });
  llm_client::SettingsServices s = llm_client::stub_services();
  s.get_active_config = [&] { return Json{{"base_url", fake.url("/v1")}, {"api_key", "sk"}, {"model", "m"}}; };
  s.stored_key_for = [&](const std::string& url) { return url == fake.url("/v1") ? std::string("sk") : std::string(); };
  s.get_llm_provider = [&](const std::string& id) {
    return id == "p1" ? Json{{"id", "p1"}, {"base_url", fake.url("/v1")}, {"models", {"m2"}}} : Json();
  };
  s.stored_key_for_profile = [](const std::string&, const std::string&) { return std::string(); };
  llm_client::set_settings_services(s);
  (void)llm_client::get_client(true);

  Json history = Json::array();
  for (int i = 0; i < 12; ++i) history.push_back({{"role", i % 2 ? "agent" : "user"}, {"content", std::to_string(i)}});
  history.push_back({{"role", "user"}, {"content", ""}});
  const Json reply = llm_routes::chat(history);
  const Json expected_reply = {{"reply", std::string(100, 'a') + "10"}, {"tool_calls", nullptr}};
  EXPECT_EQ(reply.dump(), expected_reply.dump());
  const Json sent = base::json::parse(fake.seen().back().body);
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  EXPECT_EQ(sent["messages"][0]["content"].get<std::string>().rfind(agent_identity::IDENTITY_PROMPT, 0), 0u);
  EXPECT_EQ(sent["messages"][1]["role"], "assistant");
  EXPECT_EQ(sent["messages"].size(), 10u);
  EXPECT_EQ(sent["temperature"], 0.3);

  EXPECT_EQ(llm::chat(history)["reply"], std::string(100, 'a') + "10");

  Json ok = llm_routes::llm_test(Json{{"base_url", fake.url("/v1")}, {"model", "m"}});
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["api_mode_name"], "OpenAI 兼容");
  EXPECT_EQ(ok["sample"], std::string(40, 'a'));
  EXPECT_EQ(llm_routes::llm_test(Json{{"base_url", "https://elsewhere.example"}, {"model", "m"}})["error"], "未提供 API key");
  EXPECT_EQ(llm_routes::llm_test(Json{{"base_url", fake.url("/v1")}})["error"], "缺少 base_url 或 model");
  EXPECT_EQ(llm_routes::llm_test(Json{{"profile_id", "nope"}})["error"], "供应商不存在");
  EXPECT_EQ(llm_routes::llm_test(Json{{"follow_slot", "codex"}})["error"], "cc-switch 不可用");
  const Json bad = llm_routes::llm_test(Json{{"base_url", fake.url("/v1")}, {"model", "m"}, {"api_key", "bad"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_NE(bad["error"].get<std::string>().find("401"), std::string::npos);
  const Json profile = llm_routes::profile_draft("p1");
  EXPECT_EQ(profile["model"], "m2");
  EXPECT_EQ(profile["api_key"], "no-key-local");
}

}  // namespace
}  // namespace vornel::llm_runtime
