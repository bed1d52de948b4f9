// XML parts on libxml2, behind one thin RAII wrapper with ElementTree-style
// semantics: elements are looked up by namespace URI (never by prefix), an
// element's "text" is the text before its first child element and its "tail"
// is the text that follows it up to the next element sibling. The tail
// belongs to the element: it moves and is removed with it, and a clone does
// not copy it.
//
// Parsing never touches the network, never loads a DTD and never expands an
// entity: a part that declares entities is refused with ParseError.
//
// Choices a caller may rely on:
// - Parsing keeps every whitespace text node and turns CDATA into plain text.
//   libxml2's limits on text node and name size are lifted (a thesis
//   document.xml can hold 30 MB and huge base64 runs); that is safe only
//   because no entity can be declared, so input size bounds memory. Any
//   DOCTYPE that declares an entity, or any entity reference that is not one
//   of XML's five, is refused; a DOCTYPE without declarations is accepted and
//   never fetched. Parts nested deeper than 1024 elements are refused, so
//   code may recurse over elements.
// - Namespaces: a new element or attribute reuses a declaration of its URI
//   in scope, else one is added to the top of its tree (the document root
//   when attached) with the prefix the document root already uses, the
//   conventional one (prefix_for), or "ns0", "ns1"... Moving an element
//   re-points its namespace references at declarations in scope at the new
//   place (adding any that are missing on the document root) and drops
//   declarations on the moved element that merely repeat one in scope.
//   Declarations on the document root are never dropped: mc:Ignorable
//   names prefixes that nothing else uses.
// - Comments and processing instructions stay where they are; navigation,
//   text() and tail() pass over them (text on both sides of a comment is one
//   text). Moving an element takes its tail text, not the comments in it.
// - insert_after(ref, x) places x after ref's tail, so ref keeps its tail.
// - Nothing an Element handle can reach is freed before its Document: a
//   removed element (with its tail) stays valid, unattached, and may be
//   appended again. Replaced text nodes are freed at once.
// - walk() must not move or remove elements (collect them first with
//   descendants()); it may change attributes and text.
// - serialize() writes the root element only (a DOCTYPE, and comments or PIs
//   outside the root, are dropped), as UTF-8 with non-ASCII text raw, no
//   reformatting, and the namespace declarations as they stand.
// - Element and Document methods throw std::invalid_argument for misuse
//   (null handle, an element of another Document, moving an element into
//   itself or moving the root); reads of a null handle return empty values.
// - One Document is used by one thread at a time; different Documents may be
//   parsed and edited on different threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace base::xml {

// The OOXML namespaces, by the prefixes Word gives them.
namespace ns {
inline constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr std::string_view C = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view M = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view V = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view O = "urn:schemas-microsoft-com:office:office";
inline constexpr std::string_view W10 = "urn:schemas-microsoft-com:office:word";
inline constexpr std::string_view W14 = "http://schemas.microsoft.com/office/word/2010/wordml";
inline constexpr std::string_view W15 = "http://schemas.microsoft.com/office/word/2012/wordml";
inline constexpr std::string_view WP14 = "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing";
inline constexpr std::string_view WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
inline constexpr std::string_view WPG = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
inline constexpr std::string_view WPC = "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas";
inline constexpr std::string_view PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view CT = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view CP = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr std::string_view DC = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view DCTERMS = "http://purl.org/dc/terms/";
inline constexpr std::string_view XSI = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view XML = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view W16SE = "http://schemas.microsoft.com/office/word/2015/wordml/symex";
inline constexpr std::string_view W16CID = "http://schemas.microsoft.com/office/word/2016/wordml/cid";
inline constexpr std::string_view W16 = "http://schemas.microsoft.com/office/word/2018/wordml";
inline constexpr std::string_view W16CEX = "http://schemas.microsoft.com/office/word/2018/wordml/cex";
inline constexpr std::string_view W16SDTDH = "http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash";
inline constexpr std::string_view WNE = "http://schemas.microsoft.com/office/word/2006/wordml";
inline constexpr std::string_view WPI = "http://schemas.microsoft.com/office/word/2010/wordprocessingInk";
inline constexpr std::string_view A14 = "http://schemas.microsoft.com/office/drawing/2010/main";
inline constexpr std::string_view VT = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
inline constexpr std::string_view DCMITYPE = "http://purl.org/dc/dcmitype/";
inline constexpr std::string_view DS = "http://schemas.openxmlformats.org/officeDocument/2006/customXml";
inline constexpr std::string_view EXT_PROPS = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
}  // namespace ns

// The conventional prefix of a known namespace URI ("w" for ns::W); empty
// optional for an unknown URI and for the package parts' URIs (PKG_REL, CT,
// EXT_PROPS), which Word writes as the default namespace.
[[nodiscard]] std::optional<std::string_view> prefix_for(std::string_view uri);
// The URI Word binds to a conventional prefix; empty optional when unknown.
[[nodiscard]] std::optional<std::string_view> uri_for(std::string_view prefix);

// Malformed XML, a refused DTD or entity, nesting deeper than 1024 elements,
// or an empty input. `line` is 1-based, 0 when unknown.
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& message, int line = 0, int column = 0)
      : std::runtime_error(message), line(line), column(column) {}
  int line;
  int column;
};

struct Attribute {
  std::string ns;  // empty for an attribute without namespace
  std::string local;
  std::string value;
};

class Document;

// A non-owning handle to an element of a Document; may be null. Handles stay
// valid while their Document lives: removing an element detaches it (its
// memory is released with the Document).
class Element {
 public:
  Element() = default;
  explicit Element(_xmlNode* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Element& other) const { return node_ == other.node_; }
  [[nodiscard]] _xmlNode* raw() const { return node_; }

  // --- names ---
  [[nodiscard]] std::string_view local() const;
  // Namespace URI; empty when the element has none.
  [[nodiscard]] std::string_view ns() const;
  // "{uri}local", or "local" without a namespace.
  [[nodiscard]] std::string tag() const;
  [[nodiscard]] bool is(std::string_view ns, std::string_view local) const;
  // Prefix as written in the source; empty for the default namespace or none.
  [[nodiscard]] std::string_view prefix() const;

  // --- attributes ---
  // Attribute without namespace; empty optional when absent.
  [[nodiscard]] std::optional<std::string> get(std::string_view local) const;
  // Attribute in a namespace (ns empty = no namespace).
  [[nodiscard]] std::optional<std::string> get(std::string_view ns, std::string_view local) const;
  // Sets or replaces; a namespaced attribute reuses an in-scope declaration
  // of that URI or declares one (conventional prefix) on the document root.
  void set(std::string_view ns, std::string_view local, std::string_view value);
  // Sets or replaces an attribute without namespace. Both forms throw
  // std::invalid_argument for a value XML cannot carry (control characters,
  // malformed UTF-8), as set_text and set_tail do.
  void set(std::string_view local, std::string_view value);
  // True when an attribute was removed.
  bool remove_attr(std::string_view ns, std::string_view local);
  // Attributes in source order.
  [[nodiscard]] std::vector<Attribute> attributes() const;

  // --- navigation over element nodes (text, comments and PIs skipped) ---
  [[nodiscard]] Element parent() const;
  [[nodiscard]] Element first_child() const;
  [[nodiscard]] Element last_child() const;
  [[nodiscard]] Element next() const;  // next element sibling
  [[nodiscard]] Element prev() const;  // previous element sibling
  [[nodiscard]] std::vector<Element> children() const;
  [[nodiscard]] std::vector<Element> children(std::string_view ns, std::string_view local) const;
  // First child of that name; null when none.
  [[nodiscard]] Element child(std::string_view ns, std::string_view local) const;
  // Descendants (not self) in document order.
  [[nodiscard]] std::vector<Element> descendants() const;
  [[nodiscard]] std::vector<Element> descendants(std::string_view ns, std::string_view local) const;
  // Descendants whose local name matches, in any namespace.
  [[nodiscard]] std::vector<Element> descendants_local(std::string_view local) const;
  // Calls f on every descendant element in document order; f returns false
  // to skip that element's subtree.
  void walk(const std::function<bool(Element)>& f) const;
  // Index among the parent's element children; 0 for a root.
  [[nodiscard]] std::size_t index() const;

  // --- text ---
  // Text (and CDATA) before the first child element; empty when none.
  [[nodiscard]] std::string text() const;
  // The same text, appended to `out`.
  void append_text(std::string& out) const;
  [[nodiscard]] bool has_text() const;
  // Replaces the text before the first child element; "" removes it.
  void set_text(std::string_view text);
  // Text after this element up to the next element sibling.
  [[nodiscard]] std::string tail() const;
  // Replaces the tail; "" removes it. Ignored on the document root.
  void set_tail(std::string_view text);
  // All text of the element and its descendants, in document order.
  [[nodiscard]] std::string itertext() const;
  // A key of everything beneath the element: every node's kind, namespace
  // URI, name, attributes and text, length-prefixed so that two subtrees
  // share a key only when their content is the same (prefixes aside). The
  // element's own name and attributes are included; its tail is not. For
  // memos of pure functions of a subtree. Appended to `out`, a buffer the
  // caller keeps between calls.
  void append_content_key(std::string& out) const;

  // --- editing ---
  // Creates a child element at the end (or at element index `index`).
  Element append_new(std::string_view ns, std::string_view local);
  Element insert_new(std::size_t index, std::string_view ns, std::string_view local);
  // Moves `child` (with its tail) to the end of this element's children.
  // `child` may come from anywhere in the same Document, or be a clone.
  // Every move returns `child` and throws std::invalid_argument for a child
  // of another Document (import() it first), the document root, or this
  // element or one of its ancestors.
  Element append(Element child);
  // Moves `child` (with its tail) to element index `index` (clamped).
  Element insert(std::size_t index, Element child);
  // `ref` must be a child of this element (std::invalid_argument otherwise);
  // insert_after places `child` after ref's tail.
  Element insert_before(Element ref, Element child);
  Element insert_after(Element ref, Element child);
  // Detaches this element together with its tail; it keeps the tail and may
  // be attached again. Nothing happens to an unattached element; the
  // document root throws std::invalid_argument.
  void remove();
  // Removes every child node (elements, text, comments); child elements
  // stay valid, unattached.
  void clear_children();
  // Deep copy in the same Document, unattached, without the tail.
  [[nodiscard]] Element clone() const;

  [[nodiscard]] Document* document() const;

 private:
  _xmlNode* node_ = nullptr;
};

// One parsed or created XML part; owns its libxml2 tree.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses a part. Throws ParseError on malformed XML, a DTD with entity
  // declarations, nesting deeper than 1024 elements, or empty input; `name`
  // only labels the message. Messages start "<name>: malformed XML",
  // "<name>: XML entities are refused", "<name>: XML nested deeper" or
  // "<name>: empty XML part" (without "<name>: " when no name is given).
  [[nodiscard]] static Document parse(std::string_view bytes, std::string_view name = "");
  // The same, noting on the way every element whose local name is one of
  // `recorded`, for recorded() to hand back without a walk of the tree.
  [[nodiscard]] static Document parse(std::string_view bytes, std::string_view name,
                                      const std::vector<std::string_view>& recorded);
  // The elements of that local name (in any namespace) in document order,
  // as noted while parsing; none when the name was not asked for or the
  // tree has been edited since.
  [[nodiscard]] std::optional<std::vector<Element>> recorded(std::string_view local) const;
  // A new document with one root element; `prefix` defaults to the
  // conventional one, or to the default namespace for a URI without one.
  // A created document is standalone.
  [[nodiscard]] static Document create(std::string_view ns, std::string_view local,
                                       std::string_view prefix = "");
  // A new document whose root declares `ns` as the default namespace (no
  // prefix), as some writers give styles.xml.
  [[nodiscard]] static Document create_default_ns(std::string_view ns, std::string_view local);

  [[nodiscard]] Element root() const;
  // Whether the source declaration had standalone="yes".
  [[nodiscard]] bool standalone() const;
  void set_standalone(bool value);
  // Declares prefix -> uri on the root (kept even when unused); nothing
  // happens when the root already has it. Throws std::invalid_argument when
  // the root binds `prefix` to another URI, for an empty, "xml" or "xmlns"
  // prefix, and std::logic_error when there is no root.
  void declare(std::string_view prefix, std::string_view uri);

  // Deep copy of an element of another Document into this one, unattached,
  // without its tail.
  [[nodiscard]] Element import(Element foreign);
  // Creates an unattached element owned by this Document.
  [[nodiscard]] Element make(std::string_view ns, std::string_view local);

  // The whole part with its XML declaration (standalone="yes" when set) and
  // every namespace declaration kept, UTF-8.
  [[nodiscard]] std::string serialize() const;

  [[nodiscard]] _xmlDoc* raw() const;

 private:
  friend class Element;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "{uri}local", or `local` alone when `uri` is empty: the expanded-name form
// names are compared in as text.
[[nodiscard]] std::string clark(std::string_view uri, std::string_view local);

// One element and its subtree as XML text (no declaration, no tail), with
// the declarations of the namespaces it uses from its ancestors added to it;
// empty for a null handle. For logs and tests.
[[nodiscard]] std::string to_string(Element element);

}  // namespace base::xml
