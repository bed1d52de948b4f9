#include "documents.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "host/artifacts.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/validation/proc_track.hpp"

namespace docs = server::documents;
namespace fs = std::filesystem;

namespace {

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(host::artifacts::OUTPUT());
    fs::remove_all(host::artifacts::UPLOADS());
    host::artifacts::ensure_dirs();
  }
  static void put(const fs::path& p, const std::string& data = "x") { base::files::atomic_write(p, data); }
};

}  // namespace

TEST(DocumentNames, request_names_keep_only_the_last_component) {
  struct Row {
    std::string raw;
    std::string name;
  };
  for (const Row& r : std::vector<Row>{{"%E8%AE%BA%E6%96%87.docx", "论文.docx"},
                                       {"..%2F..%2Fconfig%2Fsettings.json", "settings.json"},
                                       {"C:%5Cx%5Csettings.json", "settings.json"},
                                       {"C:settings.json", "settings.json"},
                                       {"a+b.docx", "a+b.docx"},
                                       {"dir/./", "dir"},
                                       {"..", ".."},
                                       {"", ""}}) {
    EXPECT_EQ(docs::name_from_request(r.raw), r.name) << r.raw;
  }
  EXPECT_EQ(docs::percent_decode("a+b%20c%E8%AE%BA%zz", true), "a b c论%zz");
  EXPECT_EQ(docs::percent_decode("user%3Aabc+1"), "user:abc+1");
  EXPECT_EQ(docs::percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(docs::content_disposition("论文.docx"),
            "attachment; filename=\"??.docx\"; filename*=UTF-8''%E8%AE%BA%E6%96%87.docx");
  EXPECT_EQ(docs::content_disposition("a\"b.pdf"), "attachment; filename=\"a?b.pdf\"; filename*=UTF-8''a%22b.pdf");
}

TEST_F(DocumentsTest, variants_package_and_preview_lookup) {
  put(host::artifacts::OUTPUT() / "X.doc");
  put(host::artifacts::UPLOADS() / "X.docx");
  put(host::artifacts::OUTPUT() / "X.pdf", "%PDF");
  put(host::artifacts::OUTPUT() / "X.render.pdf");
  auto v = docs::product_variants("X.pdf");
  ASSERT_TRUE(v.word && v.pdf);
  EXPECT_EQ(v.word->filename(), "X.doc");  // OUTPUT beats UPLOADS, even a .doc
  EXPECT_FALSE(docs::product_variants("X.render.pdf").word);

  auto pkg = docs::build_product_package("X.docx");
  ASSERT_TRUE(pkg.bytes);
  EXPECT_EQ(pkg.filename, "X-打包.zip");
  auto archive = base::zip::Archive::from_bytes(*pkg.bytes);
  EXPECT_EQ(archive.names(), (std::vector<std::string>{"X.doc", "X.pdf"}));
  EXPECT_EQ(docs::build_product_package("Y.docx").reason, "该产物缺少 Word 与 PDF 版本，无法打包");

  put(host::artifacts::UPLOADS() / "1a2b3c4d_论文.docx");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  put(host::artifacts::UPLOADS() / "5e6f7a8b_1a2b3c4d_论文.docx");
  put(host::artifacts::UPLOADS() / "x论文.docx");
  auto r = docs::resolve_render_doc("论文.docx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->filename(), "5e6f7a8b_1a2b3c4d_论文.docx");
  EXPECT_FALSE(docs::resolve_render_doc("none.docx"));
  EXPECT_FALSE(docs::latest_diagnose_path());
  put(host::artifacts::OUTPUT() / "a-diagnose.json");
  EXPECT_EQ(docs::latest_diagnose_path()->filename(), "a-diagnose.json");
}

TEST_F(DocumentsTest, template_check_and_doc_conversion) {
  fs::path good = host::artifacts::UPLOADS() / "t.DOCX";
  put(good, vornel::testing::make_docx_bytes({}));
  EXPECT_FALSE(docs::validate_spec_file(good));
  fs::path fake = host::artifacts::UPLOADS() / "fake.docx";
  put(fake, "not a zip");
  EXPECT_EQ(*docs::validate_spec_file(fake), "模板文件无效（不是可读的 Word .docx），请用 Word/WPS 另存为 .docx 后重新上传。");
  EXPECT_EQ(docs::validate_spec_file(host::artifacts::UPLOADS() / "t.rtf")->rfind("模板文件必须是 .docx", 0), 0u);

  auto none = docs::convert_doc_to_docx(good);
  EXPECT_FALSE(none.first || none.second);
  auto odd = docs::convert_doc_to_docx(host::artifacts::UPLOADS() / "a..b.doc");
  EXPECT_EQ(odd.second, "文件路径异常，无法处理。");
}

// Every real document either passes the template check or gets its reason; none throws.
TEST(DocumentCorpus, template_check_answers_for_every_document) {
  auto docs_list = vornel::testing::corpus_documents();
  if (docs_list.empty()) GTEST_SKIP() << "sample corpus not present";
  std::size_t passed = 0;
  for (const auto& d : docs_list) {
    std::optional<std::string> reason;
    ASSERT_NO_THROW(reason = docs::validate_spec_file(d)) << d;
    if (!reason) ++passed;
  }
  EXPECT_GT(passed, docs_list.size() / 2);
}

// One real conversion through LibreOffice, when it is installed.
TEST_F(DocumentsTest, legacy_doc_converts_beside_itself) {
  auto soffice = vornel::validation::proc_track::which("soffice");
  if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
  base::files::TempDir work("vornel-doc-");
  fs::path src = vornel::testing::make_docx(work.path() / "seed.docx",
                                            {{"word/document.xml", vornel::testing::document_xml(vornel::testing::para("旧版文档"))}});
  vornel::validation::proc_track::RunOptions o;
  o.timeout = 120;
  (void)vornel::validation::proc_track::run(
      {soffice->string(), "-env:UserInstallation=file://" + (work.path() / "p").string(), "--headless",
       "--convert-to", "doc", "--outdir", host::artifacts::UPLOADS().string(), src.string()},
      o);
  fs::path doc = host::artifacts::UPLOADS() / "seed.doc";
  ASSERT_TRUE(fs::exists(doc));
  auto [converted, reason] = docs::convert_doc_to_docx(doc);
  ASSERT_TRUE(converted) << reason.value_or("");
  EXPECT_EQ(converted->filename(), "seed.docx");
  EXPECT_FALSE(docs::validate_spec_file(*converted));
  EXPECT_TRUE(fs::exists(doc));  // the source stays
}
