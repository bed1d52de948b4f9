#include "vornel/spec/packs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "host/artifacts.hpp"
#include "vornel/spec/models.hpp"

namespace {

namespace packs = vornel::spec::packs;
namespace fs = std::filesystem;
using base::json::OJson;

// The pack folders are fixed on first use, so the whole test program gets
// one temporary data directory and one built-in folder, set before any test
// runs; each test starts from empty folders.
class PackFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("VORNEL_DATA_DIR", (root_.path() / "data").c_str(), 1);
    ::setenv("VORNEL_PACKS_DIR", (root_.path() / "packs").c_str(), 1);
  }

 private:
  base::files::TempDir root_{"packs-test-"};
};

[[maybe_unused]] auto* const folders = ::testing::AddGlobalTestEnvironment(new PackFolders);

class Packs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host::artifacts::DATA_DIR(), fs::path(std::getenv("VORNEL_DATA_DIR")));
    fs::remove_all(packs::PACKS_DIR());
    fs::remove_all(packs::USER_PACKS());
    fs::create_directories(packs::PACKS_DIR());
  }

  static void put(const fs::path& path, std::string_view text) { base::files::atomic_write(path, text); }
  static void builtin(const std::string& name, std::string_view text) { put(packs::PACKS_DIR() / name, text); }
  static void user(const std::string& name, std::string_view text) {
    fs::create_directories(packs::USER_PACKS());
    put(packs::USER_PACKS() / name, text);
  }
  static std::vector<std::string> ids(const std::vector<packs::PackMeta>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  }
};

// --- built-in listing -------------------------------------------------------

TEST_F(Packs, list_reads_pack_files_and_their_sidecars) {
  builtin("thesis_pack.json", R"({"name": "学位论文", "description": "论文", "domain": "thesis", "rules": [{}, {}]})");
  builtin("gov_pack.json", R"({"rules": null})");
  builtin("gov_pack.meta.yml", "name: 公文\ndescription: 按国标\n");
  builtin("notes.json", "{}");  // not a pack file
  fs::create_directory(packs::PACKS_DIR() / "dir_pack.json");

  auto list = packs::list_packs();
  ASSERT_EQ(ids(list), (std::vector<std::string>{"gov", "thesis"}));
  EXPECT_EQ(list[0].name, "公文");
  EXPECT_EQ(list[0].description, "按国标");
  EXPECT_EQ(list[0].rule_count, 0);
  EXPECT_EQ(list[0].domain, "");
  EXPECT_EQ(list[1].name, "学位论文");
  EXPECT_EQ(list[1].domain, "thesis");
  EXPECT_EQ(list[1].rule_count, 2);

  auto dict = packs::list_packs_dict();
  EXPECT_EQ(dict[1].dump(), R"({"id":"thesis","name":"学位论文","description":"论文","domain":"thesis","rule_count":2,)"
                            R"("trust":"system","order":0,"broken":null,"file":null})");
}

TEST_F(Packs, list_marks_damaged_pack_files_without_hiding_others) {
  builtin("thesis_pack.json", "{bad json");
  builtin("gov_pack.json", "[1, 2]");
  builtin("tech_pack.json", "\xEF\xBB\xBF{}");  // a byte-order mark does not parse
  builtin("bid_pack.json", R"({"name": "投标"})");

  auto list = packs::list_packs();
  ASSERT_EQ(ids(list), (std::vector<std::string>{"bid", "gov", "tech", "thesis"}));
  EXPECT_FALSE(list[0].broken);
  for (std::size_t i = 1; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].id);
    ASSERT_TRUE(list[i].broken);
    EXPECT_FALSE(list[i].broken->empty());
    EXPECT_EQ(list[i].name, list[i].id + "_pack");
    EXPECT_EQ(list[i].description, "模板文件损坏：" + *list[i].broken);
    EXPECT_EQ(list[i].rule_count, 0);
    EXPECT_EQ(list[i].trust, "system");
  }
}

TEST_F(Packs, list_orders_by_sidecar_order_then_file_name) {
  builtin("a_pack.json", "{}");
  builtin("a_pack.meta.json", R"({"order": 2})");
  builtin("b_pack.json", "{}");
  builtin("b_pack.meta.yml", "order: 1");
  builtin("c_pack.json", "{}");
  builtin("d_pack.json", "{}");
  builtin("d_pack.meta.yml", "order: '1'");  // not an integer: sorts as 0
  builtin("e_pack.json", "{}");
  builtin("e_pack.meta.yml", "order: 1");
  EXPECT_EQ(ids(packs::list_packs()), (std::vector<std::string>{"c", "d", "b", "e", "a"}));

  fs::remove_all(packs::PACKS_DIR());
  EXPECT_TRUE(packs::list_packs().empty());
}

TEST_F(Packs, read_meta_lets_the_yaml_sidecar_decide_alone) {
  const auto pack = packs::PACKS_DIR() / "thesis_pack.json";
  builtin("thesis_pack.json", R"({"name": "来自包"})");
  builtin("thesis_pack.meta.json", R"({"name": "来自 JSON"})");
  builtin("thesis_pack.meta.yml", "name: 来自 YAML\n");
  EXPECT_EQ(packs::detail::read_meta(pack)["name"], "来自 YAML");

  builtin("thesis_pack.meta.yml", "name: [unclosed\n");
  EXPECT_TRUE(packs::detail::read_meta(pack).empty());
  EXPECT_EQ(packs::list_packs()[0].name, "来自包");

  builtin("thesis_pack.meta.yml", "");
  EXPECT_TRUE(packs::detail::read_meta(pack).empty());
  builtin("thesis_pack.meta.yml", "- a list\n");
  EXPECT_TRUE(packs::detail::read_meta(pack).empty());
  fs::remove(packs::PACKS_DIR() / "thesis_pack.meta.yml");
  EXPECT_EQ(packs::detail::read_meta(pack)["name"], "来自 JSON");
}

TEST(packs_yaml, load_takes_plain_data_only) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // JSON text
  };
  const std::vector<Case> cases = {
      {"empty document", "", "{}"},
      {"comment only", "# nothing\n", "{}"},
      {"mapping", "name: 学位论文\norder: 2\n", R"({"name":"学位论文","order":2})"},
      {"quoted stays text", "order: '2'\nflag: \"yes\"", R"({"order":"2","flag":"yes"})"},
      {"yaml 1.1 scalars", "a: yes\nb: Off\nc: ~\nd: 0x1F\ne: 010\nf: 1.5\ng: -1_000\nh: 1:30",
       R"({"a":true,"b":false,"c":null,"d":31,"e":8,"f":1.5,"g":-1000,"h":90})"},
      {"keys keep their text", "1: one\ntrue: t", R"({"1":"one","true":"t"})"},
      {"nested", "a: [1, {b: c}]\n", R"({"a":[1,{"b":"c"}]})"},
      {"aliases", "base: &x {k: 1}\ncopy: *x", R"({"base":{"k":1},"copy":{"k":1}})"},
      {"standard tags", "a: !!str 12\nb: !!int '7'", R"({"a":"12","b":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(packs::detail::load_yaml(c.text).dump(), c.want);
  }

  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string prev(1, static_cast<char>(level - 1));
    bomb += std::string(1, level) + ": &" + level + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"object construction", "a: !!python/object/apply:os.system ['true']"},
      {"two documents", "a: 1\n---\nb: 2\n"},
      {"malformed", "a: [1, 2\n"},
      {"complex key", "? [a, b]\n: c\n"},
      {"undefined alias", "a: *nowhere\n"},
      {"alias bomb", bomb},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    EXPECT_THROW((void)packs::detail::load_yaml(text), std::runtime_error);
  }
}

// --- stamps -----------------------------------------------------------------

TEST_F(Packs, stamp_tracks_content_and_time) {
  builtin("thesis_pack.json", R"({"rules": []})");
  const auto file = packs::PACKS_DIR() / "thesis_pack.json";
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(2));
  auto first = packs::pack_stamp("thesis");
  EXPECT_EQ(first["size"], 13);
  EXPECT_EQ(first["sha1"], base::hash::sha1_hex(R"({"rules": []})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mtime_ms", "size", "sha1"}));

  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto touched = packs::pack_stamp("thesis");
  EXPECT_NE(touched["mtime_ms"], first["mtime_ms"]);
  EXPECT_EQ(touched["sha1"], first["sha1"]);

  builtin("thesis_pack.json", R"({"rules": [{}]})");
  auto changed = packs::pack_stamp("thesis");
  EXPECT_NE(changed["mtime_ms"], touched["mtime_ms"]);
  EXPECT_NE(changed["sha1"], first["sha1"]);
}

TEST_F(Packs, stamp_refuses_unknown_ids_and_paths) {
  builtin("thesis_pack.json", "{}");
  fs::create_directories(packs::PACKS_DIR().parent_path() / "outside");
  put(packs::PACKS_DIR().parent_path() / "outside" / "x_pack.json", "{}");
  for (std::string id : {"nosuch", "../outside/x", "sub/thesis", "Thesis", "", "user:abcdef123456"}) {
    SCOPED_TRACE(id);
    try {
      (void)packs::pack_stamp(id);
      ADD_FAILURE() << "expected PackNotFoundError";
    } catch (const packs::PackNotFoundError& e) {
      EXPECT_EQ(std::string(e.what()), "未知内置规范包: " + id);
    }
    EXPECT_FALSE(packs::builtin_pack_file(id));
  }
  EXPECT_EQ(packs::builtin_pack_file("thesis"), packs::PACKS_DIR() / "thesis_pack.json");
}

// --- user packs -------------------------------------------------------------

TEST_F(Packs, user_list_creates_the_folder_and_names_each_pack) {
  ASSERT_FALSE(fs::exists(packs::USER_PACKS()));
  EXPECT_TRUE(packs::list_user_packs().empty());
  EXPECT_TRUE(fs::is_directory(packs::USER_PACKS()));

  user("0123456789ab.docx", "a");
  user("0123456789ab.meta.json", R"({"name": "学院模板", "sha1": "x"})");
  user("abcdef__旧模板.docx", "b");  // legacy, no sidecar
  user("fedcba987654.docx", "c");
  user("fedcba987654.meta.json", "{broken");
  user("我的模板.docx", "d");  // placed by hand
  user("notes.txt", "e");

  auto list = packs::list_user_packs();
  ASSERT_EQ(ids(list),
            (std::vector<std::string>{"user:0123456789ab", "user:abcdef", "user:fedcba987654", "user:我的模板"}));
  EXPECT_EQ(list[0].name, "学院模板");
  EXPECT_EQ(list[1].name, "旧模板");
  EXPECT_EQ(list[2].name, "fedcba987654");
  EXPECT_EQ(list[3].name, "我的模板");
  EXPECT_EQ(list[0].to_json().dump(),
            R"({"id":"user:0123456789ab","name":"学院模板","description":"用户上传的模板","domain":"",)"
            R"("rule_count":0,"trust":"user","order":0,"broken":null,"file":")" +
                (packs::USER_PACKS() / "0123456789ab.docx").string() + R"("})");

  // The hand-placed file is listed but resolves to nothing.
  EXPECT_FALSE(packs::find_user_pack_file("user:我的模板"));
  EXPECT_FALSE(packs::delete_user_pack("user:我的模板"));
}

TEST_F(Packs, user_find_resolves_only_hex_ids_inside_the_folder) {
  user("0123456789ab.docx", "a");
  user("abcdef__旧模板.docx", "b");
  user("fedcba__one.docx", "c");
  user("fedcba__two.docx", "d");
  put(packs::USER_PACKS().parent_path() / "abcdef123456.docx", "outside");

  struct Case {
    std::string id;
    std::optional<std::string> want;  // file name
  };
  const std::vector<Case> cases = {
      {"user:0123456789ab", "0123456789ab.docx"},
      {"user:abcdef", "abcdef__旧模板.docx"},
      {"user:abcdef__旧模板.docx", "abcdef__旧模板.docx"},
      {"user:fedcba", std::nullopt},  // two legacy files: ambiguous
      {"thesis", std::nullopt},
      {"user:0123456789AB", std::nullopt},
      {"user:01234", std::nullopt},
      {"user:" + std::string(65, 'a'), std::nullopt},
      {"user:012345", std::nullopt},  // no prefix search
      {"user:../abcdef123456", std::nullopt},
      {"user:0123456789ab/../x", std::nullopt},
      {"user:", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto found = packs::find_user_pack_file(c.id);
    if (!c.want) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, packs::USER_PACKS() / *c.want);
  }
  EXPECT_EQ(packs::user_pack_name("user:abcdef"), "abcdef__旧模板");
  EXPECT_EQ(packs::user_pack_name("user:0123456789ab"), "0123456789ab");
  EXPECT_EQ(packs::user_pack_name("user:fedcba"), "");
}

TEST_F(Packs, user_save_twice_keeps_one_file_and_the_latest_name) {
  const std::string bytes = "PK\x03\x04 template bytes";
  const std::string sha1 = base::hash::sha1_hex(bytes);
  const std::string id = "user:" + sha1.substr(0, 12);
  const auto file = packs::USER_PACKS() / (sha1.substr(0, 12) + ".docx");

  auto first = packs::save_user_pack(bytes, "C:\\Users\\张三\\学院模板.docx");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dump(), R"({"id":")" + id + R"(","name":"学院模板","trust":"user","file":")" + file.string() +
                               R"(","created":true})");
  EXPECT_EQ(base::files::read_file(file), bytes);
  EXPECT_EQ(base::files::read_file(packs::USER_PACKS() / (sha1.substr(0, 12) + ".meta.json")),
            R"({"name": "学院模板", "sha1": ")" + sha1 + R"("})");

  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stored_at = fs::last_write_time(file);
  auto second = packs::save_user_pack(bytes, "uploads/新名字.docx");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["id"], id);
  EXPECT_EQ((*second)["created"], false);
  EXPECT_EQ(fs::last_write_time(file), stored_at) << "an intact pack file is not rewritten";
  EXPECT_EQ(packs::list_user_packs()[0].name, "新名字");
  EXPECT_EQ(packs::user_pack_name(id), "新名字");
}

TEST_F(Packs, user_save_with_empty_name_shows_the_hex_digits) {
  auto saved = packs::save_user_pack("bytes", "");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["name"], "");
  const std::string hex = base::hash::sha1_hex("bytes").substr(0, 12);
  EXPECT_EQ(packs::list_user_packs()[0].name, hex);
  EXPECT_EQ(packs::user_pack_name("user:" + hex), hex);
}

// A pack file cut short by a crash used to stay broken for ever: the next
// save of the same template saw the name taken and left the damage in place.
TEST_F(Packs, user_save_rewrites_a_damaged_pack_file) {
  const std::string bytes = "complete template";
  const std::string hex = base::hash::sha1_hex(bytes).substr(0, 12);
  user(hex + ".docx", "compl");
  auto saved = packs::save_user_pack(bytes, "模板.docx");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["created"], true);
  EXPECT_EQ(base::files::read_file(packs::USER_PACKS() / (hex + ".docx")), bytes);
}

// Another template whose digest shares the first 12 digits is intact (its
// sidecar vouches for it) and must not be replaced by the new upload.
TEST_F(Packs, user_save_never_overwrites_an_intact_foreign_pack) {
  const std::string bytes = "new template";
  const std::string hex = base::hash::sha1_hex(bytes).substr(0, 12);
  const std::string other = "another template";
  user(hex + ".docx", other);
  user(hex + ".meta.json", R"({"name": "别人的模板", "sha1": ")" + base::hash::sha1_hex(other) + R"("})");
  EXPECT_FALSE(packs::save_user_pack(bytes, "模板.docx"));
  EXPECT_EQ(base::files::read_file(packs::USER_PACKS() / (hex + ".docx")), other);
  EXPECT_EQ(packs::user_pack_name("user:" + hex), "别人的模板");
}

TEST_F(Packs, user_save_failure_returns_nothing) {
  const std::string bytes = "blocked";
  const std::string hex = base::hash::sha1_hex(bytes).substr(0, 12);
  fs::create_directories(packs::USER_PACKS() / (hex + ".docx"));  // a folder in the way
  EXPECT_FALSE(packs::save_user_pack(bytes, "模板.docx"));
}

TEST_F(Packs, user_delete_removes_file_and_sidecar) {
  auto saved = packs::save_user_pack("to delete", "模板.docx");
  ASSERT_TRUE(saved);
  const std::string id = (*saved)["id"];
  EXPECT_TRUE(packs::delete_user_pack(id));
  EXPECT_TRUE(fs::is_empty(packs::USER_PACKS()));
  EXPECT_FALSE(packs::delete_user_pack(id));
  EXPECT_FALSE(packs::delete_user_pack("thesis"));
}

// --- the packs shipped with the engine --------------------------------------

fs::path shipped_packs() { return fs::path(VORNEL_SOURCE_ROOT) / "server" / "vornel" / "spec" / "packs"; }

TEST(packs_shipped, every_builtin_pack_is_a_well_formed_rule_list) {
  for (std::string_view id : packs::BUILTIN_PACK_IDS) {
    SCOPED_TRACE(std::string(id));
    const auto file = shipped_packs() / (std::string(id) + "_pack.json");
    auto meta = packs::detail::scan_pack_file(file);
    EXPECT_FALSE(meta.broken) << meta.broken.value_or("");
    EXPECT_EQ(meta.id, id);
    EXPECT_EQ(meta.domain, id);
    EXPECT_GT(meta.rule_count, 0);

    auto data = base::json::load_file(file);
    std::set<std::string> rule_ids;
    for (const auto& rule : data["rules"]) {
      const std::string rule_id = rule.at("rule_id");
      SCOPED_TRACE(rule_id);
      EXPECT_TRUE(rule_ids.insert(rule_id).second) << "duplicate rule id";
      EXPECT_TRUE(rule.at("selector").is_object() && !rule.at("selector").empty());
      EXPECT_TRUE(rule.at("expected").is_object() && !rule.at("expected").empty());
      const auto& provenance = rule.at("provenance");
      EXPECT_TRUE(vornel::spec::models::source_priority_from_name(provenance.at("source").get<std::string>()));
      EXPECT_FALSE(provenance.at("detail").get<std::string>().empty()) << "every figure says where it comes from";
      if (auto size = rule["expected"].find("font_size_pt"); size != rule["expected"].end()) {
        // Chinese size names: 二号 22, 三号 16, 四号 14, 小四 12, 五号 10.5.
        const std::set<double> sizes = {22, 16, 14, 12, 10.5};
        EXPECT_TRUE(sizes.count(size->get<double>())) << *size;
      }
    }
  }
}

TEST(packs_shipped, build_tree_holds_the_packs_beside_the_engine) {
  EXPECT_EQ(packs::detail::packs_dir_beside("/opt/vornel/server"), fs::path("/opt/vornel/vornel/spec/packs"));
  // Tests run from <build>/server/tests; the engine program is <build>/server/server.
  const auto tests_dir = fs::canonical("/proc/self/exe").parent_path();
  const auto beside_engine = packs::detail::packs_dir_beside(tests_dir.parent_path() / "server");
  for (std::string_view id : packs::BUILTIN_PACK_IDS) {
    EXPECT_TRUE(fs::is_regular_file(beside_engine / (std::string(id) + "_pack.json"))) << beside_engine;
  }
}

}  // namespace
