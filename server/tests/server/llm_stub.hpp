// Settings for client tests: nothing stored, no profile, no cc-switch, so no
// test reads the machine's real settings.
#pragma once

#include "llm_client.hpp"

namespace vornel::llm_client {

inline SettingsServices stub_services() {
  SettingsServices s;
  s.get_active_config = [] { return Json::object(); };
  s.stored_key_for = [](const std::string&) { return std::string(); };
  s.get_llm_provider = [](const std::string&) { return Json(); };
  s.stored_key_for_profile = [](const std::string&, const std::string&) { return std::string(); };
  s.follow_resolve = [](const std::string&) { return Json{{"ok", false}}; };
  return s;
}

}  // namespace vornel::llm_client
