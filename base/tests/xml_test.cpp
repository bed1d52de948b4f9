#include "base/xml.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/xml_memo.hpp"
#include "base/zip.hpp"

namespace xml = base::xml;
namespace ns = base::xml::ns;

namespace {

const std::string W_DECL = "xmlns:w=\"" + std::string(ns::W) + "\"";
constexpr std::string_view STANDALONE = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view PLAIN_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A w:document root around `body` content.
std::string word(const std::string& body, const std::string& extra_decls = "") {
  return "<w:document " + W_DECL + extra_decls + "><w:body>" + body + "</w:body></w:document>";
}

// The serialised part without its declaration line.
std::string body_of(const xml::Document& doc) {
  std::string s = doc.serialize();
  return s.substr(s.find('\n') + 1);
}

// Counts every attempt libxml2 makes to open an external resource while it
// is installed.
class LoaderSpy {
 public:
  LoaderSpy() : previous_(xmlGetExternalEntityLoader()) {
    calls_ = 0;
    xmlSetExternalEntityLoader(&LoaderSpy::load);
  }
  ~LoaderSpy() { xmlSetExternalEntityLoader(previous_); }
  LoaderSpy(const LoaderSpy&) = delete;
  LoaderSpy& operator=(const LoaderSpy&) = delete;
  [[nodiscard]] int calls() const { return calls_; }

 private:
  static xmlParserInputPtr load(const char*, const char*, xmlParserCtxtPtr) {
    ++calls_;
    return nullptr;
  }
  static inline int calls_ = 0;
  xmlExternalEntityLoader previous_;
};

// Each element by expanded name with its namespaced attributes, text and
// the tails of its children: what a part means, whatever its prefixes.
void picture(xml::Element e, std::string& out) {
  out += "<" + e.tag();
  for (const auto& a : e.attributes()) out += " {" + a.ns + "}" + a.local + "=" + a.value;
  out += ">" + e.text();
  for (xml::Element c : e.children()) {
    picture(c, out);
    out += c.tail();
  }
  out += "</>";
}

std::filesystem::path corpus_dir() { return std::filesystem::path(VORNEL_SOURCE_ROOT) / "../shared/corpus"; }

}  // namespace

// --- parsing ------------------------------------------------------------------

TEST(Xml, parse_refuses_entities_without_reading_anything) {
  const std::filesystem::path dtd = std::filesystem::temp_directory_path() / "vornel_xml_test_entities.dtd";
  {
    std::FILE* f = std::fopen(dtd.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<!ENTITY secret \"LEAKED\">", f);
    std::fclose(f);
  }
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
      "]><lolz a=\"&lol9;\">&lol9;</lolz>";
  const std::vector<std::string> cases = {
      "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><r>&xxe;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r/>",
      "<!DOCTYPE r [<!ENTITY x \"inner\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x \"inner\">]><r/>",  // declared, never used
      "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"file:///etc/passwd\" NDATA n>]><r/>",
      "<!DOCTYPE r SYSTEM \"file://" + dtd.string() + "\"><r>&secret;</r>",
      laughs,
  };
  LoaderSpy spy;
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 80));
    try {
      (void)xml::Document::parse(input, "word/document.xml");
      ADD_FAILURE() << "accepted";
    } catch (const xml::ParseError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("word/document.xml: XML entities are refused: ", 0), 0u) << e.what();
      EXPECT_EQ(e.line, 1);
    }
  }
  EXPECT_EQ(spy.calls(), 0);
  std::filesystem::remove(dtd);
}

TEST(Xml, parse_accepts_doctype_without_entities_and_never_fetches_it) {
  LoaderSpy spy;
  auto doc = xml::Document::parse(
      "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\" [<!ELEMENT r ANY>]><r>a &amp; &#x4E2D;</r>");
  EXPECT_EQ(doc.root().text(), "a & \xE4\xB8\xAD");
  EXPECT_EQ(spy.calls(), 0);
  // Only the root element is written back.
  EXPECT_EQ(body_of(doc), "<r>a &amp; \xE4\xB8\xAD</r>");
}

TEST(Xml, parse_errors_carry_a_line) {
  struct Case {
    std::string input;
    int line;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"<a>\n<b>\n</a>", 3, "part.xml: malformed XML at line 3"},
      {"<a>\n<x:b/></a>", 2, "part.xml: malformed XML at line 2"},  // undeclared prefix
      {"<a>\n\n<b></b>", 3, "part.xml: malformed XML at line 3"},   // truncated
      {"<a>\xff</a>", 1, "part.xml: malformed XML at line 1"},       // not UTF-8
      {"  \n ", 2, "part.xml: malformed XML at line 2"},
      {"", 0, "part.xml: empty XML part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      (void)xml::Document::parse(c.input, "part.xml");
      ADD_FAILURE() << "accepted";
    } catch (const xml::ParseError& e) {
      EXPECT_EQ(e.line, c.line);
      EXPECT_EQ(std::string(e.what()).rfind(c.start, 0), 0u) << e.what();
    }
  }
}

TEST(Xml, parse_errors_stay_with_their_thread) {
  // Each thread parses a part broken at its own line, between good parts; a
  // shared error handler would mix the lines up.
  constexpr int THREADS = 8;
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &wrong] {
      const std::string broken = "<a>" + std::string(static_cast<std::size_t>(t + 1), '\n') + "</b>";
      for (int round = 0; round < 50; ++round) {
        (void)xml::Document::parse(word("<w:p/>"));
        try {
          (void)xml::Document::parse(broken);
          ++wrong[static_cast<std::size_t>(t)];
        } catch (const xml::ParseError& e) {
          if (e.line != t + 2) ++wrong[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
}

TEST(Xml, parse_takes_huge_text_and_caps_depth) {
  // A 12 MB base64 run passes libxml2's default 10 MB text limit.
  const std::string big(12u << 20, 'A');
  auto doc = xml::Document::parse("<r><b>" + big + "</b></r>");
  EXPECT_EQ(doc.root().first_child().text().size(), big.size());

  auto nest = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    s += "x";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  auto nested = xml::Document::parse(nest(1024));  // past libxml2's default 256
  EXPECT_EQ(nested.root().descendants().size(), 1023u);
  EXPECT_EQ(nested.root().itertext(), "x");
  try {
    (void)xml::Document::parse(nest(100000), "deep.xml");
    ADD_FAILURE() << "accepted";
  } catch (const xml::ParseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("deep.xml: XML nested deeper than 1024 elements at line 1", 0), 0u)
        << e.what();
  }
}

// --- names and namespaces -------------------------------------------------------

TEST(Xml, lookup_is_by_uri_whatever_the_prefix) {
  const std::string w(ns::W);
  const std::vector<std::string> parts = {
      "<ns0:document xmlns:ns0=\"" + w + "\"><ns0:body><ns0:p ns0:rsidR=\"1\"><ns0:r/></ns0:p></ns0:body></ns0:document>",
      "<document xmlns=\"" + w + "\" xmlns:q=\"" + w + "\"><body><p q:rsidR=\"1\"><r/></p></body></document>",
  };
  for (const std::string& part : parts) {
    SCOPED_TRACE(part);
    auto doc = xml::Document::parse(part);
    xml::Element body = doc.root().child(ns::W, "body");
    ASSERT_TRUE(body);
    EXPECT_EQ(body.tag(), "{" + w + "}body");
    ASSERT_EQ(body.children(ns::W, "p").size(), 1u);
    xml::Element p = body.first_child();
    EXPECT_EQ(p.get(ns::W, "rsidR"), "1");
    EXPECT_EQ(p.get("rsidR"), std::nullopt);  // namespaced, not plain
    EXPECT_EQ(doc.root().descendants(ns::W, "r").size(), 1u);
    EXPECT_TRUE(doc.root().child("", "body") == xml::Element());
  }
}

TEST(Xml, new_names_reuse_declarations_in_scope) {
  auto doc = xml::Document::parse(word("<w:p/>", " xmlns:w14=\"" + std::string(ns::W14) + "\""));
  xml::Element p = doc.root().first_child().first_child();
  xml::Element r = p.append_new(ns::W, "r");
  xml::Element t = r.append_new(ns::W, "t");
  t.set(ns::XML, "space", "preserve");
  t.set_text(" a ");
  p.set(ns::W14, "paraId", "1A2B");
  p.set(ns::W, "rsidR", "00AB");
  p.set("plain", "v");
  EXPECT_EQ(t.get(ns::XML, "space"), "preserve");
  EXPECT_EQ(body_of(doc),
            "<w:document " + W_DECL + " xmlns:w14=\"" + std::string(ns::W14) +
                "\"><w:body><w:p w14:paraId=\"1A2B\" w:rsidR=\"00AB\" plain=\"v\"><w:r>"
                "<w:t xml:space=\"preserve\"> a </w:t></w:r></w:p></w:body></w:document>");

  // An unknown URI is declared once, on the root; a known one gets its
  // conventional prefix there.
  p.set("urn:x-test", "a", "1");
  r.set("urn:x-test", "b", "2");
  p.append_new(ns::WPS, "wsp");
  const std::string out = body_of(doc);
  EXPECT_NE(out.find("<w:document " + W_DECL + " xmlns:w14=\"" + std::string(ns::W14) +
                     "\" xmlns:ns0=\"urn:x-test\" xmlns:wps=\"" + std::string(ns::WPS) + "\">"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<w:p w14:paraId=\"1A2B\" w:rsidR=\"00AB\" plain=\"v\" ns0:a=\"1\">"), std::string::npos);
  EXPECT_NE(out.find("<w:r ns0:b=\"2\">"), std::string::npos);
  EXPECT_NE(out.find("<wps:wsp/>"), std::string::npos);
  EXPECT_EQ(xml::Document::parse(doc.serialize()).serialize(), doc.serialize());
}

TEST(Xml, attributes_in_a_default_namespace_part_get_a_prefix) {
  auto doc = xml::Document::parse("<styles xmlns=\"" + std::string(ns::W) + "\"><style/></styles>");
  xml::Element style = doc.root().first_child();
  style.set(ns::W, "styleId", "a");
  style.append_new(ns::W, "name");
  style.append_new("", "plain");
  EXPECT_EQ(body_of(doc), "<styles xmlns=\"" + std::string(ns::W) + "\" " + W_DECL +
                              "><style w:styleId=\"a\"><name/><plain xmlns=\"\"/></style></styles>");
  auto again = xml::Document::parse(doc.serialize());
  xml::Element s = again.root().first_child();
  EXPECT_EQ(s.get(ns::W, "styleId"), "a");
  EXPECT_TRUE(s.first_child().is(ns::W, "name"));
  EXPECT_TRUE(s.last_child().is("", "plain"));
}

TEST(Xml, prefix_table_round_trips) {
  for (std::string_view prefix : {"w", "r", "wp", "a", "pic", "m", "mc", "v", "o", "w14", "wps", "wpg", "w15"}) {
    auto uri = xml::uri_for(prefix);
    ASSERT_TRUE(uri) << prefix;
    EXPECT_EQ(xml::prefix_for(*uri), prefix);
  }
  EXPECT_EQ(xml::prefix_for(ns::PKG_REL), std::nullopt);
  EXPECT_EQ(xml::prefix_for("urn:unknown"), std::nullopt);
  EXPECT_EQ(xml::uri_for("zz"), std::nullopt);
}

// --- text and tail ----------------------------------------------------------------

TEST(Xml, text_and_tail_follow_element_tree_rules) {
  auto doc = xml::Document::parse("<r>lead<!--c-->ing<a>A<b/>bt</a>at1<!--k-->at2<?pi x?><c/>ct</r>");
  xml::Element r = doc.root();
  xml::Element a = r.first_child();
  xml::Element c = a.next();
  EXPECT_EQ(r.text(), "leading");
  EXPECT_EQ(a.text(), "A");
  EXPECT_EQ(a.tail(), "at1at2");
  EXPECT_EQ(a.first_child().tail(), "bt");
  EXPECT_EQ(c.text(), "");
  EXPECT_FALSE(c.has_text());
  EXPECT_EQ(c.tail(), "ct");
  EXPECT_EQ(r.itertext(), "leadingAbtat1at2ct");
  std::string appended = "x";
  r.append_text(appended);
  c.append_text(appended);
  a.append_text(appended);
  EXPECT_EQ(appended, "xleadingA");
  EXPECT_EQ(c.prev(), a);
  EXPECT_EQ(r.children().size(), 2u);

  r.set_text("new");
  a.set_tail("");
  c.set_text("C");
  a.first_child().set_tail("B");
  EXPECT_EQ(body_of(doc), "<r>new<!--c--><a>A<b/>B</a><!--k--><?pi x?><c>C</c>ct</r>");
  r.set_text("");
  EXPECT_FALSE(r.has_text());
  EXPECT_EQ(body_of(doc), "<r><!--c--><a>A<b/>B</a><!--k--><?pi x?><c>C</c>ct</r>");
  EXPECT_THROW(c.set_text("bell\x07"), std::invalid_argument);
  EXPECT_THROW(c.set("k", "\xC3"), std::invalid_argument);
}

TEST(Xml, moves_take_the_tail_and_clones_do_not) {
  auto fresh = [] { return xml::Document::parse("<r><a/>1<b/>2<c/>3</r>"); };
  struct Case {
    const char* what;
    std::function<void(xml::Element)> edit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"append", [](xml::Element r) { r.append(r.first_child()); }, "<r><b/>2<c/>3<a/>1</r>"},
      {"insert 0", [](xml::Element r) { r.insert(0, r.last_child()); }, "<r><c/>3<a/>1<b/>2</r>"},
      {"insert 1", [](xml::Element r) { r.insert(1, r.last_child()); }, "<r><a/>1<c/>3<b/>2</r>"},
      {"insert clamped", [](xml::Element r) { r.insert(99, r.first_child()); }, "<r><b/>2<c/>3<a/>1</r>"},
      {"insert own place", [](xml::Element r) { r.insert(1, r.first_child().next()); }, "<r><a/>1<b/>2<c/>3</r>"},
      {"insert_before", [](xml::Element r) { r.insert_before(r.first_child(), r.last_child()); },
       "<r><c/>3<a/>1<b/>2</r>"},
      {"insert_after keeps ref tail", [](xml::Element r) { r.insert_after(r.first_child(), r.last_child()); },
       "<r><a/>1<c/>3<b/>2</r>"},
      {"insert_new", [](xml::Element r) { r.insert_new(1, "", "n"); }, "<r><a/>1<n/><b/>2<c/>3</r>"},
      {"remove", [](xml::Element r) { r.first_child().next().remove(); }, "<r><a/>1<c/>3</r>"},
      {"remove and put back",
       [](xml::Element r) {
         xml::Element b = r.first_child().next();
         b.remove();
         EXPECT_EQ(b.tail(), "2");
         EXPECT_FALSE(b.parent());
         r.append(b);
       },
       "<r><a/>1<c/>3<b/>2</r>"},
      {"clone", [](xml::Element r) { r.append(r.first_child().clone()); }, "<r><a/>1<b/>2<c/>3<a/></r>"},
      {"into a child",
       [](xml::Element r) {
         xml::Element a = r.first_child();
         a.append(a.next());
       },
       "<r><a><b/>2</a>1<c/>3</r>"},
      {"clear", [](xml::Element r) { r.clear_children(); }, "<r/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = fresh();
    c.edit(doc.root());
    EXPECT_EQ(body_of(doc), c.expected);
  }

  auto doc = fresh();
  xml::Element r = doc.root();
  EXPECT_EQ(r.first_child().clone().tail(), "");
  EXPECT_EQ(r.last_child().index(), 2u);
  EXPECT_THROW(r.first_child().append(r), std::invalid_argument);
  EXPECT_THROW(r.remove(), std::invalid_argument);
  auto other = fresh();
  EXPECT_THROW(r.append(other.root().first_child()), std::invalid_argument);
  EXPECT_THROW(r.insert_before(other.root().first_child(), r.first_child()), std::invalid_argument);
}

// --- serialisation ------------------------------------------------------------------

TEST(Xml, serialize_keeps_declaration_and_every_namespace) {
  const std::string source =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document " + W_DECL + " xmlns:mc=\"" + std::string(ns::MC) + "\" xmlns:w14=\"" + std::string(ns::W14) +
      "\" xmlns:w15=\"" + std::string(ns::W15) + "\" mc:Ignorable=\"w14 w15\"><w:body><w:p>"
      "<w:pPr><w:pStyle w:val=\"标题 1\"/></w:pPr><w:r><w:t xml:space=\"preserve\">中文 &amp; &lt;x&gt; \"q\"</w:t>"
      "</w:r></w:p><w:p/></w:body></w:document>";
  auto doc = xml::Document::parse(source);
  EXPECT_TRUE(doc.standalone());
  const std::string out = doc.serialize();
  EXPECT_EQ(out, std::string(STANDALONE) + source.substr(source.find("<w:document")));
  EXPECT_EQ(xml::Document::parse(out).serialize(), out);

  auto plain = xml::Document::parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b=\"é\">é</a>");
  EXPECT_FALSE(plain.standalone());
  EXPECT_EQ(plain.serialize(), std::string(PLAIN_DECL) + "<a b=\"é\">é</a>");
  plain.set_standalone(true);
  EXPECT_EQ(plain.serialize(), std::string(STANDALONE) + "<a b=\"é\">é</a>");

  // No declaration and a UTF-16 source both come back as UTF-8.
  auto bare = xml::Document::parse("<a b=\"中\"/>");
  EXPECT_EQ(body_of(bare), "<a b=\"中\"/>");
  const std::string utf16 = std::string("\xFF\xFE<\0a\0>\0-N<\0/\0a\0>\0", 18);
  EXPECT_EQ(body_of(xml::Document::parse(utf16)), "<a>中</a>");
}

TEST(Xml, moved_element_keeps_its_namespaces_in_scope) {
  auto doc = xml::Document::parse(word(
      "<w:sdt><w:sdtContent xmlns:x=\"urn:x\" xmlns:w14=\"" + std::string(ns::W14) +
      "\"><w:p w14:paraId=\"1\"><x:item x:k=\"v\"/></w:p></w:sdtContent></w:sdt><w:p/>"));
  xml::Element body = doc.root().first_child();
  xml::Element sdt = body.first_child();
  xml::Element p = sdt.first_child().first_child();
  sdt.remove();
  body.append(p);
  const std::string out = doc.serialize();
  auto again = xml::Document::parse(out);  // well-formed, every prefix declared
  xml::Element moved = again.root().first_child().last_child();
  EXPECT_EQ(moved.get(ns::W14, "paraId"), "1");
  EXPECT_EQ(moved.first_child().tag(), "{urn:x}item");
  EXPECT_EQ(moved.first_child().get("urn:x", "k"), "v");
  EXPECT_EQ(body_of(doc), "<w:document " + W_DECL + " xmlns:w14=\"" + std::string(ns::W14) +
                              "\" xmlns:x=\"urn:x\"><w:body><w:p/><w:p w14:paraId=\"1\"><x:item x:k=\"v\"/></w:p></w:body>"
                              "</w:document>");
}

TEST(Xml, clones_imports_and_made_elements_fit_where_they_land) {
  const std::string rels = "<Relationships xmlns=\"" + std::string(ns::PKG_REL) + "\"><Relationship Id=\"rId1\"/></Relationships>";
  auto doc = xml::Document::parse(word("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
  auto src = xml::Document::parse(
      "<a:root xmlns:a=\"urn:a\" xmlns:w=\"" + std::string(ns::W) + "\"><w:p><w:r a:k=\"1\"><w:t>y</w:t></w:r></w:p></a:root>");
  xml::Element body = doc.root().first_child();

  // A clone is self-contained until attached; attached, it declares nothing.
  xml::Element clone = body.first_child().clone();
  EXPECT_EQ(xml::to_string(clone), "<w:p " + W_DECL + "><w:r><w:t>x</w:t></w:r></w:p>");
  body.append(clone);
  EXPECT_EQ(body_of(doc), word("<w:p><w:r><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t>x</w:t></w:r></w:p>"));

  // An import brings what it uses; the root gains the unknown one.
  xml::Element imported = doc.import(src.root().first_child());
  EXPECT_EQ(imported.document(), &doc);
  body.insert(0, imported);
  EXPECT_EQ(body.first_child().first_child().get("urn:a", "k"), "1");
  auto again = xml::Document::parse(doc.serialize());
  EXPECT_EQ(again.root().first_child().first_child().itertext(), "y");
  EXPECT_EQ(xml::to_string(body.first_child()), "<w:p xmlns:a=\"urn:a\" " + W_DECL + "><w:r a:k=\"1\"><w:t>y</w:t></w:r></w:p>");

  // A made element uses the root's prefix and drops its declaration once
  // attached; in a default-namespace part it stays unprefixed.
  xml::Element made = doc.make(ns::W, "p");
  made.append_new(ns::W, "r").set(ns::W, "rsidR", "00");
  EXPECT_EQ(xml::to_string(made), "<w:p " + W_DECL + "><w:r w:rsidR=\"00\"/></w:p>");
  body.append(made);
  EXPECT_NE(body_of(doc).find("<w:p><w:r w:rsidR=\"00\"/></w:p></w:body>"), std::string::npos);
  auto rel_doc = xml::Document::parse(rels);
  xml::Element rel = rel_doc.make(ns::PKG_REL, "Relationship");
  rel.set("Id", "rId2");
  rel_doc.root().append(rel);
  EXPECT_EQ(body_of(rel_doc), "<Relationships xmlns=\"" + std::string(ns::PKG_REL) +
                                  "\"><Relationship Id=\"rId1\"/><Relationship Id=\"rId2\"/></Relationships>");

  // Left unattached: freed with their documents (LeakSanitizer watches).
  (void)doc.make(ns::W, "tbl");
  (void)src.root().first_child().clone();
  src.root().first_child().remove();
}

TEST(Xml, created_documents_and_declarations) {
  auto styles = xml::Document::create_default_ns(ns::W, "styles");
  styles.root().append_new(ns::W, "docDefaults").append_new(ns::W, "rPrDefault").append_new(ns::W, "rPr");
  EXPECT_EQ(styles.serialize(), std::string(STANDALONE) + "<styles xmlns=\"" + std::string(ns::W) +
                                    "\"><docDefaults><rPrDefault><rPr/></rPrDefault></docDefaults></styles>");

  auto hdr = xml::Document::create(ns::W, "hdr");
  hdr.declare("mc", ns::MC);
  hdr.declare("w14", ns::W14);
  hdr.declare("w14", ns::W14);
  EXPECT_THROW(hdr.declare("w14", ns::W15), std::invalid_argument);
  hdr.root().set(ns::MC, "Ignorable", "w14");
  EXPECT_EQ(body_of(hdr), "<w:hdr " + W_DECL + " xmlns:mc=\"" + std::string(ns::MC) + "\" xmlns:w14=\"" +
                              std::string(ns::W14) + "\" mc:Ignorable=\"w14\"/>");

  auto ct = xml::Document::create(ns::CT, "Types");
  EXPECT_EQ(body_of(ct), "<Types xmlns=\"" + std::string(ns::CT) + "\"/>");

  // A Document may move; its elements still find it.
  xml::Document moved = std::move(hdr);
  EXPECT_EQ(moved.root().document(), &moved);
  EXPECT_FALSE(hdr.root());  // NOLINT(bugprone-use-after-move): moved-from is empty
}

// --- real documents ------------------------------------------------------------------

TEST(Xml, corpus_parts_round_trip) {
  const std::filesystem::path corpus = corpus_dir();
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::size_t parts = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".docx" && ext != ".docm" && ext != ".dotx") continue;
    std::optional<base::zip::Archive> archive;
    try {
      archive = base::zip::Archive::open(entry.path());
    } catch (const base::zip::ZipError&) {
      continue;  // broken packages belong to the package layer's tests
    }
    for (const auto& member : archive->entries()) {
      if (!member.name.ends_with(".xml") && !member.name.ends_with(".rels")) continue;
      std::string bytes;
      try {
        bytes = archive->read(member);
      } catch (const base::zip::ZipError&) {
        continue;
      }
      SCOPED_TRACE(entry.path().string() + " " + member.name);
      std::string once;
      try {
        once = xml::Document::parse(bytes, member.name).serialize();
      } catch (const xml::ParseError&) {
        continue;  // a clear typed refusal is an allowed outcome
      }
      ++parts;
      auto again = xml::Document::parse(once, member.name);
      ASSERT_EQ(again.serialize(), once);
    }
  }
  EXPECT_GT(parts, 1000u);
}

TEST(Xml, random_edits_on_corpus_parts_keep_their_meaning) {
  // Moves, removals, clones, imports and namespaced names in any order must
  // serialise to a part that reads back as the same tree, and free every
  // node exactly once (the sanitizer build checks that).
  const std::filesystem::path docs = corpus_dir() / "1-docx-robustness";
  if (!std::filesystem::is_directory(docs)) GTEST_SKIP() << "no corpus at " << docs;
  std::vector<std::string> parts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(docs)) {
    if (entry.path().extension() != ".docx" || parts.size() >= 60) continue;
    try {
      const auto archive = base::zip::Archive::open(entry.path());
      for (const char* name : {"word/document.xml", "word/styles.xml", "word/numbering.xml"}) {
        if (auto bytes = archive.read(name); bytes && bytes->size() < 300000) parts.push_back(*bytes);
      }
    } catch (const std::exception&) {
      continue;  // broken packages and parts belong to other tests
    }
  }
  ASSERT_FALSE(parts.empty());
  const std::vector<std::string> uris = {std::string(ns::W), std::string(ns::W14), "urn:x-a", std::string(ns::XML), ""};
  std::mt19937 rng(20240611);
  for (std::size_t round = 0; round < parts.size() * 2; ++round) {
    std::optional<xml::Document> doc, other;
    try {
      doc = xml::Document::parse(parts[rng() % parts.size()]);
      other = xml::Document::parse(parts[rng() % parts.size()]);
    } catch (const xml::ParseError&) {
      continue;
    }
    std::vector<xml::Element> pool = doc->root().descendants();
    const std::vector<xml::Element> foreign = other->root().descendants();
    if (pool.empty() || foreign.empty()) continue;
    auto any = [&](const std::vector<xml::Element>& v) { return v[rng() % v.size()]; };
    auto uri = [&] { return uris[rng() % uris.size()]; };
    for (int op = 0; op < 60; ++op) {
      xml::Element a = any(pool), b = any(pool);
      try {
        switch (rng() % 12) {
          case 0: a.append(b); break;
          case 1: a.insert(rng() % 5, b); break;
          case 2: b.remove(); break;
          case 3: pool.push_back(a.clone()); break;
          case 4: pool.push_back(doc->import(any(foreign))); break;
          case 5: pool.push_back(doc->make(uri() == std::string(ns::XML) ? "" : uri(), "made")); break;
          case 6: a.set_text(rng() % 2 ? "t" : ""); break;
          case 7: a.set_tail(rng() % 2 ? "tail" : ""); break;
          case 8: a.set(uri(), "k" + std::to_string(rng() % 3), "v"); break;
          case 9: if (a.parent()) a.parent().insert_after(a, b); break;
          case 10: pool.push_back(a.append_new(uri() == std::string(ns::XML) ? "" : uri(), "n")); break;
          case 11: (void)xml::Document::parse(xml::to_string(a)); break;
        }
      } catch (const std::invalid_argument&) {
        // moving an element into itself or moving the root: refused, nothing changed
      }
    }
    std::string before, after;
    picture(doc->root(), before);
    const std::string out = doc->serialize();
    auto again = xml::Document::parse(out);
    picture(again.root(), after);
    ASSERT_EQ(after, before) << "round " << round;
    ASSERT_EQ(again.serialize(), out) << "round " << round;
  }
}

namespace {

// A memo kept with a tree answers until the tree is edited through any handle.
TEST(xml_memo, kept_until_the_tree_is_edited) {
  xml::Document doc = xml::Document::parse("<a><b x=\"1\">t</b></a>");
  EXPECT_EQ(xml::memo(doc, "k"), std::nullopt);
  xml::set_memo(doc, "k", 7);
  xml::set_memo(doc, "other", 1);
  EXPECT_EQ(xml::memo(doc, "k"), std::optional<std::int64_t>(7));
  xml::Element b = doc.root().first_child();
  (void)b.get("x");
  (void)b.text();
  EXPECT_EQ(xml::memo(doc, "k"), std::optional<std::int64_t>(7));  // reading is no edit

  const std::vector<std::function<void()>> edits = {
      [&] { b.set("x", "2"); },          [&] { b.set_text("u"); },
      [&] { b.set_tail("v"); },          [&] { (void)b.append_new("", "c"); },
      [&] { b.remove_attr("", "x"); },   [&] { doc.root().append(doc.make("", "d")); },
      [&] { b.clear_children(); },       [&] { b.remove(); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    xml::set_memo(doc, "k", static_cast<std::int64_t>(i));
    edits[i]();
    EXPECT_EQ(xml::memo(doc, "k"), std::nullopt) << i;
    EXPECT_EQ(xml::memo(doc, "other"), std::nullopt) << i;
  }
}

}  // namespace

// The content key tells subtrees apart by namespace URI, names, attributes
// and text, and ignores prefixes and what follows the element.
TEST(Xml, content_key_separates_content_not_prefixes) {
  const auto key = [](std::string_view text) {
    const xml::Document doc = xml::Document::parse(text);
    std::string out;
    doc.root().first_child().append_content_key(out);
    return out;
  };
  const std::string base_key = key(R"(<r xmlns:w="urn:w"><w:rPr><w:b w:val="1"/>x</w:rPr>tail</r>)");
  EXPECT_EQ(key(R"(<r xmlns:v="urn:w"><v:rPr><v:b v:val="1"/>x</v:rPr></r>)"), base_key);
  for (const char* other : {
           R"(<r xmlns:w="urn:other"><w:rPr><w:b w:val="1"/>x</w:rPr></r>)",
           R"(<r xmlns:w="urn:w"><w:rPr><w:b w:val="0"/>x</w:rPr></r>)",
           R"(<r xmlns:w="urn:w"><w:rPr><w:b val="1"/>x</w:rPr></r>)",
           R"(<r xmlns:w="urn:w" xmlns:v="urn:v"><w:rPr><w:b v:val="1"/>x</w:rPr></r>)",
           R"(<r xmlns:w="urn:w" xmlns:v="urn:v"><w:rPr><v:b w:val="1"/>x</w:rPr></r>)",
           R"(<r xmlns:w="urn:w"><w:rPr><w:b w:val="1"/>y</w:rPr></r>)",
           R"(<r xmlns:w="urn:w"><w:rPr><w:b w:val="1"/><w:i/>x</w:rPr></r>)",
           R"(<r xmlns:w="urn:w"><w:rPr><w:b w:val="1">x</w:b></w:rPr></r>)",
       }) {
    EXPECT_NE(key(other), base_key) << other;
  }
}

// Long names (namespace URIs above all) compare whole: a URI that is a
// prefix of another, one that extends it and one with a NUL inside all
// stay apart.
TEST(Xml, long_names_compare_whole) {
  const xml::Document doc = xml::Document::parse(
      R"(<r xmlns:a="urn:example:namespace:one" xmlns:b="urn:example:namespace:one:more">)"
      R"(<a:x a:attribute-with-a-long-name="1"/><b:x b:attribute-with-a-long-name="2"/></r>)");
  const std::string_view one = "urn:example:namespace:one";
  const std::string_view more = "urn:example:namespace:one:more";
  const xml::Element first = doc.root().first_child();
  const xml::Element second = doc.root().last_child();
  EXPECT_TRUE(first.is(one, "x"));
  EXPECT_FALSE(first.is(more, "x"));
  EXPECT_FALSE(second.is(one, "x"));
  EXPECT_TRUE(second.is(more, "x"));
  EXPECT_FALSE(first.is(std::string_view("urn:example:namespace:one\0", 26), "x"));
  EXPECT_FALSE(first.is("urn:example:namespace:on", "x"));
  EXPECT_EQ(doc.root().child(more, "x"), second);
  EXPECT_EQ(first.get(one, "attribute-with-a-long-name"), "1");
  EXPECT_EQ(first.get(one, "attribute-with-a-long-nam"), std::nullopt);
  EXPECT_EQ(second.get(more, "attribute-with-a-long-name"), "2");
  EXPECT_EQ(second.get(one, "attribute-with-a-long-name"), std::nullopt);
}

// Elements asked for at parse time come back in document order, in any
// namespace and at any depth, until the tree is edited.
TEST(Xml, recorded_elements_come_back_in_document_order) {
  const std::string text = R"(<r xmlns:w="urn:w"><b k="1"/><a><w:b k="2"/></a><b k="3"><b k="4"/></b></r>)";
  const std::vector<std::string_view> asked = {"b", "x"};
  xml::Document doc = xml::Document::parse(text, "part", asked);
  const auto bs = doc.recorded("b");
  ASSERT_TRUE(bs.has_value());
  std::string order;
  for (const xml::Element& b : *bs) order += b.get("k").value_or("?") + (b.ns().empty() ? "" : "w");
  EXPECT_EQ(order, "12w34");
  ASSERT_TRUE(doc.recorded("x").has_value());
  EXPECT_TRUE(doc.recorded("x")->empty());
  EXPECT_FALSE(doc.recorded("a").has_value());  // not asked for
  EXPECT_FALSE(xml::Document::parse(text).recorded("b").has_value());

  doc.root().first_child().set("k", "9");
  EXPECT_FALSE(doc.recorded("b").has_value());  // stale once edited
}
