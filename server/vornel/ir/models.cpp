#include "vornel/ir/models.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "base/py.hpp"

namespace vornel::ir::models {

// ---------------------------------------------------------------------------
// FieldValue
// ---------------------------------------------------------------------------

FieldType FieldValue::type() const {
  switch (value.index()) {
    case 0: return FieldType::Text;
    case 1: return FieldType::Integer;
    case 2: return FieldType::Real;
    default: return FieldType::Flag;
  }
}

std::optional<std::string> FieldValue::text() const {
  if (const auto* v = std::get_if<std::string>(&value)) return *v;
  return std::nullopt;
}
std::optional<std::int64_t> FieldValue::integer() const {
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  return std::nullopt;
}
std::optional<double> FieldValue::real() const {
  if (const auto* v = std::get_if<double>(&value)) return *v;
  return std::nullopt;
}
std::optional<bool> FieldValue::flag() const {
  if (const auto* v = std::get_if<bool>(&value)) return *v;
  return std::nullopt;
}

std::string FieldValue::str() const {
  switch (type()) {
    case FieldType::Text: return std::get<std::string>(value);
    case FieldType::Integer: return std::to_string(std::get<std::int64_t>(value));
    case FieldType::Real: return base::py::repr_float(std::get<double>(value));
    case FieldType::Flag: return std::get<bool>(value) ? "True" : "False";
  }
  return {};
}

std::string FieldValue::repr() const {
  if (is_text()) return base::py::repr_str(std::get<std::string>(value));
  return str();
}

OJson FieldValue::to_json() const {
  return std::visit([](const auto& v) { return OJson(v); }, value);
}

std::optional<FieldValue> FieldValue::from_json(const OJson& j) {
  if (j.is_string()) return FieldValue(j.get<std::string>());
  if (j.is_boolean()) return FieldValue(j.get<bool>());
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return FieldValue(static_cast<double>(u));
    }
    return FieldValue(static_cast<std::int64_t>(u));
  }
  if (j.is_number_integer()) return FieldValue(j.get<std::int64_t>());
  if (j.is_number_float()) return FieldValue(j.get<double>());
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// FormatProperties
// ---------------------------------------------------------------------------

namespace {

using TextMember = std::optional<std::string> FormatProperties::*;
using IntMember = std::optional<std::int64_t> FormatProperties::*;
using RealMember = std::optional<double> FormatProperties::*;
using FlagMember = std::optional<bool> FormatProperties::*;
using Member = std::variant<TextMember, IntMember, RealMember, FlagMember>;

struct FieldSlot {
  FormatField info;
  Member member;
};

constexpr FieldSlot text_slot(std::string_view name, TextMember m, bool run) {
  return {{name, FieldType::Text, run}, m};
}
constexpr FieldSlot int_slot(std::string_view name, IntMember m, bool run) {
  return {{name, FieldType::Integer, run}, m};
}
constexpr FieldSlot real_slot(std::string_view name, RealMember m, bool run) {
  return {{name, FieldType::Real, run}, m};
}
constexpr FieldSlot flag_slot(std::string_view name, FlagMember m, bool run) {
  return {{name, FieldType::Flag, run}, m};
}

using FP = FormatProperties;
const std::array<FieldSlot, 33> SLOTS = {
    text_slot("font_east_asia", &FP::font_east_asia, true),
    text_slot("font_ascii", &FP::font_ascii, true),
    real_slot("font_size_pt", &FP::font_size_pt, true),
    flag_slot("bold", &FP::bold, true),
    flag_slot("italic", &FP::italic, true),
    text_slot("underline", &FP::underline, true),
    text_slot("color", &FP::color, true),
    text_slot("jc", &FP::jc, false),
    int_slot("ind_first_line", &FP::ind_first_line, false),
    int_slot("ind_first_line_chars", &FP::ind_first_line_chars, false),
    int_slot("ind_left", &FP::ind_left, false),
    int_slot("ind_right", &FP::ind_right, false),
    int_slot("ind_hanging", &FP::ind_hanging, false),
    int_slot("tab_pos", &FP::tab_pos, false),
    int_slot("spacing_before", &FP::spacing_before, false),
    int_slot("spacing_after", &FP::spacing_after, false),
    real_slot("spacing_before_lines", &FP::spacing_before_lines, false),
    real_slot("spacing_after_lines", &FP::spacing_after_lines, false),
    int_slot("line", &FP::line, false),
    text_slot("line_rule", &FP::line_rule, false),
    real_slot("line_spacing", &FP::line_spacing, false),
    flag_slot("keep_next", &FP::keep_next, false),
    flag_slot("keep_lines", &FP::keep_lines, false),
    flag_slot("widow_control", &FP::widow_control, false),
    flag_slot("p_bdr_bottom", &FP::p_bdr_bottom, false),
    flag_slot("page_break_before", &FP::page_break_before, false),
    int_slot("outline_lvl", &FP::outline_lvl, false),
    flag_slot("snap_to_grid", &FP::snap_to_grid, false),
    flag_slot("small_caps", &FP::small_caps, true),
    text_slot("drop_cap", &FP::drop_cap, false),
    int_slot("drop_cap_lines", &FP::drop_cap_lines, false),
    text_slot("ppr_extra_xml", &FP::ppr_extra_xml, false),
    text_slot("rpr_extra_xml", &FP::rpr_extra_xml, true),
};

const std::array<FormatField, 33>& field_infos() {
  static const std::array<FormatField, 33> infos = [] {
    std::array<FormatField, 33> out{};
    for (std::size_t i = 0; i < SLOTS.size(); ++i) out[i] = SLOTS[i].info;
    return out;
  }();
  return infos;
}

const FieldSlot* find_slot(std::string_view name) {
  for (const auto& slot : SLOTS) {
    if (slot.info.name == name) return &slot;
  }
  return nullptr;
}

const FieldSlot& require_slot(std::string_view name) {
  const auto* slot = find_slot(name);
  if (slot == nullptr) throw std::invalid_argument("unknown format field: " + std::string(name));
  return *slot;
}

std::optional<FieldValue> read_slot(const FormatProperties& fp, const FieldSlot& slot) {
  return std::visit(
      [&](auto member) -> std::optional<FieldValue> {
        const auto& field = fp.*member;
        if (!field) return std::nullopt;
        return FieldValue(*field);
      },
      slot.member);
}

// A value the field can hold: integers widen to reals, integral reals narrow
// to integers (JSON writers do not keep 12 and 12.0 apart).
void write_slot(FormatProperties& fp, const FieldSlot& slot, const std::optional<FieldValue>& value) {
  const auto refuse = [&]() {
    throw std::invalid_argument("format field " + std::string(slot.info.name) + " cannot hold " +
                                (value ? value->repr() : std::string("None")));
  };
  std::visit(
      [&](auto member) {
        auto& field = fp.*member;
        using T = typename std::decay_t<decltype(field)>::value_type;
        if (!value) {
          field.reset();
          return;
        }
        if constexpr (std::is_same_v<T, std::string>) {
          if (!value->is_text()) refuse();
          field = *value->text();
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!value->is_flag()) refuse();
          field = *value->flag();
        } else if constexpr (std::is_same_v<T, double>) {
          if (value->is_real()) {
            field = *value->real();
          } else if (value->is_integer()) {
            field = static_cast<double>(*value->integer());
          } else {
            refuse();
          }
        } else {
          if (value->is_integer()) {
            field = *value->integer();
          } else if (value->is_real()) {
            const double d = *value->real();
            if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18) refuse();
            field = static_cast<std::int64_t>(d);
          } else {
            refuse();
          }
        }
      },
      slot.member);
}

}  // namespace

std::span<const FormatField> FormatProperties::fields() { return field_infos(); }

const FormatField* FormatProperties::field(std::string_view name) {
  const auto* slot = find_slot(name);
  if (slot == nullptr) return nullptr;
  return &field_infos()[static_cast<std::size_t>(slot - SLOTS.data())];
}

std::optional<FieldValue> FormatProperties::get(std::string_view name) const {
  return read_slot(*this, require_slot(name));
}

void FormatProperties::set(std::string_view name, const std::optional<FieldValue>& value) {
  write_slot(*this, require_slot(name), value);
}

void FormatProperties::overlay_typed(const FormatProperties& other) {
  for (const auto& slot : SLOTS) {
    std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(member), TextMember>) {
            if (member == &FP::ppr_extra_xml || member == &FP::rpr_extra_xml) return;
          }
          if (other.*member) this->*member = other.*member;
        },
        slot.member);
  }
}

bool FormatProperties::has(std::string_view name) const {
  const auto* slot = find_slot(name);
  return slot != nullptr && read_slot(*this, *slot).has_value();
}

bool FormatProperties::empty() const {
  for (const auto& slot : SLOTS) {
    if (read_slot(*this, slot)) return false;
  }
  return true;
}

bool FormatProperties::matches(const FormatProperties& other) const { return diff(other).empty(); }

FormatDiff FormatProperties::diff(const FormatProperties& other) const {
  FormatDiff out;
  for (const auto& slot : SLOTS) {
    auto mine = read_slot(*this, slot);
    if (!mine) continue;
    auto theirs = read_slot(other, slot);
    if (!theirs || *mine == *theirs) continue;
    out.push_back({std::string(slot.info.name), std::move(*mine), std::move(*theirs)});
  }
  return out;
}

OJson FormatProperties::to_json() const {
  OJson out = OJson::object();
  for (const auto& slot : SLOTS) {
    if (auto v = read_slot(*this, slot)) out[std::string(slot.info.name)] = v->to_json();
  }
  return out;
}

FormatProperties FormatProperties::from_json(const OJson& j) {
  FormatProperties out;
  if (!j.is_object()) throw std::invalid_argument("format properties must be a JSON object");
  for (const auto& [key, value] : j.items()) {
    const auto* slot = find_slot(key);
    if (slot == nullptr || value.is_null()) continue;
    auto v = FieldValue::from_json(value);
    if (!v) throw std::invalid_argument("format field " + key + " cannot hold " + value.dump());
    write_slot(out, *slot, v);
  }
  return out;
}

OJson diff_to_json(const FormatDiff& diff) {
  OJson out = OJson::object();
  for (const auto& d : diff) out[d.field] = OJson::array({d.expected.to_json(), d.actual.to_json()});
  return out;
}

// ---------------------------------------------------------------------------
// Nodes and selectors
// ---------------------------------------------------------------------------

OJson DocumentNode::to_dict() const {
  OJson out = OJson::object();
  out["node_id"] = node_id;
  out["node_type"] = node_type;
  out["part_name"] = part_name;
  if (semantic_role) out["semantic_role"] = *semantic_role;
  if (text_hash) out["text_hash"] = *text_hash;
  return out;
}

OJson NodeSelector::to_dict() const {
  OJson out = OJson::object();
  if (node_id) out["node_id"] = *node_id;
  if (node_type) out["node_type"] = *node_type;
  if (semantic_role) out["semantic_role"] = *semantic_role;
  if (text_hash) out["text_hash"] = *text_hash;
  if (section_id) out["section_id"] = *section_id;
  out["occurrence"] = occurrence;
  if (fallback) out["fallback"] = *fallback;
  return out;
}

NodeSelector NodeSelector::from_dict(const OJson& d) {
  if (!d.is_object()) throw std::invalid_argument("a node selector must be a JSON object");
  NodeSelector out;
  const auto text_field = [&](const char* key, std::optional<std::string>& field) {
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return;
    if (!it->is_string()) throw std::invalid_argument(std::string("selector ") + key + " must be a string");
    field = it->get<std::string>();
  };
  text_field("node_id", out.node_id);
  text_field("node_type", out.node_type);
  text_field("semantic_role", out.semantic_role);
  text_field("text_hash", out.text_hash);
  text_field("section_id", out.section_id);
  if (auto it = d.find("occurrence"); it != d.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw std::invalid_argument("selector occurrence must be an integer");
    out.occurrence = it->get<std::int64_t>();
  }
  if (auto it = d.find("fallback"); it != d.end() && !it->is_null()) {
    if (!it->is_object()) throw std::invalid_argument("selector fallback must be an object");
    out.fallback = *it;
  }
  return out;
}

// ---------------------------------------------------------------------------
// DocumentIR
// ---------------------------------------------------------------------------

OJson HfParagraphRecord::to_json() const {
  OJson out = OJson::object();
  out["text"] = text;
  if (page_only) out["page_only"] = true;
  out["style_id"] = style_id ? OJson(*style_id) : OJson(nullptr);
  out["fp"] = fp.to_json();
  out["run_sig"] = run_sig;
  out["tab_segments"] = tab_segments;
  return out;
}

ParagraphNode& DocumentIR::add_paragraph(ParagraphNode paragraph) {
  paragraphs.push_back(std::move(paragraph));
  blocks.push_back({BlockKind::Paragraph, paragraphs.size() - 1});
  return paragraphs.back();
}

TableNode& DocumentIR::add_table(TableNode table) {
  tables.push_back(std::move(table));
  blocks.push_back({BlockKind::Table, tables.size() - 1});
  return tables.back();
}

const DocumentNode* DocumentIR::block(const BlockRef& ref) const {
  if (ref.kind == BlockKind::Paragraph) return ref.index < paragraphs.size() ? &paragraphs[ref.index] : nullptr;
  return ref.index < tables.size() ? &tables[ref.index] : nullptr;
}

DocumentNode* DocumentIR::block(const BlockRef& ref) {
  return const_cast<DocumentNode*>(std::as_const(*this).block(ref));
}

std::vector<const DocumentNode*> DocumentIR::block_nodes() const {
  std::vector<const DocumentNode*> out;
  out.reserve(blocks.size());
  for (const auto& ref : blocks) {
    if (const auto* node = block(ref)) out.push_back(node);
  }
  return out;
}

std::vector<DocumentNode*> DocumentIR::block_nodes() {
  std::vector<DocumentNode*> out;
  for (const auto* node : std::as_const(*this).block_nodes()) out.push_back(const_cast<DocumentNode*>(node));
  return out;
}

std::vector<const DocumentNode*> DocumentIR::searchable_nodes() const {
  std::vector<const DocumentNode*> out;
  out.reserve(blocks.size() + paragraphs.size() + tables.size() + figures.size() + fields.size() +
              captions.size() + sections.size());
  std::unordered_set<const DocumentNode*> seen;
  const auto add = [&](const DocumentNode* node) {
    if (seen.insert(node).second) out.push_back(node);
  };
  for (const auto* node : block_nodes()) add(node);
  for (const auto& n : paragraphs) add(&n);
  for (const auto& n : tables) add(&n);
  for (const auto& n : figures) add(&n);
  for (const auto& n : fields) add(&n);
  for (const auto& n : captions) add(&n);
  for (const auto& n : sections) add(&n);
  return out;
}

std::vector<DocumentNode*> DocumentIR::searchable_nodes() {
  std::vector<DocumentNode*> out;
  for (const auto* node : std::as_const(*this).searchable_nodes()) out.push_back(const_cast<DocumentNode*>(node));
  return out;
}

const DocumentNode* DocumentIR::node_by_id(std::string_view node_id) const {
  for (const auto* node : searchable_nodes()) {
    if (node->node_id == node_id) return node;
  }
  return nullptr;
}

DocumentNode* DocumentIR::node_by_id(std::string_view node_id) {
  return const_cast<DocumentNode*>(std::as_const(*this).node_by_id(node_id));
}

std::vector<const DocumentNode*> DocumentIR::nodes_by_type(std::string_view node_type) const {
  std::vector<const DocumentNode*> out;
  for (const auto* node : searchable_nodes()) {
    if (node->node_type == node_type) out.push_back(node);
  }
  return out;
}

std::vector<DocumentNode*> DocumentIR::nodes_by_type(std::string_view node_type) {
  std::vector<DocumentNode*> out;
  for (const auto* node : std::as_const(*this).nodes_by_type(node_type)) {
    out.push_back(const_cast<DocumentNode*>(node));
  }
  return out;
}

OJson DocumentIR::to_dict() const {
  OJson out = OJson::object();
  out["schema_version"] = schema_version;
  out["document_id"] = document_id;
  OJson section_indexes = OJson::array();
  for (const auto& s : sections) section_indexes.push_back(s.index);
  out["sections"] = std::move(section_indexes);
  out["paragraphs"] = paragraphs.size();
  out["tables"] = tables.size();
  out["figures"] = figures.size();
  out["fields"] = fields.size();
  out["styles"] = styles.size();
  out["diagnostics"] = diagnostics.size();
  return out;
}

bool operator==(const DocumentIR& a, const DocumentIR& b) {
  return a.schema_version == b.schema_version && a.document_id == b.document_id && a.package == b.package &&
         a.metadata == b.metadata && a.settings == b.settings && a.theme == b.theme &&
         a.font_table == b.font_table && a.styles == b.styles && a.numbering == b.numbering &&
         a.sections == b.sections && a.blocks == b.blocks && a.paragraphs == b.paragraphs &&
         a.tables == b.tables && a.headers == b.headers && a.footers == b.footers && a.figures == b.figures &&
         a.fields == b.fields && a.captions == b.captions && a.bookmarks == b.bookmarks &&
         a.hyperlinks == b.hyperlinks && a.notes == b.notes && a.revisions == b.revisions &&
         a.content_controls == b.content_controls && a.render_map == b.render_map &&
         a.diagnostics == b.diagnostics && a.capabilities == b.capabilities;
}

}  // namespace vornel::ir::models
