// The older single-turn chat entry over the default client, kept for callers
// of that signature; new callers use llm_client::get_client directly.
#pragma once

#include "llm_client.hpp"

namespace vornel::llm {

// {"reply": text, "tool_calls": null}: the answer to the last ten messages,
// the client's not-configured text, or "LLM 调用失败: <error>". Errors while
// taking the default client reach the caller. Runs on the caller's thread.
[[nodiscard]] llm_client::Json chat(const llm_client::Json& messages);

}  // namespace vornel::llm
