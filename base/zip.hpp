// ZIP packages (.docx, .dotx, LaTeX archives): reading the central directory
// exactly as it stands, reading members, and writing new archives member by
// member. Own reader and writer on zlib: the callers need duplicate entries,
// raw flags, CP437 names and byte-exact copies of untouched members, which a
// general archive library hides.
//
// An archive is read into memory once and never held open: `Archive::open`
// reads the file, closes it and works from the bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace base::zip {

// Any failure of the ZIP layer.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The file is not a ZIP archive, or its directory is truncated or damaged.
class NotAZipError : public ZipError {
 public:
  using ZipError::ZipError;
};
// A member's data cannot be read: damaged DEFLATE stream, CRC mismatch,
// encrypted member, unsupported compression method.
class CorruptMemberError : public ZipError {
 public:
  using ZipError::ZipError;
};
// A size or ratio cap was hit; raised before the memory is spent.
class LimitError : public ZipError {
 public:
  using ZipError::ZipError;
};

// Caps against zip bombs. The defaults hold a 500-page thesis with images.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 1024ull << 20;        // file on disk
inline constexpr std::uint64_t MAX_MEMBER_BYTES = 512ull << 20;          // one member, uncompressed
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 2048ull << 20;          // all members, uncompressed
inline constexpr std::uint64_t MAX_RATIO = 200;                          // uncompressed / compressed
inline constexpr std::uint64_t RATIO_EXEMPT_BYTES = 1ull << 20;          // small members skip the ratio cap
inline constexpr std::size_t MAX_ENTRIES = 65535;

struct Limits {
  std::uint64_t max_archive_bytes = MAX_ARCHIVE_BYTES;
  std::uint64_t max_member_bytes = MAX_MEMBER_BYTES;
  std::uint64_t max_total_bytes = MAX_TOTAL_BYTES;
  std::uint64_t max_ratio = MAX_RATIO;
  std::uint64_t ratio_exempt_bytes = RATIO_EXEMPT_BYTES;
  std::size_t max_entries = MAX_ENTRIES;
};

enum class Method : std::uint16_t { Stored = 0, Deflated = 8 };

// DOS date and time as stored in the directory (1980-01-01 00:00 is
// date 0x0021, time 0).
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x21;
};

// One central-directory record, as found.
struct Entry {
  std::string name;      // decoded: UTF-8 when flag bit 11 is set, CP437 otherwise
  std::string raw_name;  // the bytes as stored
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // raw compression method number
  DosTime mtime;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t version_made_by = 20;
  std::uint16_t version_needed = 20;
  std::uint16_t internal_attr = 0;
  std::uint32_t external_attr = 0;
  std::string extra;    // central-directory extra field
  std::string comment;  // entry comment
  std::uint64_t local_header_offset = 0;  // in the archive's bytes, any prefix included
  std::size_t index = 0;  // position in the directory

  [[nodiscard]] bool is_dir() const { return !name.empty() && name.back() == '/'; }
  [[nodiscard]] bool utf8_flag() const { return (flags & 0x0800) != 0; }
};

// A read-only view of one archive held in memory.
class Archive {
 public:
  // Reads the whole file and its central directory. Throws NotAZipError when
  // the file is missing, unreadable, a folder, not a ZIP, or truncated;
  // LimitError when it is larger than the cap.
  [[nodiscard]] static Archive open(const std::filesystem::path& path, const Limits& limits = {});
  // Same, from bytes already in memory.
  [[nodiscard]] static Archive from_bytes(std::string bytes, const Limits& limits = {});

  // Every directory entry in directory order, duplicates and folders included.
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  // Entry names in directory order, duplicates included.
  [[nodiscard]] std::vector<std::string> names() const;
  // The last entry of that name (a duplicated name reads as its last copy);
  // null when there is none.
  [[nodiscard]] const Entry* find(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }

  // The uncompressed bytes of the last entry of that name; empty optional
  // when absent. Throws CorruptMemberError or LimitError.
  [[nodiscard]] std::optional<std::string> read(std::string_view name) const;
  // The same for a member that must be there: ZipError "There is no item
  // named '<name>' in the archive" when it is absent.
  [[nodiscard]] std::string read_required(std::string_view name) const;
  // The uncompressed bytes of one entry, CRC checked.
  [[nodiscard]] std::string read(const Entry& entry) const;
  // The member's stored (compressed) bytes, for copying it unchanged.
  // Throws CorruptMemberError when its local header or data lies outside
  // the file.
  [[nodiscard]] std::string_view raw_data(const Entry& entry) const;
  // The extra field of the member's local header, which may differ from the
  // directory's; throws CorruptMemberError like raw_data.
  [[nodiscard]] std::string_view local_extra(const Entry& entry) const;
  // The archive comment; empty when there is none.
  [[nodiscard]] const std::string& comment() const { return comment_; }

 private:
  // from_bytes, naming `where` (the file or "archive") in its errors.
  [[nodiscard]] static Archive parse(std::string bytes, const Limits& limits, std::string_view where);

  std::string bytes_;
  std::vector<Entry> entries_;
  Limits limits_;
  // Total uncompressed bytes handed out so far, for the total cap.
  mutable std::uint64_t total_read_ = 0;
  std::string comment_;
  // Entry indices sorted by name, holding only the last copy of a
  // duplicated name, so a lookup is one binary search.
  std::vector<std::uint32_t> by_name_;
};

// Builds a new archive in memory, member by member, in the order added.
class Writer {
 public:
  // A new member. XML parts go DEFLATE; time defaults to 1980-01-01. Flag
  // bit 11 (UTF-8) is set when the name is not pure ASCII. Throws ZipError
  // when a member of that name was already added: Word refuses such a package.
  void add(std::string_view name, std::string_view data, Method method = Method::Deflated,
           DosTime mtime = {});
  // A member copied from another archive with its stored bytes, method, time,
  // flags, CRC, attributes and extra fields unchanged (a ZIP64 extra field is
  // dropped: this writer lays out plain 32-bit records). A member with a data
  // descriptor (flag bit 3) gets one again. Throws CorruptMemberError when
  // the source member's bytes lie outside its file.
  void copy(const Archive& from, const Entry& entry);
  // A member with new content that keeps the source entry's name, time,
  // method (STORED or DEFLATE; any other becomes DEFLATE), flags (less the
  // encryption bits) and attributes.
  void replace(const Entry& like, std::string_view data);
  // Whether a member of that name was added.
  [[nodiscard]] bool contains(std::string_view name) const;

  // The finished archive's bytes. The writer may not be used afterwards.
  [[nodiscard]] std::string finish();
  // Finishes and atomically replaces `path` with the archive.
  void write_to(const std::filesystem::path& path);

 private:
  struct Pending {
    Entry entry;         // central-directory record (offset filled when laid out)
    std::string local;   // local header + data
  };
  // Lays out one member; throws ZipError on a duplicate name and LimitError
  // past what a ZIP without ZIP64 can hold.
  void push(Entry entry, std::string_view local_extra, std::string_view stored);

  std::vector<Pending> members_;
  std::uint64_t offset_ = 0;
  std::unordered_set<std::string> names_;
};

// DEFLATE (raw, no zlib header) of `data` at the default level.
[[nodiscard]] std::string deflate_raw(std::string_view data);
// Inflate of a raw DEFLATE stream, refusing to grow past `max_out` bytes.
// Throws LimitError past the cap, CorruptMemberError on a damaged or
// truncated stream.
[[nodiscard]] std::string inflate_raw(std::string_view data, std::uint64_t max_out);
[[nodiscard]] std::uint32_t crc32(std::string_view data);
// CP437 bytes to UTF-8 (bytes below 0x80 stay ASCII, as Python's cp437 codec
// reads them).
[[nodiscard]] std::string decode_cp437(std::string_view raw);

namespace testing {

// Writes odd archives for tests: duplicate names, raw (non-UTF-8) names with
// or without flag bit 11, STORED or DEFLATE, and truncation.
class RawWriter {
 public:
  // raw_name is written byte for byte; flags as given. Any method number
  // other than DEFLATE stores the data as given. With flag bit 3 the local
  // header holds zeros and a data descriptor follows the data.
  RawWriter& add(std::string_view raw_name, std::string_view data, Method method = Method::Deflated,
                 std::uint16_t flags = 0);
  // Makes the last added member declare another uncompressed size or CRC in
  // both headers, for archives whose directory lies.
  RawWriter& declare(std::optional<std::uint64_t> uncompressed_size,
                     std::optional<std::uint32_t> crc = std::nullopt);
  // Extra fields for the last added member's local header and directory
  // record (they may differ, as in real files).
  RawWriter& extra(std::string_view local, std::string_view central);
  // Writes ZIP64 records: 0xFFFFFFFF in the headers, ZIP64 extra fields, and
  // the ZIP64 end of central directory with its locator.
  RawWriter& zip64(bool on = true);
  // An archive comment after the end record.
  RawWriter& comment(std::string_view text);
  // Bytes before the archive (a self-extractor stub); the offsets written
  // stay relative to the archive's own start.
  RawWriter& prefix(std::string_view junk);
  [[nodiscard]] std::string bytes() const;
  // The archive cut to its first `keep` bytes.
  [[nodiscard]] std::string truncated(std::size_t keep) const;
  void write_to(const std::filesystem::path& path) const;

 private:
  struct Item {
    std::string raw_name;
    std::string data;
    Method method;
    std::uint16_t flags;
    std::optional<std::uint64_t> declared_size;
    std::optional<std::uint32_t> declared_crc;
    std::string local_extra;
    std::string central_extra;
  };
  std::vector<Item> items_;
  bool zip64_ = false;
  std::string comment_;
  std::string prefix_;
};

}  // namespace testing
}  // namespace base::zip
