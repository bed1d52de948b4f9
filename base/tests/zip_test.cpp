#include "base/zip.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = base::zip;
using zip::Archive;
using zip::CorruptMemberError;
using zip::LimitError;
using zip::Method;
using zip::NotAZipError;
using zip::testing::RawWriter;

Archive parse(const std::string& bytes, const zip::Limits& limits = {}) { return Archive::from_bytes(bytes, limits); }

std::string member_bytes(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
  return s;
}

// ---- directory ------------------------------------------------------------------

TEST(Zip, read_duplicates_listed_in_order_last_wins) {
  const auto archive = parse(RawWriter()
                                 .add("word/document.xml", "first", Method::Stored)
                                 .add("[Content_Types].xml", "types", Method::Deflated, 0x0006)
                                 .add("word/document.xml", "second")
                                 .bytes());
  EXPECT_EQ(archive.names(), (std::vector<std::string>{"word/document.xml", "[Content_Types].xml", "word/document.xml"}));
  EXPECT_EQ(archive.entries()[1].flags, 0x0006);  // raw flags as stored
  EXPECT_EQ(archive.entries()[0].method, 0);
  EXPECT_EQ(archive.read("word/document.xml"), "second");
  ASSERT_NE(archive.find("word/document.xml"), nullptr);
  EXPECT_EQ(archive.find("word/document.xml")->index, 2u);
  // Each copy stays readable through its own entry.
  EXPECT_EQ(archive.read(archive.entries()[0]), "first");
  EXPECT_EQ(archive.read("word/missing.xml"), std::nullopt);
  EXPECT_EQ(archive.read_required("word/document.xml"), "second");
  try {
    (void)archive.read_required("word/missing.xml");
    ADD_FAILURE() << "a missing member must throw";
  } catch (const base::zip::ZipError& e) {
    EXPECT_STREQ(e.what(), "There is no item named 'word/missing.xml' in the archive");
  }
  EXPECT_FALSE(archive.contains("word/"));
}

TEST(Zip, names_decoded_by_utf8_flag_else_cp437) {
  struct Row {
    std::string raw;
    std::uint16_t flags;
    std::string name;
  };
  const std::vector<Row> rows = {
      {"\x81" "ber.xml", 0, "über.xml"},
      {"\xC9\xCD\xBB\xBA\xC8\xBC", 0, "╔═╗║╚╝"},
      {"\xE1\xE2\xE3\xF8\xFF", 0, "ßΓπ°\u00A0"},
      {"\xC3\xBC.xml", 0x0800, "ü.xml"},         // UTF-8 flagged
      {"\xC3\xBC.xml", 0, "├╝.xml"},             // same bytes unflagged: CP437
      {"\xE5\x9B\xBE\xE7\x89\x87.png", 0x0800, "图片.png"},
      {"word/\x01x.xml", 0, "word/\x01x.xml"},   // below 0x80 stays ASCII
      {"bad\xFF.xml", 0x0800, "bad\u00A0.xml"},  // flag lies: read as CP437, never invalid UTF-8
  };
  RawWriter writer;
  for (const auto& row : rows) writer.add(row.raw, row.name, Method::Stored, row.flags);
  const auto archive = parse(writer.bytes());
  ASSERT_EQ(archive.entries().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = archive.entries()[i];
    EXPECT_EQ(e.name, rows[i].name) << i;
    EXPECT_EQ(e.raw_name, rows[i].raw) << i;
    EXPECT_EQ(archive.read(rows[i].name), rows[i].name) << i;
  }
}

TEST(Zip, open_refuses_truncated_and_damaged_archives) {
  const std::string good = RawWriter()
                                .add("a.xml", member_bytes(300), Method::Stored)
                                .add("b.xml", member_bytes(200), Method::Stored)
                                .add("c.xml", "c", Method::Stored)
                                .bytes();
  ASSERT_EQ(parse(good).entries().size(), 3u);
  const std::size_t cd = good.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  const std::size_t eocd = good.size() - 22;

  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t keep : {std::size_t{0}, std::size_t{4}, std::size_t{30}, cd - 1, cd + 10, cd + 46 + 3, eocd,
                           eocd + 10, good.size() - 1}) {
    cases.emplace_back("cut at " + std::to_string(keep), good.substr(0, keep));
  }
  std::string bad_record = good;
  bad_record[cd + 46 + 5 + 1] ^= 0x7F;  // second record's signature
  cases.emplace_back("damaged directory record", bad_record);
  std::string bad_offset = good;
  bad_offset[eocd + 16] = '\x7F';  // directory offset past the end
  bad_offset[eocd + 17] = '\x7F';
  cases.emplace_back("directory offset past the end", bad_offset);
  cases.emplace_back("text", "Hello, this is plain text and not an archive at all.\n");
  cases.emplace_back("end record alone with nonsense", std::string("PK\x05\x06", 4) + std::string(18, '\x7F'));

  for (const auto& [label, bytes] : cases) {
    EXPECT_THROW((void)parse(bytes), NotAZipError) << label;
  }
  // The start of a cut archive still fails cleanly through every cut point.
  for (std::size_t keep = 0; keep < good.size(); keep += 7) {
    EXPECT_THROW((void)parse(good.substr(0, keep)), NotAZipError) << keep;
  }
}

TEST(Zip, open_refuses_paths_that_are_no_archive) {
  base::files::TempDir dir;
  const fs::path text = dir.path() / "notes.docx";
  base::files::atomic_write(text, "just text\n");
  const fs::path fifo = dir.path() / "pipe.docx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {text, dir.path(), dir.path() / "missing.docx", fifo}) {
    try {
      (void)Archive::open(path);
      ADD_FAILURE() << path;
    } catch (const NotAZipError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("not a ZIP archive: " + path.string())) << e.what();
    }
  }
  // Over the file cap: refused before reading.
  const fs::path big = dir.path() / "big.docx";
  RawWriter().add("a", member_bytes(5000), Method::Stored).write_to(big);
  zip::Limits small;
  small.max_archive_bytes = 1000;
  EXPECT_THROW((void)Archive::open(big, small), LimitError);
  EXPECT_EQ(Archive::open(big).read("a"), member_bytes(5000));
}

TEST(Zip, read_layout_variants) {
  const std::string one = member_bytes(5000);
  const std::string two = "<w:document/>";
  struct Row {
    std::string label;
    RawWriter writer;
  };
  std::vector<Row> rows;
  rows.push_back({"plain", RawWriter().add("one", one).add("two", two, Method::Stored)});
  rows.push_back({"data descriptors", RawWriter().add("one", one, Method::Deflated, 0x0008).add("two", two, Method::Stored, 0x0008)});
  rows.push_back({"zip64", RawWriter().add("one", one).add("two", two, Method::Stored).zip64()});
  rows.push_back({"comment", RawWriter().add("one", one).add("two", two).comment("PK\x05\x06 looks like an end")});
  rows.push_back({"prefix", RawWriter().add("one", one).add("two", two).prefix(std::string(777, 'M'))});
  rows.push_back({"zip64 with prefix and comment",
                  RawWriter().add("one", one).add("two", two).zip64().prefix("#!/bin/sh\nexit 0\n").comment("c")});
  rows.push_back({"local extra longer than directory's",
                  RawWriter().add("one", one).extra(std::string("\x99\x99\x08\x00", 4) + "12345678", "").add("two", two)});
  for (const auto& [label, writer] : rows) {
    SCOPED_TRACE(label);
    const auto archive = parse(writer.bytes());
    ASSERT_EQ(archive.names(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(archive.read("one"), one);
    EXPECT_EQ(archive.read("two"), two);
    EXPECT_EQ(archive.entries()[0].uncompressed_size, one.size());
  }
  EXPECT_EQ(parse(rows[3].writer.bytes()).comment(), "PK\x05\x06 looks like an end");

  // A digital-signature record between directory and end record: the stated
  // offset is then the only guide.
  std::string signed_archive = rows[0].writer.bytes();
  signed_archive.insert(signed_archive.size() - 22, std::string("PK\x05\x05\x02\x00ok", 8));
  EXPECT_EQ(parse(signed_archive).read("one"), one);
}

// ---- members ----------------------------------------------------------------------

TEST(Zip, read_refuses_damaged_members) {
  const std::string data = member_bytes(20000);
  std::string bad_local = RawWriter().add("a", data).bytes();
  bad_local[0] = 'X';
  std::string bad_stream = RawWriter().add("a", data).bytes();
  bad_stream[30 + 1 + 3] ^= 0x55;  // inside the DEFLATE data
  struct Row {
    std::string label;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"CRC mismatch", RawWriter().add("a", data).declare(std::nullopt, 0x12345678).bytes()},
      {"stored CRC mismatch", RawWriter().add("a", data, Method::Stored).declare(std::nullopt, 1).bytes()},
      {"encrypted", RawWriter().add("a", data, Method::Stored, 0x0001).bytes()},
      {"unsupported method (bzip2)", RawWriter().add("a", data, static_cast<Method>(12)).bytes()},
      {"declared size smaller than real", RawWriter().add("a", data).declare(1000).bytes()},
      {"declared size larger than real", RawWriter().add("a", data).declare(30000).bytes()},
      {"stored sizes disagree", RawWriter().add("a", data, Method::Stored).declare(100).bytes()},
      {"local header missing", bad_local},
      {"damaged DEFLATE stream", bad_stream},
  };
  for (const auto& [label, bytes] : rows) {
    const auto archive = parse(bytes);  // the directory itself is sound
    try {
      (void)archive.read("a");
      ADD_FAILURE() << label;
    } catch (const CorruptMemberError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("damaged ZIP member: a: ")) << label << ": " << e.what();
    }
  }
}

TEST(Zip, limits_refuse_bombs_before_inflating) {
  const std::string zeros(50u << 20, '\0');
  const std::string bomb = RawWriter().add("word/document.xml", zeros).bytes();
  ASSERT_LT(bomb.size(), 200'000u);

  zip::Limits small_member;
  small_member.max_member_bytes = 10u << 20;
  small_member.max_ratio = UINT64_MAX;
  zip::Limits small_total;
  small_total.max_total_bytes = 150;
  struct Row {
    std::string label;
    std::string bytes;
    zip::Limits limits;
  };
  const std::vector<Row> rows = {
      {"ratio over the default cap", bomb, {}},
      {"member over its cap", bomb, small_member},
      // A small member that claims 50 MB: a reader that inflated first would
      // report a short stream, so LimitError shows the directory was checked
      // before anything was inflated.
      {"declared size over the caps", RawWriter().add("word/document.xml", "tiny").declare(50u << 20).bytes(), {}},
      {"total over its cap", RawWriter().add("x", member_bytes(100)).add("word/document.xml", member_bytes(100)).bytes(),
       small_total},
  };
  for (const auto& [label, bytes, limits] : rows) {
    const auto archive = parse(bytes, limits);
    if (archive.contains("x")) {
      EXPECT_EQ(archive.read("x"), member_bytes(100));
    }
    EXPECT_THROW((void)archive.read("word/document.xml"), LimitError) << label;
  }

  // Small members stay exempt from the ratio cap: an empty-ish styles part
  // compresses far past 200:1.
  const std::string megabyte(1u << 20, ' ');
  EXPECT_EQ(parse(RawWriter().add("s", megabyte).bytes()).read("s"), megabyte);
  // The free inflater stops at its cap too.
  EXPECT_THROW((void)zip::inflate_raw(zip::deflate_raw(megabyte), 1000), LimitError);
  EXPECT_EQ(zip::inflate_raw(zip::deflate_raw(megabyte), megabyte.size()), megabyte);

  zip::Limits few;
  few.max_entries = 2;
  EXPECT_THROW((void)parse(RawWriter().add("a", "").add("b", "").add("c", "").bytes(), few), LimitError);
}

// Random damage anywhere in an archive fails with a ZipError or reads; never
// anything else (the sanitizers watch the reads). What a read gives is a
// member of its declared size, and a member whose directory record still
// names an original member with its size and CRC gives that member's bytes:
// damaged data never comes back as content.
TEST(Zip, damaged_bytes_fail_typed_or_read_true_content) {
  const std::map<std::string, std::string> originals = {
      {"word/document.xml", member_bytes(4000)}, {"media/a.png", member_bytes(300)}, {"\x81.xml", "x"}};
  std::size_t opened = 0;
  std::size_t intact_reads = 0;
  for (const bool zip64 : {false, true}) {
    const std::string good = RawWriter()
                                  .add("word/document.xml", originals.at("word/document.xml"))
                                  .add("media/a.png", originals.at("media/a.png"), Method::Stored, 0x0008)
                                  .add("\x81.xml", originals.at("\x81.xml"), Method::Deflated, 0x0008)
                                  .zip64(zip64)
                                  .bytes();
    const auto pristine = parse(good);
    std::map<std::string, std::uint32_t> crc_of;
    for (const auto& e : pristine.entries()) crc_of[e.raw_name] = e.crc32;
    std::mt19937 rng(zip64 ? 7 : 11);
    std::uniform_int_distribution<std::size_t> where(0, good.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = good;
      for (int flips = 1 + round % 4; flips > 0; --flips) bytes[where(rng)] = static_cast<char>(value(rng));
      try {
        const auto archive = parse(bytes);
        ++opened;
        for (const auto& e : archive.entries()) {
          std::string data;
          try {
            data = archive.read(e);
          } catch (const zip::ZipError&) {
            continue;
          }
          EXPECT_EQ(data.size(), e.uncompressed_size) << e.raw_name;
          const auto original = originals.find(e.raw_name);
          if (original == originals.end() || crc_of.at(e.raw_name) != e.crc32 ||
              original->second.size() != e.uncompressed_size) {
            continue;
          }
          EXPECT_EQ(data, original->second) << "round " << round << " " << e.raw_name;
          ++intact_reads;
        }
      } catch (const zip::ZipError&) {
      }
    }
  }
  // Most damage leaves the archive readable and most members intact.
  EXPECT_GT(opened, 1000u);
  EXPECT_GT(intact_reads, 1000u);
}

// ---- writing ------------------------------------------------------------------------

TEST(Zip, write_round_trip_stored_and_deflate) {
  const std::string xml = "<w:document>" + member_bytes(10000) + "</w:document>";
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, '\x01');
  const zip::DosTime when{0x6000, 0x5A21};
  zip::Writer writer;
  writer.add("word/document.xml", xml);
  writer.add("word/media/图片ü.png", png, Method::Stored, when);
  writer.add("empty", "");
  writer.add("folder/", "", Method::Stored);
  EXPECT_TRUE(writer.contains("word/document.xml"));
  EXPECT_FALSE(writer.contains("word/styles.xml"));
  const auto archive = parse(writer.finish());

  ASSERT_EQ(archive.entries().size(), 4u);
  const auto& doc = archive.entries()[0];
  const auto& media = archive.entries()[1];
  EXPECT_EQ(doc.method, 8);
  EXPECT_LT(doc.compressed_size, xml.size());
  EXPECT_EQ(doc.flags & 0x0800, 0);  // pure ASCII name: no UTF-8 flag
  EXPECT_EQ(media.name, "word/media/图片ü.png");
  EXPECT_EQ(media.flags & 0x0800, 0x0800);
  EXPECT_EQ(media.method, 0);
  EXPECT_EQ(media.mtime.time, when.time);
  EXPECT_EQ(media.mtime.date, when.date);
  EXPECT_EQ(doc.mtime.date, 0x21);
  EXPECT_EQ(media.crc32, zip::crc32(png));
  EXPECT_EQ(archive.read("word/document.xml"), xml);
  EXPECT_EQ(archive.read("word/media/图片ü.png"), png);
  EXPECT_EQ(archive.read("empty"), "");
  EXPECT_TRUE(archive.entries()[3].is_dir());
}

// Every field a copy must keep, compared between two entries.
void expect_same_member(const Archive& a, const zip::Entry& x, const Archive& b, const zip::Entry& y) {
  EXPECT_EQ(x.raw_name, y.raw_name);
  EXPECT_EQ(x.name, y.name);
  EXPECT_EQ(x.flags, y.flags);
  EXPECT_EQ(x.method, y.method);
  EXPECT_EQ(x.mtime.time, y.mtime.time);
  EXPECT_EQ(x.mtime.date, y.mtime.date);
  EXPECT_EQ(x.crc32, y.crc32);
  EXPECT_EQ(x.compressed_size, y.compressed_size);
  EXPECT_EQ(x.uncompressed_size, y.uncompressed_size);
  EXPECT_EQ(x.external_attr, y.external_attr);
  EXPECT_EQ(x.internal_attr, y.internal_attr);
  EXPECT_EQ(x.comment, y.comment);
  EXPECT_TRUE(a.raw_data(x) == b.raw_data(y)) << x.name;
}

TEST(Zip, write_copy_is_byte_exact) {
  const std::string data = member_bytes(3000);
  const std::string extra = std::string("\x55\x54\x05\x00\x01", 5) + "abcd";  // extended timestamp
  const auto source = parse(RawWriter()
                                .add("[Content_Types].xml", data, Method::Deflated, 0x0008)  // data descriptor
                                .add("\x81" "ber.bin", data, Method::Stored)                    // CP437
                                .add("docProps/app.xml", data, Method::Deflated, 0x0002)
                                .extra(extra, extra)
                                .add("b\xC3\xBC.xml", "ü", Method::Deflated, 0x0800)
                                .zip64()  // ZIP64 fields give way to plain 32-bit ones
                                .bytes());
  zip::Writer writer;
  for (const auto& e : source.entries()) writer.copy(source, e);
  const std::string written = writer.finish();
  const auto copy = parse(written);
  ASSERT_EQ(copy.entries().size(), source.entries().size());
  for (std::size_t i = 0; i < copy.entries().size(); ++i) {
    expect_same_member(source, source.entries()[i], copy, copy.entries()[i]);
    EXPECT_EQ(copy.read(copy.entries()[i]), source.read(source.entries()[i]));
  }
  EXPECT_EQ(copy.entries()[2].extra, extra);
  EXPECT_EQ(copy.local_extra(copy.entries()[2]), extra);

  // A second generation is identical to the first, byte for byte.
  zip::Writer again;
  for (const auto& e : copy.entries()) again.copy(copy, e);
  EXPECT_TRUE(again.finish() == written);
}

TEST(Zip, write_replace_keeps_name_time_method_and_flags) {
  const auto source = parse(RawWriter()
                                .add("\x81" "ber.xml", "old", Method::Stored, 0x0008)
                                .add("word/document.xml", "old", Method::Deflated, 0x0001)  // encrypted
                                .bytes());
  zip::Writer writer;
  for (const auto& e : source.entries()) writer.replace(e, "new content " + e.name);
  const auto archive = parse(writer.finish());
  const auto& a = archive.entries()[0];
  EXPECT_EQ(a.raw_name, "\x81" "ber.xml");
  EXPECT_EQ(a.name, "über.xml");
  EXPECT_EQ(a.method, 0);
  EXPECT_EQ(a.flags, 0x0008);
  EXPECT_EQ(archive.read("über.xml"), "new content über.xml");
  EXPECT_EQ(archive.entries()[1].flags, 0);  // new bytes are not encrypted
  EXPECT_EQ(archive.read("word/document.xml"), "new content word/document.xml");
}

TEST(Zip, write_refuses_duplicate_names) {
  const auto source = parse(RawWriter().add("a.xml", "1").add("a.xml", "2").bytes());
  zip::Writer writer;
  writer.add("a.xml", "0");
  EXPECT_THROW(writer.add("a.xml", "x"), zip::ZipError);
  EXPECT_THROW(writer.copy(source, source.entries()[1]), zip::ZipError);
  EXPECT_THROW(writer.replace(source.entries()[0], "x"), zip::ZipError);
  EXPECT_EQ(parse(writer.finish()).names(), std::vector<std::string>{"a.xml"});
}

bool have(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

TEST(Zip, written_archive_opens_in_other_readers) {
  if (!have("unzip") && !have("python3")) GTEST_SKIP() << "no unzip or python3";
  base::files::TempDir dir;
  const auto source = parse(RawWriter()
                                .add("[Content_Types].xml", member_bytes(2000), Method::Deflated, 0x0008)
                                .add("\x81" "ber.xml", "cp437", Method::Stored)
                                .bytes());
  zip::Writer writer;
  writer.copy(source, source.entries()[0]);
  writer.add("word/document.xml", member_bytes(50000));
  writer.add("word/media/图片.png", std::string(1000, '\x02'), Method::Stored);
  writer.replace(source.entries()[1], "replaced");
  const fs::path path = dir.path() / "out.docx";
  writer.write_to(path);
  ASSERT_EQ(Archive::open(path).names().size(), 4u);

  if (have("unzip")) {
    EXPECT_EQ(std::system(("unzip -tqq '" + path.string() + "' >/dev/null 2>&1").c_str()), 0);
  }
  if (have("python3")) {
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert z.namelist() == ['[Content_Types].xml', 'word/document.xml',"
        " 'word/media/\\u56fe\\u7247.png', '\\u00fcber.xml'], z.namelist()\n"
        "assert z.read('\\u00fcber.xml') == b'replaced'\n";
    const fs::path py = dir.path() / "check.py";
    base::files::atomic_write(py, script);
    EXPECT_EQ(std::system(("python3 '" + py.string() + "' '" + path.string() + "'").c_str()), 0);
  }
}

// ---- real documents -----------------------------------------------------------------

std::vector<fs::path> corpus_archives() {
  std::vector<fs::path> out;
  const fs::path dir = fs::path(VORNEL_SOURCE_ROOT) / ".." / "shared" / "corpus";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension().string();
    if (ext == ".docx" || ext == ".docm" || ext == ".dotx" || ext == ".dotm" || ext == ".zip" || ext == ".xlsx") {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Zip, corpus_reads_every_member_or_fails_typed) {
  const auto archives = corpus_archives();
  if (archives.empty()) GTEST_SKIP() << "corpus absent";
  std::size_t opened = 0;
  std::size_t refused = 0;
  for (const auto& path : archives) {
    SCOPED_TRACE(path.string());
    std::optional<Archive> archive;
    try {
      archive = Archive::open(path);
    } catch (const zip::ZipError&) {
      ++refused;
      continue;
    }
    ++opened;
    zip::Writer writer;
    for (const auto& e : archive->entries()) {
      try {
        (void)archive->read(e);
        if (archive->find(e.name) == &e) writer.copy(*archive, e);
      } catch (const zip::ZipError&) {
        ++refused;
      }
    }
    // Copies of real members survive a round trip unchanged.
    const auto copy = Archive::from_bytes(writer.finish());
    for (const auto& e : copy.entries()) {
      const auto* original = archive->find(e.name);
      ASSERT_NE(original, nullptr);
      EXPECT_EQ(copy.read(e), archive->read(*original));
    }
  }
  EXPECT_GT(opened, archives.size() / 2);
  std::cout << "corpus: " << archives.size() << " archives, " << opened << " opened, " << refused
            << " typed refusals\n";
}

}  // namespace
