/*
 * Feeds small XML documents to XmlParser and checks what it accepts, the exact error texts and the
 * tree it builds. The error tests go through a helper that copies the texts out before its parser
 * is deleted, while the tree tests keep a parser on the stack and walk it from root(). In both,
 * parse() has to run first, and a null return means success. Success does not promise a root
 * element, so the tests check for one separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "metadata/xml_parser.h"

namespace morbex {
namespace {

// Holds copies of the texts, so it stays usable after the parser is gone. When ok is true, error
// is empty.
struct ParseResult {
  bool ok;
  std::string error;    // the parser's own text (or the tokenizer's when only it failed)
  std::string message;  // the composed message
};

ParseResult parse(const std::string& document, XmlParser** keep = nullptr) {
  auto* parser = new XmlParser(document.data(), document.size());
  const char* error = parser->parse();
  // A null error becomes an empty string, since a std::string must not be built from null. The
  // copies are made here, before the parser can be deleted.
  ParseResult result{error == nullptr, error ? error : "", parser->errorMessage(error)};
  if (keep) {
    *keep = parser;
  } else {
    delete parser;
  }
  return result;
}

// A document without a root element is not an error: parse() succeeds and root() stays null.
TEST(XmlParser, DocumentsWithoutRootOrWithTrailingBytes) {
  const struct {
    // A std::string with an explicit length, because two cases contain zero bytes that would cut a
    // C string short: 4 + 2 + 4 = 10 bytes for the one with junk. Parsing stops at the zero, so
    // that junk is accepted, whereas a plain x after the root is an error in the next test.
    std::string document;
    bool ok;
    bool hasRoot;
  } cases[] = {
      {"", true, false},
      {" \t\r\n ", true, false},
      {std::string("\0\0\0", 3), true, false},
      {std::string("<a/>\0\0junk", 10), true, true},
      {"<a/>  \n", true, true},
      {"<!-- only a comment -->", true, false},
  };
  for (const auto& c : cases) {
    XmlParser parser(c.document.data(), c.document.size());
    EXPECT_EQ(parser.parse() == nullptr, c.ok) << c.document;
    EXPECT_EQ(parser.root() != nullptr, c.hasRoot) << c.document;
  }
}

// Each document breaks one rule, and the text must match exactly. Some limits are easy to miss: a
// UTF-8 byte order mark is not skipped, the character reference &#0; is refused, and <!--x-->
// counts as unterminated although the same comment with spaces around the x parses.
TEST(XmlParser, ErrorTexts) {
  const struct {
    const char* document;
    const char* error;
  } cases[] = {
      {"<a/>x", "expected < tag"},
      {"\xEF\xBB\xBF<a/>", "expected < tag"},
      {"<a>", "unterminated block"},
      {"<a></b>", "mismatched </ tag name"},
      {"<a></ a>", "mismatched </ tag name"},
      {"<a></a", "expected > following </tag"},
      {"<a b='1' b='2'/>", "attribute specified more than once"},
      {"<a b=1/>", "attribute value must be quoted string"},
      {"<a b/>", "attribute name must be followed by '='"},
      {"<a b='1", "attribute value missing trailing quote"},
      {"<a 1b='1'/>", "attribute must not begin with .- or number"},
      {"<a b='&foo;'/>", "attribute value must be quoted string"},
      {"<a>&foo;</a>", "unknown entity in element body"},
      {"<a>&#0;</a>", "unknown entity in element body"},
      {"<a>&am p;</a>", "unknown entity in element body"},
      {"<a>&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;</a>", "unknown entity in element body"},
      {"<!-- a -- b -->", "-- not allowed in comment"},
      {"<!--x-->", "unterminated comment"},
      {"<!-x -->", "unknown token following <!-"},
      {"<!", "expected token following <!"},
      {"<!-", "expected token following <!-"},
      {"<!FOO>", "unknown token following <!"},
      {"<![CDATA[x]]>", "<![ not allowed at document level"},
      {"<a><![CDAT[x]]></a>", "unknown token beginning <!["},
      {"<a><![CDATA x]]></a>", "unknown token beginning <![CDATA but without trailing ["},
      {"<a><![CDATA[x]></a>", "unterminated <![CDATA["},
      {"<a><!DOCTYPE x></a>", "<!DOCTYPE must be at top level"},
      {"<!DOCTYPE x><!DOCTYPE y>", "<!DOCTYPE already specified"},
      {"<!DOCTYPE >", "expected document type token following <!DOCTYPE"},
      {"<!DOCTYPE x [", "unterminated <!DOCTYPE"},
      {"<?", "expected token following <?"},
      {"<!-- c --><?xml version='1.0'?>", "<?xml must begin document"},
      {"<?xml version='1.0'><a/>", "<?xml not terminated"},
      {"<?pi a='1' ><a/>", "<? element not terminated"},
      {"<a><?pi stuff</a>", "unterminated <? block"},
      {"</a>", "unexpected </ at root level"},
      {"<a/><b/>", "multiple top level elements"},
      {"<1a/>", "element name must not begin with .- or number"},
      {"<-a/>", "element name must not begin with .- or number"},
      {"<a", "unterminated element"},
      {"<a / >", "expected > following / to end element"},
      {"<a =>", "unknown token in element"},
      {"< a/>", "expected token after <"},
  };
  for (const auto& c : cases) {
    ParseResult result = parse(c.document);
    EXPECT_FALSE(result.ok) << c.document;
    // This is the parser's own text; the tokenizer's more precise reason appears only in the
    // composed message.
    EXPECT_EQ(result.error, c.error) << c.document;
  }
}

// The composed message is the parser's text, then a colon and the tokenizer's reason if there is
// one. Two root elements are well-formed tokens, so that message has no second part.
TEST(XmlParser, ComposedMessages) {
  EXPECT_EQ(parse("<a>").message, "unterminated block: unexpected end of file");
  EXPECT_EQ(parse("<a></ a>").message, "mismatched </ tag name: unexpected whitespace");
  EXPECT_EQ(parse("<a/><b/>").message, "multiple top level elements");
  EXPECT_EQ(parse("<a b='&foo;'/>").message,
            "attribute value must be quoted string: unknown entity in quoted string");
  EXPECT_EQ(parse("<a b='1<'/>").message,
            "attribute value must be quoted string: illegal '<' character in quoted string");
  EXPECT_EQ(parse("<a c='1' b='&foo;'/>").error, "attribute value must be quoted string");

}

// Leading white space of a text is dropped but trailing white space stays, so '  x &amp; y ' gives
// 'x & y '. CDATA keeps both. Text on either side of a child, comment or instruction is joined
// into one value.
TEST(XmlParser, ValuesEntitiesAndCdata) {
  const struct {
    const char* document;
    // The reference 2097152 is 2^21, one more than the 21 bits a four-byte UTF-8 sequence can
    // carry, and comes back as an underscore.
    const char* value;
  } cases[] = {
      {"<a>  x &amp; y </a>", "x & y "},
      {"<a><![CDATA[ <b> ]]></a>", " <b> "},
      {"<a>&#65;&#x41;&lt;&gt;&apos;&quot;</a>", "AA<>'\""},
      {"<a>&#2097152;</a>", "_"},
      {"<a>&#233;&#x20AC;&#x1F600;</a>", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"<a>one<b/>two</a>", "onetwo"},
      {"<a>\n  x\n</a>", "x\n"},
      {"<a><![CDATA[a]]]></a>", "a]"},
      {"<a>x<!-- c -->y</a>", "xy"},
      {"<a>x<?pi whatever ?>y</a>", "xy"},
      {"<a>\xC3\xA9t\xC3\xA9</a>", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // The length leaves out the terminating zero of the literal.
    XmlParser parser(c.document, std::char_traits<char>::length(c.document));
    ASSERT_EQ(parser.parse(), nullptr) << c.document;
    ASSERT_NE(parser.root(), nullptr);
    EXPECT_EQ(parser.root()->value(), c.value) << c.document;
    EXPECT_TRUE(parser.root()->closed());
  }
}

TEST(XmlParser, TreeAttributesAndInstructions) {
  const std::string document =
      "<?xml version='1.0' encoding=\"UTF-8\"?>\n"
      "<?xpacket begin='x' id='y'?>\n"
      "<!DOCTYPE root SYSTEM \"r.dtd\">\n"
      "<root z='&lt;1&gt;' a=\"2\">\n"
      "  <child n='1'/>\n"
      "  <child n='2'>text</child>\n"
      "</root>";
  XmlParser parser(document.data(), document.size());
  ASSERT_EQ(parser.parse(), nullptr);
  ASSERT_NE(parser.declaration(), nullptr);
  EXPECT_STREQ(parser.declaration()->attribute("encoding"), "UTF-8");
  // The xml declaration is kept apart from the other instructions, so only xpacket is counted
  // here.
  ASSERT_EQ(parser.processingInstructionCount(), 1);
  const XmlElement* instruction = parser.processingInstruction(0);
  EXPECT_EQ(instruction->name(), "xpacket");
  EXPECT_EQ(instruction->attributeCount(), 2);
  EXPECT_STREQ(instruction->attribute("id"), "y");
  // Quoted doctype tokens keep their quotation marks.
  EXPECT_EQ(parser.doctypeTokens(), (std::vector<std::string>{"root", "SYSTEM", "\"r.dtd\""}));

  const XmlElement* root = parser.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "root");
  // Lines count from 1, and three line breaks come before the root's start tag.
  EXPECT_EQ(root->line(), 4);
  ASSERT_EQ(root->attributeCount(), 2);
  EXPECT_EQ(root->attributeAt(0).first, "a");  // sorted by name
  EXPECT_STREQ(root->attribute("z"), "<1>");
  // Attribute names are case-sensitive, and a name that is not there gives null.
  EXPECT_EQ(root->attribute("Z"), nullptr);
  ASSERT_EQ(root->childCount(), 2);
  // closed() tells whether there was a separate end tag: false for <child n='1'/>, true for the
  // child with text.
  EXPECT_FALSE(root->child(0)->closed());
  EXPECT_TRUE(root->child(1)->closed());
  EXPECT_EQ(root->child(1)->value(), "text");
  EXPECT_STREQ(root->child(1)->attribute("n"), "2");
  // An index past the last child gives null, so callers can probe without checking the count.
  EXPECT_EQ(root->child(2), nullptr);
  EXPECT_EQ(parse("<!---->").ok, true);
  EXPECT_EQ(parse("<!-- x -->").ok, true);
}

TEST(XmlParser, DuplicateAttributesWithoutTheUniqueOption) {
  std::string document = "<a b='1' b='2'/>";
  XmlParser parser(document.data(), document.size());
  // Must be set before parse(). With the default, the same document fails in ErrorTexts; here both
  // attributes are kept instead of one replacing the other.
  parser.uniqueAttributes = false;
  ASSERT_EQ(parser.parse(), nullptr);
  EXPECT_EQ(parser.root()->attributeCount(), 2);
}

TEST(XmlParser, DeepNestingFailsInsteadOfOverflowingTheStack) {
  auto nested = [](int depth) {
    std::string document;
    for (int i = 0; i < depth; ++i) document += "<a>";
    for (int i = 0; i < depth; ++i) document += "</a>";
    return document;
  };
  // The limit itself is still allowed; one level more fails.
  EXPECT_TRUE(parse(nested(XmlParser::kMaxDepth)).ok);
  EXPECT_EQ(parse(nested(XmlParser::kMaxDepth + 1)).error, kXmlTooDeep);
  // Far deeper than any stack would take unbounded.
  std::string deep;
  // The tags are never closed, yet the depth error is expected, not the one for an unterminated
  // block: the parser has to give up on the way down, before it reaches the end of the input.
  for (int i = 0; i < 1000000; ++i) deep += "<a>";
  EXPECT_EQ(parse(deep).error, kXmlTooDeep);
}

// Both the name and the attribute value are far longer than ordinary tokens. The entity comes
// after 70000 plain characters, so it must still be decoded once the buffer has grown, giving
// 70001 characters.
TEST(XmlParser, LongTokensGrowTheBuffer) {
  std::string name(100000, 'n');
  std::string document = "<" + name + " v='" + std::string(70000, 'q') + "&amp;'/>";
  XmlParser parser(document.data(), document.size());
  ASSERT_EQ(parser.parse(), nullptr);
  EXPECT_EQ(parser.root()->name(), name);
  EXPECT_EQ(std::string(parser.root()->attribute("v")), std::string(70000, 'q') + "&");
}

}  // namespace
}  // namespace morbex
