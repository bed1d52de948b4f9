#include "config_store.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "host/artifacts.hpp"

namespace cs = config_store;
namespace fs = std::filesystem;
using cs::OJson;

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(cs::CONFIG_DIR());
    cs::detail::reset_for_tests();
  }
  static std::string settings_text() { return base::files::try_read_file(cs::CONFIG_PATH()).value_or(""); }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

const std::string KEY = "sk-test-0123456789-SECRET";

}  // namespace

TEST_F(ConfigTest, defaults_revision_and_conflicts) {
  auto llm = cs::get_settings("llm");
  EXPECT_EQ(llm["provider"], "deepseek");
  EXPECT_EQ(llm["api_key"], "");
  EXPECT_EQ(llm.size(), 9u);
  EXPECT_TRUE(cs::get_settings("capability")["ocr_provider"].is_null());
  EXPECT_EQ(cs::get_revision(), 0);
  EXPECT_EQ(cs::save_settings("capability", {{"render_provider", "libreoffice"}, {"unknown", 1}}), 1);
  EXPECT_EQ(cs::get_settings("capability")["render_provider"], "libreoffice");
  EXPECT_THROW(cs::save_settings("capability", OJson::object(), 7), cs::SettingsConflictError);
  EXPECT_EQ(cs::save_settings("capability", OJson::object(), 1), 2);
  EXPECT_EQ(cs::list_namespaces(), (std::vector<std::string>{"llm", "capability"}));
}

// A damaged file before any good read is never replaced by one that lacks its content.
TEST_F(ConfigTest, damaged_file_is_kept_and_last_good_view_serves) {
  write(cs::CONFIG_PATH(), "{not json");
  EXPECT_EQ(cs::get_settings("capability")["render_provider"], nullptr);
  EXPECT_THROW(cs::save_settings("capability", {{"render_provider", "x"}}), cs::SettingsUnreadableError);
  EXPECT_EQ(settings_text(), "{not json");

  fs::remove(cs::CONFIG_PATH());
  cs::save_settings("capability", {{"render_provider", "a"}});
  write(cs::CONFIG_PATH(), "{broken");
  EXPECT_EQ(cs::get_settings("capability")["render_provider"], "a");
  cs::save_settings("capability", {{"ocr_provider", "b"}});
  auto saved = OJson::parse(settings_text());
  EXPECT_EQ(saved["namespaces"]["capability"]["render_provider"], "a");
  EXPECT_EQ(saved["revision"], 2);
  // No temporary file is left beside the settings.
  for (const auto& e : fs::directory_iterator(cs::CONFIG_DIR())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(ConfigTest, key_store_fails_closed) {
  auto store = secure_storage::get_store(cs::CONFIG_DIR());
  store->set_secure("llm_key", "a", "密钥-中文");
  EXPECT_EQ(store->get_secure("llm_key", "a"), "密钥-中文");
  struct stat st{};
  ASSERT_EQ(::stat((store->secure_dir() / secure_storage::KEY_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store->secure_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The key file holds ciphertext, not the key.
  EXPECT_EQ(base::files::read_file(store->key_path("llm_key", "a")).find("密钥"), std::string::npos);

  write(store->key_path("llm_key", "empty"), "");
  try {
    (void)store->get_secure("llm_key", "empty");
    FAIL();
  } catch (const secure_storage::SecureStorageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("解密失败（密文已保留未删除）: ", 0), 0u);
    EXPECT_NE(std::string(e.what()).find("加密凭据文件为空"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(store->key_path("llm_key", "empty")));
  write(store->key_path("llm_key", "junk"), std::string(64, 'j'));
  EXPECT_THROW((void)store->get_secure("llm_key", "junk"), secure_storage::SecureStorageError);
  EXPECT_TRUE(fs::exists(store->key_path("llm_key", "junk")));

  store->set_secure("llm_key", "a", "");
  EXPECT_EQ(store->get_secure("llm_key", "a"), "");
  EXPECT_FALSE(store->migrate_from_plaintext("llm_key", "junk", "v"));
  EXPECT_EQ(store->get_secure("llm_key", "never"), "");
}

TEST_F(ConfigTest, plaintext_keys_move_into_the_key_store) {
  write(cs::LEGACY_LLM_PATH(), R"({"model": "m1", "api_key": ")" + KEY + R"("})");
  auto raw = cs::load_raw();
  EXPECT_EQ(raw["api_key"], KEY);
  EXPECT_EQ(base::files::read_file(cs::LEGACY_LLM_PATH()).find(KEY), std::string::npos);
  auto settings = OJson::parse(settings_text());
  EXPECT_EQ(settings["namespaces"]["llm"]["model"], "m1");
  EXPECT_FALSE(settings["namespaces"]["llm"].contains("api_key"));
  EXPECT_EQ(secure_storage::get_store(cs::CONFIG_DIR())->get_secure("llm", "api_key"), KEY);
  EXPECT_EQ(cs::describe_settings("llm")["api_key"]["value"], "****CRET");
}

TEST_F(ConfigTest, profile_round_trip_never_shows_the_key) {
  auto pub = cs::upsert_llm_provider({{"name", "My API!! Provider"}, {"base_url", "https://api.example.com/v1/"},
                                      {"model", "m[128k]"}},
                                     OJson(KEY));
  EXPECT_EQ(pub["id"], "my-api-provider");
  EXPECT_EQ(pub["has_key"], true);
  EXPECT_EQ(pub["key_hint"], "****CRET");
  EXPECT_EQ(pub["is_active"], true);
  EXPECT_EQ(pub["model_windows"]["m"], 128000);
  EXPECT_FALSE(pub.contains("key_ref"));
  EXPECT_EQ(settings_text().find(KEY), std::string::npos);
  EXPECT_EQ(cs::public_config().dump().find(KEY), std::string::npos);
  EXPECT_EQ(cs::get_active_config()["api_key"], KEY);
  EXPECT_EQ(cs::stored_key_for("HTTPS://API.EXAMPLE.COM/v1/ "), KEY);
  EXPECT_EQ(cs::stored_key_for("https://evil.example.com/v1"), "");

  auto second = cs::upsert_llm_provider({{"name", "My API!! Provider"}});
  EXPECT_EQ(second["id"], "my-api-provider-2");
  EXPECT_EQ(second["is_active"], false);
  EXPECT_EQ(cs::delete_llm_provider("my-api-provider"), "my-api-provider-2");
  EXPECT_THROW(cs::activate_llm_provider("nope"), cs::LLMConfigError);
  EXPECT_THROW(cs::upsert_llm_provider({{"source", "weird"}}), cs::LLMConfigError);
}

// Moving a profile to another address drops its key unless a new key comes along.
TEST_F(ConfigTest, changing_the_address_clears_the_stored_key) {
  cs::upsert_llm_provider({{"id", "p"}, {"base_url", "https://a.example.com"}}, OJson(KEY));
  auto moved = cs::upsert_llm_provider({{"id", "p"}, {"base_url", "https://b.example.com"}});
  EXPECT_EQ(moved["has_key"], false);
  cs::upsert_llm_provider({{"id", "p"}, {"base_url", "https://c.example.com"}}, OJson(KEY));
  EXPECT_EQ(cs::save_config({{"base_url", "https://d.example.com"}})["base_url"], "https://d.example.com");
  EXPECT_EQ(cs::get_active_config()["api_key"], "");
  EXPECT_EQ(cs::get_active_config()["base_url"], "https://d.example.com");
}

// The legacy single key serves only the profile at the legacy address.
TEST_F(ConfigTest, legacy_key_stays_with_the_legacy_address) {
  cs::save_settings("llm", {{"provider", "openai"}, {"api_key", KEY}});
  EXPECT_EQ(cs::get_active_config()["api_key"], KEY);  // the synthesised profile
  EXPECT_EQ(settings_text().find(KEY), std::string::npos);
  cs::upsert_llm_provider({{"id", "other"}, {"base_url", "https://other.example.com"}});
  cs::activate_llm_provider("other");
  EXPECT_EQ(cs::get_active_config()["api_key"], "");
  cs::activate_llm_provider("default");
  EXPECT_EQ(cs::get_active_config()["api_key"], KEY);
  EXPECT_EQ(secure_storage::get_store(cs::CONFIG_DIR())->get_secure("llm", "api_key"), "");  // migrated
}

TEST_F(ConfigTest, unique_id_stays_within_64_characters) {
  std::string base(64, 'a');
  std::string id = cs::unique_provider_id(base, {base});
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.substr(62), "-2");
  EXPECT_EQ(cs::unique_provider_id("x", {"x", "x-2"}), "x-3");
}

TEST_F(ConfigTest, url_and_slug_rules) {
  for (auto [url, local] : std::vector<std::pair<std::string, bool>>{
           {"http://LOCALHOST:11434", true}, {"http://[::1]:8080", true}, {"http://10.0.0.8", true},
           {"http://172.31.255.255", true}, {"http://172.32.0.1", false}, {"http://127.0.0.2", false},
           {"localhost:8080", false}, {"", false}, {"http://[::1", false}}) {
    EXPECT_EQ(cs::is_local_base_url(url), local) << url;
  }
  struct Row {
    std::string url;
    std::string error;
  };
  for (const Row& r : std::vector<Row>{{"", ""},
                                       {"https://x", ""},
                                       {"HTTP://192.168.1.20/v1", ""},
                                       {"https://", "接口地址缺少主机名"},
                                       {"http://api.example.com", "公网地址请使用 https://；http:// 仅支持本机或局域网地址"},
                                       {"ftp://x", "接口地址必须以 http:// 或 https:// 开头"},
                                       {"api.example.com/v1", "接口地址必须以 http:// 或 https:// 开头"}}) {
    try {
      cs::validate_base_url(r.url);
      EXPECT_EQ(r.error, "") << r.url;
    } catch (const cs::LLMConfigError& e) {
      EXPECT_EQ(e.what(), r.error) << r.url;
    }
  }
  EXPECT_EQ(cs::slugify_provider_id(" My API!! Provider "), "my-api-provider");
  EXPECT_EQ(cs::slugify_provider_id("智谱"), "provider");
  EXPECT_EQ(cs::slugify_provider_id("a -- b"), "a-b");
  EXPECT_EQ(cs::slugify_provider_id("__"), "__");
}

TEST_F(ConfigTest, export_holds_no_key) {
  cs::upsert_llm_provider({{"id", "p"}, {"base_url", "https://a.example.com"}}, OJson(KEY));
  fs::path dest = host::artifacts::DATA_DIR() / "exports" / "deep";
  auto path = cs::export_public_config(dest);
  std::string text = base::files::read_file(path);
  EXPECT_EQ(text.find(KEY), std::string::npos);
  auto doc = OJson::parse(text);
  EXPECT_NE(doc["note"].get<std::string>().find("本机密钥库"), std::string::npos);
  EXPECT_EQ(doc["config"]["key_hint"], "****CRET");
  EXPECT_EQ(doc["config"]["providers"][0]["id"], "p");
}

TEST_F(ConfigTest, save_config_in_both_forms) {
  // Legacy form: single-slot fields and the legacy key slot; never the key in the file.
  EXPECT_THROW(cs::save_config({{"api_key", 42}}), std::invalid_argument);
  EXPECT_EQ(cs::get_revision(), 0);
  cs::save_config({{"provider", "moonshot"}, {"api_key", KEY}, {"action", "x"}, {"expert_mode", 1}});
  auto file = OJson::parse(settings_text());
  EXPECT_EQ(file["namespaces"]["llm"]["provider"], "moonshot");
  EXPECT_EQ(file["namespaces"]["llm"]["expert_mode"], 1);
  EXPECT_FALSE(file["namespaces"]["llm"].contains("providers"));
  EXPECT_FALSE(file["namespaces"]["llm"].contains("action"));
  EXPECT_EQ(settings_text().find(KEY), std::string::npos);
  auto active = cs::get_active_config();
  EXPECT_EQ(active["api_key"], KEY);
  EXPECT_EQ(active["model"], "moonshot-v1-8k");
  EXPECT_THROW(cs::save_config({{"base_url", "http://public.example.com"}}), cs::LLMConfigError);
  auto described = cs::describe_settings("llm");
  EXPECT_EQ(described["provider"]["layer"], "user");
  EXPECT_EQ(described["model"]["layer"], "default");

  // Profile form: the active profile takes the fields; a marker becomes a window.
  cs::activate_llm_provider("default");
  cs::save_config({{"model", "kimi[128k]"}, {"expert_mode", 1}});
  auto providers = cs::list_llm_providers();
  EXPECT_EQ(providers[0]["model"], "kimi");
  EXPECT_EQ(providers[0]["model_windows"]["kimi"], 128000);
  EXPECT_EQ(OJson::parse(settings_text())["namespaces"]["llm"]["expert_mode"], true);
  EXPECT_EQ(cs::get_active_config()["api_key"], KEY);
}

TEST_F(ConfigTest, follow_profiles_report_the_missing_reader) {
  auto pub = cs::upsert_llm_provider({{"id", "cc"}, {"source", " FOLLOW "}, {"follow_slot", "CODEX"}});
  EXPECT_EQ(pub["follow_slot"], "codex");
  EXPECT_EQ(pub["follow"]["ok"], false);
  EXPECT_EQ(pub["follow"]["slot"], "codex");
  auto active = cs::get_active_config();
  EXPECT_EQ(active["source"], "follow");
  EXPECT_EQ(active["source_key"], "none");
  EXPECT_EQ(active["api_key"], "");
  EXPECT_EQ(active["follow_error"].get<std::string>().rfind("读取 cc-switch 配置失败：", 0), 0u);
  EXPECT_EQ(cs::stored_key_for(""), "");
}
