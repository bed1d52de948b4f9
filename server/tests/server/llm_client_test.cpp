#include "llm_client.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "llm_streams.hpp"
#include "tests/support/fake_http.hpp"
#include "llm_stub.hpp"

namespace vornel::llm_client {
namespace {

using testing::FakeServer;
using testing::stream_pieces;

// Records every back-off wait instead of sleeping.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sleeper([this](double s) { waits.push_back(s); });
    set_settings_services(stub_services());
  }
  void TearDown() override {
    set_sleeper({});
    set_settings_services(stub_services());
  }
  std::vector<double> waits;
};

Json collect(EventStream& stream, std::vector<Json>* deltas = nullptr) {
  Json last;
  while (auto ev = stream.next()) {
    if ((*ev)["type"] == "content_delta") {
      if (deltas) deltas->push_back(*ev);
    } else {
      last = *ev;
    }
  }
  return last;
}

Json user(const std::string& text) { return Json::array({{{"role", "user"}, {"content", text}}}); }

std::string sse(const Json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// ---- shared records --------------------------------------------------------

TEST(LlmRecords, usage_normalisation_table) {
  struct Row {
    const char* raw;
    std::int64_t in, out, cache_read, cache_create, total;
  };
  const Row rows[] = {
      {R"({"prompt_tokens":100,"completion_tokens":20,"total_tokens":999})", 100, 20, 0, 0, 120},
      {R"({"input_tokens":0,"prompt_tokens":50})", 50, 0, 0, 0, 50},
      // Cache hits inside an OpenAI-style prompt count are counted once in the total.
      {R"({"prompt_tokens":100,"completion_tokens":10,"prompt_cache_hit_tokens":80})", 100, 10, 80, 0, 110},
      {R"({"input_tokens":100,"output_tokens":10,"cache_read_input_tokens":80})", 100, 10, 80, 0, 190},
      {R"({"cache_hit_tokens":7})", 0, 0, 7, 0, 7},
      {R"({"prompt_tokens":12.5})", 0, 0, 0, 0, 0},
      {R"({"prompt_tokens":"12"})", 0, 0, 0, 0, 0},
      {R"({"cache_creation_input_tokens":-3,"output_tokens":4})", 0, 4, 0, 0, 4},
      {"null", 0, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    const Json u = normalize_usage(base::json::parse(r.raw));
    EXPECT_EQ(u["input_tokens"], r.in) << r.raw;
    EXPECT_EQ(u["output_tokens"], r.out) << r.raw;
    EXPECT_EQ(u["cache_read_input_tokens"], r.cache_read) << r.raw;
    EXPECT_EQ(u["cache_creation_input_tokens"], r.cache_create) << r.raw;
    EXPECT_EQ(u["total_tokens"], r.total) << r.raw;
  }
}

TEST(LlmRecords, stop_reasons_and_one_shot_message) {
  EXPECT_EQ(stop_reason_for("length", false), "max_tokens");
  EXPECT_EQ(stop_reason_for("content_filter", false), "content_filter");
  EXPECT_EQ(stop_reason_for("stop", true), "end_turn");
  EXPECT_EQ(stop_reason_for(std::nullopt, true), "tool_use");
  EXPECT_EQ(stop_reason_for(std::string(), false), "end_turn");

  const Json two = message_to_dict(base::json::parse(
      R"({"content":null,"tool_calls":[{"id":"a","type":"x","function":{"name":"f","arguments":"{}"}},
          {"id":"b","function":{"name":"g","arguments":"[1]"}}]})"));
  EXPECT_EQ(two.dump(),
            R"({"role":"assistant","content":"","tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}},{"id":"b","type":"function","function":{"name":"g","arguments":"[1]"}}]})");
  EXPECT_FALSE(message_to_dict(base::json::parse(R"({"content":"hi","tool_calls":[]})")).contains("tool_calls"));
}

TEST(LlmRetry, delays_headers_and_error_texts) {
  for (int i = 0; i < 50; ++i) {
    EXPECT_GE(retry_delay_s(0), 0.9);
    EXPECT_LE(retry_delay_s(0), 1.1);
    EXPECT_GE(retry_delay_s(3), 7.2);
    EXPECT_LE(retry_delay_s(3), 8.8);
    EXPECT_GE(retry_delay_s(7), 9.0);
    EXPECT_LE(retry_delay_s(7), 11.0);
    EXPECT_GE(retry_delay_s(0, 5.0), 4.5);
    EXPECT_LE(retry_delay_s(0, 5.0), 5.5);
    EXPECT_LE(retry_delay_s(3, 2.0), 8.8);
    EXPECT_GE(retry_delay_s(3, 2.0), 7.2);
    EXPECT_LE(retry_delay_s(0, 60.0), 11.0);
    EXPECT_GE(retry_delay_s(0, 60.0), 9.0);
    EXPECT_GE(retry_delay_s(1, -3.0), 1.8);
    EXPECT_LE(retry_delay_s(-4), 1.1);
  }
  secure_http::Headers h = {{"Retry-After", "3"}};
  EXPECT_EQ(retry_after_from_headers(&h), 3.0);
  h = {{"retry-after", " 1.5 "}};
  EXPECT_EQ(retry_after_from_headers(&h), 1.5);
  h = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}};
  EXPECT_FALSE(retry_after_from_headers(&h));
  h = {{"Retry-After", ""}};
  EXPECT_FALSE(retry_after_from_headers(&h));
  EXPECT_FALSE(retry_after_from_headers(nullptr));

  EXPECT_EQ(retry_after_suffix(2.0), " [retry-after=2]");
  EXPECT_EQ(retry_after_from("HTTP 429: busy" + retry_after_suffix(2.5)), 2.5);
  EXPECT_EQ(retry_after_from("quoted header Retry-After: 7"), 7.0);
  EXPECT_EQ(retry_after_from(retry_after_suffix(2.0)), 2.0);
  EXPECT_FALSE(retry_after_from("retry-after = 3"));
  EXPECT_FALSE(retry_after_from(""));
}

TEST(LlmSettings, local_addresses_and_markers) {
  for (const char* url : {"http://localhost:11434/v1", "http://127.0.0.1:8000", "http://[::1]:80",
                          "http://192.168.1.5/v1", "http://10.0.0.2", "http://172.16.0.1", "http://172.31.9.9"}) {
    EXPECT_TRUE(is_local_base_url(url)) << url;
  }
  for (const char* url : {"", "http://172.15.0.1", "http://172.32.0.1", "https://api.deepseek.com", "not a url",
                          "file:///etc/passwd"}) {
    EXPECT_FALSE(is_local_base_url(url)) << url;
  }
}

// ---- OpenAI-compatible client ------------------------------------------------

TEST_F(ClientTest, openai_configuration_rules) {
  LLMClient local(Json{{"source", "local"}, {"base_url", "http://127.0.0.1:9/v1"}});
  EXPECT_TRUE(local.keyless);
  EXPECT_EQ(local.api_key, "no-key-local");
  EXPECT_EQ(local.timeout, 180.0);
  EXPECT_TRUE(local.no_proxy);
  EXPECT_TRUE(local.configured());

  LLMClient route(Json{{"source", "route"}, {"base_url", "https://relay.example.com/v1"}});
  EXPECT_TRUE(route.keyless);
  EXPECT_EQ(route.timeout, 180.0);
  EXPECT_FALSE(route.no_proxy);

  LLMClient lan(Json{{"base_url", "http://192.168.0.9/v1"}, {"api_key", "k"}}, 3, 30.0);
  EXPECT_FALSE(lan.keyless);
  EXPECT_EQ(lan.api_key, "k");
  EXPECT_EQ(lan.timeout, 30.0);

  LLMClient none(Json{{"base_url", "https://api.example.com"}, {"source", "custom"}});
  EXPECT_FALSE(none.configured());
  try {
    (void)none.chat(user("hi"));
    FAIL();
  } catch (const LLMNotConfiguredError& e) {
    EXPECT_STREQ(e.what(), "LLM 未配置：请在设置页填写 API key，或在 .env 设置对应厂商的 key。");
  }
  LLMClient follow(Json{{"provider", "x"}, {"follow_error", " E "}, {"follow_hint", "H"}});
  EXPECT_EQ(follow.not_configured_message(), "跟随 cc-switch 失败：E（H）");
  LLMClient follow2(Json{{"provider", "x"}, {"follow_error", "E"}});
  EXPECT_EQ(follow2.not_configured_message(), "跟随 cc-switch 失败：E");
}

TEST_F(ClientTest, openai_request_fields) {
  LLMClient ds(Json{{"provider", "deepseek"}, {"api_key", "k"}, {"model", "deepseek-flash[1M]"}});
  ChatOptions o;
  o.reasoning_effort = " Medium ";
  o.tools = Json::array();
  Json kw = ds.build_kwargs(user("x"), o);
  EXPECT_EQ(kw["model"], "deepseek-flash");
  EXPECT_EQ(kw["thinking"], Json({{"type", "enabled"}}));
  EXPECT_EQ(kw["reasoning_effort"], "high");
  EXPECT_FALSE(kw.contains("tools"));
  EXPECT_FALSE(kw.contains("tool_choice"));
  o.reasoning_effort = "OFF";
  o.model = "m[2]";
  kw = ds.build_kwargs(user("x"), o);
  EXPECT_EQ(kw["thinking"], Json({{"type", "disabled"}}));
  EXPECT_FALSE(kw.contains("reasoning_effort"));
  EXPECT_EQ(kw["model"], "m[2]");

  LLMClient other(Json{{"provider", "openai"}, {"api_key", "k"}, {"base_url", "https://api.openai.com/v1"}});
  o.reasoning_effort = "Medium";
  kw = other.build_kwargs(user("x"), o);
  EXPECT_FALSE(kw.contains("thinking"));
  EXPECT_EQ(kw["reasoning_effort"], "high");
  o.reasoning_effort = "off";
  EXPECT_FALSE(other.build_kwargs(user("x"), o).contains("reasoning_effort"));
}

TEST_F(ClientTest, openai_one_shot_retries_busy_gateways_only) {
  FakeServer fake;
  int calls = 0;
  fake.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    if (++calls <= 3) {
      res.status = 503;
      res.set_content("{\"error\":\"busy\"}", "application/json");
      return;
    }
    res.set_content(R"({"choices":[{"message":{"content":"pong","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}}]}}]})",
                    "application/json");
  });
  LLMClient client(Json{{"api_key", "sk-test"}, {"base_url", fake.url("/v1")}, {"model", "m"}}, 0);
  const Json reply = client.chat(user("ping"));
  EXPECT_EQ(reply["content"], "pong");
  EXPECT_EQ(reply["tool_calls"][0]["function"]["arguments"], "{\"a\":1}");
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_NEAR(waits[0], 1.0, 0.11);
  EXPECT_NEAR(waits[1], 2.0, 0.21);
  EXPECT_NEAR(waits[2], 4.0, 0.41);
  const auto seen = fake.seen();
  EXPECT_EQ(seen.back().header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(base::json::parse(seen.back().body)["model"], "m");

  // A 500 and a 401 are raised at once; the transport's text carries the status.
  FakeServer hard;
  hard.Post("/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom", "text/plain");
  });
  LLMClient failing(Json{{"api_key", "k"}, {"base_url", hard.url()}}, 0);
  waits.clear();
  try {
    (void)failing.chat(user("x"));
    FAIL();
  } catch (const APIStatusError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_STREQ(e.what(), "Error code: 500 - boom");
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(ClientTest, openai_retry_after_is_capped) {
  FakeServer fake;
  int calls = 0;
  fake.Post("/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    if (++calls == 1) {
      res.status = 429;
      res.set_header("Retry-After", "30");
      return;
    }
    res.set_content(R"({"choices":[{"message":{"content":"ok"}}]})", "application/json");
  });
  LLMClient client(Json{{"api_key", "k"}, {"base_url", fake.url()}}, 0);
  EXPECT_EQ(client.chat(user("x"))["content"], "ok");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GE(waits[0], 9.0);
  EXPECT_LE(waits[0], 11.0);
}

TEST_F(ClientTest, openai_stream_assembles_text_tools_and_usage) {
  FakeServer fake;
  fake.Post("/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    const Json body = base::json::parse(req.body);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"], Json({{"include_usage", true}}));
    stream_pieces(res, {
        sse({{"choices", {{{"delta", {{"content", "Hel"}}}}}}}),
        // CRLF-framed line in the middle of LF framing.
        "data: " + Json({{"choices", {{{"delta", {{"content", "lo"}}}}}}}).dump() + "\r\n\r\n",
        sse({{"choices", {{{"delta", {{"content", ""}, {"tool_calls", {{{"index", 2}, {"function", {{"name", "g"}}}}}}}}}}}}),
        sse({{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "x"}, {"function", {{"name", "f"}, {"arguments", "{\"a\""}}}}}}}}}}}}),
        sse({{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "y"}, {"function", {{"name", "f2"}, {"arguments", ":1}"}}}}}}}}}}}}),
        sse({{"usage", {{"prompt_tokens", 1}}}, {"choices", Json::array()}}),
        sse({{"choices", {{{"finish_reason", "length"}, {"delta", Json::object()}}}}}),
        sse({{"usage", {{"prompt_tokens", 9}, {"completion_tokens", 2}}}, {"choices", Json::array()}}),
        "data: [DONE]\n\n",
    });
  });
  LLMClient client(Json{{"api_key", "k"}, {"base_url", fake.url()}});
  auto stream = client.chat_stream(user("x"));
  std::vector<Json> deltas;
  const Json final = collect(*stream, &deltas);
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0]["text"], "Hel");
  const Json& m = final["message"];
  EXPECT_EQ(m["content"], "Hello");
  EXPECT_EQ(m["stop_reason"], "max_tokens");
  ASSERT_EQ(m["tool_calls"].size(), 2u);
  EXPECT_EQ(m["tool_calls"][0]["id"], "y");
  EXPECT_EQ(m["tool_calls"][0]["function"]["name"], "f");
  EXPECT_EQ(m["tool_calls"][0]["function"]["arguments"], "{\"a\":1}");
  EXPECT_EQ(m["tool_calls"][1]["id"], "call_2");
  EXPECT_EQ(m["tool_calls"][1]["function"]["arguments"], "{}");
  EXPECT_EQ(m["usage"]["input_tokens"], 9);
  EXPECT_EQ(m["usage"]["total_tokens"], 11);
}

TEST_F(ClientTest, openai_stream_failures) {
  FakeServer fake;
  int calls = 0;
  std::string mode;
  fake.Post("/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    if (mode == "options") {
      if (base::json::parse(req.body).contains("stream_options")) {
        res.status = 400;
        res.set_content(R"({"error":"Unknown field stream_options"})", "application/json");
        return;
      }
      stream_pieces(res, {"data: [DONE]\n\n"});
    } else if (mode == "cut") {
      stream_pieces(res, {sse({{"choices", {{{"delta", {{"content", "partial"}}}}}}})}, true);
    } else if (mode == "ended") {
      stream_pieces(res, {sse({{"choices", {{{"delta", {{"content", "half"}}}}}}})});
    } else if (mode == "error") {
      stream_pieces(res, {sse({{"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}})});
    } else if (mode == "noname") {
      stream_pieces(res, {sse({{"choices", {{{"delta", {{"tool_calls", {{{"id", "a"}, {"function", {{"name", "  "}}}}}}}}}}}}),
                          "data: [DONE]\n\n"});
    } else {
      res.status = 401;
    }
  });
  LLMClient client(Json{{"api_key", "k"}, {"base_url", fake.url()}}, 0);

  mode = "options";
  const Json final = collect(*client.chat_stream(user("x")));
  EXPECT_EQ(final["message"]["content"], "");
  EXPECT_EQ(final["message"]["stop_reason"], "end_turn");
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(waits.empty());

  auto expect_failure = [&](const std::string& m, const std::string& text_part, std::size_t deltas_expected) {
    mode = m;
    calls = 0;
    auto stream = client.chat_stream(user("x"));
    std::vector<Json> deltas;
    try {
      (void)collect(*stream, &deltas);
      ADD_FAILURE() << m;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(text_part), std::string::npos) << m << ": " << e.what();
    }
    EXPECT_EQ(deltas.size(), deltas_expected) << m;
    EXPECT_EQ(calls, 1) << m;
    EXPECT_FALSE(stream->next()) << m;
  };
  expect_failure("cut", "Connection error.", 1);
  expect_failure("ended", "stream closed before finish", 1);
  expect_failure("error", "上游流式错误 overloaded_error: Overloaded", 0);
  expect_failure("noname", "bad tool identity", 0);
  expect_failure("denied", "Error code: 401", 0);

  // Nothing is sent until the first event is asked for.
  calls = 0;
  { auto unused = client.chat_stream(user("x")); }
  EXPECT_EQ(calls, 0);
}

// ---- Anthropic Messages --------------------------------------------------------

TEST_F(ClientTest, anthropic_endpoint_and_configuration) {
  struct Row {
    const char* base;
    const char* endpoint;
  };
  for (const Row& r : {Row{"https://x.com/anthropic", "https://x.com/anthropic/v1/messages"},
                       Row{"https://x.com/v1", "https://x.com/v1/messages"},
                       Row{"https://x.com/v1//", "https://x.com/v1/messages"},
                       Row{"https://x.com/V1", "https://x.com/V1/v1/messages"}, Row{"", "/v1/messages"}}) {
    EXPECT_EQ(AnthropicMessagesClient(Json{{"base_url", r.base}, {"api_key", "k"}}).endpoint, r.endpoint) << r.base;
  }
  AnthropicMessagesClient local(Json{{"base_url", "http://10.1.2.3:8080"}, {"model", "c[1M]"}});
  EXPECT_TRUE(local.configured());
  EXPECT_EQ(local.headers()[0].second, "no-key-local");
  EXPECT_EQ(local.timeout, 180.0);
  EXPECT_EQ(local.model, "c");
  EXPECT_EQ(AnthropicMessagesClient(Json{{"base_url", "http://10.1.2.3"}}, 3, 20.0).timeout, 20.0);
  AnthropicMessagesClient remote(Json{{"base_url", "https://api.anthropic.com"}});
  EXPECT_FALSE(remote.configured());
  EXPECT_EQ(remote.not_configured_message(), "LLM 未配置：请在设置页填写 API key。");
}

TEST_F(ClientTest, anthropic_payload_conversion) {
  AnthropicMessagesClient c(Json{{"api_key", "k"}, {"model", "claude"}});
  const Json history = base::json::parse(R"([
    {"role":"system","content":"A"},
    {"role":"system","content":"B"},
    {"role":"user","content":[{"type":"text","text":"look"},
      {"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}},
      {"type":"image_url","image_url":{"url":"data:;base64,QUJD"}},
      {"type":"image_url","image_url":{"url":"data:nocomma"}},
      {"type":"image_url","image_url":"https://x/y.png"},
      {"type":"image_url","image_url":{}},
      {"type":"document"},{"type":"other","text":"t"},{"type":"other"},"abc"]},
    {"role":"assistant","content":"  ","tool_calls":[
      {"id":"c1","function":{"name":"f","arguments":"{\"q\":\"中\"}"}},
      {"id":"c2","function":{"name":"g","arguments":"not json"}},
      {"id":"c3","function":{"name":"h","arguments":"[1]"}}]},
    {"role":"tool","tool_call_id":"c1","content":"r1"},
    {"role":"tool","tool_call_id":"c2","content":"r2"},
    {"role":"tool","tool_call_id":"zz","content":"orphan"}
  ])");
  const Json tools = base::json::parse(
      R"([{"type":"function","function":{"name":"f","parameters":{"type":"object"}}},{"name":"g","input_schema":{}}])");
  const Json body = c.build_payload(history, tools, "none", 0.5, std::nullopt);
  EXPECT_EQ(body["system"], "A\n\nB");
  EXPECT_EQ(body["max_tokens"], 32000);
  EXPECT_FALSE(body.contains("stream"));
  const Json& parts = body["messages"][0]["content"];
  EXPECT_EQ(parts[1]["source"], Json({{"type", "base64"}, {"media_type", "image/png"}, {"data", "QUJD"}}));
  EXPECT_EQ(parts[2]["source"]["media_type"], "image/jpeg");
  EXPECT_EQ(parts[3]["text"], "[图片解析失败]");
  EXPECT_EQ(parts[4]["source"], Json({{"type", "url"}, {"url", "https://x/y.png"}}));
  EXPECT_EQ(parts[5]["text"], "[图片缺失]");
  EXPECT_EQ(parts[6]["text"], "[文档附件已忽略]");
  EXPECT_EQ(parts[7]["text"], "t");
  EXPECT_EQ(parts[8]["text"], "");
  EXPECT_EQ(parts[9]["text"], "abc");
  // c3 has no answer and is pruned; c1 and c2 stay, their results grouped.
  const Json& assistant = body["messages"][1]["content"];
  ASSERT_EQ(assistant.size(), 2u);
  EXPECT_EQ(assistant[0]["input"], Json({{"q", "中"}}));
  EXPECT_EQ(assistant[1]["input"], Json::object());
  const Json& results = body["messages"][2]["content"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1]["tool_use_id"], "c2");
  EXPECT_EQ(body["tools"][0], Json({{"name", "f"}, {"description", ""}, {"input_schema", {{"type", "object"}}}}));
  EXPECT_EQ(body["tools"][1]["input_schema"], Json({{"type", "object"}, {"properties", Json::object()}}));
  EXPECT_EQ(body["tool_choice"], Json({{"type", "auto"}}));

  const Json pruned = AnthropicMessagesClient::prune_orphan_tool_blocks(base::json::parse(R"([
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"early"}]},
    {"role":"assistant","content":[{"type":"text","text":"keep"},{"type":"tool_use","id":"a","name":"f","input":{}}]},
    {"role":"user","content":[]},
    {"role":"user","content":"plain"}])"));
  EXPECT_EQ(pruned.dump(), R"([{"role":"assistant","content":[{"type":"text","text":"keep"}]},{"role":"user","content":"plain"}])");
}

TEST_F(ClientTest, anthropic_one_shot_and_errors) {
  FakeServer fake;
  int calls = 0;
  std::string mode = "ok";
  fake.Post("/v1/messages", [&](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    EXPECT_EQ(req.get_header_value("anthropic-version"), "2023-06-01");
    const Json body = base::json::parse(req.body);
    if (mode == "busy") {
      res.status = 429;
      res.set_header("Retry-After", "7");
      res.set_content(std::string(400, 'x') + "\nend", "text/plain");
    } else if (mode == "bad") {
      res.status = 400;
      res.set_content("invalid", "text/plain");
    } else if (mode == "limit" && body["max_tokens"] == 32000) {
      res.status = 400;
      res.set_content(R"({"error":{"message":"max_tokens: 32000 > 8192, which is the maximum allowed"}})", "application/json");
    } else {
      res.set_content(R"({"content":[{"type":"text","text":"Hel"},{"type":"thinking"},
        {"type":"tool_use","name":"f","input":{"q":"中"}},{"type":"text","text":"lo"}],
        "stop_reason":"tool_use","usage":{"input_tokens":3,"output_tokens":4}})",
                      "application/json");
    }
  });
  AnthropicMessagesClient client(Json{{"api_key", "k"}, {"base_url", fake.url()}});
  Json reply = client.chat(user("x"));
  EXPECT_EQ(reply["content"], "Hello");
  EXPECT_EQ(reply["tool_calls"][0]["id"], "call_2");
  EXPECT_EQ(reply["tool_calls"][0]["function"]["arguments"], "{\"q\": \"中\"}");
  EXPECT_EQ(reply["stop_reason"], "tool_use");
  EXPECT_EQ(reply["usage"]["total_tokens"], 7);

  mode = "busy";
  calls = 0;
  try {
    (void)client.chat(user("x"));
    FAIL();
  } catch (const std::exception& e) {
    const std::string t = e.what();
    EXPECT_EQ(t.rfind("HTTP 429: ", 0), 0u);
    EXPECT_EQ(t, "HTTP 429: " + std::string(300, 'x') + " [retry-after=7]");
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(waits.size(), 3u);

  mode = "bad";
  calls = 0;
  EXPECT_THROW((void)client.chat(user("x")), LLMCallError);
  EXPECT_EQ(calls, 1);

  // A 400 that names the model's output limit is retried once at that limit.
  mode = "limit";
  calls = 0;
  EXPECT_EQ(client.chat(user("x"))["content"], "Hello");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(base::json::parse(fake.seen().back().body)["max_tokens"], 8192);
}

TEST_F(ClientTest, anthropic_stream_events) {
  FakeServer fake;
  std::vector<std::string> script;
  bool cut = false;
  fake.Post("/v1/messages", [&](const httplib::Request& req, httplib::Response& res) {
    if (script.empty()) {
      res.status = 503;
      res.set_content("busy", "text/plain");
      return;
    }
    EXPECT_EQ(base::json::parse(req.body)["stream"], true);
    stream_pieces(res, script, cut);
  });
  AnthropicMessagesClient client(Json{{"api_key", "k"}, {"base_url", fake.url()}});
  script = {
      "event: message_start\r\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":100,\"output_tokens\":1}}}\r\n\r\n",
      ": keep-alive\n",
      "data:{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"A\"}}\n",
      "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}\n",
      "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"name\":\"f\"}}\n",
      "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"a\\\":\"}}\n",
      "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"1}\"}}\n",
      "data: not json\n",
      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"},\"usage\":{\"output_tokens\":42,\"input_tokens\":-1}}\n",
      "data: {\"type\":\"message_stop\"}\n",
  };
  std::vector<Json> deltas;
  Json final = collect(*client.chat_stream(user("x")), &deltas);
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[1]["text"], "");
  const Json& m = final["message"];
  EXPECT_EQ(m["content"], "A");
  EXPECT_EQ(m["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(m["tool_calls"][0]["function"]["arguments"], "{\"a\": 1}");
  EXPECT_EQ(m["stop_reason"], "max_tokens");
  EXPECT_EQ(m["usage"]["input_tokens"], 100);
  EXPECT_EQ(m["usage"]["output_tokens"], 42);

  script = {"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n", "data: [DONE]\n"};
  EXPECT_EQ(collect(*client.chat_stream(user("x")))["message"]["stop_reason"], "end_turn");

  auto failure = [&](std::vector<std::string> s, const std::string& expected) {
    script = std::move(s);
    try {
      (void)collect(*client.chat_stream(user("x")));
      ADD_FAILURE() << expected;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  };
  failure({"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n"},
          "上游连接中断：响应流提前结束（stream closed before message_stop）");
  failure({"data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n"},
          "HTTP 529: 上游流式错误 overloaded_error: Overloaded");
  failure({"data: {\"type\":\"error\"}\n"}, "HTTP 400: 上游流式错误 error: ");
  failure({"data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_use\",\"name\":\" \"}}\n",
           "data: {\"type\":\"message_stop\"}\n"},
          "上游返回了无效的工具调用（工具名称为空，bad tool identity）");
  failure({}, "HTTP 503: busy");
  EXPECT_TRUE(waits.empty());
}

// ---- cloud proxy ---------------------------------------------------------------

TEST_F(ClientTest, cloud_request_building) {
  CloudLLMClient c("tok", std::string("https://acc.example.com///"), "t1");
  EXPECT_EQ(c.auth_base, "https://acc.example.com");
  EXPECT_TRUE(c.configured());
  EXPECT_FALSE(CloudLLMClient("").configured());
  const auto h1 = c.headers(), h2 = c.headers();
  EXPECT_EQ(h1[0].second, "Bearer tok");
  EXPECT_EQ(h1[2].second, "t1");
  EXPECT_EQ(h1[3].second.size(), 32u);
  EXPECT_NE(h1[3].second, h2[3].second);

  const Json pruned = CloudLLMClient::prune_orphan_tool_messages(base::json::parse(R"([
    {"role":"tool","tool_call_id":"a","content":"early"},
    {"role":"assistant","content":null,"tool_calls":[{"id":"a"}]},
    {"role":"assistant","content":"Done","tool_calls":[{"id":"b"},{"id":"c"}]},
    {"role":"tool","tool_call_id":"c","content":"rc"},
    {"role":"assistant","content":"Only text","tool_calls":[{"id":"d"}]}])"));
  EXPECT_EQ(pruned.dump(),
            R"([{"role":"assistant","content":"Done","tool_calls":[{"id":"c"}]},{"role":"tool","tool_call_id":"c","content":"rc"},{"role":"assistant","content":"Only text"}])");

  ChatOptions o;
  o.reasoning = false;
  o.reasoning_effort = " Medium ";
  o.tools = Json::array();
  const Json body = c.build_payload(user("x"), o);
  EXPECT_EQ(body["model"], "deepseek-flash");
  EXPECT_EQ(body["reasoning"], false);
  EXPECT_EQ(body["reasoning_effort"], "high");
  EXPECT_FALSE(body.contains("tools"));
}

TEST_F(ClientTest, cloud_chat_retries_and_refusals) {
  FakeServer fake;
  std::string mode;
  int calls = 0;
  fake.Post("/api/llm-proxy", [&](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    if (mode == "quota") {
      res.status = 429;
      res.set_content(R"({"detail":"Token 额度不足"})", "application/json");
    } else if (mode == "busy") {
      res.status = 429;
      res.set_content("not json", "text/plain");
    } else if (mode == "denied") {
      res.status = 401;
      res.set_content(R"({"detail":"请登录"})", "application/json");
    } else {
      EXPECT_EQ(base::json::parse(req.body)["stream"], false);
      res.set_content(R"({"choices":[{"message":{"content":null,"tool_calls":[]}}]})", "application/json");
    }
  });
  CloudLLMClient client("tok", fake.url(), "task-1");
  mode = "ok";
  const Json reply = client.chat(user("中文"));
  EXPECT_EQ(reply.dump(), R"({"role":"assistant","content":""})");
  EXPECT_NE(fake.seen().back().body.find("\\u4e2d\\u6587"), std::string::npos);

  auto failure = [&](const std::string& m, const std::string& expected, int expected_calls, std::size_t expected_waits) {
    mode = m;
    calls = 0;
    waits.clear();
    try {
      (void)client.chat(user("x"));
      ADD_FAILURE() << m;
    } catch (const LLMCallError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(calls, expected_calls) << m;
    EXPECT_EQ(waits.size(), expected_waits) << m;
  };
  failure("quota", "HTTP 429: Token 额度不足", 1, 0);
  failure("busy", "HTTP 429: Too Many Requests", 3, 2);
  failure("denied", "HTTP 401: 请登录", 1, 0);
  // All tries of one stream carry the same request id.
  mode = "busy";
  calls = 0;
  EXPECT_THROW((void)collect(*client.chat_stream(user("x"))), LLMCallError);
  const auto seen = fake.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 1].header("X-Request-ID"), seen[seen.size() - 2].header("X-Request-ID"));
}

TEST_F(ClientTest, cloud_task_stats) {
  FakeServer fake;
  fake.Get(R"(/api/llm-tasks/(.*)/stats)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] == "a/b c") res.set_content(R"({"requests":[1]})", "application/json");
    else if (req.matches[1] == "text") res.set_content("nope", "text/plain");
    else res.status = 404;
  });
  CloudLLMClient client("tok", fake.url());
  EXPECT_EQ(client.get_task_stats("a/b c"), Json({{"requests", {1}}}));
  EXPECT_FALSE(client.get_task_stats("missing"));
  EXPECT_FALSE(client.get_task_stats("text"));
  EXPECT_EQ(fake.seen().front().header("Authorization"), "Bearer tok");
}

TEST_F(ClientTest, cloud_stream_blocks) {
  FakeServer fake;
  std::vector<std::string> script;
  fake.Post("/api/llm-proxy", [&](const httplib::Request&, httplib::Response& res) { stream_pieces(res, script); });
  CloudLLMClient client("tok", fake.url());
  const std::string text_a = "data: " + Json({{"choices", {{{"delta", {{"content", "Hel"}}}}}}}).dump();
  const std::string text_b = "data: " + Json({{"choices", {{{"delta", {{"content", "lo"}}}}}}}).dump();
  script = {text_a + "\n\n" + text_b.substr(0, 10), text_b.substr(10) + "\n\n",
            "data: " + Json({{"usage", {{"prompt_tokens", 5}}}, {"choices", Json::array()}}).dump() + "\n\n",
            "data: " + Json({{"choices", {{{"finish_reason", "stop"}, {"delta", Json::object()}}}}, {"usage", {{"prompt_tokens", 3}}}}).dump() + "\n\n",
            "data: [DONE]\n\n"};
  std::vector<Json> deltas;
  Json m = collect(*client.chat_stream(user("x")), &deltas)["message"];
  EXPECT_EQ(deltas.size(), 2u);
  EXPECT_EQ(m["content"], "Hello");
  EXPECT_EQ(m["stop_reason"], "end_turn");
  EXPECT_EQ(m["usage"]["input_tokens"], 3);

  // CRLF framing is read too.
  script = {text_a + "\r\n\r\n", "data: [DONE]\r\n\r\n"};
  EXPECT_EQ(collect(*client.chat_stream(user("x")))["message"]["content"], "Hel");

  auto failure = [&](std::vector<std::string> s, const std::string& part) {
    script = std::move(s);
    try {
      (void)collect(*client.chat_stream(user("x")));
      ADD_FAILURE() << part;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  };
  failure({text_a + "\n\n"}, "stream closed before finish");
  failure({"data: {\"error\":{\"type\":\"rate_limit_error\",\"message\":\"slow down\"}}\n\n"},
          "HTTP 429: 上游流式错误 rate_limit_error: slow down");
  failure({"data: [1,2]\n\n"}, "not a JSON object");
}

TEST(LlmStreams, framing_survives_any_split) {
  const std::string body = "data: a\r\ndata: b\rdata: c\n\ndata: d";
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    detail::LineSplitter lines;
    lines.feed(body.substr(0, cut));
    lines.feed(body.substr(cut));
    lines.finish();
    std::vector<std::string> got;
    while (auto l = lines.pop()) got.push_back(*l);
    EXPECT_EQ(got, (std::vector<std::string>{"data: a", "data: b", "data: c", "", "data: d"})) << cut;
  }
  const std::string blocks = "data: {\"x\":\"中\"}\n\ndata: 2\r\n\r\ntail";
  for (std::size_t cut = 0; cut <= blocks.size(); ++cut) {
    detail::BlockSplitter b;
    b.feed(blocks.substr(0, cut));
    std::vector<std::string> got;
    while (auto x = b.pop()) got.push_back(*x);
    b.feed(blocks.substr(cut));
    while (auto x = b.pop()) got.push_back(*x);
    EXPECT_EQ(got, (std::vector<std::string>{"data: {\"x\":\"中\"}", "data: 2\r"})) << cut;
  }
}

// ---- model lists -----------------------------------------------------------------

TEST(LlmModels, candidate_addresses) {
  using V = std::vector<std::string>;
  EXPECT_EQ(models_url_candidates("https://h/anthropic"),
            (V{"https://h/anthropic/v1/models", "https://h/anthropic/models", "https://h/v1/models", "https://h/models"}));
  EXPECT_EQ(models_url_candidates("https://h/claude/v1/"),
            (V{"https://h/claude/v1/models", "https://h/claude/models", "https://h/v1/models", "https://h/models"}));
  EXPECT_EQ(models_url_candidates("https://h/v1"), (V{"https://h/v1/models", "https://h/models"}));
  EXPECT_EQ(models_url_candidates("https://h/api"), (V{"https://h/api/v1/models", "https://h/api/models"}));
  EXPECT_EQ(models_url_candidates("https://h/v1/anthropic"),
            (V{"https://h/v1/anthropic/v1/models", "https://h/v1/anthropic/models", "https://h/v1/models", "https://h/models"}));
  EXPECT_TRUE(models_url_candidates("  / ").empty());
}

TEST_F(ClientTest, model_list_search) {
  FakeServer fake;
  fake.Get("/p/v1/models", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  fake.Get("/p/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":"a"},{"name":"b"},{},{"id":"a"}]})", "application/json");
  });
  fake.Get("/deny/v1/models", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  fake.Get("/list/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(["a","b"])", "application/json");
  });
  fake.Get("/list/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[]})", "application/json");
  });
  const std::string base = fake.url("/p");
  SettingsServices s = stub_services();
  s.stored_key_for = [&](const std::string& url) { return url == base ? std::string("stored") : std::string(); };
  set_settings_services(s);

  Json r = fetch_models_for(Json{{"base_url", base + "/"}, {"api_key", "  "}});
  EXPECT_EQ(r.dump(), R"({"ok":true,"models":[{"id":"a","name":"a"},{"id":"b","name":"b"},{"id":"a","name":"a"}],"count":3,"via_url":")" + base + R"(/models"})");
  EXPECT_EQ(fake.seen().back().header("Authorization"), "Bearer stored");

  r = fetch_models_for(Json{{"base_url", fake.url("/other")}});
  EXPECT_EQ(r["error"], "请先填写 API KEY");
  EXPECT_EQ(fetch_models_for(Json{{"base_url", "/"}})["error"], "请先填写接口地址");

  r = fetch_models_for(Json{{"base_url", fake.url("/deny")}, {"api_key", "k"}});
  EXPECT_EQ(r["auth_failed"], true);
  EXPECT_EQ(fake.seen().back().path, "/deny/v1/models");

  r = fetch_models_for(Json{{"base_url", fake.url("/list")}, {"api_key", "k"}});
  EXPECT_EQ(r["manual"], true);
  EXPECT_EQ(r["error"], fake.url("/list/models") + " 返回了空的模型列表，请手动填写模型名称");

  r = fetch_models_for(Json{{"base_url", base + "/anthropic"}, {"api_mode", "anthropic_messages"}, {"api_key", "k"}});
  EXPECT_EQ(r["via_url"], base + "/models");
  EXPECT_EQ(r["note"], "该供应商的 Anthropic 端点没有模型列表接口，列表取自 " + base + "/models");

  // The Anthropic preset's own API has no list: answered without a request.
  r = fetch_models_for(Json{{"provider", "anthropic"}, {"api_key", "k"}});
  EXPECT_EQ(r["manual"], true);
}

// ---- client selection --------------------------------------------------------------

TEST_F(ClientTest, default_client_slot) {
  int reads = 0;
  std::string mode = "anthropic_messages";
  SettingsServices s = stub_services();
  s.get_active_config = [&] {
    ++reads;
    return Json{{"api_mode", mode}, {"api_key", "k"}};
  };
  set_settings_services(s);
  auto a = get_client(true);
  EXPECT_NE(dynamic_cast<AnthropicMessagesClient*>(a.get()), nullptr);
  const int after_first = reads;
  EXPECT_EQ(get_client().get(), a.get());
  EXPECT_EQ(reads, after_first);
  mode = "Anthropic_Messages";
  auto b = get_client(true);
  EXPECT_NE(dynamic_cast<LLMClient*>(b.get()), nullptr);
  EXPECT_TRUE(a->configured());  // the old client stays usable

  EXPECT_EQ(get_client_for_mode("cloud", "").get(), b.get());
  EXPECT_EQ(get_client_for_mode("Cloud", "tok").get(), b.get());
  auto c1 = get_client_for_mode("cloud", "tok", false, "t");
  auto c2 = get_client_for_mode("cloud", "tok");
  EXPECT_NE(dynamic_cast<CloudLLMClient*>(c1.get()), nullptr);
  EXPECT_NE(c1.get(), c2.get());
  EXPECT_EQ(get_client().get(), b.get());
}

}  // namespace
}  // namespace vornel::llm_client
