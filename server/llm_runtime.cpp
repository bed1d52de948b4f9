#include "llm_runtime.hpp"

#include <algorithm>
#include <cmath>

#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::llm_runtime {

const std::vector<std::string> RETRYABLE_MARKERS = {
    "429", "too many requests", "10054", "timed out", "timeout", "remote end closed", "connection reset",
    "badstatusline", "connectionerror", "remotedisconnected", "eof", "connection aborted", "connection refused",
    "502", "503", "504", "bad gateway", "service unavailable", "529", "overloaded", "http 500", "stream closed"};

const std::vector<std::string> TERMINAL_MARKERS = {
    "额度不足", "额度已用完", "最多运行", "临时阻断", "异常高频", "insufficient balance", "insufficient quota",
    "insufficient credits", "quota exceeded", "credit balance", "out of credits"};

const std::vector<std::string> PROVIDER_QUOTA_MARKERS = {"insufficient balance", "insufficient quota",
                                                         "insufficient credits", "quota exceeded",
                                                         "credit balance", "out of credits"};

namespace {

bool contains_any(const std::string& haystack, const std::vector<std::string>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const std::string& n) { return haystack.find(n) != std::string::npos; });
}

bool has(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

}  // namespace

std::shared_ptr<llm_client::ChatClient> create_client(const std::string& engine_mode, const std::string& auth_token,
                                                     const std::string& task_id) {
  return llm_client::get_client_for_mode(engine_mode, auth_token, false, task_id);
}

bool is_retryable_llm_error(std::string_view err) {
  return contains_any(base::text::lower(err), RETRYABLE_MARKERS);
}

std::string retry_reason(std::string_view err) {
  const std::string lowered = base::text::lower(err);
  return has(lowered, "429") || has(lowered, "too many requests") ? "服务繁忙" : "网络连接异常";
}

bool is_terminal_llm_error(std::string_view err) { return contains_any(base::text::lower(err), TERMINAL_MARKERS); }

std::string busy_reply(std::string_view err) {
  if (contains_any(base::text::lower(err), PROVIDER_QUOTA_MARKERS)) {
    return "模型服务商的账户余额或配额不足。请在「设置 → 模型」更换可用的 API Key，或到对应服务商平台充值后重试。";
  }
  if (!has(err, "429") && !has(err, "too many requests")) return "网络连接异常或服务繁忙，请稍后重试。";
  if (has(err, "最多运行")) return "排版步骤较多，本轮已达到服务端轮数上限。请点击「继续」接着处理（新一轮重新计算）。";
  if (has(err, "任务") && (has(err, "Token 额度不足") || has(err, "额度不足") || has(err, "额度已用完"))) {
    return "本轮任务的 Token 额度已用完（单任务上限）。点「继续」开新一轮即可接着处理。";
  }
  if (has(err, "异常高频") || has(err, "临时阻断")) return "检测到异常高频请求，已临时限流。请稍等 15 分钟后重试。";
  if (has(err, "次数已达上限") || has(err, "频繁")) return "请求过于频繁，请稍等 1-2 分钟再试。";
  return "服务器繁忙（请求过于频繁），请稍等 1-2 分钟再试。";
}

ChatOutcome chat_with_retry(llm_client::ChatClient& client, const Json& msgs, const std::optional<Json>& tools,
                            const Json& tool_choice, double temperature, const std::optional<std::string>& model,
                            const std::optional<std::string>& reasoning_effort, int max_tries,
                            const OnRetry& on_retry) {
  llm_client::ChatOptions options;
  options.tools = tools;
  options.tool_choice = tool_choice;
  options.temperature = temperature;
  options.model = model;
  options.reasoning_effort = reasoning_effort;
  int failed = 0;
  for (;;) {
    try {
      return {client.chat(msgs, options), std::nullopt};
    } catch (const llm_client::LLMNotConfiguredError& e) {
      return {std::nullopt, std::string(e.what())};
    } catch (const std::exception& e) {
      const std::string err = e.what();
      if (is_terminal_llm_error(err)) return {std::nullopt, busy_reply(err)};
      if (!is_retryable_llm_error(err)) return {std::nullopt, "LLM 请求失败: " + err};
      ++failed;
      if (failed >= max_tries) return {std::nullopt, std::string("网络连接异常或服务繁忙，请稍后重试。")};
      if (on_retry) on_retry(retry_reason(err), failed);
      llm_client::sleep_for(3.0);
    }
  }
}

Json aggregate_usage(const Json& usage_rows) {
  static const char* keys[] = {"actual_tokens", "prompt_tokens", "completion_tokens", "cache_hit_tokens",
                               "duration_ms"};
  Json out = Json::object();
  out["requests"] = usage_rows.is_array() ? usage_rows.size() : 0;
  for (const char* key : keys) {
    std::int64_t sum = 0;
    if (usage_rows.is_array()) {
      for (const auto& row : usage_rows) {
        if (!row.is_object() || !row.contains(key)) continue;
        const Json& v = row[key];
        if (!base::py::truthy(v)) continue;
        if (v.is_boolean()) sum += 1;
        else if (v.is_number_integer()) sum += v.get<std::int64_t>();
        else if (v.is_number_float()) sum += static_cast<std::int64_t>(std::trunc(v.get<double>()));
        else if (v.is_string()) {
          auto parsed = base::py::parse_int(v.get<std::string>());
          if (!parsed) throw std::invalid_argument("usage value is not a whole number: " + v.get<std::string>());
          sum += *parsed;
        } else {
          throw std::invalid_argument("usage value is not a number");
        }
      }
    }
    out[key] = sum;
  }
  return out;
}

}  // namespace vornel::llm_runtime
