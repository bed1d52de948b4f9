#include "vornel/validation/pdf_backend.hpp"

#include <mupdf/fitz.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <zlib.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/validation/proc_track.hpp"

namespace vornel::validation::pdf_backend {

namespace {

// ---------------------------------------------------------------------
// MuPDF calls. fz_try is setjmp/longjmp: the functions below keep no C++
// object with a destructor in their frames and report failures through
// return values and a C message buffer. All of them run under pdf_lock().
// ---------------------------------------------------------------------

void quiet(void*, const char*) {}

fz_context* context() {
  static fz_context* ctx = [] {
    fz_context* c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (c) {
      fz_register_document_handlers(c);
      // MuPDF prints warnings about damaged files to stderr; the callers get
      // typed errors instead.
      fz_set_warning_callback(c, quiet, nullptr);
      fz_set_error_callback(c, quiet, nullptr);
    }
    return c;
  }();
  return ctx;
}

// 0 on success; otherwise the load error code (3 data format, 4 password,
// 0 no pages).
int c_open(fz_context* ctx, const char* path, fz_document** out, int* npages) {
  fz_document* doc = nullptr;
  int code = -1;
  fz_var(doc);
  fz_var(code);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path);
    if (fz_needs_password(ctx, doc)) {
      code = 4;
    } else {
      *npages = fz_count_pages(ctx, doc);
      code = *npages < 1 ? 0 : -1;
    }
  }
  fz_catch(ctx) { code = 3; }
  if (code != -1) {
    if (doc) fz_drop_document(ctx, doc);
    return code;
  }
  *out = doc;
  return -1;
}

fz_page* c_load_page(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds) {
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    *bounds = fz_bound_page(ctx, page);
  }
  fz_catch(ctx) {
    if (page) fz_drop_page(ctx, page);
    page = nullptr;
  }
  return page;
}

fz_stext_page* c_stext(fz_context* ctx, fz_page* page) {
  fz_stext_page* text = nullptr;
  fz_var(text);
  fz_try(ctx) {
    fz_stext_options opts;
    std::memset(&opts, 0, sizeof opts);
    opts.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES;
    text = fz_new_stext_page_from_page(ctx, page, &opts);
  }
  fz_catch(ctx) { text = nullptr; }
  return text;
}

// Image boxes: a device that records the placed extent of every image it is
// asked to draw. The transform MuPDF hands over already includes every
// enclosing form XObject's matrix.
struct ImageSink {
  fz_rect* items;
  int count;
  int capacity;
  int failed;
};
struct ImageDevice {
  fz_device super;
  ImageSink* sink;
};

void image_fill(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params) {
  ImageSink* sink = reinterpret_cast<ImageDevice*>(dev)->sink;
  if (sink->count == sink->capacity) {
    int cap = sink->capacity ? sink->capacity * 2 : 16;
    auto* grown = static_cast<fz_rect*>(std::realloc(sink->items, sizeof(fz_rect) * static_cast<std::size_t>(cap)));
    if (!grown) {
      sink->failed = 1;
      return;
    }
    sink->items = grown;
    sink->capacity = cap;
  }
  sink->items[sink->count++] = fz_transform_rect(fz_unit_rect, ctm);
}

int c_images(fz_context* ctx, fz_page* page, ImageSink* sink) {
  fz_device* dev = nullptr;
  int ok = 1;
  fz_var(dev);
  fz_var(ok);
  fz_try(ctx) {
    auto* d = reinterpret_cast<ImageDevice*>(fz_new_device_of_size(ctx, sizeof(ImageDevice)));
    dev = &d->super;
    d->sink = sink;
    dev->fill_image = image_fill;
    fz_run_page_contents(ctx, page, dev, fz_identity, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    if (dev) fz_drop_device(ctx, dev);
  }
  fz_catch(ctx) { ok = 0; }
  return ok && !sink->failed;
}

fz_pixmap* c_render(fz_context* ctx, fz_page* page, fz_rect bounds, float scale, int width, int height) {
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), width, height, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 0xff);
    fz_matrix ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0), fz_scale(scale, scale));
    dev = fz_new_draw_device(ctx, ctm, pix);
    fz_run_page(ctx, page, dev, fz_identity, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    if (dev) fz_drop_device(ctx, dev);
  }
  fz_catch(ctx) {
    if (pix) fz_drop_pixmap(ctx, pix);
    pix = nullptr;
  }
  return pix;
}

// ---------------------------------------------------------------------
// C++ side: owned handles whose drops run under the lock.
// ---------------------------------------------------------------------

struct Doc {
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;
  int pages = 0;
  ~Doc() {
    if (doc) fz_drop_document(ctx, doc);
  }
};
struct Page {
  fz_context* ctx = nullptr;
  fz_page* page = nullptr;
  fz_rect bounds{};
  ~Page() {
    if (page) fz_drop_page(ctx, page);
  }
};
struct SText {
  fz_context* ctx = nullptr;
  fz_stext_page* text = nullptr;
  ~SText() {
    if (text) fz_drop_stext_page(ctx, text);
  }
};

fs::path checked_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  auto canonical = fs::weakly_canonical(abs, ec);
  if (!ec) abs = canonical;
  if (!fs::is_regular_file(abs, ec)) throw PdfNotFoundError("No such file: " + abs.string());
  return abs;
}

fz_context* require_context() {
  fz_context* ctx = context();
  if (!ctx) throw proc_track::MissingComponentError("MuPDF context cannot be created");
  return ctx;
}

// Opens under the lock the caller holds.
void open_doc(Doc& doc, const fs::path& abs) {
  doc.ctx = require_context();
  int code = c_open(doc.ctx, abs.c_str(), &doc.doc, &doc.pages);
  if (code != -1) throw PdfLoadError(code);
}

void load_page(Page& page, const Doc& doc, int index) {
  page.ctx = doc.ctx;
  page.page = c_load_page(doc.ctx, doc.doc, index, &page.bounds);
  if (!page.page) throw PdfPageError("Failed to load page.");
}

void append_utf8(std::string& out, int c) {
  auto u = static_cast<std::uint32_t>(c);
  // A lone surrogate or a value past Unicode does not decode and is dropped.
  if ((u >= 0xD800 && u <= 0xDFFF) || u >= 0x110000) return;
  out += base::text::to_utf8(static_cast<char32_t>(u));
}

// The white space a text rectangle may consist of and still be dropped.
bool is_blank_char(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string encode_png(int width, int height, std::string_view rgb, int level);

}  // namespace

PdfLoadError::PdfLoadError(int c)
    : std::runtime_error([c] {
        static const char* names[] = {"Success",
                                      "Unknown error",
                                      "File access error",
                                      "Data format error",
                                      "Incorrect password error",
                                      "Unsupported security scheme error",
                                      "Page not found or content error"};
        const char* name = (c >= 0 && c <= 6) ? names[c] : "Unknown error";
        return std::string("Failed to load document (PDFium: ") + name + ").";
      }()),
      code(c) {}

std::recursive_mutex& pdf_lock() {
  static std::recursive_mutex lock;
  return lock;
}

Box to_top_left(const Frame& frame, double l, double b, double r, double t) {
  return {l - frame.left, frame.top - t, r - frame.left, frame.top - b};
}

std::string norm_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

std::vector<Line> merge_lines(std::vector<TextRect> rects) {
  std::stable_sort(rects.begin(), rects.end(), [](const TextRect& a, const TextRect& b) {
    if (a.y0 != b.y0) return a.y0 < b.y0;
    return a.x0 < b.x0;
  });
  struct Building {
    double x0, y0, x1, y1;
    std::vector<std::pair<double, std::string>> parts;
  };
  std::vector<Building> lines;
  for (auto& r : rects) {
    Building* into = nullptr;
    for (auto& l : lines) {
      double ov = std::min(r.y1, l.y1) - std::max(r.y0, l.y0);
      double half = 0.5 * std::min(r.y1 - r.y0, l.y1 - l.y0);
      if (ov >= half && ov > 0) {
        into = &l;
        break;
      }
    }
    if (into) {
      into->x0 = std::min(into->x0, r.x0);
      into->y0 = std::min(into->y0, r.y0);
      into->x1 = std::max(into->x1, r.x1);
      into->y1 = std::max(into->y1, r.y1);
      into->parts.emplace_back(r.x0, std::move(r.s));
    } else {
      lines.push_back({r.x0, r.y0, r.x1, r.y1, {}});
      lines.back().parts.emplace_back(r.x0, std::move(r.s));
    }
  }
  std::vector<Line> out;
  out.reserve(lines.size());
  for (auto& l : lines) {
    std::stable_sort(l.parts.begin(), l.parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (auto& p : l.parts) text += p.second;
    out.push_back({l.x0, l.y0, l.x1, l.y1, norm_text(text)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Line& a, const Line& b) {
    if (a.y0 != b.y0) return a.y0 < b.y0;
    return a.x0 < b.x0;
  });
  return out;
}

int page_count(const fs::path& path) {
  fs::path abs = checked_path(path);
  std::lock_guard lock(pdf_lock());
  Doc doc;
  open_doc(doc, abs);
  return doc.pages;
}

std::vector<PageInfo> read_pages(const fs::path& path, const ReadOptions& options) {
  fs::path abs = checked_path(path);
  std::vector<PageInfo> result;
  std::lock_guard lock(pdf_lock());
  Doc doc;
  open_doc(doc, abs);
  std::vector<int> wanted;
  if (options.pages) {
    for (int p : *options.pages)
      if (p >= 0 && p < doc.pages) wanted.push_back(p);
  } else {
    for (int p = 0; p < doc.pages; ++p) wanted.push_back(p);
  }
  for (int i : wanted) {
    Page page;
    load_page(page, doc, i);
    // MuPDF's page space already is the top-left frame of the visible box;
    // only its origin may be offset.
    Frame frame{page.bounds.x0, page.bounds.y0, page.bounds.x1 - page.bounds.x0, page.bounds.y1 - page.bounds.y0};
    PageInfo info;
    info.index = i;
    info.width = frame.width;
    info.height = frame.height;
    if (options.text || options.lines) {
      SText st{doc.ctx, c_stext(doc.ctx, page.page)};
      if (!st.text) throw PdfPageError("Failed to load text page.");
      std::string all;
      std::vector<TextRect> rects;
      for (fz_stext_block* block = st.text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
          std::string s;
          bool blank = true;
          for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
            append_utf8(s, ch->c);
            if (!is_blank_char(static_cast<char32_t>(ch->c))) blank = false;
          }
          if (!all.empty()) all += '\n';
          all += s;
          if (options.lines && !s.empty() && !blank)
            rects.push_back({line->bbox.x0 - frame.left, line->bbox.y0 - frame.top, line->bbox.x1 - frame.left,
                             line->bbox.y1 - frame.top, std::move(s)});
        }
      }
      if (options.text) info.text = norm_text(all);
      if (options.lines) info.lines = merge_lines(std::move(rects));
    }
    if (options.images) {
      ImageSink sink{nullptr, 0, 0, 0};
      int ok = c_images(doc.ctx, page.page, &sink);
      for (int k = 0; ok && k < sink.count; ++k) {
        const fz_rect& r = sink.items[k];
        info.images.push_back({r.x0 - frame.left, r.y0 - frame.top, r.x1 - frame.left, r.y1 - frame.top});
      }
      std::free(sink.items);
      if (!ok) throw PdfPageError("Failed to read page objects.");
    }
    result.push_back(std::move(info));
  }
  return result;
}

void render_pages(const fs::path& path, const std::vector<int>& indices, double scale,
                  const std::function<void(int, RgbImage&&)>& on_page) {
  fs::path abs = checked_path(path);
  Doc doc;
  {
    std::lock_guard lock(pdf_lock());
    open_doc(doc, abs);
  }
  // The document handle is dropped under the lock on every way out.
  struct Closer {
    Doc& d;
    ~Closer() {
      std::lock_guard lock(pdf_lock());
      if (d.doc) fz_drop_document(d.ctx, d.doc);
      d.doc = nullptr;
    }
  } closer{doc};
  for (int i : indices) {
    if (i < 0 || i >= doc.pages) continue;
    RgbImage image;
    {
      std::lock_guard lock(pdf_lock());
      Page page;
      load_page(page, doc, i);
      double w = page.bounds.x1 - page.bounds.x0;
      double h = page.bounds.y1 - page.bounds.y0;
      image.width = static_cast<int>(std::ceil(w * scale));
      image.height = static_cast<int>(std::ceil(h * scale));
      if (image.width < 1 || image.height < 1 || image.width > 30000 || image.height > 30000)
        throw PdfPageError("Failed to create bitmap.");
      fz_pixmap* pix = c_render(doc.ctx, page.page, page.bounds, static_cast<float>(scale), image.width, image.height);
      if (!pix) throw PdfPageError("Failed to render page.");
      const unsigned char* samples = fz_pixmap_samples(doc.ctx, pix);
      auto stride = static_cast<std::size_t>(fz_pixmap_stride(doc.ctx, pix));
      int n = fz_pixmap_components(doc.ctx, pix);
      std::size_t row = static_cast<std::size_t>(image.width) * 3;
      image.data.reserve(row * static_cast<std::size_t>(image.height));
      for (int y = 0; y < image.height; ++y) {
        const unsigned char* src = samples + stride * static_cast<std::size_t>(y);
        if (n == 3) {
          image.data.append(reinterpret_cast<const char*>(src), row);
        } else {
          for (int x = 0; x < image.width; ++x)
            image.data.append(reinterpret_cast<const char*>(src + static_cast<std::size_t>(x) * n), 3);
        }
      }
      fz_drop_pixmap(doc.ctx, pix);
    }
    on_page(i, std::move(image));
  }
}

RgbImage render_rgb(const fs::path& path, int index, double scale) {
  std::optional<RgbImage> got;
  render_pages(path, {index}, scale, [&](int, RgbImage&& image) { got = std::move(image); });
  if (!got) throw std::out_of_range("page " + std::to_string(index) + " out of range: " + path.string());
  return std::move(*got);
}

std::vector<fs::path> render_png_pages(const fs::path& path, const fs::path& out_dir, double dpi,
                                       const std::optional<std::vector<int>>& pages, std::string_view name) {
  fs::create_directories(out_dir);
  std::vector<int> indices;
  if (pages) {
    indices = *pages;
  } else {
    int n = page_count(path);
    for (int i = 0; i < n; ++i) indices.push_back(i);
  }
  std::vector<fs::path> written;
  render_pages(path, indices, dpi / 72.0, [&](int i, RgbImage&& image) {
    std::string file(name);
    auto at = file.find("{n}");
    if (at == std::string::npos) throw std::invalid_argument("page file name template lacks {n}");
    file.replace(at, 3, std::to_string(i + 1));
    fs::path dest = out_dir / file;
    write_png(dest, image.width, image.height, image.data);
    written.push_back(dest);
  });
  return written;
}

std::string png_bytes(int width, int height, std::string_view rgb, int level) {
  return encode_png(width, height, rgb, level);
}

void write_png(const fs::path& dest, int width, int height, std::string_view rgb, int level) {
  base::files::atomic_write(dest, encode_png(width, height, rgb, level));
}

void compose_contact_sheet(const std::vector<RgbImage>& tiles, const fs::path& dest, int gap) {
  if (tiles.empty()) return;
  if (gap < 0) throw std::invalid_argument("gap must not be negative");
  int height = 0;
  int width = gap;
  for (const auto& t : tiles) {
    if (static_cast<std::size_t>(t.width) * t.height * 3 > t.data.size())
      throw std::invalid_argument("tile holds fewer bytes than its size needs");
    height = std::max(height, t.height);
    width += t.width + gap;
  }
  height += 2 * gap;
  std::string sheet(static_cast<std::size_t>(width) * height * 3, '\xff');
  std::size_t row = static_cast<std::size_t>(width) * 3;
  int x = gap;
  for (const auto& t : tiles) {
    std::size_t trow = static_cast<std::size_t>(t.width) * 3;
    for (int ty = 0; ty < t.height; ++ty)
      std::memcpy(&sheet[row * static_cast<std::size_t>(ty + gap) + static_cast<std::size_t>(x) * 3],
                  t.data.data() + trow * static_cast<std::size_t>(ty), trow);
    x += t.width + gap;
  }
  write_png(dest, width, height, sheet);
}

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 24) & 0xFF);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

std::string chunk(std::string_view tag, std::string_view payload) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  std::string body(tag);
  body += payload;
  out += body;
  put_u32(out, base::zip::crc32(body));
  return out;
}

std::string encode_png(int width, int height, std::string_view rgb, int level) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
  std::size_t row = static_cast<std::size_t>(width) * 3;
  // A short buffer is refused: the writer never reads past what it was given.
  if (rgb.size() < row * static_cast<std::size_t>(height))
    throw std::invalid_argument("RGB buffer holds fewer than width*height*3 bytes");
  if (level < -1 || level > 9) throw std::invalid_argument("zlib level out of range");
  std::string filtered;
  filtered.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    filtered += '\0';
    filtered.append(rgb.substr(row * static_cast<std::size_t>(y), row));
  }
  uLongf bound = compressBound(static_cast<uLong>(filtered.size()));
  std::string stream(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(stream.data()), &bound, reinterpret_cast<const Bytef*>(filtered.data()),
                static_cast<uLong>(filtered.size()), level) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  stream.resize(bound);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += chunk("IHDR", header);
  out += chunk("IDAT", stream);
  out += chunk("IEND", "");
  return out;
}

}  // namespace

}  // namespace vornel::validation::pdf_backend
