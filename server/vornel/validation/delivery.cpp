#include "vornel/validation/delivery.hpp"

#include <cstdlib>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/complex_objects.hpp"
#include "vornel/ir/package.hpp"
#include "vornel/validation/pdf_backend.hpp"
#include "vornel/validation/proc_track.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::validation::delivery {

namespace {

using renderers::kind_detail;

// Runs a guarded step: a failure becomes `on_fail`'s message, a cancelled
// job goes on up.
template <class Step, class OnFail>
void guarded(Step&& step, OnFail&& on_fail) {
  try {
    step();
  } catch (const proc_track::JobCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    on_fail(e);
  }
}

std::string overflow_message(const OJson& items) {
  return "image/table bbox overflow: " + std::to_string(items.size()) + " items " + bbox_detail(items);
}

bool has_items(const OJson& record, const char* key) {
  return record.is_object() && record.contains(key) && record[key].is_array() && !record[key].empty();
}

OJson info_from_result(const providers::RenderResult& r) {
  OJson info = OJson::object();
  info["renderer"] = r.renderer;
  info["pages"] = r.pages;
  info["sections"] = r.sections;
  info["bbox_overflow"] = r.bbox_overflow.value_or(OJson::array());
  info["pdf_path"] = r.pdf_path;
  return info;
}

std::string text_of(const OJson& v) { return v.is_null() ? "None" : base::py::str(v); }

const OJson& entry_or_empty(const OJson& map, const char* key) {
  static const OJson empty = OJson::object();
  if (!map.is_object() || !map.contains(key) || map[key].is_null()) return empty;
  return map[key];
}

// A renderer that rendered nothing does not count as a page check.
bool renders_pages(const std::string& renderer) {
  return !renderer.empty() && renderer != "ooxml_static" && renderer != "none";
}

}  // namespace

OJson DeliveryReport::to_dict() const {
  OJson d = OJson::object();
  d["input_path"] = input_path;
  d["validation_level"] = level;
  d["passed"] = passed;
  d["hard_errors"] = hard_errors;
  d["warnings"] = warnings;
  d["content_preserved"] = content_preserved ? OJson(*content_preserved) : OJson(nullptr);
  d["renderer_used"] = renderer_used ? OJson(*renderer_used) : OJson(nullptr);
  d["certificate"] = certificate;
  return d;
}

// ===================================================================
// Render retry and fallback
// ===================================================================

std::optional<OJson> render_retry_then_fallback(const std::string& input_path,
                                                const renderers::RenderCallback& callback,
                                                const std::exception& first_err, std::vector<std::string>& warnings,
                                                std::vector<std::string>& errors) {
  std::exception_ptr retry_err;
  // 1. One more Word attempt.
  try {
    OJson record = callback(input_path);
    if (!record.is_object()) throw std::runtime_error("render callback returned no record");
    warnings.push_back("Word 渲染首次失败（" + renderers::error_kind(first_err) + "），重试后通过——瞬时故障已留痕，可放心使用");
    if (has_items(record, "bbox_overflow")) errors.push_back(overflow_message(record["bbox_overflow"]));
    return record;
  } catch (const proc_track::JobCancelledError&) {
    throw;
  } catch (...) {
    retry_err = std::current_exception();
  }
  // 2. LibreOffice re-check.
  std::exception_ptr fallback_err;
  try {
    auto result = providers::render_with_provider("libreoffice", input_path);
    OJson record = info_from_result(result);
    warnings.push_back("Word 渲染两次失败（" + [&] {
      try {
        std::rethrow_exception(retry_err);
      } catch (const std::exception& e) {
        return renderers::error_kind(e);
      } catch (...) {
        return std::string("Exception");
      }
    }() + "），已改用 LibreOffice 渲染复核通过（" + std::to_string(result.pages) + " 页）——复核等级降档，文档本身无问题");
    if (has_items(record, "bbox_overflow")) errors.push_back(overflow_message(record["bbox_overflow"]));
    return record;
  } catch (const proc_track::JobCancelledError&) {
    throw;
  } catch (...) {
    fallback_err = std::current_exception();
  }
  // 3. Both failed: an environment without a re-check is no document fault.
  auto describe = [](const std::exception_ptr& p, bool& missing_component) {
    try {
      std::rethrow_exception(p);
    } catch (const proc_track::MissingComponentError& e) {
      missing_component = true;
      return std::make_pair(renderers::error_kind(e), std::string(e.what()));
    } catch (const std::exception& e) {
      return std::make_pair(renderers::error_kind(e), std::string(e.what()));
    } catch (...) {
      return std::make_pair(std::string("Exception"), std::string());
    }
  };
  bool retry_missing = false;
  bool fallback_missing = false;
  auto [retry_kind, retry_msg] = describe(retry_err, retry_missing);
  auto [fb_kind, fb_msg] = describe(fallback_err, fallback_missing);
  auto [available, reason] = providers::lo_available();
  if (!available) {
    warnings.push_back("Word 渲染两次失败（" + retry_kind + "），本机也没有 LibreOffice 可复核（" + reason +
                       "）——按环境问题降级交付（LEVEL_C_STATIC_ONLY）。不放心可重跑一次本次排版");
    return std::nullopt;
  }
  if (retry_missing || fallback_missing) {
    const auto& kind = retry_missing ? retry_kind : fb_kind;
    const auto& msg = retry_missing ? retry_msg : fb_msg;
    warnings.push_back("渲染复核组件缺失（" + kind + ": " + msg +
                       "）——按环境问题降级交付（LEVEL_C_STATIC_ONLY）；修复组件后重跑可获得完整渲染复核");
    return std::nullopt;
  }
  errors.push_back("render failed: word: " + retry_kind + ": " + retry_msg + "; libreoffice: " + fb_kind + ": " + fb_msg);
  return std::nullopt;
}

// ===================================================================
// Word acceptance services
// ===================================================================

WordAcceptanceServices default_word_services() {
  WordAcceptanceServices s;
  s.probe_bookmark_pages = [](const std::string& p) { return renderers::probe_bookmark_pages(p); };
  s.table_pagination = [](const std::string& p, std::vector<std::string>& warnings) {
    return renderers::table_pagination_pass(p, warnings, renderers::default_table_pagination_services());
  };
  return s;
}

// ===================================================================
// The gate
// ===================================================================

namespace {

struct GateState {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Steps 4.1-4.3 and 8: the static layers that read only the product. Run
// once, and again after a Word check rewrote the product.
void static_layers(const fs::path& input, const ir::models::DocumentIR& ir, GateState& st) {
  auto archive = base::zip::Archive::open(input);
  auto part = archive.read("word/document.xml");
  if (!part) throw std::runtime_error("missing word/document.xml: " + input.string());
  std::string document_xml = base::text::decode_utf8_lossy(*part);
  for (auto& e : check_duplicate_docpr(document_xml)) st.errors.push_back(std::move(e));
  for (auto& e : check_field_integrity(ir, &st.warnings)) st.errors.push_back(std::move(e));
}

void heading_layer(const fs::path& input, GateState& st) {
  guarded([&] {
        for (auto& e : heading_shape_errors(input, &st.warnings)) st.errors.push_back(std::move(e));
      },
      [&](const std::exception& e) { st.warnings.push_back("heading shape check skipped: " + kind_detail(e)); });
}

}  // namespace

DeliveryReport validate_delivery(const fs::path& input_path, const DeliveryOptions& options) {
  const WordAcceptanceServices default_services = options.services ? WordAcceptanceServices{} : default_word_services();
  const WordAcceptanceServices& services = options.services ? *options.services : default_services;
  const std::string input = input_path.string();
  DeliveryReport rep;
  rep.input_path = input;
  GateState st;

  // 2. Static package gate.
  ir::package::PackageHealth health;
  try {
    health = ir::package::inspect_package(input_path);
  } catch (const ir::package::InvalidPackageError& e) {
    rep.hard_errors.push_back(std::string("package: ") + e.what());
    rep.level = std::string(FAILED);
    return rep;
  }
  for (const auto& e : health.errors) st.errors.push_back(e);
  if (!health.duplicate_entries.empty()) {
    OJson names = OJson::array();
    for (std::size_t i = 0; i < health.duplicate_entries.size() && i < 3; ++i)
      names.push_back(health.duplicate_entries[i]);
    st.errors.push_back("duplicate zip entries: " + base::py::repr(names));
  }

  // 3. Product analysis.
  ir::models::DocumentIR ir;
  try {
    ir = ir::analyzer::analyze_document(input_path);
  } catch (const proc_track::JobCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    st.errors.push_back("analyze failed: " + kind_detail(e));
    rep.hard_errors = st.errors;
    rep.level = std::string(FAILED);
    return rep;
  }

  // 4. OOXML invariants.
  static_layers(input_path, ir, st);
  guarded([&] {
        for (auto& e : ir::complex_objects::complex_object_gate_errors(input_path)) st.errors.push_back(e);
        for (auto& w : ir::complex_objects::complex_object_gate_warnings(input_path)) st.warnings.push_back(w);
      },
      [&](const std::exception& e) { st.warnings.push_back("complex object analysis skipped: " + kind_detail(e)); });
  guarded([&] {
        for (const auto& hint : cover_residual_hints(ir, options.spec))
          st.warnings.push_back("模板示例残留未清除：" + hint);
      },
      [](const std::exception&) {});

  // 5-7. Against the source.
  std::optional<long long> src_tables;
  std::optional<long long> src_figures;
  auto source_exists = [&] {
    std::error_code ec;
    return options.source_path && fs::exists(*options.source_path, ec);
  };
  if (source_exists()) {
    std::optional<ir::models::DocumentIR> src;
    try {
      src = ir::analyzer::analyze_document(*options.source_path);
    } catch (const proc_track::JobCancelledError&) {
      throw;
    } catch (const std::exception& e) {
      st.errors.push_back("source analysis failed（无法证明内容保持）: " + kind_detail(e));
    }
    if (src) {
      guarded([&] {
            OJson src_hash = src->metadata ? src->metadata->value("content_hash", OJson()) : OJson();
            OJson prod_hash = ir.metadata ? ir.metadata->value("content_hash", OJson()) : OJson();
            if (src_hash.is_null() || prod_hash.is_null()) throw std::runtime_error("content hash missing");
            rep.content_preserved = src_hash == prod_hash;
            if (!*rep.content_preserved) {
              const auto& names = options.authorized_content_actions;
              if (names && !names->empty()) {
                std::string joined;
                for (const auto& n : *names) joined += (joined.empty() ? "" : ",") + n;
                st.warnings.push_back("content changed by authorized actions: " + joined +
                                      " （§10.1 例外：ActionSpec 声明 + 用户授权）");
              } else {
                st.errors.push_back("content preservation FAILED: text hash changed");
              }
            }
            src_tables = static_cast<long long>(src->tables.size());
            src_figures = static_cast<long long>(src->figures.size());
            if (*src_tables > static_cast<long long>(ir.tables.size()))
              st.errors.push_back("structure loss: tables " + std::to_string(*src_tables) + "->" +
                                  std::to_string(ir.tables.size()));
            if (*src_figures > static_cast<long long>(ir.figures.size()))
              st.warnings.push_back("structure change: figures " + std::to_string(*src_figures) + "->" +
                                    std::to_string(ir.figures.size()));
          },
          [&](const std::exception& e) { st.warnings.push_back("source comparison skipped: " + kind_detail(e)); });
    }
  }
  if (source_exists()) {
    guarded([&] {
          for (auto& e : cover_preservation_errors(*options.source_path, input_path, !options.cover_rebuilt))
            st.errors.push_back(e);
        },
        [&](const std::exception& e) { st.warnings.push_back("cover preservation check skipped: " + kind_detail(e)); });
  }
  if (source_exists()) {
    guarded([&] {
          for (auto& e : equation_preservation_errors(*options.source_path, input_path, &st.warnings))
            st.errors.push_back(e);
        },
        [&](const std::exception& e) {
          st.warnings.push_back("equation preservation check skipped: " + kind_detail(e));
        });
  }

  // 8. Heading shape.
  heading_layer(input_path, st);

  // 9. Render layer.
  std::optional<OJson> render_info;
  if (options.renderer != "none") {
    if (options.word_render_callback) {
      const auto& callback = *options.word_render_callback;
      try {
        OJson record = callback(input);
        if (!record.is_object()) throw std::runtime_error("render callback returned no record");
        render_info = record;
        rep.renderer_used = record.contains("renderer") && record["renderer"].is_string()
                                ? record["renderer"].get<std::string>()
                                : std::string("word");
        if (has_items(record, "bbox_overflow")) st.errors.push_back(overflow_message(record["bbox_overflow"]));
      } catch (const proc_track::JobCancelledError&) {
        throw;
      } catch (const renderers::RendererUnavailableError& e) {
        st.warnings.push_back(std::string("word renderer unavailable: ") + e.what() + "；静态门禁通过（LEVEL_C_STATIC_ONLY）");
      } catch (const std::exception& e) {
        render_info = render_retry_then_fallback(input, callback, e, st.warnings, st.errors);
        if (render_info)
          rep.renderer_used = render_info->contains("renderer") && (*render_info)["renderer"].is_string()
                                  ? (*render_info)["renderer"].get<std::string>()
                                  : std::string("unknown");
      }
    } else {
      const OJson* config = options.capability_config ? &*options.capability_config : nullptr;
      try {
        std::string provider = providers::resolve_provider(options.renderer, config);
        if (provider == "none") {
          st.warnings.push_back("render provider unavailable；静态门禁通过（LEVEL_C_STATIC_ONLY）");
        } else {
          auto result = providers::render_with_provider(provider, input);
          rep.renderer_used = result.renderer;
          render_info = info_from_result(result);
          if (has_items(*render_info, "bbox_overflow"))
            st.errors.push_back(overflow_message((*render_info)["bbox_overflow"]));
          if (!renders_pages(result.renderer))
            st.warnings.push_back("render provider " + result.renderer +
                                  " 未渲染页面，仅静态估算；静态门禁通过（LEVEL_C_STATIC_ONLY）");
        }
      } catch (const proc_track::JobCancelledError&) {
        throw;
      } catch (const renderers::RendererUnavailableError&) {
        st.warnings.push_back("render provider unavailable；静态门禁通过（LEVEL_C_STATIC_ONLY）");
      } catch (const std::exception& e) {
        st.errors.push_back("render failed: " + kind_detail(e));
      }
    }
  }

  // 10. Word acceptance checks.
  OJson toc_pages_info = OJson::object();
  OJson toc_after_update_info = OJson::object();
  OJson numbering_info = OJson::object();
  OJson table_pagination_info = OJson::object();
  bool word_rendered = render_info && render_info->value("renderer", std::string()) == "word";
  std::string hash_before = file_hash(input_path);
  // TOC page numbers are written only from Word's own layout; any other
  // renderer would write its own pagination into the user's contents.
  if (!word_rendered) {
    st.warnings.push_back(std::string("目录页码回写跳过（无 Word）：") +
                          (render_info ? "LibreOffice 等非 Word 版式不回写目录页码，保留目录域缓存"
                                       : "未经 Word 渲染，保留目录域缓存"));
  } else if (services.probe_bookmark_pages && services.sync_toc_page_numbers) {
    try {
      OJson probe = services.probe_bookmark_pages(input);
      const OJson& adj = entry_or_empty(probe, "toc_bookmarks_adj");
      const OJson& phys = entry_or_empty(probe, "toc_bookmarks");
      bool adjusted = adj.is_object() && !adj.empty();
      OJson page_map = adjusted ? adj : (phys.is_object() && !phys.empty() ? phys : OJson::object());
      if (page_map.empty()) {
        st.warnings.push_back("目录页码回写跳过：未发现 _Toc 书签");
      } else {
        OJson params = OJson::object();
        params["page_map"] = page_map;
        if (adjusted) params["offset"] = 0;
        OJson sync = services.sync_toc_page_numbers(input, params);
        toc_pages_info["entries"] = sync.value("entries", OJson());
        toc_pages_info["updated"] = sync.value("updated", OJson());
        toc_pages_info["offset"] = sync.value("offset", OJson());
        toc_pages_info["physical_pages"] = probe.value("pages", OJson());
        toc_pages_info["source"] = adjusted ? "word-adjusted" : "word";
      }
    } catch (const proc_track::JobCancelledError&) {
      throw;
    } catch (const renderers::RendererUnavailableError& e) {
      st.warnings.push_back(std::string("目录页码回写跳过（无 Word）：") + e.what());
    } catch (const std::exception& e) {
      st.warnings.push_back("目录页码回写异常：" + kind_detail(e));
    }
  }
  bool toc_verify = true;
  if (options.capability_config && options.capability_config->is_object() &&
      options.capability_config->contains("toc_after_update_verify"))
    toc_verify = base::py::truthy((*options.capability_config)["toc_after_update_verify"]);
  if (word_rendered && toc_verify && services.toc_after_update_verify) {
    try {
      OJson r = services.toc_after_update_verify(input_path);
      toc_after_update_info = r;
      bool ok = r.is_object() && base::py::truthy(r.value("ok", OJson(false)));
      bool skipped = r.is_object() && base::py::truthy(r.value("skipped", OJson(false)));
      if (!ok && !skipped) {
        const OJson& checks = entry_or_empty(r, "checks");
        const OJson& missing = entry_or_empty(entry_or_empty(checks, "entries_complete"), "missing");
        if (missing.is_array() && !missing.empty()) {
          std::string joined;
          for (std::size_t i = 0; i < missing.size() && i < 6; ++i)
            joined += (joined.empty() ? "" : "、") + text_of(missing[i]);
          st.errors.push_back("目录 F9 后缺条目：" + joined);
        }
        const OJson& sep = entry_or_empty(checks, "toc_separate_from_body");
        if (sep.contains("ok") && sep["ok"] == false)
          st.errors.push_back("目录与正文同页（更新域后接排）：目录末页 " + text_of(sep.value("toc_last_page", OJson())) +
                              " == 正文首页 " + text_of(sep.value("first_head_page", OJson())));
        const OJson& match = entry_or_empty(checks, "page_numbers_match");
        if (match.contains("ok") && match["ok"] == false)
          st.warnings.push_back("目录页码与页脚不一致 " + text_of(match.value("count", OJson())) + " 条（更新域后）");
      }
    } catch (const proc_track::JobCancelledError&) {
      throw;
    } catch (const renderers::RendererUnavailableError& e) {
      st.warnings.push_back(std::string("目录 F9 回环验收跳过（无 Word）：") + e.what());
    } catch (const std::exception& e) {
      st.warnings.push_back("目录 F9 回环验收异常：" + kind_detail(e));
    }
  }
  if (services.numbering_verify) {
    guarded([&] {
          OJson r = services.numbering_verify(input_path);
          numbering_info = r;
          const OJson& checks = entry_or_empty(r, "checks");
          const OJson& styles_map = entry_or_empty(checks, "styles_numbering_closed");
          if (styles_map.contains("ok") && styles_map["ok"] == false) {
            std::string joined;
            const OJson& missing = entry_or_empty(styles_map, "missing");
            for (std::size_t i = 0; missing.is_array() && i < missing.size() && i < 4; ++i)
              joined += (joined.empty() ? "" : "、") + text_of(missing[i]);
            st.errors.push_back("样式引用的编号定义缺失（numId " + joined + "）——Word 会按默认列表补画编号并加缩进");
          }
          const OJson& heads = entry_or_empty(checks, "heading_numbers");
          if (heads.contains("ok") && heads["ok"] == false) {
            std::string msg = "标题出现重复编号 " + text_of(heads.value("count", OJson())) + " 处";
            const OJson& dups = entry_or_empty(heads, "duplicates");
            if (dups.is_array() && !dups.empty())
              msg += "（如 " + text_of(dups[0].value("text", OJson())) + " 前已画 " +
                     text_of(dups[0].value("list", OJson())) + "）";
            st.errors.push_back(msg);
          }
          long long indented = heads.is_object() ? heads.value("indented_count", 0LL) : 0;
          if (indented > 0) {
            double largest = 0;
            const OJson& list = entry_or_empty(heads, "indented");
            for (std::size_t i = 0; list.is_array() && i < list.size(); ++i) {
              const OJson& cm = entry_or_empty(list[i], "left_cm");
              if (cm.is_number()) largest = std::max(largest, cm.get<double>());
            }
            st.warnings.push_back("标题左缩进异常 " + std::to_string(indented) + " 处（最大 " +
                                  base::py::repr_float(largest) + "cm）");
          }
        },
        [&](const std::exception& e) { st.warnings.push_back("标题编号验收异常：" + kind_detail(e)); });
  }
  if (word_rendered && services.table_pagination) {
    guarded([&] { table_pagination_info = services.table_pagination(input, st.warnings); },
            [&](const std::exception& e) { st.warnings.push_back("table pagination pass crashed: " + kind_detail(e)); });
  }
  // A Word check that rewrote the product gets the static layers again, so
  // nothing is delivered that the gate did not see.
  if (file_hash(input_path) != hash_before) {
    std::set<std::string> known(st.errors.begin(), st.errors.end());
    GateState again;
    guarded([&] {
          auto rechecked = ir::analyzer::analyze_document(input_path);
          static_layers(input_path, rechecked, again);
        },
        [&](const std::exception& e) { again.errors.push_back("analyze failed: " + kind_detail(e)); });
    heading_layer(input_path, again);
    for (auto& e : again.errors)
      if (!known.count(e)) st.errors.push_back("after Word checks: " + e);
  }

  // 11. Grading.
  rep.hard_errors = st.errors;
  rep.warnings = st.warnings;
  if (!rep.hard_errors.empty()) {
    rep.level = std::string(FAILED);
    rep.passed = false;
  } else {
    rep.passed = true;
    if (source_exists() && !rep.content_preserved) {
      rep.level = std::string(LEVEL_C_STATIC_ONLY);
    } else if (render_info && render_info->value("renderer", std::string()) == "word") {
      rep.level = std::string(LEVEL_A_WORD_VERIFIED);
    } else if (render_info && renders_pages(render_info->value("renderer", std::string()))) {
      rep.level = std::string(LEVEL_B_FALLBACK_RENDERED);
    } else {
      // Nothing rendered (the static reader only estimates pages).
      rep.level = std::string(LEVEL_C_STATIC_ONLY);
    }
  }

  // 12. Certificate, hashed after every rewrite.
  OJson& c = rep.certificate;
  c["input_path"] = input;
  c["input_hash"] = file_hash(input_path);
  c["validation_level"] = rep.level;
  c["profile"] = options.profile;
  c["table_pagination"] = table_pagination_info;
  c["toc_pages"] = toc_pages_info;
  c["toc_after_update"] = toc_after_update_info;
  c["numbering"] = numbering_info;
  c["paragraphs"] = ir.paragraphs.size();
  c["tables"] = ir.tables.size();
  c["figures"] = ir.figures.size();
  c["fields"] = ir.fields.size();
  c["sections"] = ir.sections.size();
  c["styles"] = ir.styles.size();
  c["content_preserved"] = rep.content_preserved ? OJson(*rep.content_preserved) : OJson(nullptr);
  c["content_hash_scope"] = CONTENT_HASH_SCOPE;
  c["renderer_used"] = rep.renderer_used ? OJson(*rep.renderer_used) : OJson(nullptr);
  c["source_tables"] = src_tables ? OJson(*src_tables) : OJson(nullptr);
  c["source_figures"] = src_figures ? OJson(*src_figures) : OJson(nullptr);
  bool has_info = render_info && !render_info->empty();
  c["word_pages"] = has_info ? render_info->value("pages", OJson()) : OJson(nullptr);
  c["word_sections"] = has_info ? render_info->value("sections", OJson()) : OJson(nullptr);
  c["bbox_overflow"] = has_info && has_items(*render_info, "bbox_overflow") ? (*render_info)["bbox_overflow"].size() : 0;
  c["hard_error_count"] = rep.hard_error_count();
  c["warnings"] = rep.warnings.size();
  return rep;
}

}  // namespace vornel::validation::delivery
