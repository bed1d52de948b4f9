// Health warnings of a compiled format specification: a spec derived from a
// template can look complete while its body rule rests on no real body
// sample. These checks make that silent case visible to the user.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vornel/spec/models.hpp"

namespace vornel::spec::health {

// The body properties every usable body rule carries, in report order.
inline constexpr std::array<std::string_view, 3> BODY_KEYS = {"font_size_pt", "font_east_asia", "line"};

// Chinese warning texts about the spec's body rule, in check order; empty
// when the spec is healthy. A null spec yields the one "spec missing"
// warning. Never throws and never changes the spec.
[[nodiscard]] std::vector<std::string> spec_health_warnings(const models::FormatSpec* spec);

}  // namespace vornel::spec::health
