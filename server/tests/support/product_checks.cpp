#include "tests/support/product_checks.hpp"

#include <deque>
#include <map>
#include <set>

#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/validation/delivery.hpp"

namespace vornel::testing {
namespace {

namespace fs = std::filesystem;
using base::xml::Element;
const std::string_view W = base::xml::ns::W;

// A part name relative to the package root, with "." and ".." resolved.
std::string resolve(const std::string& base_dir, const std::string& target) {
  std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const std::size_t slash = joined.find('/', start);
    const std::string seg = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string rels_of(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + name + ".rels";
}

struct Package {
  std::set<std::string> parts;
  std::vector<std::string> missing_targets;  // "<rels> -> <target>"
  std::set<std::string> orphans;
  std::set<std::string> bookmarks;
  std::set<std::string> duplicate_bookmarks;
  std::set<std::string> dangling_refs;
  std::vector<std::string> field_errors;
};

bool in_fallback(Element el) {
  for (Element p = el.parent(); p; p = p.parent()) {
    if (p.local() == "Fallback") return true;
  }
  return false;
}

// Field nesting of one part: begin/separate/end in document order.
void check_fields(const std::string& name, Element root, Package& pkg, std::vector<std::string>& instructions) {
  struct Open {
    std::string instr;
    bool separated = false;
  };
  std::vector<Open> stack;
  for (Element el : root.descendants()) {
    if (in_fallback(el)) continue;
    if (el.is(W, "fldSimple")) {
      instructions.push_back(el.get(W, "instr").value_or(""));
    } else if (el.is(W, "instrText")) {
      if (!stack.empty() && !stack.back().separated) stack.back().instr += el.text();
    } else if (el.is(W, "fldChar")) {
      const std::string type = el.get(W, "fldCharType").value_or("");
      if (type == "begin") {
        stack.push_back({});
      } else if (type == "separate") {
        if (stack.empty() || stack.back().separated) {
          pkg.field_errors.push_back(name + ": stray separate");
        } else {
          stack.back().separated = true;
        }
      } else if (type == "end") {
        if (stack.empty()) {
          pkg.field_errors.push_back(name + ": end without begin");
        } else {
          instructions.push_back(stack.back().instr);
          stack.pop_back();
        }
      }
    }
  }
  if (!stack.empty()) pkg.field_errors.push_back(name + ": " + std::to_string(stack.size()) + " unclosed field(s)");
}

Package read_package(const fs::path& path) {
  Package pkg;
  const base::zip::Archive zip = base::zip::Archive::open(path);
  for (const auto& n : zip.names()) {
    if (!n.empty() && n.back() != '/') pkg.parts.insert(n);
  }
  // 1. The relationship graph from the package root.
  std::set<std::string> reached{"[Content_Types].xml"};
  std::deque<std::string> todo{""};
  std::set<std::string> seen_sources;
  while (!todo.empty()) {
    const std::string source = todo.front();
    todo.pop_front();
    if (!seen_sources.insert(source).second) continue;
    const std::string rels = source.empty() ? "_rels/.rels" : rels_of(source);
    const auto bytes = zip.read(rels);
    if (!bytes) continue;
    reached.insert(rels);
    const std::size_t slash = source.rfind('/');
    const std::string dir = source.empty() || slash == std::string::npos ? "" : source.substr(0, slash + 1);
    const base::xml::Document doc = base::xml::Document::parse(*bytes, rels);
    for (Element rel : doc.root().children()) {
      if (rel.get("TargetMode").value_or("") == "External") continue;
      const std::string target = resolve(dir, rel.get("Target").value_or(""));
      if (target.empty()) continue;
      if (!pkg.parts.count(target)) {
        pkg.missing_targets.push_back(rels + " -> " + target);
        continue;
      }
      reached.insert(target);
      todo.push_back(target);
    }
  }
  for (const auto& p : pkg.parts) {
    if (!reached.count(p)) pkg.orphans.insert(p);
  }
  // 2. Fields, bookmarks and cross-references of the story parts.
  std::vector<std::string> instructions;
  for (const auto& p : pkg.parts) {
    const bool story = p == "word/document.xml" || p == "word/footnotes.xml" || p == "word/endnotes.xml" ||
                       (p.rfind("word/header", 0) == 0 && p.ends_with(".xml")) ||
                       (p.rfind("word/footer", 0) == 0 && p.ends_with(".xml"));
    if (!story || !reached.count(p)) continue;
    const base::xml::Document doc = base::xml::Document::parse(*zip.read(p), p);
    check_fields(p, doc.root(), pkg, instructions);
    for (Element b : doc.root().descendants(W, "bookmarkStart")) {
      if (in_fallback(b)) continue;
      const std::string name = b.get(W, "name").value_or("");
      if (name.empty()) continue;
      if (!pkg.bookmarks.insert(name).second) pkg.duplicate_bookmarks.insert(name);
    }
  }
  for (const auto& instr : instructions) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < instr.size() && words.size() < 2) {
      while (i < instr.size() && (instr[i] == ' ' || instr[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < instr.size() && instr[j] != ' ' && instr[j] != '\t') ++j;
      if (j > i) words.push_back(instr.substr(i, j - i));
      i = j;
    }
    if (words.size() < 2 || (words[0] != "REF" && words[0] != "PAGEREF")) continue;
    if (words[1].starts_with("\\")) continue;
    if (!pkg.bookmarks.count(words[1])) pkg.dangling_refs.insert(words[1]);
  }
  return pkg;
}

std::string full_hash(const fs::path& path) {
  const ir::models::DocumentIR ir = ir::analyzer::analyze_document(path);
  return ir.metadata ? ir.metadata->value(std::string(ir::analyzer::CONTENT_HASH_FULL_KEY), std::string()) : "";
}

}  // namespace

std::vector<std::string> product_invariant_errors(const fs::path& source, const fs::path& product) {
  std::vector<std::string> errors;
  const Package before = read_package(source);
  const Package after = read_package(product);
  const std::set<std::string> old_field_errors(before.field_errors.begin(), before.field_errors.end());
  for (const auto& e : after.field_errors) {
    if (!old_field_errors.count(e)) errors.push_back("field: " + e);
  }
  for (const auto& b : after.duplicate_bookmarks) {
    if (!before.duplicate_bookmarks.count(b)) errors.push_back("duplicate bookmark: " + b);
  }
  for (const auto& r : after.dangling_refs) {
    if (!before.dangling_refs.count(r)) errors.push_back("REF/PAGEREF to missing bookmark: " + r);
  }
  for (const auto& m : after.missing_targets) errors.push_back("relationship to missing part: " + m);
  for (const auto& o : after.orphans) {
    if (!before.orphans.count(o)) errors.push_back("part orphaned by the run: " + o);
  }
  if (full_hash(source) != full_hash(product)) errors.push_back("content_hash_full differs");
  std::vector<std::string> notes;
  for (const auto& e : validation::delivery::equation_preservation_errors(source, product, &notes)) {
    errors.push_back("equations/objects: " + e);
  }
  return errors;
}

}  // namespace vornel::testing
