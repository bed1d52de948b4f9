// The engine program's HTTP service: start-up (managed-lifecycle check,
// parent watchdog, port probe and bind), the request gates (origin guard,
// body limit, local token), the route tables and their replies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace server {

// Runs the engine as the program's main does: loading, the start-up
// sequence and serving. The exit status (1 when a start-up check refuses or
// a setting cannot be parsed; 0 after an interrupt). A proved shutdown and
// the end of the parent app end the process from their own threads.
int run_engine();

// The account record of a "Bearer <credential>" Authorization value, checked
// with the account service's "/api/auth/me" at `auth_base`; empty for any
// other header, a refused credential (401/403), a reply whose signature does
// not verify (HMAC-SHA256 keyed by `signing_key` over the record's sorted
// compact JSON without "signature"; an empty key verifies nothing) or an
// empty record. Transient failures are tried three times, `sleep` waiting
// 2 s and 3 s between. Never throws.
[[nodiscard]] std::optional<nlohmann::ordered_json> verify_account(
    const std::string& authorization, const std::string& auth_base, double timeout, const std::string& signing_key,
    const std::function<void(double)>& sleep = nullptr);

}  // namespace server
