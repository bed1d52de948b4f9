// Reading rendered PDFs: page count, page text, merged text lines with their
// boxes, image boxes, and pages rasterised to packed RGB and PNG. The only
// place the engine calls MuPDF: every MuPDF call runs under one process-wide
// lock, and every handle is dropped under it too.
//
// Boxes leave this module in the top-left page frame: origin at the top-left
// corner of the page's visible box (MediaBox clipped by CropBox), x to the
// right, y downwards, PDF points, never rounded or clamped.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::validation::pdf_backend {

namespace fs = std::filesystem;

// The path is not an existing regular file; the message names the absolute path.
class PdfNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The document cannot be loaded or has no pages. Message "Failed to load
// document (PDFium: <name>)." with the error kind's name: "Success" (0, a
// document without pages), "Unknown error" (1), "File access error" (2),
// "Data format error" (3), "Incorrect password error" (4).
class PdfLoadError : public std::runtime_error {
 public:
  PdfLoadError(int code);
  int code;
};
// A page or its text cannot be read ("Failed to load page.", ...).
class PdfPageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The process-wide PDF lock (re-entrant). Code holding it takes no other lock.
[[nodiscard]] std::recursive_mutex& pdf_lock();

// Page frame: (left, top) of the page's box in PDF user space and its size.
struct Frame {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};
// A box in the top-left frame.
struct Box {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  bool operator==(const Box&) const = default;
};
// A text line: its box and its text.
struct Line {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  std::string text;
  bool operator==(const Line&) const = default;
};
// A piece of text with its box, as the text extraction gives it.
struct TextRect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  std::string s;
};

// One page read by read_pages.
struct PageInfo {
  int index = 0;
  double width = 0;
  double height = 0;
  std::string text;            // filled when text is asked for
  std::vector<Line> lines;     // filled when lines are asked for
  std::vector<Box> images;     // filled when images are asked for
};

// The rectangle (l, b, r, t) of PDF user space in the frame's top-left
// coordinates: (l - left, top - t, r - left, top - b). No rounding, no
// clamping, no reordering.
[[nodiscard]] Box to_top_left(const Frame& frame, double l, double b, double r, double t);

// CR LF and lone CR become LF, NUL characters are dropped; nothing else changes.
[[nodiscard]] std::string norm_text(std::string_view s);

// Joins text rectangles that share a line (vertical overlap above 0 and at
// least half the shorter height, first line created wins) into lines sorted
// top to bottom, then left to right; each line's text is its parts in x order.
[[nodiscard]] std::vector<Line> merge_lines(std::vector<TextRect> rects);

// The number of pages, at least 1. Throws PdfNotFoundError or PdfLoadError.
[[nodiscard]] int page_count(const fs::path& path);

struct ReadOptions {
  bool text = true;
  bool lines = false;
  bool images = false;
  // 0-based pages in the order wanted (numbers outside the document dropped,
  // repeats read again); none: every page.
  std::optional<std::vector<int>> pages;
};
// One record per page read, in reading order. Any failure fails the call.
[[nodiscard]] std::vector<PageInfo> read_pages(const fs::path& path, const ReadOptions& options = {});

// A packed 8-bit RGB image, rows top to bottom, no padding, no alpha.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::string data;
};
// Page `index` (0-based) at `scale` pixels per point: ceil(width * scale) by
// ceil(height * scale) pixels on white. Throws std::out_of_range
// "page {index} out of range: {path}" for a page the document lacks.
[[nodiscard]] RgbImage render_rgb(const fs::path& path, int index, double scale);

// Calls `on_page` with (index, image) for each page number of `indices` that
// the document has, in order; the lock is held only while MuPDF renders, so
// the callback may encode and write without holding up other readers.
void render_pages(const fs::path& path, const std::vector<int>& indices, double scale,
                  const std::function<void(int, RgbImage&&)>& on_page);

// Renders pages to PNG files in `out_dir` (created first), named by `name`
// with "{n}" replaced by the 1-based page number; returns the paths written
// in order. Absent `pages`: every page.
[[nodiscard]] std::vector<fs::path> render_png_pages(const fs::path& path, const fs::path& out_dir, double dpi = 110,
                                                     const std::optional<std::vector<int>>& pages = std::nullopt,
                                                     std::string_view name = "page_{n}.png");

// The PNG file of a packed RGB image: signature, IHDR (8-bit truecolour, no
// interlace), one IDAT holding every row with filter 0, IEND. Throws
// std::invalid_argument when `rgb` holds fewer than width * height * 3 bytes.
[[nodiscard]] std::string png_bytes(int width, int height, std::string_view rgb, int level = 6);
// Writes png_bytes to `dest`, replacing it atomically.
void write_png(const fs::path& dest, int width, int height, std::string_view rgb, int level = 6);

// Tiles side by side on white, `gap` pixels between and around them, tops
// aligned, written as one PNG; nothing is written for no tiles.
void compose_contact_sheet(const std::vector<RgbImage>& tiles, const fs::path& dest, int gap = 24);

}  // namespace vornel::validation::pdf_backend
