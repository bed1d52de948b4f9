#include "base/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <system_error>

#include "base/files.hpp"

namespace base::zip {
namespace {

constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t EOCD_SIG = 0x06054b50;
constexpr std::uint32_t EOCD64_SIG = 0x06064b50;
constexpr std::uint32_t EOCD64_LOCATOR_SIG = 0x07064b50;
constexpr std::uint32_t DESCRIPTOR_SIG = 0x08074b50;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t EOCD64_SIZE = 56;
constexpr std::size_t LOCATOR_SIZE = 20;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint32_t MAX32 = 0xFFFFFFFFu;
constexpr std::uint16_t MAX16 = 0xFFFFu;

constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
constexpr std::uint16_t FLAG_MASKED_HEADER = 0x2000;

// ---- little-endian fields -------------------------------------------------

std::uint16_t get16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

std::uint32_t get32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
         (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}

std::uint64_t get64(const char* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t v) {
  put32(out, v & MAX32);
  put32(out, v >> 32);
}

// ---- names ------------------------------------------------------------------

// Code points of CP437 bytes 0x80..0xFF.
constexpr std::array<std::uint16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

// Flag bit 11 promises UTF-8. A name that breaks the promise is read as CP437
// instead: every byte then maps to one character, so no name is lost and
// later layers never see invalid UTF-8.
std::string decode_name(std::string_view raw, std::uint16_t flags) {
  if (is_ascii(raw)) return std::string(raw);
  if ((flags & FLAG_UTF8) != 0 && is_valid_utf8(raw)) return std::string(raw);
  return decode_cp437(raw);
}

// ---- errors -------------------------------------------------------------------

[[noreturn]] void not_a_zip(std::string_view where, std::string_view why) {
  throw NotAZipError("not a ZIP archive: " + std::string(where) + ": " + std::string(why));
}

[[noreturn]] void corrupt(const Entry& entry, std::string_view why) {
  throw CorruptMemberError("damaged ZIP member: " + entry.name + ": " + std::string(why));
}

// ---- zlib -----------------------------------------------------------------------

enum class InflateStatus { Ok, OverCap, Damaged };

// Inflates into a buffer that starts at `hint` bytes (the declared size when
// known) and never grows past max_out + 1: one byte beyond the cap is enough
// to tell a stream that exceeds it.
InflateStatus inflate_capped(std::string_view data, std::uint64_t hint, std::uint64_t max_out, std::string& out,
                             std::string& why) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    why = "zlib could not start";
    return InflateStatus::Damaged;
  }
  struct Guard {
    z_stream* zs;
    ~Guard() { inflateEnd(zs); }
  } guard{&zs};

  const std::uint64_t limit = max_out == UINT64_MAX ? max_out : max_out + 1;
  std::uint64_t size = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(hint == UINT64_MAX ? hint : hint + 1, 4096));
  out.assign(static_cast<std::size_t>(size), '\0');
  std::uint64_t produced = 0;
  std::size_t consumed = 0;

  for (;;) {
    if (zs.avail_in == 0 && consumed < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - consumed, UINT_MAX);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
      zs.avail_in = static_cast<uInt>(chunk);
      consumed += chunk;
    }
    if (zs.avail_out == 0) {
      if (produced == out.size()) {
        if (out.size() >= limit) return InflateStatus::OverCap;
        const std::uint64_t grown = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(out.size() * 2, 4096));
        out.resize(static_cast<std::size_t>(grown));
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, UINT_MAX));
    }
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END) {
      out.resize(static_cast<std::size_t>(produced));
      return InflateStatus::Ok;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      // No progress: either room or input ran out; the loop head adds both
      // while there is any.
      if (zs.avail_out == 0 || zs.avail_in > 0 || consumed < data.size()) continue;
      why = "DEFLATE stream ends early";
      return InflateStatus::Damaged;
    }
    why = zs.msg != nullptr ? std::string("DEFLATE stream damaged: ") + zs.msg : "DEFLATE stream damaged";
    return InflateStatus::Damaged;
  }
}

// A record's extra field without its ZIP64 block: this writer lays out
// 32-bit records, and a ZIP64 block left behind would describe sizes and
// offsets that no longer hold.
std::string strip_zip64(std::string_view extra) {
  std::string out;
  std::size_t p = 0;
  while (p + 4 <= extra.size()) {
    const std::uint16_t id = get16(extra.data() + p);
    const std::size_t len = get16(extra.data() + p + 2);
    if (p + 4 + len > extra.size()) break;  // malformed tail: keep it as it was
    if (id != ZIP64_EXTRA_ID) out.append(extra.substr(p, 4 + len));
    p += 4 + len;
  }
  out.append(extra.substr(p));
  return out;
}

// ---- directory ----------------------------------------------------------------

struct Directory {
  std::uint64_t start = 0;  // first central record, in the bytes
  std::uint64_t size = 0;
  std::uint64_t shift = 0;  // bytes before the archive's own start (a prefix)
  std::string comment;
};

// The directory an end record at `pos` describes, or nullopt when it does
// not hold together (the signature may sit inside a comment or member).
std::optional<Directory> directory_at(std::string_view bytes, std::size_t pos, std::string& why) {
  const char* p = bytes.data() + pos;
  std::uint64_t cd_size = get32(p + 12);
  std::uint64_t cd_offset = get32(p + 16);
  const std::size_t comment_len = get16(p + 20);
  std::uint64_t dir_end = pos;

  // A ZIP64 locator right before the end record points at the ZIP64 end
  // record. Look where it points and, failing that (a prefix shifts every
  // offset), right before the locator.
  if (pos >= LOCATOR_SIZE && get32(p - LOCATOR_SIZE) == EOCD64_LOCATOR_SIG) {
    const std::size_t locator = pos - LOCATOR_SIZE;
    const std::uint64_t stated = get64(bytes.data() + locator + 8);
    std::optional<std::size_t> found;
    if (stated <= locator && locator - stated >= EOCD64_SIZE && get32(bytes.data() + stated) == EOCD64_SIG) {
      found = static_cast<std::size_t>(stated);
    } else if (locator >= EOCD64_SIZE && get32(bytes.data() + locator - EOCD64_SIZE) == EOCD64_SIG) {
      found = locator - EOCD64_SIZE;
    }
    if (!found) {
      why = "ZIP64 end of central directory missing";
      return std::nullopt;
    }
    const char* z = bytes.data() + *found;
    cd_size = get64(z + 40);
    cd_offset = get64(z + 48);
    dir_end = *found;
  }

  if (cd_size > dir_end || cd_offset > dir_end - cd_size) {
    why = "central directory lies outside the file (truncated?)";
    return std::nullopt;
  }
  // The directory normally ends where the end records start; counting back
  // from there also finds it when a prefix shifts every stated offset. A
  // record between the two (an archive signature) leaves only the stated
  // offset to go by.
  const auto directory_starts_at = [&](std::uint64_t at) {
    return cd_size == 0 || (cd_size >= 4 && get32(bytes.data() + at) == CENTRAL_SIG);
  };
  Directory dir;
  dir.size = cd_size;
  if (directory_starts_at(dir_end - cd_size)) {
    dir.start = dir_end - cd_size;
    dir.shift = dir.start - cd_offset;
  } else if (directory_starts_at(cd_offset)) {
    dir.start = cd_offset;
    dir.shift = 0;
  } else {
    why = "no central directory where the end record puts it";
    return std::nullopt;
  }
  const std::size_t comment_at = pos + EOCD_SIZE;
  dir.comment = std::string(bytes.substr(comment_at, std::min(comment_len, bytes.size() - comment_at)));
  return dir;
}

// Finds the end record by scanning back over at most a maximal comment.
Directory find_directory(std::string_view bytes, std::string_view where) {
  if (bytes.size() < EOCD_SIZE) not_a_zip(where, "too short");
  const std::size_t last = bytes.size() - EOCD_SIZE;
  const std::size_t lowest = last - std::min<std::size_t>(last, MAX16);
  std::string why = "no end of central directory (not a ZIP file, or truncated)";
  for (std::size_t pos = last + 1; pos-- > lowest;) {
    if (bytes[pos] != 'P' || get32(bytes.data() + pos) != EOCD_SIG) continue;
    std::string reason;
    if (auto dir = directory_at(bytes, pos, reason)) return *dir;
    why = reason;
  }
  not_a_zip(where, why);
}

// Reads the ZIP64 extra block of a directory record into the fields the
// record marks with 0xFFFFFFFF. False when a needed value is missing.
bool apply_zip64(Entry& e, bool need_usize, bool need_csize, bool need_offset) {
  const std::string_view extra = e.extra;
  std::size_t p = 0;
  while (p + 4 <= extra.size()) {
    const std::uint16_t id = get16(extra.data() + p);
    const std::size_t len = get16(extra.data() + p + 2);
    if (p + 4 + len > extra.size()) return false;
    if (id != ZIP64_EXTRA_ID) {
      p += 4 + len;
      continue;
    }
    const char* f = extra.data() + p + 4;
    std::size_t left = len;
    auto take = [&](std::uint64_t& field) {
      if (left < 8) return false;
      field = get64(f);
      f += 8;
      left -= 8;
      return true;
    };
    if (need_usize && !take(e.uncompressed_size)) return false;
    if (need_csize && !take(e.compressed_size)) return false;
    if (need_offset && !take(e.local_header_offset)) return false;
    return true;
  }
  return false;
}

}  // namespace

// ---- free functions -------------------------------------------------------------

std::string decode_cp437(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
      continue;
    }
    const std::uint32_t cp = CP437_HIGH[c - 0x80];
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::uint32_t crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      ::crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string deflate_raw(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw ZipError("zlib could not start compressing");
  }
  struct Guard {
    z_stream* zs;
    ~Guard() { deflateEnd(zs); }
  } guard{&zs};

  std::string out;
  out.resize(static_cast<std::size_t>(deflateBound(&zs, static_cast<uLong>(data.size()))) + 64);
  std::size_t consumed = 0;
  for (;;) {
    if (zs.avail_in == 0 && consumed < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - consumed, UINT_MAX);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
      zs.avail_in = static_cast<uInt>(chunk);
      consumed += chunk;
    }
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - zs.total_out, UINT_MAX));
    const int flush = consumed >= data.size() ? Z_FINISH : Z_NO_FLUSH;
    const int rc = deflate(&zs, flush);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw ZipError("zlib failed while compressing");
  }
  out.resize(zs.total_out);
  return out;
}

std::string inflate_raw(std::string_view data, std::uint64_t max_out) {
  std::string out;
  std::string why;
  switch (inflate_capped(data, 0, max_out, out, why)) {
    case InflateStatus::Ok:
      return out;
    case InflateStatus::OverCap:
      throw LimitError("ZIP member too large: inflates past " + std::to_string(max_out) + " bytes");
    case InflateStatus::Damaged:
      break;
  }
  throw CorruptMemberError("damaged ZIP member: " + why);
}

// ---- Archive --------------------------------------------------------------------

Archive Archive::open(const std::filesystem::path& path, const Limits& limits) {
  namespace fs = std::filesystem;
  const std::string where = path.string();
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) not_a_zip(where, "no such file");
  if (fs::is_directory(status)) not_a_zip(where, "is a folder");
  if (!fs::is_regular_file(status)) not_a_zip(where, "not a regular file");
  const auto size = fs::file_size(path, ec);
  if (!ec && size > limits.max_archive_bytes) {
    throw LimitError("ZIP archive too large: " + where + ": " + std::to_string(size) + " bytes, cap " +
                     std::to_string(limits.max_archive_bytes));
  }
  std::string bytes;
  try {
    bytes = files::read_file(path, limits.max_archive_bytes);
  } catch (const files::FileError& e) {
    not_a_zip(where, e.what());
  }
  return parse(std::move(bytes), limits, where);
}

Archive Archive::from_bytes(std::string bytes, const Limits& limits) {
  return parse(std::move(bytes), limits, "archive");
}

Archive Archive::parse(std::string bytes, const Limits& limits, std::string_view where) {
  if (bytes.size() > limits.max_archive_bytes) {
    throw LimitError("ZIP archive too large: " + std::string(where) + ": " + std::to_string(bytes.size()) + " bytes, cap " +
                     std::to_string(limits.max_archive_bytes));
  }
  Archive archive;
  archive.limits_ = limits;
  archive.bytes_ = std::move(bytes);
  const std::string_view data = archive.bytes_;
  Directory dir = find_directory(data, where);
  archive.comment_ = std::move(dir.comment);

  // One pass over the central directory, every record kept as found.
  auto& entries = archive.entries_;
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dir.size / CENTRAL_SIZE, limits.max_entries)));
  std::uint64_t p = dir.start;
  const std::uint64_t end = dir.start + dir.size;
  while (p < end) {
    if (end - p < CENTRAL_SIZE) not_a_zip(where, "central directory ends inside a record");
    const char* r = data.data() + p;
    if (get32(r) != CENTRAL_SIG) not_a_zip(where, "damaged central directory at byte " + std::to_string(p));
    const std::size_t name_len = get16(r + 28);
    const std::size_t extra_len = get16(r + 30);
    const std::size_t comment_len = get16(r + 32);
    const std::uint64_t record = CENTRAL_SIZE + name_len + extra_len + comment_len;
    if (end - p < record) not_a_zip(where, "central directory ends inside a record");
    if (entries.size() >= limits.max_entries) {
      throw LimitError("ZIP archive has too many entries: cap " + std::to_string(limits.max_entries));
    }

    Entry& e = entries.emplace_back();
    e.version_made_by = get16(r + 4);
    e.version_needed = get16(r + 6);
    e.flags = get16(r + 8);
    e.method = get16(r + 10);
    e.mtime.time = get16(r + 12);
    e.mtime.date = get16(r + 14);
    e.crc32 = get32(r + 16);
    e.compressed_size = get32(r + 20);
    e.uncompressed_size = get32(r + 24);
    e.internal_attr = get16(r + 36);
    e.external_attr = get32(r + 38);
    e.local_header_offset = get32(r + 42);
    e.raw_name.assign(r + CENTRAL_SIZE, name_len);
    e.extra.assign(r + CENTRAL_SIZE + name_len, extra_len);
    e.comment.assign(r + CENTRAL_SIZE + name_len + extra_len, comment_len);
    e.name = decode_name(e.raw_name, e.flags);
    e.index = entries.size() - 1;

    const bool need_usize = e.uncompressed_size == MAX32;
    const bool need_csize = e.compressed_size == MAX32;
    const bool need_offset = e.local_header_offset == MAX32;
    if ((need_usize || need_csize || need_offset) && !apply_zip64(e, need_usize, need_csize, need_offset)) {
      not_a_zip(where, "ZIP64 extra field missing or damaged for " + e.name);
    }
    // Offsets count from the archive's own start; a prefix shifts them all.
    if (e.local_header_offset > UINT64_MAX - dir.shift) not_a_zip(where, "offset out of range for " + e.name);
    e.local_header_offset += dir.shift;
    p += record;
  }

  // Name index: stable sort keeps duplicates in directory order, so the last
  // of each run is the copy a lookup returns.
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].name < entries[b].name; });
  auto& index = archive.by_name_;
  index.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && entries[order[i]].name == entries[order[i + 1]].name) continue;
    index.push_back(order[i]);
  }
  return archive;
}

std::vector<std::string> Archive::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

const Entry* Archive::find(std::string_view name) const {
  const auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                   [&](std::uint32_t i, std::string_view n) { return entries_[i].name < n; });
  if (it == by_name_.end() || entries_[*it].name != name) return nullptr;
  return &entries_[*it];
}

std::optional<std::string> Archive::read(std::string_view name) const {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  return read(*entry);
}

std::string Archive::read_required(std::string_view name) const {
  const Entry* entry = find(name);
  if (entry == nullptr) throw ZipError("There is no item named '" + std::string(name) + "' in the archive");
  return read(*entry);
}

namespace {

// The local header of an entry, bounds checked: its offset and the start of
// its data (name and extra lengths come from the local header itself, which
// may differ from the directory's).
struct Local {
  std::size_t header = 0;
  std::size_t data = 0;
};

Local locate(std::string_view bytes, const Entry& entry) {
  const std::uint64_t off = entry.local_header_offset;
  if (off > bytes.size() || bytes.size() - off < LOCAL_SIZE) corrupt(entry, "local header lies outside the file");
  const char* h = bytes.data() + off;
  if (get32(h) != LOCAL_SIG) corrupt(entry, "no local header at byte " + std::to_string(off));
  const std::uint64_t data = off + LOCAL_SIZE + get16(h + 26) + get16(h + 28);
  if (data > bytes.size() || bytes.size() - data < entry.compressed_size) {
    corrupt(entry, "data runs past the end of the file");
  }
  return {static_cast<std::size_t>(off), static_cast<std::size_t>(data)};
}

}  // namespace

std::string_view Archive::raw_data(const Entry& entry) const {
  const Local local = locate(bytes_, entry);
  return std::string_view(bytes_).substr(local.data, static_cast<std::size_t>(entry.compressed_size));
}

std::string_view Archive::local_extra(const Entry& entry) const {
  const Local local = locate(bytes_, entry);
  const char* h = bytes_.data() + local.header;
  return std::string_view(bytes_).substr(local.header + LOCAL_SIZE + get16(h + 26), get16(h + 28));
}

std::string Archive::read(const Entry& entry) const {
  if ((entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0) corrupt(entry, "encrypted");
  if (entry.method != static_cast<std::uint16_t>(Method::Stored) &&
      entry.method != static_cast<std::uint16_t>(Method::Deflated)) {
    corrupt(entry, "unsupported compression method " + std::to_string(entry.method));
  }

  // Caps on the declared sizes first, so no memory goes to a bomb; the
  // inflater below then stops at the declared size in case it lies.
  const std::uint64_t size = entry.uncompressed_size;
  const auto too_large = [&](const std::string& why) {
    throw LimitError("ZIP member too large: " + entry.name + ": " + why);
  };
  if (size > limits_.max_member_bytes) {
    too_large(std::to_string(size) + " bytes, cap " + std::to_string(limits_.max_member_bytes));
  }
  if (size > limits_.max_total_bytes || total_read_ > limits_.max_total_bytes - size) {
    too_large("archive total past cap " + std::to_string(limits_.max_total_bytes));
  }
  if (size > limits_.ratio_exempt_bytes &&
      static_cast<unsigned __int128>(size) >
          static_cast<unsigned __int128>(entry.compressed_size) * limits_.max_ratio) {
    too_large(std::to_string(size) + " bytes from " + std::to_string(entry.compressed_size) +
              ", ratio cap " + std::to_string(limits_.max_ratio));
  }

  const std::string_view stored = raw_data(entry);
  std::string out;
  if (entry.method == static_cast<std::uint16_t>(Method::Stored)) {
    if (stored.size() != size) corrupt(entry, "stored sizes disagree");
    out.assign(stored);
  } else {
    std::string why;
    switch (inflate_capped(stored, size, size, out, why)) {
      case InflateStatus::Ok:
        break;
      case InflateStatus::OverCap:
        corrupt(entry, "inflates past its declared size of " + std::to_string(size) + " bytes");
      case InflateStatus::Damaged:
        corrupt(entry, why);
    }
    if (out.size() != size) {
      corrupt(entry, "inflates to " + std::to_string(out.size()) + " bytes, declared " + std::to_string(size));
    }
  }
  if (crc32(out) != entry.crc32) corrupt(entry, "CRC mismatch");
  total_read_ += size;
  return out;
}

// ---- Writer ---------------------------------------------------------------------

namespace {

void put_local_header(std::string& out, const Entry& e, std::string_view extra) {
  const bool descriptor = (e.flags & FLAG_DESCRIPTOR) != 0;
  put32(out, LOCAL_SIG);
  put16(out, e.version_needed);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, e.mtime.time);
  put16(out, e.mtime.date);
  put32(out, descriptor ? 0 : e.crc32);
  put32(out, descriptor ? 0 : e.compressed_size);
  put32(out, descriptor ? 0 : e.uncompressed_size);
  put16(out, e.raw_name.size());
  put16(out, extra.size());
  out.append(e.raw_name);
  out.append(extra);
}

void put_descriptor(std::string& out, const Entry& e) {
  put32(out, DESCRIPTOR_SIG);
  put32(out, e.crc32);
  put32(out, e.compressed_size);
  put32(out, e.uncompressed_size);
}

void put_central_record(std::string& out, const Entry& e) {
  put32(out, CENTRAL_SIG);
  put16(out, e.version_made_by);
  put16(out, e.version_needed);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, e.mtime.time);
  put16(out, e.mtime.date);
  put32(out, e.crc32);
  put32(out, e.compressed_size);
  put32(out, e.uncompressed_size);
  put16(out, e.raw_name.size());
  put16(out, e.extra.size());
  put16(out, e.comment.size());
  put16(out, 0);  // disk number
  put16(out, e.internal_attr);
  put32(out, e.external_attr);
  put32(out, e.local_header_offset);
  out.append(e.raw_name);
  out.append(e.extra);
  out.append(e.comment);
}

void put_end_record(std::string& out, std::size_t count, std::uint64_t cd_offset, std::uint64_t cd_size,
                    std::string_view comment) {
  put32(out, EOCD_SIG);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, comment.size());
  out.append(comment);
}

std::uint16_t method_number(Method m) { return static_cast<std::uint16_t>(m); }

std::string compress(std::string_view data, Method method) {
  return method == Method::Deflated ? deflate_raw(data) : std::string(data);
}

}  // namespace

void Writer::push(Entry entry, std::string_view local_extra, std::string_view stored) {
  if (names_.contains(entry.name)) throw ZipError("duplicate ZIP member name: " + entry.name);
  if (entry.raw_name.size() > MAX16 || entry.extra.size() > MAX16 || local_extra.size() > MAX16 ||
      entry.comment.size() > MAX16) {
    throw ZipError("ZIP member name or field too long: " + entry.name);
  }
  if (members_.size() >= MAX16) throw LimitError("ZIP archive has too many entries for a ZIP without ZIP64");
  if (entry.compressed_size >= MAX32 || entry.uncompressed_size >= MAX32) {
    throw LimitError("ZIP member too large for a ZIP without ZIP64: " + entry.name);
  }
  entry.local_header_offset = offset_;
  Pending pending;
  pending.local.reserve(LOCAL_SIZE + entry.raw_name.size() + local_extra.size() + stored.size() + 16);
  put_local_header(pending.local, entry, local_extra);
  pending.local.append(stored);
  if ((entry.flags & FLAG_DESCRIPTOR) != 0) put_descriptor(pending.local, entry);
  const std::uint64_t next = offset_ + pending.local.size();
  if (next >= MAX32) throw LimitError("ZIP archive too large for a ZIP without ZIP64");
  names_.insert(entry.name);
  pending.entry = std::move(entry);
  members_.push_back(std::move(pending));
  offset_ = next;
}

void Writer::add(std::string_view name, std::string_view data, Method method, DosTime mtime) {
  Entry e;
  e.name = std::string(name);
  e.raw_name = e.name;
  e.flags = is_ascii(name) ? 0 : FLAG_UTF8;
  e.method = method_number(method);
  e.mtime = mtime;
  e.crc32 = crc32(data);
  e.uncompressed_size = data.size();
  const std::string stored = compress(data, method);
  e.compressed_size = stored.size();
  push(std::move(e), {}, stored);
}

void Writer::copy(const Archive& from, const Entry& entry) {
  const std::string_view stored = from.raw_data(entry);
  const std::string local_extra = strip_zip64(from.local_extra(entry));
  Entry e = entry;
  e.extra = strip_zip64(entry.extra);
  push(std::move(e), local_extra, stored);
}

void Writer::replace(const Entry& like, std::string_view data) {
  Entry e;
  e.name = like.name;
  e.raw_name = like.raw_name;
  // New bytes are never encrypted.
  e.flags = like.flags & ~(FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION | FLAG_MASKED_HEADER);
  const Method method = like.method == method_number(Method::Stored) ? Method::Stored : Method::Deflated;
  e.method = method_number(method);
  e.mtime = like.mtime;
  e.version_made_by = like.version_made_by;
  e.version_needed = 20;
  e.internal_attr = like.internal_attr;
  e.external_attr = like.external_attr;
  e.extra = strip_zip64(like.extra);
  e.comment = like.comment;
  e.crc32 = crc32(data);
  e.uncompressed_size = data.size();
  const std::string stored = compress(data, method);
  e.compressed_size = stored.size();
  const std::string local_extra = e.extra;
  push(std::move(e), local_extra, stored);
}

bool Writer::contains(std::string_view name) const { return names_.contains(std::string(name)); }

std::string Writer::finish() {
  std::string out;
  std::uint64_t directory = 0;
  for (const auto& m : members_) directory += CENTRAL_SIZE + m.entry.raw_name.size() + m.entry.extra.size() + m.entry.comment.size();
  out.reserve(static_cast<std::size_t>(offset_ + directory + EOCD_SIZE));
  for (const auto& m : members_) out.append(m.local);
  const std::uint64_t cd_offset = out.size();
  for (const auto& m : members_) put_central_record(out, m.entry);
  const std::uint64_t cd_size = out.size() - cd_offset;
  if (cd_offset + cd_size >= MAX32) throw LimitError("ZIP archive too large for a ZIP without ZIP64");
  put_end_record(out, members_.size(), cd_offset, cd_size, {});
  members_.clear();
  names_.clear();
  offset_ = 0;
  return out;
}

void Writer::write_to(const std::filesystem::path& path) { files::atomic_write(path, finish()); }

// ---- testing::RawWriter -------------------------------------------------------------

namespace testing {

RawWriter& RawWriter::add(std::string_view raw_name, std::string_view data, Method method, std::uint16_t flags) {
  items_.push_back(Item{std::string(raw_name), std::string(data), method, flags, std::nullopt, std::nullopt, {}, {}});
  return *this;
}

RawWriter& RawWriter::declare(std::optional<std::uint64_t> uncompressed_size, std::optional<std::uint32_t> crc) {
  if (items_.empty()) throw std::logic_error("RawWriter::declare before add");
  items_.back().declared_size = uncompressed_size;
  items_.back().declared_crc = crc;
  return *this;
}

RawWriter& RawWriter::extra(std::string_view local, std::string_view central) {
  if (items_.empty()) throw std::logic_error("RawWriter::extra before add");
  items_.back().local_extra = std::string(local);
  items_.back().central_extra = std::string(central);
  return *this;
}

RawWriter& RawWriter::zip64(bool on) {
  zip64_ = on;
  return *this;
}

RawWriter& RawWriter::comment(std::string_view text) {
  comment_ = std::string(text);
  return *this;
}

RawWriter& RawWriter::prefix(std::string_view junk) {
  prefix_ = std::string(junk);
  return *this;
}

std::string RawWriter::bytes() const {
  std::string archive;
  std::string directory;
  for (const Item& item : items_) {
    const std::string stored = item.method == Method::Deflated ? deflate_raw(item.data) : item.data;
    const std::uint64_t usize = item.declared_size.value_or(item.data.size());
    const std::uint32_t crc = item.declared_crc.value_or(crc32(item.data));
    const std::uint64_t offset = archive.size();
    const bool descriptor = (item.flags & FLAG_DESCRIPTOR) != 0;
    const std::uint16_t version = zip64_ ? 45 : 20;

    std::string local_extra = item.local_extra;
    std::string central_extra = item.central_extra;
    if (zip64_) {
      std::string block;
      put16(block, ZIP64_EXTRA_ID);
      put16(block, 16);
      put64(block, usize);
      put64(block, stored.size());
      local_extra = block + local_extra;
      block.clear();
      put16(block, ZIP64_EXTRA_ID);
      put16(block, 24);
      put64(block, usize);
      put64(block, stored.size());
      put64(block, offset);
      central_extra = block + central_extra;
    }

    put32(archive, LOCAL_SIG);
    put16(archive, version);
    put16(archive, item.flags);
    put16(archive, method_number(item.method));
    put16(archive, 0);
    put16(archive, 0x21);
    put32(archive, descriptor ? 0 : crc);
    put32(archive, descriptor ? 0 : zip64_ ? MAX32 : stored.size());
    put32(archive, descriptor ? 0 : zip64_ ? MAX32 : usize);
    put16(archive, item.raw_name.size());
    put16(archive, local_extra.size());
    archive += item.raw_name;
    archive += local_extra;
    archive += stored;
    if (descriptor) {
      put32(archive, DESCRIPTOR_SIG);
      put32(archive, crc);
      put32(archive, stored.size());
      put32(archive, usize);
    }

    put32(directory, CENTRAL_SIG);
    put16(directory, version);
    put16(directory, version);
    put16(directory, item.flags);
    put16(directory, method_number(item.method));
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, zip64_ ? MAX32 : stored.size());
    put32(directory, zip64_ ? MAX32 : usize);
    put16(directory, item.raw_name.size());
    put16(directory, central_extra.size());
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, zip64_ ? MAX32 : offset);
    directory += item.raw_name;
    directory += central_extra;
  }
  const std::uint64_t cd_offset = archive.size();
  archive += directory;
  if (zip64_) {
    const std::uint64_t record = archive.size();
    put32(archive, EOCD64_SIG);
    put64(archive, EOCD64_SIZE - 12);
    put16(archive, 45);
    put16(archive, 45);
    put32(archive, 0);
    put32(archive, 0);
    put64(archive, items_.size());
    put64(archive, items_.size());
    put64(archive, directory.size());
    put64(archive, cd_offset);
    put32(archive, EOCD64_LOCATOR_SIG);
    put32(archive, 0);
    put64(archive, record);
    put32(archive, 1);
    put_end_record(archive, MAX16, MAX32, MAX32, comment_);
  } else {
    put_end_record(archive, items_.size(), cd_offset, directory.size(), comment_);
  }
  return prefix_ + archive;
}

std::string RawWriter::truncated(std::size_t keep) const {
  std::string all = bytes();
  all.resize(std::min(keep, all.size()));
  return all;
}

void RawWriter::write_to(const std::filesystem::path& path) const { files::atomic_write(path, bytes()); }

}  // namespace testing
}  // namespace base::zip
