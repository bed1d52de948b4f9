// Writer handlers over paragraph text: alignment of one paragraph.
#include "vornel/engine/writer.hpp"

#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

using tools::ooxml_order::PPR_SEQ;

void set_paragraph_alignment(PackageContext& package, OJson& params) {
  // 1. Parameters: the index, then the first non-empty of val and alignment,
  // else whatever align holds (an empty align writes an empty value).
  const std::int64_t index = para_index_param(params);
  const OJson* value = nullptr;
  for (std::string_view key : {"val", "alignment"}) {
    const OJson* v = first_param(params, {key});
    if (v != nullptr && truthy(*v)) {
      value = v;
      break;
    }
  }
  if (value == nullptr) value = first_param(params, {"align"});
  if (value == nullptr) throw ValueError("set_paragraph_alignment 需要 val（left/center/right/both/distribute）");
  const std::string jc_val = to_text(*value);

  // 2. The paragraph; nothing to do past the end.
  auto doc = package.parse("word/document.xml");
  if (!doc.root().child(W, "body")) return;
  const auto target = element_at(body_paragraphs(doc.root()), index);
  if (!target) return;

  // 3. Exactly one w:jc, at its schema place; other children stay as found.
  Element ppr = ensure_ppr(*target);
  if (Element old = ppr.child(W, "jc")) old.remove();
  Element jc = doc.make(W, "jc");
  jc.set(W, "val", jc_val);
  tools::ooxml_order::insert_ordered(ppr, jc, PPR_SEQ);
  package.write_xml("word/document.xml", doc);
}

}  // namespace

void register_text_handlers(HandlerTable& table) {
  table.add("set_paragraph_alignment", set_paragraph_alignment);
}

}  // namespace vornel::engine::writer
