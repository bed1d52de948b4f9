// The runtime layer the agent loop uses around the language-model clients:
// the client of one run, classification of failed calls by their text, the
// Chinese texts shown for busy or exhausted services, a retrying one-shot
// chat that never raises for a failed call, and usage totals.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm_client.hpp"

namespace vornel::llm_runtime {

using Json = llm_client::Json;

extern const std::vector<std::string> RETRYABLE_MARKERS;
extern const std::vector<std::string> TERMINAL_MARKERS;
extern const std::vector<std::string> PROVIDER_QUOTA_MARKERS;

// The client of one agent run for its engine mode.
[[nodiscard]] std::shared_ptr<llm_client::ChatClient> create_client(const std::string& engine_mode = "local",
                                                                    const std::string& auth_token = {},
                                                                    const std::string& task_id = {});

[[nodiscard]] bool is_retryable_llm_error(std::string_view err);
// "服务繁忙" or "网络连接异常".
[[nodiscard]] std::string retry_reason(std::string_view err);
[[nodiscard]] bool is_terminal_llm_error(std::string_view err);
[[nodiscard]] std::string busy_reply(std::string_view err);

// Exactly one side is present: the assistant message, or the text to show.
struct ChatOutcome {
  std::optional<Json> message;
  std::optional<std::string> text;
};
using OnRetry = std::function<void(const std::string& reason, int failed_tries)>;

// One non-streaming chat with retries; never raises for a failed call.
[[nodiscard]] ChatOutcome chat_with_retry(llm_client::ChatClient& client, const Json& msgs,
                                          const std::optional<Json>& tools, const Json& tool_choice = "auto",
                                          double temperature = 0.2, const std::optional<std::string>& model = {},
                                          const std::optional<std::string>& reasoning_effort = {}, int max_tries = 3,
                                          const OnRetry& on_retry = {});

// Totals over per-call usage rows; std::invalid_argument for a value that is
// no whole number.
[[nodiscard]] Json aggregate_usage(const Json& usage_rows);

}  // namespace vornel::llm_runtime
