#include "vornel/engine/fixer.hpp"

namespace vornel::engine::fixer::detail {

void register_style_verifiers(VerifierTable& /*table*/) {}

}  // namespace vornel::engine::fixer::detail
