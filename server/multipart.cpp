#include "multipart.hpp"

#include "base/text.hpp"

namespace server {

namespace {

using base::text::ascii_lower;
using base::text::strip;

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Length of the line break at `pos` (CRLF, CR or LF), 0 when none.
std::size_t eol_len(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  if (s[pos] == '\r') return (pos + 1 < s.size() && s[pos + 1] == '\n') ? 2 : 1;
  if (s[pos] == '\n') return 1;
  return 0;
}

// A delimiter line starts at `pos`: "--boundary", optional "--", optional
// blanks, then a line break or the end. Returns (is_close, position after the line).
std::optional<std::pair<bool, std::size_t>> delimiter_at(std::string_view s, std::size_t pos, std::string_view dash_boundary) {
  if (s.compare(pos, dash_boundary.size(), dash_boundary) != 0) return std::nullopt;
  std::size_t i = pos + dash_boundary.size();
  bool close = false;
  if (s.compare(i, 2, "--") == 0) {
    close = true;
    i += 2;
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return std::make_pair(close, i);
  std::size_t e = eol_len(s, i);
  if (e == 0) return std::nullopt;
  return std::make_pair(close, i + e);
}

// Position of the next delimiter line at or after `from`, counted from the
// line break before it (which belongs to the delimiter); npos when none.
struct Found {
  std::size_t content_end;
  bool close;
  std::size_t after;
};
std::optional<Found> next_delimiter(std::string_view s, std::size_t from, std::string_view dash_boundary) {
  std::size_t pos = from;
  while ((pos = s.find(dash_boundary, pos)) != std::string_view::npos) {
    bool at_line_start = pos == 0 || s[pos - 1] == '\n' || s[pos - 1] == '\r';
    if (at_line_start && pos >= from) {
      if (auto d = delimiter_at(s, pos, dash_boundary)) {
        std::size_t end = pos;
        if (end > from && s[end - 1] == '\n') --end;
        if (end > from && s[end - 1] == '\r') --end;
        return Found{end, d->first, d->second};
      }
    }
    ++pos;
  }
  return std::nullopt;
}

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lenient base64: characters outside the alphabet are skipped.
std::string decode_base64(std::string_view in) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : in) {
    if (c == '=') break;
    int v = b64_value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode_quoted_printable(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out.push_back(in[i]);
      continue;
    }
    std::size_t e = eol_len(in, i + 1);
    if (e) {  // soft line break
      i += e;
      continue;
    }
    if (i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back('=');
  }
  return out;
}

struct Disposition {
  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> filename;
};

// "form-data; name=\"a\"; filename=\"b\"": quoted values lose their quotes
// and backslash escapes; parameter names match without regard to case; the
// last occurrence of a parameter wins.
Disposition parse_disposition(std::string_view value) {
  Disposition d;
  std::size_t i = 0;
  auto read_token = [&](char stop) {
    std::string out;
    while (i < value.size() && value[i] != stop && value[i] != ';') out.push_back(value[i++]);
    return out;
  };
  d.type = ascii_lower(strip(read_token(';')));
  while (i < value.size()) {
    if (value[i] == ';') ++i;
    std::string name = ascii_lower(strip(read_token('=')));
    std::string v;
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i < value.size() && value[i] == '"') {
        ++i;
        while (i < value.size() && value[i] != '"') {
          if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '\\' || value[i + 1] == '"')) ++i;
          v.push_back(value[i++]);
        }
        if (i < value.size()) ++i;  // closing quote
        while (i < value.size() && value[i] != ';') ++i;
      } else {
        v = strip(read_token(';'));
      }
    }
    if (name == "name") d.name = v;
    if (name == "filename") d.filename = v;
  }
  return d;
}

}  // namespace

const FormField* MultipartForm::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::optional<std::string_view> MultipartForm::single(std::string_view name) const {
  const FormField* f = get(name);
  if (!f || f->values.size() != 1) return std::nullopt;
  return f->values.front();
}

std::optional<std::string> MultipartForm::filename(std::string_view name) const {
  const FormField* f = get(name);
  if (!f || f->filenames.size() != 1) return std::nullopt;
  return f->filenames.front();
}

MultipartForm parse_multipart(std::string_view content_type, std::string_view raw) {
  MultipartForm form;
  if (content_type.find("multipart/form-data") == std::string_view::npos) return form;
  std::string boundary;
  for (const auto& piece : base::text::split(content_type, ";")) {
    std::string p = strip(piece);
    if (p.rfind("boundary=", 0) != 0) continue;
    boundary = strip(p.substr(p.find('=') + 1));
    while (!boundary.empty() && boundary.front() == '"') boundary.erase(boundary.begin());
    while (!boundary.empty() && boundary.back() == '"') boundary.pop_back();
    break;
  }
  if (boundary.empty()) return form;
  std::string dash = "--" + boundary;

  // The preamble before the first delimiter is ignored.
  std::optional<std::pair<bool, std::size_t>> first;
  std::size_t pos = 0;
  while ((pos = raw.find(dash, pos)) != std::string_view::npos) {
    if (pos == 0 || raw[pos - 1] == '\n' || raw[pos - 1] == '\r') {
      first = delimiter_at(raw, pos, dash);
      if (first) break;
    }
    ++pos;
  }
  if (!first || first->first) return form;

  std::size_t cursor = first->second;
  for (;;) {
    auto next = next_delimiter(raw, cursor, dash);
    std::string_view part;
    if (next) {
      part = raw.substr(cursor, next->content_end - cursor);
    } else {
      // No closing delimiter: the part runs to the end, less one final line break.
      part = raw.substr(cursor);
      if (part.size() >= 2 && part.substr(part.size() - 2) == "\r\n") part.remove_suffix(2);
      else if (!part.empty() && (part.back() == '\n' || part.back() == '\r')) part.remove_suffix(1);
    }

    // Header block up to the first empty line.
    std::string disposition_value;
    std::string encoding;
    std::size_t i = 0;
    std::string last_name;
    while (i < part.size()) {
      std::size_t line_end = i;
      while (line_end < part.size() && part[line_end] != '\r' && part[line_end] != '\n') ++line_end;
      std::string_view line = part.substr(i, line_end - i);
      std::size_t e = eol_len(part, line_end);
      i = line_end + e;
      if (line.empty()) break;
      if ((line.front() == ' ' || line.front() == '\t') && !last_name.empty()) {
        if (last_name == "content-disposition") disposition_value += " " + std::string(trim_view(line));
        continue;
      }
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      last_name = ascii_lower(strip(line.substr(0, colon)));
      std::string value(trim_view(line.substr(colon + 1)));
      if (last_name == "content-disposition" && disposition_value.empty()) disposition_value = value;
      if (last_name == "content-transfer-encoding") encoding = ascii_lower(strip(value));
      if (e == 0) i = part.size();
    }
    std::string_view content = i <= part.size() ? part.substr(std::min(i, part.size())) : std::string_view();

    Disposition d = parse_disposition(base::text::decode_utf8_lossy(disposition_value));
    if (d.type == "form-data" && d.name && !d.name->empty()) {
      std::string_view value = content;
      if (encoding == "base64") {
        form.decoded_.push_back(decode_base64(content));
        value = form.decoded_.back();
      } else if (encoding == "quoted-printable") {
        form.decoded_.push_back(decode_quoted_printable(content));
        value = form.decoded_.back();
      }
      FormField* field = nullptr;
      for (auto& [k, v] : form.fields_) {
        if (k == *d.name) field = &v;
      }
      if (!field) {
        form.fields_.emplace_back(*d.name, FormField{});
        field = &form.fields_.back().second;
      }
      field->values.push_back(value);
      if (d.filename && !d.filename->empty()) field->filenames.push_back(*d.filename);
    }
    if (!next || next->close) break;
    cursor = next->after;
  }
  return form;
}

}  // namespace server
