#include "vornel/engine/writer_frame.hpp"

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <mutex>
#include <set>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/engine/writer.hpp"
#include "vornel/ir/package.hpp"
#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

std::string single_quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

[[noreturn]] void missing_member(std::string_view name) {
  throw KeyError("There is no item named " + single_quoted(name) + " in the archive");
}

// The ZIP layer's errors in the words the repair hints look for: a missing
// file says "No such file", anything else about the archive "corrupt".
base::zip::Archive open_archive(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw FileNotFoundError("No such file or directory: " + single_quoted(path.string()));
  }
  try {
    return base::zip::Archive::open(path);
  } catch (const base::zip::ZipError& e) {
    throw BadZipFile("corrupt package " + path.string() + ": " + e.what());
  }
}

std::string read_member(const base::zip::Archive& archive, const base::zip::Entry& entry, const fs::path& path) {
  try {
    return archive.read(entry);
  } catch (const base::zip::ZipError& e) {
    throw BadZipFile("corrupt package " + path.string() + ": " + e.what());
  }
}

// One entry per distinct name, at its first position, holding the copy a
// read by name returns (Word refuses duplicates; the last copy is the one
// every reader sees).
std::vector<const base::zip::Entry*> unique_entries(const base::zip::Archive& archive) {
  std::vector<const base::zip::Entry*> out;
  std::set<std::string_view> seen;
  for (const auto& entry : archive.entries()) {
    if (seen.insert(entry.name).second) out.push_back(archive.find(entry.name));
  }
  return out;
}

using Overlay = std::vector<std::pair<std::string, std::string>>;

std::string* find_in(Overlay& overlay, std::string_view name) {
  for (auto& [key, data] : overlay) {
    if (key == name) return &data;
  }
  return nullptr;
}

}  // namespace

// ===================================================================
// Errors and repair hints
// ===================================================================

std::string error_kind(const std::exception& error) {
  if (dynamic_cast<const KeyError*>(&error)) return "KeyError";
  if (dynamic_cast<const IndexError*>(&error)) return "IndexError";
  if (dynamic_cast<const TypeError*>(&error)) return "TypeError";
  if (dynamic_cast<const ValueError*>(&error)) return "ValueError";
  if (dynamic_cast<const NotImplementedError*>(&error)) return "NotImplementedError";
  if (dynamic_cast<const FileNotFoundError*>(&error)) return "FileNotFoundError";
  if (dynamic_cast<const BadZipFile*>(&error)) return "BadZipFile";
  if (dynamic_cast<const base::zip::ZipError*>(&error)) return "BadZipFile";
  if (dynamic_cast<const base::xml::ParseError*>(&error)) return "XMLSyntaxError";
  if (dynamic_cast<const base::files::FileError*>(&error)) return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "IndexError";
  return "RuntimeError";
}

std::string failure_suggestion(std::string_view action, std::string_view message) {
  const std::string msg = base::text::lower(message);
  const auto has = [&](std::string_view word) { return msg.find(word) != std::string::npos; };
  if (has("no such file") || has("not found")) {
    if (has("header") || has("footer")) {
      return "头/页脚文件不存在，可能该节未设置页眉/页脚。请先在 Word 中为该节添加页眉/页脚，然后再排版。";
    }
    return "文档内部文件缺失，请确认 docx 文件未损坏。尝试在 Word 中另存一次再排版。";
  }
  if (has("badzipfile") || has("corrupt")) {
    return "docx 文件可能已损坏。请用 Word 打开后另存为新文件，再重新上传排版。";
  }
  if (has("xml") || has("parse")) {
    return "文档 XML 结构异常。可能是之前排版操作导致 OOXML 损坏。建议撤销操作恢复备份，或从原始文件重新开始。";
  }
  if (has("index") || has("out of range")) {
    return "操作索引超出文档范围。请重新分析文档结构（DocDiscover），确保 fix_plan 中的索引与实际文档一致。";
  }
  if (has("style")) {
    return "样式 ID 可能不存在于文档中。请确认 styles.xml 中包含该样式 ID，或改为使用已存在的样式。";
  }
  if (action == "set_sectpr_type") return "分节符类型修改失败。请检查文档节结构，或在 Word 中手动调整分节符类型。";
  if (action == "set_header_font") {
    return "页眉字体设置失败。请确认该节页眉存在文字内容，且 header XML 文件路径正确。";
  }
  if (action == "add_page_number") return "页码添加失败。请确认该节页脚存在，且 footer XML 文件路径正确。";
  return "该操作执行失败。请检查文档是否仍可在 Word 中正常打开，或尝试从备份恢复。";
}

std::string failure_suggestion(std::string_view action, const std::exception& error) {
  return failure_suggestion(action, error.what());
}

// ===================================================================
// Result record
// ===================================================================

WriterResult::WriterResult(std::int64_t index, std::string action, std::optional<bool> ok, std::string message,
                           std::string suggestion, OJson params)
    : index(index),
      action(std::move(action)),
      ok(ok),
      message(std::move(message)),
      suggestion(std::move(suggestion)),
      params(params.is_object() && !params.empty() ? std::move(params) : OJson::object()) {}

OJson WriterResult::to_dict() const {
  OJson out = OJson::object();
  out["index"] = index;
  out["action"] = action;
  out["ok"] = ok ? OJson(*ok) : OJson(nullptr);
  out["message"] = message;
  out["suggestion"] = suggestion;
  return out;
}

std::string WriterResult::line() const {
  const char* tag = !ok ? "[SKIP" : *ok ? "[OK" : "[FAIL";
  return std::string(tag) + " #" + std::to_string(index) + "] " + action + ": " + message;
}

// ===================================================================
// Package context
// ===================================================================

struct PackageContext::State {
  fs::path path;
  bool cached = false;
  // Cache mode: the package as read (for byte-for-byte copies at write-back)
  // and every member's bytes in cache order. Direct mode: the archive of the
  // current step, opened on the first read and dropped at commit.
  std::optional<base::zip::Archive> archive;
  Overlay members;
  std::set<std::string, std::less<>> changed_names;  // cache mode: committed writes
  Overlay pending;                                   // this step's writes

  const base::zip::Archive& open() {
    if (!archive) archive = open_archive(path);
    return *archive;
  }
};

PackageContext::PackageContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageContext::PackageContext(PackageContext&&) noexcept = default;
PackageContext& PackageContext::operator=(PackageContext&&) noexcept = default;
PackageContext::~PackageContext() = default;

PackageContext PackageContext::load(const fs::path& path) {
  auto state = std::make_unique<State>();
  state->path = path;
  state->cached = true;
  const auto& archive = state->open();
  for (const base::zip::Entry* entry : unique_entries(archive)) {
    state->members.emplace_back(entry->name, read_member(archive, *entry, path));
  }
  return PackageContext(std::move(state));
}

PackageContext PackageContext::direct(const fs::path& path) {
  auto state = std::make_unique<State>();
  state->path = path;
  return PackageContext(std::move(state));
}

const fs::path& PackageContext::path() const { return state_->path; }
bool PackageContext::cached() const { return state_->cached; }

std::string PackageContext::read(std::string_view name) {
  if (const std::string* data = find_in(state_->pending, name)) return *data;
  if (state_->cached) {
    if (const std::string* data = find_in(state_->members, name)) return *data;
    missing_member(name);
  }
  const auto& archive = state_->open();
  const base::zip::Entry* entry = archive.find(name);
  if (entry == nullptr) missing_member(name);
  return read_member(archive, *entry, state_->path);
}

bool PackageContext::contains(std::string_view name) {
  if (find_in(state_->pending, name)) return true;
  if (state_->cached) return find_in(state_->members, name) != nullptr;
  return state_->open().contains(name);
}

std::vector<std::string> PackageContext::names() {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  if (state_->cached) {
    for (const auto& [name, data] : state_->members) {
      if (seen.insert(name).second) out.push_back(name);
    }
  } else {
    for (const base::zip::Entry* entry : unique_entries(state_->open())) {
      if (seen.insert(entry->name).second) out.push_back(entry->name);
    }
  }
  for (const auto& [name, data] : state_->pending) {
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

base::xml::Document PackageContext::parse(std::string_view name) {
  const std::string data = read(name);
  return base::xml::Document::parse(data, name);
}

void PackageContext::replace(std::string_view name, std::string data) {
  if (std::string* slot = find_in(state_->pending, name)) {
    *slot = std::move(data);
    return;
  }
  state_->pending.emplace_back(std::string(name), std::move(data));
}

void PackageContext::write_xml(std::string_view name, base::xml::Document& doc) {
  doc.set_standalone(true);
  replace(name, doc.serialize());
}

bool PackageContext::step_dirty() const { return !state_->pending.empty(); }

std::vector<std::string> PackageContext::step_writes() const {
  std::vector<std::string> out;
  for (const auto& [name, data] : state_->pending) out.push_back(name);
  return out;
}

void PackageContext::discard() {
  state_->pending.clear();
  if (!state_->cached) state_->archive.reset();
}

namespace {

// Rewrites the package at `path` from `archive`: every distinct member in
// stored order, those named in `replaced` with their new bytes under their
// own record, the rest byte for byte; then `added` as new DEFLATE members
// dated now. Refuses a read-only target before writing anything.
void rewrite_package(const fs::path& path, const base::zip::Archive& archive,
                     const std::function<const std::string*(std::string_view)>& replaced, const Overlay& added) {
  std::error_code ec;
  if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) {
    throw base::files::FileError("package is not writable: " + path.string());
  }
  base::zip::Writer writer;
  for (const base::zip::Entry* entry : unique_entries(archive)) {
    if (const std::string* data = replaced(entry->name)) {
      writer.replace(*entry, *data);
    } else {
      writer.copy(archive, *entry);
    }
  }
  const auto now = dos_time_now();
  for (const auto& [name, data] : added) writer.add(name, data, base::zip::Method::Deflated, now);
  writer.write_to(path);
}

}  // namespace

void PackageContext::commit() {
  State& s = *state_;
  if (s.pending.empty()) {
    if (!s.cached) s.archive.reset();
    return;
  }
  if (s.cached) {
    for (auto& [name, data] : s.pending) {
      if (std::string* slot = find_in(s.members, name)) {
        *slot = std::move(data);
      } else {
        s.members.emplace_back(name, std::move(data));
      }
      s.changed_names.insert(name);
    }
    s.pending.clear();
    return;
  }
  // Direct mode: one rewrite for the whole step.
  commit_as(s.path);
}

void PackageContext::commit_as(const fs::path& target) {
  State& s = *state_;
  try {
    const auto& archive = s.open();
    Overlay added;
    for (const auto& [name, data] : s.pending) {
      if (!archive.contains(name)) added.emplace_back(name, data);
    }
    rewrite_package(
        target, archive, [&](std::string_view name) -> const std::string* { return find_in(s.pending, name); },
        added);
  } catch (...) {
    discard();
    throw;
  }
  s.pending.clear();
  s.archive.reset();
}

void PackageContext::write_back() {
  State& s = *state_;
  if (!s.cached) return;
  const base::zip::Archive& archive = *s.archive;
  Overlay added;
  for (const auto& [name, data] : s.members) {
    if (!archive.contains(name)) added.emplace_back(name, data);
  }
  rewrite_package(
      s.path, archive,
      [&](std::string_view name) -> const std::string* {
        return s.changed_names.count(name) ? find_in(s.members, name) : nullptr;
      },
      added);
}

bool PackageContext::changed() const { return !state_->changed_names.empty(); }

// ===================================================================
// Handler table
// ===================================================================

HandlerTable::HandlerTable(std::span<const std::string_view> order) {
  for (std::string_view name : order) {
    if (index_.count(name)) continue;
    index_.emplace(std::string(name), slots_.size());
    slots_.emplace_back(std::string(name), Handler{});
  }
}

void HandlerTable::add(std::string_view name, Handler handler) {
  if (auto it = index_.find(name); it != index_.end()) {
    slots_[it->second].second = std::move(handler);
    return;
  }
  index_.emplace(std::string(name), slots_.size());
  slots_.emplace_back(std::string(name), std::move(handler));
}

const Handler* HandlerTable::find(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) return nullptr;
  const Handler& handler = slots_[it->second].second;
  return handler ? &handler : nullptr;
}

std::vector<std::string> HandlerTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : slots_) {
    if (handler) out.push_back(name);
  }
  return out;
}

std::size_t HandlerTable::size() const { return names().size(); }

const HandlerTable& handlers() {
  // Filled by one explicit list, never by self-registering globals (a static
  // library drops those silently).
  static const HandlerTable table = [] {
    HandlerTable t(ACTION_NAMES);
    register_section_handlers(t);
    register_header_handlers(t);
    register_style_handlers(t);
    register_toc_handlers(t);
    register_table_handlers(t);
    register_picture_handlers(t);
    register_block_handlers(t);
    register_text_handlers(t);
    register_fixer_handlers(t);
    register_driver_handlers(t);
    return t;
  }();
  return table;
}

void run_step(PackageContext& package, const Handler& handler, OJson& params) {
  try {
    handler(package, params);
  } catch (...) {
    package.discard();
    throw;
  }
  package.commit();
}

void run_direct(const fs::path& path, std::string_view action, OJson& params) {
  const Handler* handler = handlers().find(action);
  if (handler == nullptr) throw KeyError("unknown action: " + std::string(action));
  PackageContext package = PackageContext::direct(path);
  run_step(package, *handler, params);
}

void fix_from_reconciler_output(const OJson& /*reconciler_output*/, const fs::path& /*target_path*/) {
  throw NotImplementedError("请在 agent 中使用 _reconciler_to_fix_plan()");
}

// ===================================================================
// Parameters
// ===================================================================

const OJson* first_param(const OJson& params, std::initializer_list<std::string_view> keys) {
  if (!params.is_object()) return nullptr;
  for (std::string_view key : keys) {
    auto it = params.find(key);
    if (it != params.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

const OJson& required_param(const OJson& params, std::string_view key) {
  if (params.is_object()) {
    auto it = params.find(key);
    if (it != params.end()) return *it;
  }
  throw KeyError(single_quoted(key));
}

std::int64_t to_int(const OJson& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d) || std::fabs(d) >= 9.2e18) throw ValueError("cannot convert float infinity to integer");
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (auto n = base::py::parse_int(s)) return *n;
    throw ValueError("invalid literal for int() with base 10: " + base::py::repr_str(s));
  }
  throw TypeError("int() argument must be a string or a number, not " + std::string(value.type_name()));
}

double to_float(const OJson& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (auto d = base::py::parse_float(s)) return *d;
    throw ValueError("could not convert string to float: " + base::py::repr_str(s));
  }
  throw TypeError("float() argument must be a string or a number, not " + std::string(value.type_name()));
}

std::string half_points_text(const OJson& points) {
  const double half_points = to_float(points) * 2.0;
  if (!std::isfinite(half_points) || std::fabs(half_points) > 1e9) {
    throw ValueError("font size out of range: " + to_text(points));
  }
  return std::to_string(static_cast<std::int64_t>(std::trunc(half_points)));
}

std::string to_text(const OJson& value) { return base::py::str(value); }

bool truthy(const OJson& value) { return base::py::truthy(value); }

std::string text_param(const OJson& params, std::string_view key, std::string_view fallback) {
  if (const OJson* v = first_param(params, {key})) return to_text(*v);
  return std::string(fallback);
}

// ===================================================================
// Paragraphs and paragraph properties
// ===================================================================

std::int64_t para_index_param(const OJson& params) {
  const OJson* value = first_param(params, {PARA_INDEX_KEYS[0], PARA_INDEX_KEYS[1], PARA_INDEX_KEYS[2],
                                            PARA_INDEX_KEYS[3], PARA_INDEX_KEYS[4]});
  if (value == nullptr) throw ValueError(std::string(PARA_INDEX_MISSING));
  return to_int(*value);
}

std::vector<Element> body_paragraphs(Element document_root) {
  Element body = document_root.child(W, "body");
  if (!body) return {};
  return body.descendants(W, "p");
}

std::optional<Element> element_at(const std::vector<Element>& list, std::int64_t position) {
  const auto count = static_cast<std::int64_t>(list.size());
  if (position < -count) throw IndexError("list index out of range");
  if (position >= count) return std::nullopt;
  return list[static_cast<std::size_t>(position < 0 ? position + count : position)];
}

Element ensure_ppr(Element p) {
  if (Element ppr = p.child(W, "pPr")) return ppr;
  return p.insert_new(0, W, "pPr");
}

Element canonicalize_ppr(Element p) {
  Element ppr = ensure_ppr(p);
  (void)tools::ooxml_order::canonicalize_ppr_position(ppr);
  (void)tools::ooxml_order::canonicalize_element(ppr, tools::ooxml_order::PPR_SEQ);
  return ppr;
}

Element ensure_child(Element parent, std::string_view local, std::span<const std::string_view> seq) {
  if (Element child = parent.child(W, local)) return child;
  base::xml::Document* doc = parent.document();
  Element child = doc->make(W, local);
  tools::ooxml_order::insert_ordered(parent, child, seq);
  return child;
}

// ===================================================================
// Sections, tables and related parts
// ===================================================================

std::vector<Element> section_list(Element document_root) {
  if (!document_root.child(W, "body")) return {};
  try {
    return actions::new_actions::sectpr_by_index(document_root, -1);
  } catch (const actions::new_actions::InvalidArgumentError&) {
    return {};
  }
}

std::vector<Element> table_list(Element document_root) {
  if (!document_root.child(W, "body")) return {};
  try {
    return actions::new_actions::locate_tables(document_root, -1);
  } catch (const actions::new_actions::InvalidArgumentError&) {
    return {};
  }
}

void insert_in_rpr(Element rpr, Element child) {
  tools::ooxml_order::insert_ordered(rpr, child, tools::ooxml_order::RPR_SEQ);
  if (Element change = rpr.child(W, "rPrChange"); change && change != rpr.last_child()) rpr.append(change);
}

Element ensure_rfonts(Element rpr) {
  if (Element fonts = rpr.child(W, "rFonts")) return fonts;
  Element fonts = rpr.document()->make(W, "rFonts");
  insert_in_rpr(rpr, fonts);
  return fonts;
}

void set_font_slot(Element rfonts, std::string_view slot, const std::string& font) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> THEME = {
      {{"ascii", "asciiTheme"}, {"hAnsi", "hAnsiTheme"}, {"eastAsia", "eastAsiaTheme"}, {"cs", "cstheme"}}};
  rfonts.set(W, slot, font);
  for (const auto& [name, theme] : THEME) {
    if (name == slot) rfonts.remove_attr(W, theme);
  }
}

void insert_in_sectpr(Element sectpr, Element child) {
  tools::ooxml_order::insert_ordered(sectpr, child, actions::new_actions::CT_SECTPR_ORDER);
  // The tracked change of the section properties stays their last child.
  if (Element change = sectpr.child(W, "sectPrChange"); change && change != sectpr.last_child()) {
    sectpr.append(change);
  }
}

std::string empty_header_footer_xml(std::string_view kind) {
  const std::string root = kind == "header" ? "hdr" : "ftr";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + root + " xmlns:w=\"" +
         std::string(W) + "\" xmlns:r=\"" + std::string(R) + "\"><w:p/></w:" + root + ">";
}

std::string add_header_footer_part(PackageContext& package, std::string_view kind, std::string xml,
                                   int first_number) {
  namespace na = actions::new_actions;
  const bool header = kind == "header";
  const std::string rels_name = "word/_rels/document.xml.rels";
  // 1. Content types; a part number an override already names is taken.
  auto types = package.parse("[Content_Types].xml");
  std::set<std::string> overrides;
  for (Element o : types.root().children(CT, "Override")) overrides.insert(o.get("PartName").value_or(""));
  base::xml::Document rels = package.contains(rels_name)
                                 ? package.parse(rels_name)
                                 : base::xml::Document::create_default_ns(base::xml::ns::PKG_REL, "Relationships");
  std::int64_t highest = 1;
  std::set<std::string> targets;  // a dangling relationship must not come to point at the new part
  for (Element r : rels.root().children(base::xml::ns::PKG_REL, "Relationship")) {
    const std::string rid = r.get("Id").value_or("");
    if (rid.rfind("rId", 0) == 0) {
      if (auto n = base::py::parse_int(rid.substr(3)); n && *n > highest && *n < (1LL << 40)) highest = *n;
    }
    targets.insert(ir::package::detail::resolve_target("word/", r.get("Target").value_or("")));
  }
  const auto names = package.names();
  const std::set<std::string> members(names.begin(), names.end());
  std::string part;
  for (int n = first_number;; ++n) {
    part = "word/" + std::string(kind) + std::to_string(n) + ".xml";
    if (!members.count(part) && !overrides.count("/" + part) && !targets.count(part)) break;
  }
  Element o = types.root().append_new(CT, "Override");
  o.set("PartName", "/" + part);
  o.set("ContentType", header ? na::HDR_CONTENT_TYPE : na::FTR_CONTENT_TYPE);
  // 2. Relationship of the main part, under an unused id.
  const std::string id = "rId" + std::to_string(highest + 1);
  Element rel = rels.root().append_new(base::xml::ns::PKG_REL, "Relationship");
  rel.set("Id", id);
  rel.set("Type", header ? na::HDR_REL_TYPE : na::FTR_REL_TYPE);
  rel.set("Target", part.substr(std::string_view("word/").size()));
  // 3. Everything into the step together.
  package.replace(part, std::move(xml));
  package.write_xml(rels_name, rels);
  package.write_xml("[Content_Types].xml", types);
  return id;
}

base::zip::DosTime dos_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  base::zip::DosTime t;
  const int year = tm.tm_year + 1900;
  if (year < 1980) return t;
  t.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  t.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return t;
}

}  // namespace vornel::engine::writer
