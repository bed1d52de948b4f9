// The settings page's connection test and the plain chat box: one minimal
// chat against a configuration (unsaved form, saved profile or cc-switch
// slot), and a short tool-less conversation through the active profile.
#pragma once

#include <string>

#include "llm_client.hpp"

namespace vornel::llm_routes {

using Json = llm_client::Json;

// The reply of POST /api/llm-test for its parsed body.
[[nodiscard]] Json llm_test(const Json& data);
// The reply of POST /api/chat for its parsed body.
[[nodiscard]] Json chat_request(const Json& data);

// A connection draft for a cc-switch slot, or {"error"}.
[[nodiscard]] Json follow_draft(const std::string& slot);
[[nodiscard]] Json test_follow(const std::string& slot, const std::string& model);
// A connection draft for a saved profile, or {"error"}.
[[nodiscard]] Json profile_draft(const std::string& profile_id);
// {"ok": true, "model", "api_mode", "api_mode_name", "sample"} or {"ok": false, "error"}.
[[nodiscard]] Json test_llm(const Json& cfg);
// {"reply", "tool_calls": null}.
[[nodiscard]] Json chat(const Json& messages);

}  // namespace vornel::llm_routes
