// The delivery gate's static probes and content gates: drawing ids, the
// file fingerprint, overflow detail, style names, heading shape, field
// integrity and the equation and superscript gate.
#include <algorithm>
#include <set>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/validation/delivery.hpp"

namespace vornel::validation::delivery {

namespace {

namespace ns = base::xml::ns;
using base::xml::Element;


// repr of a list of texts as Python prints it: ['a', 'b'].
std::string repr_list(const std::vector<std::string>& names) {
  OJson list = OJson::array();
  for (const auto& n : names) list.push_back(n);
  return base::py::repr(list);
}

}  // namespace

std::string detail::w_text(Element el) {
  std::string s;
  for (auto t : el.descendants(ns::W, "t")) s += t.text();
  return s;
}

// ===================================================================
// Static package probes
// ===================================================================

std::vector<std::string> check_duplicate_docpr(std::string_view document_xml) {
  auto doc = base::xml::Document::parse(document_xml, "word/document.xml");
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto el : doc.root().descendants(ns::WP, "docPr")) {
    auto id = el.get("id");
    if (!id) continue;
    if (!seen.insert(*id).second) out.push_back("duplicate docPr id=" + *id);
  }
  return out;
}

std::string file_hash(const fs::path& path) { return base::hash::sha1_hex(base::files::read_file(path)); }

std::string bbox_detail(const OJson& items, std::size_t limit) {
  if (items.is_null() || !items.is_array() || items.empty()) return {};
  std::string out;
  std::size_t n = 0;
  for (const auto& item : items) {
    if (n++ == limit) break;
    std::string piece;
    if (item.is_object()) {
      auto field = [&](const char* key) { return item.contains(key) ? base::py::str(item[key]) : std::string("None"); };
      piece = "p" + field("page") + " " + field("kind") + " " + field("bbox") + "/" + field("page_size");
    } else {
      piece = base::text::cp_prefix(base::py::str(item), 60);
    }
    if (!out.empty()) out += " | ";
    out += piece;
  }
  return out;
}

std::map<std::string, std::string, std::less<>> read_style_names(const fs::path& path) {
  std::map<std::string, std::string, std::less<>> names;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return names;
  auto archive = base::zip::Archive::open(path);
  auto part = archive.read("word/styles.xml");
  if (!part) return names;
  auto doc = base::xml::Document::parse(*part, "word/styles.xml");
  for (auto style : doc.root().children(ns::W, "style")) {
    auto id = style.get(ns::W, "styleId");
    auto name = style.child(ns::W, "name");
    if (!id || id->empty() || !name) continue;
    auto val = name.get(ns::W, "val");
    names[*id] = (val && !val->empty()) ? *val : *id;
  }
  return names;
}

std::optional<long long> int_or_none(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  std::string t = base::text::strip(*v);
  if (t.empty()) return std::nullopt;
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  try {
    return std::stoll(t);
  } catch (...) {
    return std::nullopt;
  }
}

int count_header_parts(const fs::path& path) {
  try {
    static const base::regex::Regex header_re(R"(word/header\d+\.xml$)");
    auto archive = base::zip::Archive::open(path);
    int n = 0;
    for (const auto& name : archive.names())
      if (header_re.match(name)) ++n;
    return n;
  } catch (...) {
    return 0;
  }
}

// ===================================================================
// Heading shape gate
// ===================================================================

namespace {

long long direct_size(Element p) {
  long long best = 0;
  bool any = false;
  auto collect = [&](Element scope) {
    for (auto sz : scope.descendants(ns::W, "sz")) {
      auto val = sz.get(ns::W, "val");
      long long v = 0;
      if (val) {
        auto parsed = int_or_none(*val);
        if (!parsed) continue;
        v = *parsed;
      }
      best = any ? std::max(best, v) : v;
      any = true;
    }
  };
  for (auto r : p.children(ns::W, "r")) collect(r);
  if (auto ppr = p.child(ns::W, "pPr"))
    if (auto rpr = ppr.child(ns::W, "rPr")) collect(rpr);
  return any ? best : 0;
}

}  // namespace

std::vector<std::string> heading_shape_errors(const fs::path& product_path, std::vector<std::string>* warnings) {
  std::error_code ec;
  if (!fs::is_regular_file(product_path, ec))
    throw fs::filesystem_error("cannot open product", product_path,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  std::optional<base::xml::Document> doc;
  try {
    auto archive = base::zip::Archive::open(product_path);
    auto part = archive.read("word/document.xml");
    if (!part) return {};
    doc = base::xml::Document::parse(*part, "word/document.xml");
  } catch (const base::zip::ZipError&) {
    return {};
  } catch (const base::xml::ParseError&) {
    return {};
  }
  Element body = doc->root().child(ns::W, "body");
  if (!body) return {};
  std::vector<std::string> hits;
  std::size_t n = 0;
  for (auto p : body.descendants(ns::W, "p")) {
    ++n;
    std::string text = base::text::strip(detail::w_text(p));
    if (text.empty()) continue;
    if (text.find("。") == std::string::npos && text.find("；") == std::string::npos) continue;
    bool pageref = false;
    for (auto instr : p.descendants(ns::W, "instrText"))
      if (base::text::strip(instr.text()).rfind("PAGEREF", 0) == 0) pageref = true;
    if (pageref) continue;
    Element ppr = p.child(ns::W, "pPr");
    std::size_t len = base::text::cp_len(text);
    std::string axis;
    if (ppr && ppr.child(ns::W, "outlineLvl")) {
      if (len >= 15) axis = "带大纲级别（进导航/目录）";
    } else if (ppr) {
      Element jc = ppr.child(ns::W, "jc");
      std::string jc_val = jc ? jc.get(ns::W, "val").value_or("") : "";
      long long size = direct_size(p);
      bool ends_full_stop = text.size() >= 3 && text.compare(text.size() - 3, 3, "。") == 0;
      if (jc_val == "center" && size >= 28 && len >= 30 && ends_full_stop)
        axis = "居中 + " + std::to_string(base::py::round_int(static_cast<double>(size) / 2.0)) + "pt 标题级字号";
    }
    if (axis.empty()) continue;
    hits.push_back("第 " + std::to_string(n) + " 段被判为标题层级（" + axis + "）但文本是句子形态——「" +
                   base::text::cp_prefix(text, 24) + "…」（共 " + std::to_string(len) + " 字）");
  }
  std::vector<std::string> errors;
  if (hits.size() >= 3) {
    for (const auto& h : hits) errors.push_back("heading shape: " + h);
  } else if (warnings) {
    for (const auto& h : hits) warnings->push_back("heading shape（已降级，不阻断）: " + h);
  }
  return errors;
}

// ===================================================================
// Field integrity
// ===================================================================

std::vector<std::string> check_field_integrity(const ir::models::DocumentIR& ir, std::vector<std::string>* warnings) {
  std::vector<std::string> errors;
  for (const auto& f : ir.fields) {
    if (f.complete) continue;
    std::string result = base::text::strip(f.result.value_or(""));
    std::string instr = base::text::strip(f.instruction.value_or(""));
    std::string detail = instr.empty() ? "" : " instr=" + base::text::cp_prefix(instr, 40);
    if (!result.empty()) {
      std::string msg = "broken field (unclosed fldChar begin, 结果仍在): " + f.node_id + detail;
      (warnings ? *warnings : errors).push_back(msg);
    } else {
      errors.push_back("broken field (unclosed fldChar begin, 无结果): " + f.node_id + detail);
    }
  }
  return errors;
}

// ===================================================================
// Equation and superscript gate
// ===================================================================

std::string canonical_subtree(Element el) {
  // Serialised on its own, an element declares only the namespaces it uses,
  // so a declaration added to or dropped from the document root does not
  // make every equation look changed.
  return base::xml::to_string(el) + el.tail();
}

namespace {

constexpr std::string_view GEOM_ATTRS[] = {"style", "width", "height", "coordsize", "coordorigin"};

std::string object_signature(Element obj) {
  try {
    Element copy = obj.clone();
    auto strip = [](Element e) {
      if (e.ns() == ns::V)
        for (auto name : GEOM_ATTRS) e.remove_attr("", name);
    };
    strip(copy);
    copy.walk([&](Element e) {
      strip(e);
      return true;
    });
    return base::xml::to_string(copy) + obj.tail();
  } catch (...) {
    return canonical_subtree(obj);
  }
}

struct Snapshot {
  std::map<std::string, std::string> emb;
  std::vector<std::string> objects;
  std::vector<std::string> maths;
  long long sup = 0;
  long long sub = 0;
};

Snapshot take_snapshot(const fs::path& path) {
  Snapshot s;
  auto archive = base::zip::Archive::open(path);
  for (const auto& e : archive.entries()) {
    if (e.name.rfind("word/embeddings/", 0) != 0 || e.is_dir()) continue;
    s.emb[e.name] = base::hash::sha256_hex(archive.read(e));
  }
  auto part = archive.read("word/document.xml");
  if (!part) throw std::runtime_error("missing word/document.xml: " + path.string());
  auto doc = base::xml::Document::parse(*part, "word/document.xml");
  Element root = doc.root();
  for (auto obj : root.descendants(ns::W, "object")) s.objects.push_back(object_signature(obj));
  for (auto para : root.descendants(ns::M, "oMathPara")) s.maths.push_back(canonical_subtree(para));
  for (auto math : root.descendants(ns::M, "oMath")) {
    bool inside = false;
    for (Element a = math.parent(); a; a = a.parent())
      if (a.is(ns::M, "oMathPara")) inside = true;
    if (!inside) s.maths.push_back(canonical_subtree(math));
  }
  for (auto r : root.descendants(ns::W, "r")) {
    std::optional<std::string> val;
    for (auto rpr : r.children(ns::W, "rPr")) {
      auto va = rpr.child(ns::W, "vertAlign");
      if (va) {
        val = va.get(ns::W, "val");
        break;
      }
    }
    if (val == "superscript") ++s.sup;
    if (val == "subscript") ++s.sub;
  }
  return s;
}

std::pair<long long, long long> loss_add(const std::vector<std::string>& src, const std::vector<std::string>& prod) {
  std::map<std::string, long long> count;
  for (const auto& x : src) ++count[x];
  for (const auto& x : prod) --count[x];
  long long lost = 0;
  long long added = 0;
  for (const auto& [k, v] : count) {
    if (v > 0) lost += v;
    if (v < 0) added -= v;
  }
  return {lost, added};
}

}  // namespace

std::vector<std::string> equation_preservation_errors(const fs::path& source_path, const fs::path& product_path,
                                                      std::vector<std::string>* warnings) {
  Snapshot src = take_snapshot(source_path);
  Snapshot prod = take_snapshot(product_path);
  std::vector<std::string> errors;
  auto note = [&](std::string_view kind, long long n) {
    if (warnings)
      warnings->push_back("公式保全门：新增 " + std::string(kind) + " " + std::to_string(n) +
                          " 个（公式转换动作产生，属受控变化）");
  };
  if (src.emb != prod.emb) {
    std::vector<std::string> missing, added, changed;
    for (const auto& [k, v] : src.emb) {
      auto it = prod.emb.find(k);
      if (it == prod.emb.end()) missing.push_back(k);
      else if (it->second != v) changed.push_back(k);
    }
    for (const auto& [k, v] : prod.emb)
      if (!src.emb.count(k)) added.push_back(k);
    auto first3 = [](std::vector<std::string> v) {
      if (v.size() > 3) v.resize(3);
      return v;
    };
    if (!missing.empty() || !changed.empty())
      errors.push_back("公式保全门：OLE 部件被改动（missing=" + repr_list(first3(missing)) +
                       " added=" + repr_list(first3(added)) + " changed=" + repr_list(first3(changed)) + "）");
    if (!added.empty()) note("OLE 部件", static_cast<long long>(added.size()));
  }
  auto compare = [&](const std::vector<std::string>& a, const std::vector<std::string>& b, std::string_view what,
                     std::string_view kind) {
    if (a == b) return;
    auto [lost, added] = loss_add(a, b);
    if (lost > 0)
      errors.push_back("公式保全门：" + std::string(what) + " 子树不一致（源 " + std::to_string(a.size()) +
                       " 个 → 产物 " + std::to_string(b.size()) + " 个）");
    if (added > 0) note(kind, added);
  };
  compare(src.objects, prod.objects, "w:object", "w:object 子树");
  compare(src.maths, prod.maths, "OMML", "OMML 子树");
  if (prod.sup < src.sup)
    errors.push_back("公式保全门：上标被清（源 " + std::to_string(src.sup) + " → 产物 " + std::to_string(prod.sup) + "）");
  if (prod.sub < src.sub)
    errors.push_back("公式保全门：下标被清（源 " + std::to_string(src.sub) + " → 产物 " + std::to_string(prod.sub) + "）");
  return errors;
}

}  // namespace vornel::validation::delivery
