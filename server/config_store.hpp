// The engine's settings: config/settings.json under the data directory with
// registered namespaces, a revision and a last-good view; the language-model
// provider profiles with their key slots in the protected key store; the
// active configuration every model call is built from; the public view that
// never carries a key, and its export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "secure_storage.hpp"

namespace config_store {

using OJson = nlohmann::ordered_json;
using secure_storage::SecureStorageError;

// An expected failure of a provider operation; the message is for the user.
class LLMConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A save with a stale revision.
class SettingsConflictError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A writer found the settings file present but unreadable and has no
// last-good view: it refuses rather than replace the file's content.
class SettingsUnreadableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[nodiscard]] std::filesystem::path CONFIG_DIR();
[[nodiscard]] std::filesystem::path CONFIG_PATH();
[[nodiscard]] std::filesystem::path LEGACY_LLM_PATH();

// --- settings store ---
void register_namespace(const std::string& name, const OJson& schema = nullptr);
[[nodiscard]] std::vector<std::string> list_namespaces();
// Throws std::invalid_argument when the stored revision is not an integer.
[[nodiscard]] std::int64_t get_revision();
[[nodiscard]] OJson get_settings(const std::string& ns);
[[nodiscard]] OJson describe_settings(const std::string& ns);
// The revision after the save; SettingsConflictError on a stale revision.
std::int64_t save_settings(const std::string& ns, const OJson& patch,
                           std::optional<std::int64_t> revision = std::nullopt);
// The llm user layer with the legacy key slot's key laid over it; moves a
// plaintext key into the key store and erases the plaintext copies.
[[nodiscard]] OJson load_raw();

// --- provider profiles ---
[[nodiscard]] std::string slugify_provider_id(const std::string& name);
[[nodiscard]] bool is_local_base_url(const std::string& url);
// Throws LLMConfigError.
void validate_base_url(const std::string& url);
// Throws LLMConfigError in strict mode only.
[[nodiscard]] OJson coerce_profile(const OJson& raw, bool strict);
[[nodiscard]] std::pair<std::vector<OJson>, std::string> effective_providers();
[[nodiscard]] OJson list_llm_providers();
[[nodiscard]] std::optional<OJson> get_llm_provider(const std::string& provider_id);
[[nodiscard]] std::string unique_provider_id(const std::string& base, const std::vector<std::string>& existing);

// api_key: empty optional leaves the stored key; "" clears it; text stores it.
OJson upsert_llm_provider(const OJson& profile, const std::optional<OJson>& api_key = std::nullopt);
std::string activate_llm_provider(const std::string& provider_id);
std::string delete_llm_provider(const std::string& provider_id);

// --- active configuration ---
[[nodiscard]] OJson get_active_config();
[[nodiscard]] std::string stored_key_for(const std::string& base_url);
[[nodiscard]] std::string stored_key_for_profile(const std::string& base_url, const std::string& provider_id);
OJson save_config(const OJson& cfg);
[[nodiscard]] std::string norm_url(const std::string& u);

// --- public view ---
[[nodiscard]] OJson public_config();
// Writes vornel-llm-config-<local time>.json into dest_dir; its path.
std::filesystem::path export_public_config(const std::filesystem::path& dest_dir);

namespace detail {
// Forgets the last-good view (tests only).
void reset_for_tests();
}  // namespace detail

}  // namespace config_store
