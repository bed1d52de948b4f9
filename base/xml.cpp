#include "base/xml.hpp"

#include <cstring>
#include "base/xml_memo.hpp"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>

namespace base::xml {
namespace {

struct KnownNamespace {
  std::string_view prefix;
  std::string_view uri;
};

// Package parts (relationships, content types, extended properties) are
// written by Word with a default namespace, so they have no entry here.
constexpr KnownNamespace KNOWN[] = {
    {"w", ns::W},         {"r", ns::R},           {"wp", ns::WP},         {"a", ns::A},
    {"pic", ns::PIC},     {"c", ns::C},           {"m", ns::M},           {"mc", ns::MC},
    {"v", ns::V},         {"o", ns::O},           {"w10", ns::W10},       {"w14", ns::W14},
    {"w15", ns::W15},     {"wp14", ns::WP14},     {"wps", ns::WPS},       {"wpg", ns::WPG},
    {"wpc", ns::WPC},     {"w16se", ns::W16SE},   {"w16cid", ns::W16CID}, {"w16", ns::W16},
    {"w16cex", ns::W16CEX}, {"w16sdtdh", ns::W16SDTDH}, {"wne", ns::WNE}, {"wpi", ns::WPI},
    {"a14", ns::A14},     {"cp", ns::CP},         {"dc", ns::DC},         {"dcterms", ns::DCTERMS},
    {"dcmitype", ns::DCMITYPE}, {"xsi", ns::XSI}, {"vt", ns::VT},         {"ds", ns::DS},
    {"xml", ns::XML},
};

constexpr std::string_view DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view DECLARATION_STANDALONE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// No network, no DTD, no entity substitution, blanks kept, CDATA as text.
// The text and name size limits are lifted because entity declarations are
// refused outright, which leaves memory bounded by the input.
constexpr int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_HUGE;
// XML_PARSE_HUGE lifts the depth limit too. Code that recurses over elements
// must not meet a part nested a hundred thousand deep; Word's own parts stay
// below 50, and lxml's default parser stops at 256.
constexpr int MAX_DEPTH = 1024;

// What every Document keeps beside its libxml2 tree; doc->_private points
// here so an element finds its Document.
struct State {
  xmlDocPtr doc = nullptr;
  Document* owner = nullptr;
  bool standalone = true;
  // Unattached trees handed out (removed, cloned, imported, made elements);
  // those still unattached at the end are freed with the document.
  std::vector<xmlNodePtr> loose;
  // Declarations taken off moved elements. Elements removed earlier may
  // still point at them, so they live as long as the document.
  std::vector<xmlNsPtr> dropped;
  // Edits made through the handles, and the memos kept with the tree, each
  // with the edit count it was worked out at.
  std::uint64_t edits = 0;
  struct Memo {
    std::string key;
    std::int64_t value = 0;
    std::uint64_t edits = 0;
  };
  std::vector<Memo> memos;
  // Elements noted while parsing, by the local names asked for.
  std::vector<std::pair<std::string, std::vector<xmlNodePtr>>> recorded;
};

void init_library() {
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xchars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string_view view(const xmlChar* s) { return s ? std::string_view(chars(s)) : std::string_view(); }

// `s` equals `v` exactly; a null `s` equals only the empty view.
bool equals(const xmlChar* s, std::string_view v) {
  if (!s) return v.empty();
  // Namespace URIs are long and compared on every lookup: the library's
  // string compare takes them many bytes a step. It stops at a NUL of
  // either side, so it serves only a `v` without one; then equal first
  // bytes mean `s` holds at least v.size() of them and its terminator is
  // readable.
  const auto* c = reinterpret_cast<const char*>(s);
  if (v.size() >= 16 && std::memchr(v.data(), 0, v.size()) == nullptr) {
    return std::strncmp(c, v.data(), v.size()) == 0 && c[v.size()] == 0;
  }
  // `s` ends at its first NUL: a `v` with a NUL inside is longer than it,
  // and nothing past that terminator may be read.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (s[i] == 0 || s[i] != static_cast<unsigned char>(v[i])) return false;
  }
  return s[v.size()] == 0;
}

bool is_element(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }
bool is_text(const xmlNode* n) { return n && (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE); }
bool is_document_root(const xmlNode* n) { return n->parent && !is_element(n->parent); }

xmlNodePtr first_element(xmlNodePtr n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}
xmlNodePtr last_element(xmlNodePtr n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->prev;
  return n;
}

bool ns_is(const xmlNs* ns, std::string_view uri) {
  if (uri.empty()) return !ns || !ns->href || !*ns->href;
  return ns && equals(ns->href, uri);
}
bool named(const xmlNode* n, std::string_view uri, std::string_view local) {
  return equals(n->name, local) && ns_is(n->ns, uri);
}

State* state_of(const xmlNode* node) {
  return node && node->doc ? static_cast<State*>(node->doc->_private) : nullptr;
}
// Every edit through a handle makes the memos kept with the tree stale.
void edited(const xmlNode* node) {
  if (State* st = state_of(node)) ++st->edits;
}
void track(xmlNodePtr node) {
  if (State* st = state_of(node)) st->loose.push_back(node);
}

xmlNodePtr top_of(xmlNodePtr node) {
  while (is_element(node->parent)) node = node->parent;
  return node;
}

// Children and siblings are linked by hand: libxml2's xmlAdd* functions
// merge adjacent text nodes and free the one passed in.
void link_last(xmlNodePtr parent, xmlNodePtr node) {
  node->parent = parent;
  node->next = nullptr;
  node->prev = parent->last;
  if (parent->last) {
    parent->last->next = node;
  } else {
    parent->children = node;
  }
  parent->last = node;
}
void link_before(xmlNodePtr ref, xmlNodePtr node) {
  node->parent = ref->parent;
  node->next = ref;
  node->prev = ref->prev;
  if (ref->prev) {
    ref->prev->next = node;
  } else if (ref->parent) {
    ref->parent->children = node;
  }
  ref->prev = node;
}
void link_after(xmlNodePtr ref, xmlNodePtr node) {
  node->parent = ref->parent;
  node->prev = ref;
  node->next = ref->next;
  if (ref->next) {
    ref->next->prev = node;
  } else if (ref->parent) {
    ref->parent->last = node;
  }
  ref->next = node;
}

void free_node(xmlNodePtr n) {
  xmlUnlinkNode(n);
  xmlFreeNode(n);
}

// Text and CDATA nodes from `n` up to the next element; comments and PIs
// in between are passed over.
void append_text_nodes(std::string& out, xmlNodePtr n) {
  for (; n && n->type != XML_ELEMENT_NODE; n = n->next) {
    if (is_text(n) && n->content) out += chars(n->content);
  }
}
std::string collect_text(xmlNodePtr n) {
  std::string out;
  append_text_nodes(out, n);
  return out;
}
void free_text_nodes(xmlNodePtr n) {
  while (n && n->type != XML_ELEMENT_NODE) {
    xmlNodePtr next = n->next;
    if (is_text(n)) free_node(n);
    n = next;
  }
}
std::vector<xmlNodePtr> tail_nodes(xmlNodePtr node) {
  std::vector<xmlNodePtr> out;
  if (is_document_root(node)) return out;
  for (xmlNodePtr n = node->next; n && n->type != XML_ELEMENT_NODE; n = n->next) {
    if (is_text(n)) out.push_back(n);
  }
  return out;
}

// Unlinks `node` with its tail text and relinks it through `link`, the tail
// right after it.
template <class Link>
void move_with_tail(xmlNodePtr node, const Link& link) {
  std::vector<xmlNodePtr> tail = tail_nodes(node);
  xmlUnlinkNode(node);
  for (xmlNodePtr t : tail) xmlUnlinkNode(t);
  link(node);
  xmlNodePtr at = node;
  for (xmlNodePtr t : tail) {
    link_after(at, t);
    at = t;
  }
}

// Calls f on every element below `root` in document order; f returns false
// to pass over an element's subtree.
template <class F>
void for_each_descendant(xmlNodePtr root, const F& f) {
  xmlNodePtr cur = first_element(root->children);
  while (cur) {
    xmlNodePtr child = f(cur) ? first_element(cur->children) : nullptr;
    if (child) {
      cur = child;
      continue;
    }
    while (cur != root) {
      if (xmlNodePtr sib = first_element(cur->next)) {
        cur = sib;
        break;
      }
      cur = cur->parent;
    }
    if (cur == root) break;
  }
}

// Walks `top` and its descendants in document order, calling enter(e) on
// the way down and leave(e) on the way up.
template <class Enter, class Leave>
void walk_tree(xmlNodePtr top, const Enter& enter, const Leave& leave) {
  xmlNodePtr cur = top;
  while (cur) {
    enter(cur);
    if (xmlNodePtr child = first_element(cur->children)) {
      cur = child;
      continue;
    }
    while (true) {
      leave(cur);
      if (cur == top) return;
      if (xmlNodePtr sib = first_element(cur->next)) {
        cur = sib;
        break;
      }
      cur = cur->parent;
    }
  }
}

// Invalid text would make a part Word cannot open: control characters other
// than tab, LF and CR, and malformed UTF-8, are refused as lxml does.
void check_xml_text(std::string_view s, const char* what) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        throw std::invalid_argument(std::string(what) + " holds a control character XML cannot carry");
      }
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > n) throw std::invalid_argument(std::string(what) + " is not valid UTF-8");
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) throw std::invalid_argument(std::string(what) + " is not valid UTF-8");
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
      throw std::invalid_argument(std::string(what) + " is not valid UTF-8 XML text");
    }
    i += len;
  }
}

void check_name(std::string_view name, const char* what) {
  std::string s(name);
  if (s.empty() || xmlValidateNCName(xchars(s.c_str()), 0) != 0) {
    throw std::invalid_argument(std::string(what) + " is not a valid XML name: \"" + s + "\"");
  }
}

[[noreturn]] void bad_argument(const char* message) { throw std::invalid_argument(message); }

xmlNodePtr require(xmlNodePtr node) {
  if (!node) bad_argument("null XML element");
  return node;
}

// --- namespaces -------------------------------------------------------------

bool reserved_prefix(const xmlChar* p) {
  return p && (xmlStrEqual(p, xchars("xml")) || xmlStrEqual(p, xchars("xmlns")));
}

// The prefix for a new declaration of `uri`: `hint`, the one the document
// root binds to the URI, the conventional one, else ns0, ns1...: the first
// that `is_free` accepts. `std::nullopt` stands for the default namespace,
// offered only when `allow_default`.
template <class Free>
std::optional<std::string> choose_prefix(xmlDocPtr doc, std::string_view uri, const xmlChar* const* hint,
                                         bool allow_default, const Free& is_free) {
  auto usable = [&](const xmlChar* p) {
    if (!p) return allow_default && is_free(nullptr);
    return !reserved_prefix(p) && is_free(p);
  };
  auto result = [](const xmlChar* p) -> std::optional<std::string> {
    if (!p) return std::nullopt;
    return std::string(chars(p));
  };
  if (hint && usable(*hint)) return result(*hint);
  if (xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr) {
    for (xmlNsPtr d = root->nsDef; d; d = d->next) {
      if (equals(d->href, uri) && usable(d->prefix)) return result(d->prefix);
    }
  }
  if (auto conventional = prefix_for(uri); conventional && *conventional != "xml") {
    std::string p(*conventional);
    if (usable(xchars(p.c_str()))) return p;
  }
  for (int i = 0;; ++i) {
    std::string p = "ns" + std::to_string(i);
    if (usable(xchars(p.c_str()))) return p;
  }
}

xmlNsPtr new_ns(xmlNodePtr on, std::string_view uri, const std::optional<std::string>& prefix) {
  std::string href(uri);
  xmlNsPtr d = xmlNewNs(on, xchars(href.c_str()), prefix ? xchars(prefix->c_str()) : nullptr);
  if (!d) throw std::bad_alloc();
  return d;
}

// A declaration of `uri` usable at `context`: the nearest one in scope, else
// a new one on the top of context's tree. Attributes need a prefixed one.
xmlNsPtr ensure_ns(xmlNodePtr context, std::string_view uri, bool for_attribute, bool allow_default) {
  if (uri.empty()) return nullptr;
  xmlDocPtr doc = context->doc;
  if (uri == ns::XML) return xmlSearchNs(doc, context, xchars("xml"));
  for (xmlNodePtr n = context; is_element(n); n = n->parent) {
    for (xmlNsPtr d = n->nsDef; d; d = d->next) {
      if (!equals(d->href, uri) || (for_attribute && !d->prefix)) continue;
      if (xmlSearchNs(doc, context, d->prefix) == d) return d;
    }
  }
  auto is_free = [&](const xmlChar* p) { return xmlSearchNs(doc, context, p) == nullptr; };
  return new_ns(top_of(context), uri, choose_prefix(doc, uri, nullptr, allow_default && !for_attribute, is_free));
}

// An element without namespace under a default namespace needs xmlns="".
void undeclare_default_if_needed(xmlNodePtr element) {
  if (element->ns) return;
  xmlNsPtr def = xmlSearchNs(element->doc, element, nullptr);
  if (def && def->href && *def->href) xmlNewNs(element, xchars(""), nullptr);
}

// The declarations in scope at an element, outermost first; a lookup by
// prefix takes the innermost.
class Scope {
 public:
  std::vector<xmlNsPtr> decls;

  static Scope at(xmlNodePtr node) {
    Scope scope;
    std::vector<xmlNodePtr> chain;
    for (xmlNodePtr n = node; is_element(n); n = n->parent) chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      for (xmlNsPtr d = (*it)->nsDef; d; d = d->next) scope.decls.push_back(d);
    }
    return scope;
  }
  [[nodiscard]] xmlNsPtr by_prefix(const xmlChar* prefix) const {
    for (auto it = decls.rbegin(); it != decls.rend(); ++it) {
      if (xmlStrEqual((*it)->prefix, prefix)) return *it;
    }
    return nullptr;
  }
  // The innermost visible declaration of `href`; prefixed only when asked.
  [[nodiscard]] xmlNsPtr by_href(const xmlChar* href, bool prefixed) const {
    for (auto it = decls.rbegin(); it != decls.rend(); ++it) {
      xmlNsPtr d = *it;
      if (xmlStrEqual(d->href, href) && (!prefixed || d->prefix) && by_prefix(d->prefix) == d) return d;
    }
    return nullptr;
  }
};

bool is_xml_prefix(const xmlNs* ns) { return ns->prefix && xmlStrEqual(ns->prefix, xchars("xml")); }

// After `top` was linked at a new place: every namespace reference in its
// subtree points at a declaration in scope there. A declaration on `top`
// that repeats one in scope is dropped; a missing one is added to the top
// of the tree (the document root when attached).
void reconcile(xmlNodePtr top) {
  State* st = state_of(top);
  xmlDocPtr doc = top->doc;
  Scope scope = Scope::at(top->parent);
  xmlNodePtr tree_top = top_of(top);

  // Without a Document to keep them alive, repeated declarations stay.
  for (xmlNsPtr* link = &top->nsDef; st && *link;) {
    xmlNsPtr d = *link;
    xmlNsPtr same = scope.by_prefix(d->prefix);
    if (same && xmlStrEqual(same->href, d->href)) {
      *link = d->next;
      d->next = nullptr;
      st->dropped.push_back(d);
    } else {
      link = &d->next;
    }
  }

  auto fix = [&](xmlNsPtr& ref, bool attribute) {
    xmlNsPtr ns = ref;
    if (is_xml_prefix(ns)) return;
    xmlNsPtr same = scope.by_prefix(ns->prefix);
    if (same == ns) return;
    if (same && xmlStrEqual(same->href, ns->href) && (!attribute || same->prefix)) {
      ref = same;
      return;
    }
    if (xmlNsPtr other = scope.by_href(ns->href, attribute)) {
      ref = other;
      return;
    }
    auto is_free = [&](const xmlChar* p) { return scope.by_prefix(p) == nullptr; };
    const xmlChar* hint = ns->prefix;
    xmlNsPtr made = new_ns(tree_top, view(ns->href), choose_prefix(doc, view(ns->href), &hint, false, is_free));
    // Declared on the outermost element, and its prefix is bound nowhere in
    // scope, so it sits first.
    scope.decls.insert(scope.decls.begin(), made);
    ref = made;
  };

  std::vector<std::size_t> pushed;
  walk_tree(
      top,
      [&](xmlNodePtr e) {
        std::size_t count = 0;
        for (xmlNsPtr d = e->nsDef; d; d = d->next, ++count) scope.decls.push_back(d);
        if (e->ns) {
          fix(e->ns, false);
        } else if (xmlNsPtr def = scope.by_prefix(nullptr); def && def->href && *def->href) {
          if (xmlNsPtr undeclared = xmlNewNs(e, xchars(""), nullptr)) {
            scope.decls.push_back(undeclared);
            ++count;
          }
        }
        for (xmlAttrPtr a = e->properties; a; a = a->next) {
          if (a->ns) fix(a->ns, true);
        }
        pushed.push_back(count);
      },
      [&](xmlNodePtr) {
        scope.decls.resize(scope.decls.size() - pushed.back());
        pushed.pop_back();
      });
}

// --- copies -----------------------------------------------------------------

std::string attribute_value(const xmlAttr* a) {
  const xmlNode* c = a->children;
  if (c && !c->next && c->type == XML_TEXT_NODE) return c->content ? chars(c->content) : "";
  std::string out;
  for (; c; c = c->next) {
    if (c->content) out += chars(c->content);
  }
  return out;
}

// Deep copy of `src` into `doc` (the same or another document), unattached,
// without its tail. Namespaces declared inside the subtree are copied as
// they are; those it uses from outside are declared on the copy's top.
xmlNodePtr deep_copy(xmlDocPtr doc, xmlNodePtr src_top) {
  std::unordered_map<xmlNsPtr, xmlNsPtr> map;
  xmlNodePtr dst_top = nullptr;

  auto map_ns = [&](xmlNsPtr s, xmlNodePtr at, bool attribute) -> xmlNsPtr {
    if (!s) return nullptr;
    if (is_xml_prefix(s)) return xmlSearchNs(doc, at, xchars("xml"));
    if (auto it = map.find(s); it != map.end() && (!attribute || it->second->prefix)) return it->second;
    xmlNsPtr bound = xmlSearchNs(doc, at, s->prefix);
    if (bound && xmlStrEqual(bound->href, s->href) && (!attribute || bound->prefix)) return bound;
    auto is_free = [&](const xmlChar* p) { return xmlSearchNs(doc, at, p) == nullptr; };
    const xmlChar* hint = s->prefix;
    xmlNsPtr made = new_ns(dst_top, view(s->href), choose_prefix(doc, view(s->href), &hint, !attribute, is_free));
    map[s] = made;
    return made;
  };

  auto copy_node = [&](xmlNodePtr s, xmlNodePtr parent) -> xmlNodePtr {
    xmlNodePtr d = nullptr;
    switch (s->type) {
      case XML_ELEMENT_NODE:
        d = xmlNewDocNode(doc, nullptr, s->name, nullptr);
        break;
      case XML_TEXT_NODE:
        d = xmlNewDocText(doc, s->content);
        break;
      case XML_CDATA_SECTION_NODE:
        d = xmlNewCDataBlock(doc, s->content, xmlStrlen(s->content));
        break;
      case XML_COMMENT_NODE:
        d = xmlNewDocComment(doc, s->content);
        break;
      case XML_PI_NODE:
        d = xmlNewDocPI(doc, s->name, s->content);
        break;
      default:
        return nullptr;  // entity references and the like never reach a tree
    }
    if (!d) throw std::bad_alloc();
    if (parent) {
      link_last(parent, d);
    } else {
      dst_top = d;
    }
    if (s->type != XML_ELEMENT_NODE) return d;
    for (xmlNsPtr n = s->nsDef; n; n = n->next) {
      if (xmlNsPtr c = xmlNewNs(d, n->href, n->prefix)) map[n] = c;
    }
    d->ns = map_ns(s->ns, d, false);
    undeclare_default_if_needed(d);
    for (xmlAttrPtr a = s->properties; a; a = a->next) {
      std::string value = attribute_value(a);
      if (!xmlNewNsProp(d, map_ns(a->ns, d, true), a->name, xchars(value.c_str()))) throw std::bad_alloc();
    }
    return d;
  };

  try {
    copy_node(src_top, nullptr);
    xmlNodePtr s = src_top->children;
    xmlNodePtr parent = dst_top;
    while (s) {
      xmlNodePtr d = copy_node(s, parent);
      if (d && s->type == XML_ELEMENT_NODE && s->children) {
        parent = d;
        s = s->children;
        continue;
      }
      while (!s->next && s->parent != src_top) {
        s = s->parent;
        parent = parent->parent;
      }
      s = s->next;
    }
  } catch (...) {
    if (dst_top) xmlFreeNode(dst_top);
    throw;
  }
  return dst_top;
}

// --- serialisation ----------------------------------------------------------

std::string dump(xmlDocPtr doc, xmlNodePtr node) {
  xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
  if (!out) throw std::bad_alloc();
  xmlNodeDumpOutput(out, doc, node, 0, 0, "UTF-8");
  xmlOutputBufferFlush(out);
  const bool failed = out->error != 0;
  std::string text;
  if (!failed) text.assign(chars(xmlOutputBufferGetContent(out)), xmlOutputBufferGetSize(out));
  xmlOutputBufferClose(out);
  if (failed) throw std::bad_alloc();
  return text;
}

// Declarations from outside `top` that its subtree uses, one per prefix.
std::vector<xmlNsPtr> outside_namespaces(xmlNodePtr top) {
  std::vector<xmlNsPtr> needed;
  Scope inner;
  std::vector<std::size_t> pushed;
  auto note = [&](xmlNsPtr ns) {
    if (!ns || is_xml_prefix(ns)) return;
    xmlNsPtr same = inner.by_prefix(ns->prefix);
    if (same && (same == ns || xmlStrEqual(same->href, ns->href))) return;
    for (xmlNsPtr n : needed) {
      if (xmlStrEqual(n->prefix, ns->prefix)) return;
    }
    needed.push_back(ns);
  };
  walk_tree(
      top,
      [&](xmlNodePtr e) {
        std::size_t count = 0;
        for (xmlNsPtr d = e->nsDef; d; d = d->next, ++count) inner.decls.push_back(d);
        note(e->ns);
        for (xmlAttrPtr a = e->properties; a; a = a->next) note(a->ns);
        pushed.push_back(count);
      },
      [&](xmlNodePtr) {
        inner.decls.resize(inner.decls.size() - pushed.back());
        pushed.pop_back();
      });
  return needed;
}

// --- parsing ----------------------------------------------------------------

struct ParseState {
  // Local names whose elements are noted as they are made, and the notes:
  // (index into `wanted`, element).
  const std::vector<std::string_view>* wanted = nullptr;
  std::vector<std::pair<std::size_t, xmlNodePtr>> noted;
  std::string error;  // first error that breaks well-formedness
  int error_line = 0;
  int error_column = 0;
  std::string refused;  // the whole message when the part was refused
  int refused_line = 0;
  int refused_column = 0;
};

// The parse running on this thread; callbacks find their state here.
thread_local ParseState* current_parse = nullptr;

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

void on_parse_error(void*, xmlErrorPtr error) {
  ParseState* st = current_parse;
  if (!st || !error || error->level < XML_ERR_ERROR) return;
  // Validity notes (a repeated xml:id) do not make a part malformed.
  if (error->domain == XML_FROM_VALID) return;
  if (!st->error.empty()) return;
  st->error = trimmed(error->message);
  if (st->error.empty()) st->error = "malformed XML";
  st->error_line = error->line;
  st->error_column = error->int2;
}

void refuse(void* ctx, const std::string& why) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (ParseState* st = current_parse; st && st->refused.empty()) {
    st->refused = why;
    if (ctxt && ctxt->input) {
      st->refused_line = ctxt->input->line;
      st->refused_column = ctxt->input->col;
    }
  }
  if (ctxt) xmlStopParser(ctxt);
}

void refuse_entity_declaration(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
  refuse(ctx, "XML entities are refused: entity declaration \"" + std::string(view(name)) + "\"");
}
void refuse_unparsed_entity(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*) {
  refuse(ctx, "XML entities are refused: entity declaration \"" + std::string(view(name)) + "\"");
}
// Called for a reference to an undeclared entity when the part names an
// external DTD (which is never read).
void refuse_entity_reference(void* ctx, const xmlChar* name) {
  refuse(ctx, "XML entities are refused: entity reference \"&" + std::string(view(name)) + ";\"");
}
void start_element_within_depth(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                                int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                                const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (ctxt->nodeNr >= MAX_DEPTH) {
    refuse(ctx, "XML nested deeper than " + std::to_string(MAX_DEPTH) + " elements");
    return;
  }
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                        attributes);
  ParseState* st = current_parse;
  if (st == nullptr || st->wanted == nullptr || ctxt->node == nullptr) return;
  for (std::size_t k = 0; k < st->wanted->size(); ++k) {
    if (equals(localname, (*st->wanted)[k])) {
      // The element just made is the parser's current node.
      if (ctxt->node->name == localname || equals(ctxt->node->name, (*st->wanted)[k])) st->noted.emplace_back(k, ctxt->node);
      break;
    }
  }
}

std::string located(const std::string& label, int line, int column) {
  std::string s = label;
  if (line > 0) {
    s += " at line " + std::to_string(line);
    if (column > 0) s += ", column " + std::to_string(column);
  }
  return s;
}

void set_utf8_encoding(xmlDocPtr doc) {
  // Attribute values are written with character references for non-ASCII
  // unless the document says UTF-8; the tree is UTF-8 whatever the source.
  if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = xmlStrdup(xchars("UTF-8"));
}

}  // namespace

struct Document::Impl : State {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (!doc) return;
    std::sort(loose.begin(), loose.end());
    loose.erase(std::unique(loose.begin(), loose.end()), loose.end());
    // Decide before freeing anything: a tree may hold other tracked nodes.
    std::vector<xmlNodePtr> heads;
    for (xmlNodePtr n : loose) {
      if (!n->parent && !n->prev) heads.push_back(n);
    }
    for (xmlNodePtr n : heads) xmlFreeNodeList(n);  // the element and its tail
    for (xmlNsPtr d : dropped) xmlFreeNs(d);
    xmlFreeDoc(doc);
  }
};

// --- prefixes ---------------------------------------------------------------

std::optional<std::string_view> prefix_for(std::string_view uri) {
  for (const KnownNamespace& k : KNOWN) {
    if (k.uri == uri) return k.prefix;
  }
  return std::nullopt;
}

std::optional<std::string_view> uri_for(std::string_view prefix) {
  for (const KnownNamespace& k : KNOWN) {
    if (k.prefix == prefix) return k.uri;
  }
  return std::nullopt;
}

// --- Element: names and attributes -------------------------------------------

std::string_view Element::local() const { return node_ ? view(node_->name) : std::string_view(); }

std::string_view Element::ns() const {
  return node_ && node_->ns ? view(node_->ns->href) : std::string_view();
}

std::string clark(std::string_view uri, std::string_view local) {
  if (uri.empty()) return std::string(local);
  std::string out;
  out.reserve(uri.size() + local.size() + 2);
  out += '{';
  out += uri;
  out += '}';
  out += local;
  return out;
}

std::string Element::tag() const { return clark(ns(), local()); }

bool Element::is(std::string_view uri, std::string_view name) const { return node_ && named(node_, uri, name); }

std::string_view Element::prefix() const {
  return node_ && node_->ns ? view(node_->ns->prefix) : std::string_view();
}

namespace {
xmlAttrPtr find_attribute(xmlNodePtr node, std::string_view uri, std::string_view local) {
  if (!node) return nullptr;
  for (xmlAttrPtr a = node->properties; a; a = a->next) {
    if (!equals(a->name, local)) continue;
    if (uri.empty() ? a->ns == nullptr : (a->ns && equals(a->ns->href, uri))) return a;
  }
  return nullptr;
}
}  // namespace

std::optional<std::string> Element::get(std::string_view name) const { return get("", name); }

std::optional<std::string> Element::get(std::string_view uri, std::string_view name) const {
  xmlAttrPtr a = find_attribute(node_, uri, name);
  if (!a) return std::nullopt;
  return attribute_value(a);
}

void Element::set(std::string_view uri, std::string_view name, std::string_view value) {
  require(node_);
  check_xml_text(value, "attribute value");
  edited(node_);
  std::string v(value);
  if (xmlAttrPtr a = find_attribute(node_, uri, name)) {
    if (!xmlSetNsProp(node_, a->ns, a->name, xchars(v.c_str()))) throw std::bad_alloc();
    return;
  }
  check_name(name, "attribute name");
  std::string n(name);
  xmlNsPtr ns = ensure_ns(node_, uri, true, false);
  if (!xmlNewNsProp(node_, ns, xchars(n.c_str()), xchars(v.c_str()))) throw std::bad_alloc();
}

void Element::set(std::string_view name, std::string_view value) { set("", name, value); }

bool Element::remove_attr(std::string_view uri, std::string_view name) {
  xmlAttrPtr a = find_attribute(node_, uri, name);
  if (!a) return false;
  edited(node_);
  xmlRemoveProp(a);
  return true;
}

std::vector<Attribute> Element::attributes() const {
  std::vector<Attribute> out;
  if (!node_) return out;
  for (xmlAttrPtr a = node_->properties; a; a = a->next) {
    out.push_back(Attribute{a->ns ? std::string(view(a->ns->href)) : std::string(), std::string(view(a->name)),
                            attribute_value(a)});
  }
  return out;
}

// --- Element: navigation ------------------------------------------------------

Element Element::parent() const {
  return node_ && is_element(node_->parent) ? Element(node_->parent) : Element();
}
Element Element::first_child() const { return node_ ? Element(first_element(node_->children)) : Element(); }
Element Element::last_child() const { return node_ ? Element(last_element(node_->last)) : Element(); }
Element Element::next() const {
  return node_ && !is_document_root(node_) ? Element(first_element(node_->next)) : Element();
}
Element Element::prev() const {
  return node_ && !is_document_root(node_) ? Element(last_element(node_->prev)) : Element();
}

std::vector<Element> Element::children() const {
  std::vector<Element> out;
  if (!node_) return out;
  for (xmlNodePtr n = first_element(node_->children); n; n = first_element(n->next)) out.emplace_back(n);
  return out;
}

std::vector<Element> Element::children(std::string_view uri, std::string_view name) const {
  std::vector<Element> out;
  if (!node_) return out;
  for (xmlNodePtr n = first_element(node_->children); n; n = first_element(n->next)) {
    if (named(n, uri, name)) out.emplace_back(n);
  }
  return out;
}

Element Element::child(std::string_view uri, std::string_view name) const {
  if (!node_) return {};
  for (xmlNodePtr n = first_element(node_->children); n; n = first_element(n->next)) {
    if (named(n, uri, name)) return Element(n);
  }
  return {};
}

std::vector<Element> Element::descendants() const {
  std::vector<Element> out;
  if (!node_) return out;
  for_each_descendant(node_, [&](xmlNodePtr n) {
    out.emplace_back(n);
    return true;
  });
  return out;
}

std::vector<Element> Element::descendants(std::string_view uri, std::string_view name) const {
  std::vector<Element> out;
  if (!node_) return out;
  for_each_descendant(node_, [&](xmlNodePtr n) {
    if (named(n, uri, name)) out.emplace_back(n);
    return true;
  });
  return out;
}

std::vector<Element> Element::descendants_local(std::string_view name) const {
  std::vector<Element> out;
  if (!node_) return out;
  for_each_descendant(node_, [&](xmlNodePtr n) {
    if (equals(n->name, name)) out.emplace_back(n);
    return true;
  });
  return out;
}

void Element::walk(const std::function<bool(Element)>& f) const {
  if (!node_) return;
  for_each_descendant(node_, [&](xmlNodePtr n) { return f(Element(n)); });
}

std::size_t Element::index() const {
  if (!node_ || is_document_root(node_)) return 0;
  std::size_t i = 0;
  for (xmlNodePtr n = last_element(node_->prev); n; n = last_element(n->prev)) ++i;
  return i;
}

// --- Element: text ------------------------------------------------------------

std::string Element::text() const { return node_ ? collect_text(node_->children) : std::string(); }

void Element::append_text(std::string& out) const {
  if (node_) append_text_nodes(out, node_->children);
}

bool Element::has_text() const {
  if (!node_) return false;
  for (xmlNodePtr n = node_->children; n && n->type != XML_ELEMENT_NODE; n = n->next) {
    if (is_text(n)) return true;
  }
  return false;
}

void Element::set_text(std::string_view text) {
  require(node_);
  check_xml_text(text, "text");
  edited(node_);
  free_text_nodes(node_->children);
  if (text.empty()) return;
  xmlNodePtr t = xmlNewDocTextLen(node_->doc, xchars(text.data()), static_cast<int>(text.size()));
  if (!t) throw std::bad_alloc();
  if (node_->children) {
    link_before(node_->children, t);
  } else {
    link_last(node_, t);
  }
}

namespace {

// A piece of the key: its byte length as four raw bytes, then the bytes.
void key_piece(std::string& out, const xmlChar* s) {
  const std::size_t n = s ? std::strlen(reinterpret_cast<const char*>(s)) : 0;
  const auto len = static_cast<std::uint32_t>(n);
  out.append(reinterpret_cast<const char*>(&len), sizeof len);
  if (n) out.append(reinterpret_cast<const char*>(s), n);
}

// A namespace URI, written out only when it differs from the one written
// last: a subtree repeats one or two URIs on every element and attribute.
// The marker cannot be mistaken for a length, so keys stay unambiguous.
struct KeyWriter {
  std::string& out;
  const xmlChar* last_uri = nullptr;

  void uri(const xmlChar* href) {
    if (href && last_uri &&
        (href == last_uri || std::strcmp(reinterpret_cast<const char*>(href), reinterpret_cast<const char*>(last_uri)) == 0)) {
      out += '\xff';
      return;
    }
    out += '\xfe';
    key_piece(out, href);
    if (href) last_uri = href;
  }

  void node(const xmlNode* n) {
    out += static_cast<char>('A' + static_cast<int>(n->type));
    if (n->type == XML_ELEMENT_NODE) {
      uri(n->ns ? n->ns->href : nullptr);
      key_piece(out, n->name);
      for (const xmlAttr* a = n->properties; a; a = a->next) {
        out += '@';
        uri(a->ns ? a->ns->href : nullptr);
        key_piece(out, a->name);
        // The value's text nodes, each a piece of its own.
        for (const xmlNode* c = a->children; c; c = c->next) key_piece(out, c->content);
        out += '=';
      }
      for (const xmlNode* c = n->children; c; c = c->next) node(c);
      out += ')';
      return;
    }
    key_piece(out, n->name);
    key_piece(out, n->content);
  }
};

}  // namespace

void Element::append_content_key(std::string& out) const {
  if (node_) KeyWriter{out}.node(node_);
}

std::string Element::tail() const {
  if (!node_ || is_document_root(node_)) return {};
  return collect_text(node_->next);
}

void Element::set_tail(std::string_view text) {
  require(node_);
  check_xml_text(text, "tail text");
  edited(node_);
  // Text beside the document root would not be XML.
  if (is_document_root(node_)) return;
  free_text_nodes(node_->next);
  if (text.empty()) return;
  xmlNodePtr t = xmlNewDocTextLen(node_->doc, xchars(text.data()), static_cast<int>(text.size()));
  if (!t) throw std::bad_alloc();
  link_after(node_, t);
}

std::string Element::itertext() const {
  std::string out;
  if (!node_) return out;
  xmlNodePtr cur = node_->children;
  while (cur) {
    if (is_text(cur) && cur->content) out += chars(cur->content);
    if (cur->type == XML_ELEMENT_NODE && cur->children) {
      cur = cur->children;
      continue;
    }
    while (!cur->next && cur->parent != node_) cur = cur->parent;
    cur = cur->next;
  }
  return out;
}

// --- Element: editing ---------------------------------------------------------

namespace {

void check_move(xmlNodePtr parent, xmlNodePtr child) {
  require(parent);
  if (!child || child->type != XML_ELEMENT_NODE) bad_argument("null XML element to move");
  if (child->doc != parent->doc) bad_argument("XML element belongs to another Document; import() it first");
  if (is_document_root(child)) bad_argument("the document root element cannot be moved");
  for (xmlNodePtr p = parent; p; p = p->parent) {
    if (p == child) bad_argument("an XML element cannot be moved into itself");
  }
}

xmlNodePtr nth_element(xmlNodePtr parent, std::size_t index) {
  xmlNodePtr n = first_element(parent->children);
  for (; n && index > 0; --index) n = first_element(n->next);
  return n;
}

xmlNodePtr new_child_element(xmlNodePtr parent, std::string_view uri, std::string_view local) {
  check_name(local, "element name");
  std::string name(local);
  xmlNsPtr ns = ensure_ns(parent, uri, false, false);
  xmlNodePtr e = xmlNewDocNode(parent->doc, ns, xchars(name.c_str()), nullptr);
  if (!e) throw std::bad_alloc();
  return e;
}

}  // namespace

Element Element::append_new(std::string_view uri, std::string_view name) {
  require(node_);
  edited(node_);
  xmlNodePtr e = new_child_element(node_, uri, name);
  link_last(node_, e);
  undeclare_default_if_needed(e);
  return Element(e);
}

Element Element::insert_new(std::size_t index, std::string_view uri, std::string_view name) {
  require(node_);
  edited(node_);
  xmlNodePtr e = new_child_element(node_, uri, name);
  if (xmlNodePtr ref = nth_element(node_, index)) {
    link_before(ref, e);
  } else {
    link_last(node_, e);
  }
  undeclare_default_if_needed(e);
  return Element(e);
}

Element Element::append(Element child) {
  xmlNodePtr c = child.raw();
  check_move(node_, c);
  edited(node_);
  move_with_tail(c, [&](xmlNodePtr n) { link_last(node_, n); });
  reconcile(c);
  return child;
}

Element Element::insert(std::size_t index, Element child) {
  xmlNodePtr c = child.raw();
  check_move(node_, c);
  edited(node_);
  xmlNodePtr ref = nth_element(node_, index);
  if (ref == c) return child;
  move_with_tail(c, [&](xmlNodePtr n) {
    if (ref) {
      link_before(ref, n);
    } else {
      link_last(node_, n);
    }
  });
  reconcile(c);
  return child;
}

Element Element::insert_before(Element ref, Element child) {
  xmlNodePtr c = child.raw();
  check_move(node_, c);
  edited(node_);
  xmlNodePtr r = ref.raw();
  if (!r || r->parent != node_) bad_argument("insert_before: reference is not a child of this element");
  if (r == c) return child;
  move_with_tail(c, [&](xmlNodePtr n) { link_before(r, n); });
  reconcile(c);
  return child;
}

Element Element::insert_after(Element ref, Element child) {
  xmlNodePtr c = child.raw();
  check_move(node_, c);
  edited(node_);
  xmlNodePtr r = ref.raw();
  if (!r || r->parent != node_) bad_argument("insert_after: reference is not a child of this element");
  if (r == c) return child;
  // After ref's tail: the next element, or the end.
  xmlNodePtr next = first_element(r->next);
  if (next == c) return child;
  move_with_tail(c, [&](xmlNodePtr n) {
    if (next) {
      link_before(next, n);
    } else {
      link_last(node_, n);
    }
  });
  reconcile(c);
  return child;
}

void Element::remove() {
  require(node_);
  edited(node_);
  if (!node_->parent) return;  // already unattached
  if (is_document_root(node_)) bad_argument("the document root element cannot be removed");
  move_with_tail(node_, [](xmlNodePtr) {});
  track(node_);
}

void Element::clear_children() {
  require(node_);
  edited(node_);
  xmlNodePtr n = node_->children;
  while (n) {
    xmlNodePtr next = n->next;
    xmlUnlinkNode(n);
    if (n->type == XML_ELEMENT_NODE) {
      track(n);  // a handle may still point at it
    } else {
      xmlFreeNode(n);
    }
    n = next;
  }
}

Element Element::clone() const {
  require(node_);
  xmlNodePtr copy = deep_copy(node_->doc, node_);
  track(copy);
  return Element(copy);
}

Document* Element::document() const {
  State* st = state_of(node_);
  return st ? st->owner : nullptr;
}

// --- Document -----------------------------------------------------------------

Document::Document() : impl_(std::make_unique<Impl>()) {
  init_library();
  impl_->doc = xmlNewDoc(xchars("1.0"));
  if (!impl_->doc) throw std::bad_alloc();
  impl_->doc->_private = static_cast<State*>(impl_.get());
  impl_->owner = this;
  set_utf8_encoding(impl_->doc);
}

Document::~Document() = default;

Document::Document(Document&& other) noexcept : impl_(std::move(other.impl_)) {
  if (impl_) impl_->owner = this;
}

Document& Document::operator=(Document&& other) noexcept {
  impl_ = std::move(other.impl_);
  if (impl_) impl_->owner = this;
  return *this;
}

Document Document::parse(std::string_view bytes, std::string_view name) {
  static const std::vector<std::string_view> nothing;
  return parse(bytes, name, nothing);
}

std::optional<std::vector<Element>> Document::recorded(std::string_view local) const {
  if (impl_->edits != 0) return std::nullopt;
  for (const auto& [name, nodes] : impl_->recorded) {
    if (name != local) continue;
    std::vector<Element> out;
    out.reserve(nodes.size());
    for (xmlNodePtr n : nodes) out.emplace_back(n);
    return out;
  }
  return std::nullopt;
}

Document Document::parse(std::string_view bytes, std::string_view name,
                         const std::vector<std::string_view>& recorded) {
  init_library();
  const std::string label = name.empty() ? std::string() : std::string(name) + ": ";
  if (bytes.empty()) throw ParseError(label + "empty XML part");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw ParseError(label + "XML part too large to parse");

  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) throw std::bad_alloc();
  // The parser's own error channel, never the thread's generic handler.
  ctxt->sax->serror = on_parse_error;
  ctxt->sax->entityDecl = refuse_entity_declaration;
  ctxt->sax->unparsedEntityDecl = refuse_unparsed_entity;
  ctxt->sax->reference = refuse_entity_reference;
  ctxt->sax->startElementNs = start_element_within_depth;

  ParseState st;
  if (!recorded.empty()) st.wanted = &recorded;
  struct Current {
    explicit Current(ParseState* s) { current_parse = s; }
    ~Current() { current_parse = nullptr; }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
  } current(&st);

  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    PARSE_OPTIONS);
  const bool well_formed = ctxt->wellFormed && ctxt->nsWellFormed;
  if (!st.refused.empty()) {
    if (doc) xmlFreeDoc(doc);
    throw ParseError(located(label + st.refused, st.refused_line, st.refused_column), st.refused_line,
                     st.refused_column);
  }
  if (!doc || !well_formed || !xmlDocGetRootElement(doc)) {
    if (doc) xmlFreeDoc(doc);
    std::string why = st.error.empty() ? "not well-formed" : st.error;
    throw ParseError(located(label + "malformed XML", st.error_line, st.error_column) + ": " + why, st.error_line,
                     st.error_column);
  }

  Document result;
  auto impl = std::make_unique<Impl>();
  impl->doc = doc;
  impl->standalone = doc->standalone == 1;
  doc->_private = static_cast<State*>(impl.get());
  set_utf8_encoding(doc);
  for (const std::string_view local : recorded) impl->recorded.emplace_back(std::string(local), std::vector<xmlNodePtr>{});
  for (const auto& [k, node] : st.noted) impl->recorded[k].second.push_back(node);
  result.impl_ = std::move(impl);
  result.impl_->owner = &result;
  return result;
}

namespace {
Document create_document(std::string_view uri, std::string_view local, const std::optional<std::string>& prefix) {
  check_name(local, "element name");
  if (prefix) check_name(*prefix, "prefix");
  Document d;
  xmlDocPtr doc = d.raw();
  std::string name(local);
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, xchars(name.c_str()), nullptr);
  if (!root) throw std::bad_alloc();
  xmlDocSetRootElement(doc, root);
  if (!uri.empty()) root->ns = uri == ns::XML ? xmlSearchNs(doc, root, xchars("xml")) : new_ns(root, uri, prefix);
  return d;
}
}  // namespace

Document Document::create(std::string_view uri, std::string_view local, std::string_view prefix) {
  std::optional<std::string> p;
  if (!prefix.empty()) {
    p = std::string(prefix);
  } else if (auto conventional = prefix_for(uri)) {
    p = std::string(*conventional);
  }
  return create_document(uri, local, p);
}

Document Document::create_default_ns(std::string_view uri, std::string_view local) {
  return create_document(uri, local, std::nullopt);
}

Element Document::root() const { return impl_ ? Element(xmlDocGetRootElement(impl_->doc)) : Element(); }

bool Document::standalone() const { return impl_ && impl_->standalone; }

// --- memos kept with the tree ---------------------------------------------------

std::optional<std::int64_t> memo(const Document& doc, std::string_view key) {
  const auto* st = doc.raw() ? static_cast<const State*>(doc.raw()->_private) : nullptr;
  if (st == nullptr) return std::nullopt;
  for (const State::Memo& m : st->memos) {
    if (m.key == key) return m.edits == st->edits ? std::optional<std::int64_t>(m.value) : std::nullopt;
  }
  return std::nullopt;
}

void set_memo(Document& doc, std::string_view key, std::int64_t value) {
  auto* st = doc.raw() ? static_cast<State*>(doc.raw()->_private) : nullptr;
  if (st == nullptr) return;
  for (State::Memo& m : st->memos) {
    if (m.key != key) continue;
    m.value = value;
    m.edits = st->edits;
    return;
  }
  st->memos.push_back({std::string(key), value, st->edits});
}

void Document::set_standalone(bool value) {
  if (impl_) impl_->standalone = value;
}

void Document::declare(std::string_view prefix, std::string_view uri) {
  xmlNodePtr root = impl_ ? xmlDocGetRootElement(impl_->doc) : nullptr;
  if (!root) throw std::logic_error("XML document has no root element to declare a namespace on");
  if (prefix.empty() || prefix == "xml" || prefix == "xmlns") bad_argument("declare: a prefix other than xml/xmlns is needed");
  check_name(prefix, "prefix");
  std::string p(prefix);
  for (xmlNsPtr d = root->nsDef; d; d = d->next) {
    if (!xmlStrEqual(d->prefix, xchars(p.c_str()))) continue;
    if (equals(d->href, uri)) return;
    bad_argument("declare: the root already binds this prefix to another namespace");
  }
  new_ns(root, uri, p);
}

Element Document::import(Element foreign) {
  if (!impl_) throw std::logic_error("import into a moved-from Document");
  xmlNodePtr src = require(foreign.raw());
  xmlNodePtr copy = deep_copy(impl_->doc, src);
  track(copy);
  return Element(copy);
}

Element Document::make(std::string_view uri, std::string_view local) {
  if (!impl_) throw std::logic_error("make in a moved-from Document");
  check_name(local, "element name");
  std::string name(local);
  xmlNodePtr e = xmlNewDocNode(impl_->doc, nullptr, xchars(name.c_str()), nullptr);
  if (!e) throw std::bad_alloc();
  track(e);
  // Declared on the element itself, with the prefix the root uses, so that
  // attaching it later drops the declaration again.
  e->ns = ensure_ns(e, uri, false, true);
  return Element(e);
}

std::string Document::serialize() const {
  if (!impl_) return {};
  std::string out(impl_->standalone ? DECLARATION_STANDALONE : DECLARATION);
  if (xmlNodePtr root = xmlDocGetRootElement(impl_->doc)) out += dump(impl_->doc, root);
  return out;
}

_xmlDoc* Document::raw() const { return impl_ ? impl_->doc : nullptr; }

std::string to_string(Element element) {
  xmlNodePtr node = element.raw();
  if (!node) return {};
  // Lend the element the outside declarations it uses for the time of the
  // dump; they go on the end of its list and are cut off again afterwards.
  xmlNsPtr* end = &node->nsDef;
  while (*end) end = &(*end)->next;
  for (xmlNsPtr n : outside_namespaces(node)) xmlNewNs(node, n->href, n->prefix);
  auto take_back = [&] {
    xmlFreeNsList(*end);
    *end = nullptr;
  };
  std::string text;
  try {
    text = dump(node->doc, node);
  } catch (...) {
    take_back();
    throw;
  }
  take_back();
  return text;
}

}  // namespace base::xml
