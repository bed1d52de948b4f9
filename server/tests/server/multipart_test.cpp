#include "multipart.hpp"

#include <gtest/gtest.h>

using server::parse_multipart;

namespace {

const char* CT = "multipart/form-data; boundary=XyZ";

std::string part(std::string disposition, std::string body, std::string extra = "") {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n" + extra + "\r\n" + body + "\r\n";
}

}  // namespace

TEST(Multipart, content_type_gate) {
  std::string body = part("form-data; name=\"a\"", "1") + "--XyZ--\r\n";
  for (const char* ct : {"application/json", "MULTIPART/FORM-DATA; boundary=XyZ", "multipart/form-data",
                         "multipart/form-data; boundary=", "multipart/form-data; Boundary=XyZ"}) {
    EXPECT_TRUE(parse_multipart(ct, body).empty()) << ct;
  }
  EXPECT_FALSE(parse_multipart("multipart/form-data; boundary=\"XyZ\"", body).empty());
}

TEST(Multipart, fields_files_and_repeats) {
  std::string body = "preamble\r\n" + part("form-data; name=\"message\"", "\xe4\xbd\xa0\xe5\xa5\xbd") +
                     part("form-data; name=\"file\"; filename=\"\xe8\xae\xba\xe6\x96\x87.docx\"", "PK\x03\x04\r\n",
                          "Content-Type: application/octet-stream\r\n") +
                     part("form-data; name=\"empty\"; filename=\"\"", "") +
                     part("form-data; name=\"files\"; filename=\"a\"", "1") +
                     part("form-data; name=\"files\"; filename=\"b\"", "2") +
                     part("form-data; name=\"files\"; filename=\"c\"", "3") +
                     part("attachment; name=\"skip\"", "x") + part("form-data", "noname") +
                     part("form-data; name=\"b64\"", "aGVsbG8=", "Content-Transfer-Encoding: base64\r\n") +
                     "--XyZ--\r\nepilogue";
  auto form = parse_multipart(CT, body);
  EXPECT_EQ(*form.single("message"), "\xe4\xbd\xa0\xe5\xa5\xbd");
  EXPECT_EQ(*form.single("file"), std::string("PK\x03\x04\r\n"));
  EXPECT_EQ(*form.filename("file"), "\xe8\xae\xba\xe6\x96\x87.docx");
  EXPECT_EQ(*form.single("empty"), "");
  EXPECT_FALSE(form.filename("empty"));
  ASSERT_NE(form.get("files"), nullptr);
  EXPECT_EQ(form.get("files")->values.size(), 3u);
  EXPECT_EQ(form.get("files")->filenames, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(form.single("files"));
  EXPECT_EQ(form.get("skip"), nullptr);
  EXPECT_EQ(*form.single("b64"), "hello");
  EXPECT_EQ(form.fields().size(), 5u);
}

TEST(Multipart, malformed_bodies) {
  EXPECT_TRUE(parse_multipart(CT, "no delimiter here").empty());
  // No closing delimiter: the last part runs to the end less one line break.
  std::string unclosed = part("form-data; name=\"a\"", "tail");
  auto form = parse_multipart(CT, unclosed);
  EXPECT_EQ(*form.single("a"), "tail");
  // A delimiter must be a whole line: "--XyZabc" is content.
  std::string tricky = part("form-data; name=\"a\"", "x\r\n--XyZabc") + "--XyZ--";
  auto f2 = parse_multipart(CT, tricky);
  EXPECT_EQ(*f2.single("a"), "x\r\n--XyZabc");
}

// Every prefix of a real body parses without fault (truncated uploads).
TEST(Multipart, truncated_bodies_never_fail) {
  std::string body = part("form-data; name=\"a\"; filename=\"x.docx\"", "payload\r\nmore") +
                     part("form-data; name=\"q\"", "=41=\r\n", "Content-Transfer-Encoding: quoted-printable\r\n") +
                     "--XyZ--\r\n";
  for (std::size_t n = 0; n <= body.size(); ++n) {
    std::string prefix = body.substr(0, n);
    auto form = parse_multipart(CT, prefix);
    for (const auto& [name, field] : form.fields()) EXPECT_FALSE(name.empty());
  }
  auto full = parse_multipart(CT, body);
  EXPECT_EQ(*full.single("q"), "A");
}
