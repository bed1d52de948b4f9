#include "vornel/engine/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <mutex>

#include "base/text.hpp"

namespace vornel::engine::fonts {

namespace {

// The lock guards only these reads and writes, never the probe itself: a
// call that arrives while the first probe runs gets "cannot tell" at once
// instead of waiting.
struct Cache {
  std::mutex mutex;
  bool probed = false;
  std::uint64_t generation = 0;  // bumped by reset_cache; a stale probe is not stored
  std::shared_ptr<const FontNames> names;
  detail::FontSource source;
};

Cache& cache() {
  static Cache c;
  return c;
}

void add_strings(FcPattern* pattern, const char* object, std::vector<std::string>& out) {
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i) {
    if (value != nullptr) out.emplace_back(reinterpret_cast<const char*>(value));
  }
}

}  // namespace

namespace detail {

std::string clean(std::string_view name) {
  auto first = name.find_first_not_of('@');
  name.remove_prefix(first == std::string_view::npos ? name.size() : first);
  return base::text::strip(name);
}

void set_font_source(FontSource source) {
  std::lock_guard lock(cache().mutex);
  cache().source = std::move(source);
}

std::optional<std::vector<std::string>> enum_names_fontconfig() {
  // A configuration of our own, so a later probe sees fonts installed since.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return std::nullopt;
  std::vector<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, nullptr);
  // FcFontList lists what is installed; FcFontMatch would substitute.
  FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      // Every family name of the font, so 宋体 and SimSun both appear.
      add_strings(set->fonts[i], FC_FAMILY, names);
      add_strings(set->fonts[i], FC_FULLNAME, names);
      add_strings(set->fonts[i], FC_POSTSCRIPT_NAME, names);
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  if (set == nullptr) return std::nullopt;
  return names;
}

}  // namespace detail

std::shared_ptr<const FontNames> installed_font_names() {
  Cache& c = cache();
  detail::FontSource source;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(c.mutex);
    if (c.probed) return c.names;
    c.probed = true;
    generation = c.generation;
    source = c.source;
  }

  FontNames found;
  try {
    auto raw = source ? source() : detail::enum_names_fontconfig();
    if (raw) {
      for (const auto& name : *raw) {
        std::string cleaned = detail::clean(name);
        if (!cleaned.empty()) found.insert(std::move(cleaned));
      }
    }
  } catch (...) {
    // A failing probe means "cannot tell", never an error for the caller.
    found.clear();
  }

  // An empty result is cached as "cannot tell" too and not retried.
  std::shared_ptr<const FontNames> names;
  if (!found.empty()) names = std::make_shared<const FontNames>(std::move(found));
  std::lock_guard lock(c.mutex);
  if (c.generation == generation) c.names = names;
  return names;
}

std::optional<bool> font_available(std::optional<std::string_view> name) {
  if (!name || name->empty()) return std::nullopt;
  auto names = installed_font_names();
  if (!names) return std::nullopt;
  return names->count(detail::clean(*name)) > 0;
}

void reset_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.names.reset();
  c.probed = false;
  ++c.generation;
}

}  // namespace vornel::engine::fonts
