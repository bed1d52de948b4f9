// The product identity and rules of communication that every chat entry of
// the engine puts first in its system prompt.
#pragma once

namespace vornel::agent_identity {

extern const char* const IDENTITY_PROMPT;

}  // namespace vornel::agent_identity
