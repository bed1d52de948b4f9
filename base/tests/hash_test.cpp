#include "base/hash.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.hpp"

namespace {

namespace hash = base::hash;

TEST(Hash, digests_match_known_vectors) {
  struct Row {
    std::string label;
    std::string got;
    std::string want;
  };
  const std::string long_key(131, '\xaa');
  const std::vector<Row> rows = {
      {"sha1 empty", hash::sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1 abc", hash::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256 empty", hash::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256 abc", hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Many blocks: a million times "a".
      {"sha1 million", hash::sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"sha256 million", hash::sha256_hex(std::string(1000000, 'a')),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"sha256 binary", hash::sha256_hex(std::string("\0\xff", 2)),
       hash::to_hex(hash::sha256(std::string("\0\xff", 2)))},
      // RFC 4231 test cases 2 and 6 (a key longer than the block).
      {"hmac case 2", hash::hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"hmac case 6",
       hash::hmac_sha256_hex(long_key, "Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"hmac empty key", hash::hmac_sha256_hex("", ""),
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"to_hex", hash::to_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff"},
  };
  for (const auto& [label, got, want] : rows) EXPECT_EQ(got, want) << label;
  EXPECT_EQ(hash::sha1("abc").size(), 20u);
  EXPECT_EQ(hash::hmac_sha256("k", "d").size(), 32u);
}

TEST(Hash, file_digest_streams_and_refuses_unreadable) {
  base::files::TempDir dir;
  const std::string data(200'000, 'x');  // more than one read buffer
  const auto path = dir.path() / "a.bin";
  base::files::atomic_write(path, data);
  EXPECT_EQ(hash::sha256_file_hex(path.string()), hash::sha256_hex(data));
  EXPECT_THROW((void)hash::sha256_file_hex((dir.path() / "missing").string()), std::runtime_error);
  EXPECT_THROW((void)hash::sha256_file_hex(dir.path().string()), std::runtime_error);
}

TEST(Hash, equal_ct_compares_whole_strings) {
  EXPECT_TRUE(hash::equal_ct("", ""));
  EXPECT_TRUE(hash::equal_ct("abc", "abc"));
  EXPECT_FALSE(hash::equal_ct("abc", "abd"));
  EXPECT_FALSE(hash::equal_ct("abc", "ab"));
  EXPECT_FALSE(hash::equal_ct(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
