// Writes one line per document of a folder: its path, then the SHA-1 of
// everything analyze_document gives for it (every field of every record:
// ids, texts, roles, hashes, formats, runs, styles, numbering, sections,
// tables, figures, fields, headers and footers, metadata, diagnostics), or
// the typed error it raises. Two runs over the same folder with different
// builds tell whether a change to the reading road changed any IR.
//
//   vornel_ir_digest <folder>            one digest line per .docx below it
//   vornel_ir_digest --dump <file.docx>  the digest and the IR as JSON
//   vornel_ir_digest --analyze <file> [n]  n analyses (one by default)
//   vornel_ir_digest --floor <file>      read every member, parse every XML
//                                        part (for peak-memory comparisons)
//   vornel_ir_digest --time [n]          median and fastest times of the floor
//                                        and of the analysis of the benchmark
//                                        documents, run alternately
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/hash.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "large_document.hpp"
#include "vornel/ir/analyzer.hpp"

namespace {

namespace fs = std::filesystem;
using vornel::ir::models::OJson;
namespace models = vornel::ir::models;

template <class T>
OJson opt(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

OJson node_json(const models::DocumentNode& n) {
  OJson j = OJson::object();
  j["id"] = n.node_id;
  j["type"] = n.node_type;
  j["part"] = n.part_name;
  j["path"] = n.structural_path;
  j["role"] = opt(n.semantic_role);
  j["text_hash"] = opt(n.text_hash);
  j["content_hash"] = opt(n.content_hash);
  j["parent"] = opt(n.parent_id);
  j["children"] = n.children_ids;
  j["direct"] = n.direct_format.to_json();
  j["resolved"] = static_cast<bool>(n.resolved_format);
  j["diagnostics"] = n.diagnostics;
  j["capabilities"] = n.capabilities;
  return j;
}

OJson run_json(const models::RunNode& r) {
  OJson j = node_json(r);
  j["text"] = r.text;
  j["rstyle"] = opt(r.rstyle_id);
  j["tab"] = r.has_tab;
  return j;
}

OJson paragraph_json(const models::ParagraphNode& p) {
  OJson j = node_json(p);
  j["text"] = p.text;
  j["style"] = opt(p.style_id);
  j["list"] = p.list_binding ? *p.list_binding : OJson(nullptr);
  j["is_heading"] = p.is_heading;
  j["level"] = opt(p.heading_level);
  OJson runs = OJson::array();
  for (const auto& r : p.runs) runs.push_back(run_json(r));
  j["runs"] = std::move(runs);
  return j;
}

OJson hf_json(const models::HfRecordMap& map) {
  OJson j = OJson::object();
  for (const auto& [name, records] : map) {
    OJson list = OJson::array();
    for (const auto& r : records) list.push_back(r.to_json());
    j[name] = std::move(list);
  }
  return j;
}

OJson ir_json(const models::DocumentIR& ir) {
  OJson j = OJson::object();
  j["schema"] = ir.schema_version;
  j["document_id"] = ir.document_id;
  j["package"] = ir.package ? *ir.package : OJson(nullptr);
  j["metadata"] = ir.metadata ? *ir.metadata : OJson(nullptr);
  j["font_table"] = ir.font_table ? *ir.font_table : OJson(nullptr);
  OJson styles = OJson::array();
  for (const auto& s : ir.styles) {
    OJson x = node_json(s);
    x["style_id"] = s.style_id;
    x["style_type"] = s.style_type;
    x["name"] = opt(s.name);
    x["based_on"] = opt(s.based_on);
    x["next"] = opt(s.next);
    x["link"] = opt(s.link);
    x["hidden"] = s.hidden;
    x["default"] = s.is_default;
    x["format"] = s.style_format.to_json();
    styles.push_back(std::move(x));
  }
  j["styles"] = std::move(styles);
  OJson numbering = OJson::array();
  for (const auto& d : ir.numbering) {
    OJson x = node_json(d);
    x["num_id"] = opt(d.num_id);
    x["abstract"] = opt(d.abstract_num_id);
    x["multi"] = d.multi_level;
    OJson levels = OJson::array();
    for (const auto& l : d.levels) {
      OJson y = node_json(l);
      y["level"] = l.level;
      y["fmt"] = opt(l.num_fmt);
      y["text"] = opt(l.lvl_text);
      y["start"] = opt(l.start);
      y["style"] = opt(l.style_link);
      y["extra"] = opt(l.level_extra_xml);
      levels.push_back(std::move(y));
    }
    x["levels"] = std::move(levels);
    numbering.push_back(std::move(x));
  }
  j["numbering"] = std::move(numbering);
  OJson sections = OJson::array();
  for (const auto& s : ir.sections) {
    OJson x = node_json(s);
    x["index"] = s.index;
    x["break"] = opt(s.break_type);
    x["page_size"] = s.page_size ? *s.page_size : OJson(nullptr);
    x["margins"] = s.margins ? *s.margins : OJson(nullptr);
    x["columns"] = s.columns ? *s.columns : OJson(nullptr);
    x["pg_num"] = s.pg_num_type ? *s.pg_num_type : OJson(nullptr);
    x["hf"] = s.header_footers;
    x["extra"] = opt(s.section_extra_xml);
    sections.push_back(std::move(x));
  }
  j["sections"] = std::move(sections);
  OJson blocks = OJson::array();
  for (const auto& b : ir.blocks) blocks.push_back(OJson::array({static_cast<int>(b.kind), b.index}));
  j["blocks"] = std::move(blocks);
  OJson paragraphs = OJson::array();
  for (const auto& p : ir.paragraphs) paragraphs.push_back(paragraph_json(p));
  j["paragraphs"] = std::move(paragraphs);
  OJson tables = OJson::array();
  for (const auto& t : ir.tables) {
    OJson x = node_json(t);
    x["index"] = t.index;
    x["rows"] = t.row_count;
    x["cols"] = t.col_count;
    x["grid"] = t.grid_widths;
    x["layout"] = opt(t.layout);
    x["alignment"] = opt(t.alignment);
    x["extra"] = opt(t.tblpr_extra_xml);
    x["header_rows"] = t.header_rows;
    x["merged"] = t.merged_cells;
    tables.push_back(std::move(x));
  }
  j["tables"] = std::move(tables);
  j["headers"] = hf_json(ir.headers);
  j["footers"] = hf_json(ir.footers);
  j["footers_page"] = ir.footers_page ? hf_json(*ir.footers_page) : OJson(nullptr);
  OJson figures = OJson::array();
  for (const auto& f : ir.figures) {
    OJson x = node_json(f);
    x["index"] = f.index;
    x["media"] = opt(f.media_rel);
    x["docpr"] = opt(f.docpr_id);
    x["extent"] = f.extent ? *f.extent : OJson(nullptr);
    x["wrap"] = opt(f.wrap);
    figures.push_back(std::move(x));
  }
  j["figures"] = std::move(figures);
  OJson fields = OJson::array();
  for (const auto& f : ir.fields) {
    OJson x = node_json(f);
    x["field_type"] = f.field_type;
    x["instruction"] = opt(f.instruction);
    x["result"] = opt(f.result);
    x["complete"] = f.complete;
    x["targets"] = f.targets;
    fields.push_back(std::move(x));
  }
  j["fields"] = std::move(fields);
  j["diagnostics"] = ir.diagnostics;
  return j;
}

std::string digest_of(const fs::path& path, std::string* dump) {
  try {
    const auto ir = vornel::ir::analyzer::analyze_document(path);
    const std::string text = ir_json(ir).dump();
    if (dump) *dump = ir_json(ir).dump(1);
    return base::hash::sha1_hex(text);
  } catch (const std::exception& e) {
    return std::string("error ") + typeid(e).name() + ": " + e.what();
  }
}

void read_and_parse(const fs::path& path) {
  const auto archive = base::zip::Archive::open(path);
  for (const auto& entry : archive.entries()) {
    const std::string data = archive.read(entry);
    if (entry.name.ends_with(".xml") || entry.name.ends_with(".rels")) {
      (void)base::xml::Document::parse(data, entry.name);
    }
  }
}

template <class F>
double time_ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vornel_ir_digest <folder> | --dump <file.docx>\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "--time") {
    const int n = argc > 2 ? std::stoi(argv[2]) : 15;
    for (const fs::path& path : {vornel::bench::large_document_path(), vornel::bench::template_document_path()}) {
      // Floor and analysis alternate, so a busy spell of the machine falls
      // on both; the fastest runs are the least disturbed.
      std::vector<double> floors;
      std::vector<double> roads;
      for (int i = 0; i < n; ++i) {
        floors.push_back(time_ms([&] { read_and_parse(path); }));
        roads.push_back(time_ms([&] { (void)vornel::ir::analyzer::analyze_document(path); }));
      }
      const double floor = median(floors);
      const double road = median(roads);
      const double floor_min = *std::min_element(floors.begin(), floors.end());
      const double road_min = *std::min_element(roads.begin(), roads.end());
      std::printf("%-28s median: floor %7.2f ms analysis %7.2f ms ratio %.2f | fastest: %7.2f %7.2f ratio %.2f\n",
                  path.filename().c_str(), floor, road, road / floor, floor_min, road_min, road_min / floor_min);
    }
    return 0;
  }
  if (mode == "--analyze" && argc > 2) {
    const int n = argc > 3 ? std::stoi(argv[3]) : 1;
    std::size_t paragraphs = 0;
    for (int i = 0; i < n; ++i) paragraphs = vornel::ir::analyzer::analyze_document(argv[2]).paragraphs.size();
    std::cout << paragraphs << " paragraphs\n";
    return 0;
  }
  if (mode == "--floor" && argc > 2) {
    const auto archive = base::zip::Archive::open(argv[2]);
    std::vector<base::xml::Document> parts;
    for (const auto& entry : archive.entries()) {
      const std::string data = archive.read(entry);
      if (entry.name.ends_with(".xml") || entry.name.ends_with(".rels")) {
        parts.push_back(base::xml::Document::parse(data, entry.name));
      }
    }
    std::cout << parts.size() << " parts\n";
    return 0;
  }
  if (mode == "--dump" && argc > 2) {
    std::string dump;
    std::cout << digest_of(argv[2], &dump) << "\n" << dump << "\n";
    return 0;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
    if (entry.is_regular_file() && entry.path().extension() == ".docx") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::cout << fs::relative(file, argv[1]).string() << " " << digest_of(file, nullptr) << "\n";
  }
  return 0;
}
