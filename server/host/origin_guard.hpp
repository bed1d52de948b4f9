// Decides from a request's method, path and headers alone whether it may
// reach the engine: the Host must name the engine's loopback address and
// port, and the request must come from the shell's web view, from a client
// that is no web page, or be a page image or a download by navigation.
// Also bounds the declared length of a request body.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace host::origin_guard {

// The largest accepted body length in bytes (768 MiB); exactly this is accepted.
inline constexpr std::uint64_t MAX_BODY_BYTES = 805306368ull;

// A header lookup: the value of the first header of that name (names match
// without regard to case), or empty when absent.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The built-in origins of the shell's web view and the web UI's development
// server, plus the entries of VORNEL_ALLOWED_ORIGINS (read on every call).
[[nodiscard]] std::set<std::string> allowed_origins();

// True when `origin` is present, non-empty and, without trailing "/", one of
// allowed_origins() exactly.
[[nodiscard]] bool origin_allowed(const std::optional<std::string>& origin);

// "host", "origin" or "cross-site" for a refused request; empty when it may go on.
[[nodiscard]] std::optional<std::string> reject_reason(std::string_view method, std::string_view path,
                                                       const HeaderLookup& headers, int port);

// The declared body length, or empty when it is not a decimal integer, is
// negative or exceeds MAX_BODY_BYTES. Absent or empty counts as 0.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& raw);

}  // namespace host::origin_guard
