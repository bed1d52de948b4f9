// Column layouts, the body's start and the typical widths of figures and
// tables. Part of vornel.spec.structure.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/spec/structure.hpp"

namespace vornel::spec::structure::detail {

namespace text = base::text;
namespace py = base::py;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;
constexpr std::string_view WP = base::xml::ns::WP;

std::int64_t int_of(const OJson& rec, std::string_view key, std::int64_t fallback) {
  auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return fallback;
  if (it->is_number_integer()) return it->get<std::int64_t>() == 0 ? fallback : it->get<std::int64_t>();
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return fallback;
}

// A width as written; an absent or empty value counts as 0.
std::optional<std::int64_t> width_text(const std::optional<std::string>& v) {
  if (!v || v->empty()) return 0;
  return int_text(v);
}

bool within(double r) { return r >= 0.4 && r <= 1.15; }

void width_entry(OJson& out, const char* key, const std::vector<double>& column, const std::vector<double>& page,
                 std::size_t min_page) {
  auto write = [&](const char* ref, const std::vector<double>& xs) {
    const double ratio = py::round(median(xs), 3);
    out[key] = OJson{{"ref", ref}, {"ratio", ratio}};
    out["provenance"].push_back(std::string(key) + " " + ref + " ratio=" + py::repr_float(ratio));
  };
  if (!column.empty() && clustered(column)) {
    write("column", column);
  } else if (page.size() >= min_page && clustered(page)) {
    write("page", page);
  }
}

}  // namespace

void fill_column_object_widths(Element doc, OJson& out) {
  // 1-3. Sections, the first multi-column one, paragraph counts.
  const OJson sects = out.value("sections", OJson::array());
  if (!sects.is_array() || sects.empty()) return;
  const OJson* two = first_multi_col_section(sects);
  if (two == nullptr && sects.size() == 1 && cols_of(sects[0]) >= 2) two = &sects[0];
  Element body = doc ? doc.child(W, "body") : Element{};
  const auto counts = section_para_counts(body);
  // 4. The body column model.
  auto [pick, src] = resolve_body_cols(sects, two, counts);
  std::int64_t total = 0;
  for (auto c : counts) total += c;
  out["body_cols"] = pick.empty() ? sects.back() : pick;
  out["body_cols_source"] = src;
  out["provenance"].push_back("body_cols <- section[" + std::to_string(src["index"].get<std::int64_t>()) +
                              "] cols=" + std::to_string(src["cols_num"].get<std::int64_t>()) + " " +
                              std::to_string(src["paras"].get<std::int64_t>()) + "/" + std::to_string(total) +
                              " paras (" + py::format_f(src["share"].get<double>() * 100, 1) + "%) rule=" +
                              src["rule"].get<std::string>());
  // 5. The front matter's columns.
  out["front_cols"] = sects[0];
  // 6. Where the multi-column body begins.
  if (two && int_of(*two, "index", 0) > 0) {
    const std::string anchor = text::strip(two->value("start_text", std::string()));
    if (!anchor.empty()) {
      out["body_section_anchor"] = anchor;
      out["provenance"].push_back("body_section_anchor: " + text::cp_prefix(anchor, 40));
      if (ANN_START_RE().contains(anchor)) {
        out["body_section_anchor_kind"] = "first_heading";
        out["provenance"].push_back("body_section_anchor_kind=first_heading (template start is annotation)");
      }
    }
  }
  // 7. Tokens of the paragraphs before the body.
  const std::string stop = two ? two->value("start_text", std::string()) : std::string();
  OJson tokens = OJson::array();
  if (doc) {
    for (Element p : doc.descendants(W, "p")) {
      const std::string t = ptxt(p);
      if (!stop.empty() && !t.empty() && text::cp_prefix(t, 24) == text::cp_prefix(stop, 24)) break;
      const std::string token = anchor_token(t);
      if (!token.empty() && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
      if (tokens.size() >= 24) break;
    }
  }
  out["front_tokens"] = tokens;
  // 8. The section plan.
  fill_section_plan(out);
  // 9. Reference widths.
  const OJson& last = sects.back();
  const std::int64_t page = last.contains("page_content") && last["page_content"].is_number_integer()
                                ? last["page_content"].get<std::int64_t>()
                                : 0;
  std::int64_t col_w = 0;
  auto first_width = [](const OJson& rec) -> std::optional<std::int64_t> {
    auto it = rec.find("col_widths");
    if (it == rec.end() || !it->is_array() || it->empty() || !(*it)[0].is_number_integer()) return std::nullopt;
    return (*it)[0].get<std::int64_t>();
  };
  if (auto w = two ? first_width(*two) : std::nullopt) {
    col_w = *w;
  } else if (auto lw = first_width(last)) {
    col_w = *lw;
  } else {
    col_w = page;
  }
  const bool multi = col_w != 0 && cols_of(out["body_cols"]) >= 2;
  // 10-11. Figures.
  std::vector<double> fig_col, fig_page, tbl_col, tbl_page;
  if (doc) {
    for (Element extent : doc.descendants(WP, "extent")) {
      auto cx = width_text(extent.get("cx"));
      if (!cx) continue;
      const double tw = static_cast<double>(*cx) / EMU_PER_TWIP;
      if (tw < 800) continue;
      if (multi) {
        const double rc = tw / static_cast<double>(col_w);
        if ((page == 0 || std::fabs(rc - 1) <= std::fabs(tw / static_cast<double>(page) - 1)) && within(rc)) {
          fig_col.push_back(rc);
          continue;
        }
      }
      if (page != 0 && within(tw / static_cast<double>(page))) fig_page.push_back(tw / static_cast<double>(page));
    }
    // 12. Tables.
    for (Element tbl : doc.descendants(W, "tbl")) {
      Element grid = tbl.child(W, "tblGrid");
      if (!grid) continue;
      std::int64_t tw = 0;
      bool ok = true;
      for (Element col : grid.children(W, "gridCol")) {
        auto w = width_text(col.get(W, "w"));
        if (!w) {
          ok = false;
          break;
        }
        tw += *w;
      }
      if (!ok || tw <= 0) continue;
      if (multi && within(static_cast<double>(tw) / static_cast<double>(col_w))) {
        tbl_col.push_back(static_cast<double>(tw) / static_cast<double>(col_w));
        continue;
      }
      if (page != 0 && within(static_cast<double>(tw) / static_cast<double>(page))) {
        tbl_page.push_back(static_cast<double>(tw) / static_cast<double>(page));
      }
    }
  }
  width_entry(out, "figure_width", fig_col, fig_page, 2);
  width_entry(out, "table_width", tbl_col, tbl_page, 1);
}

}  // namespace vornel::spec::structure::detail
