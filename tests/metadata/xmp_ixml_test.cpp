/*
 * Checks reading and writing of XMP packets and iXML documents, both of which pass through a
 * MetadataMap of prefixed string keys. The read tests hand literal XML to a small helper, which
 * parses it into a fresh map and copies that to a std::map, so one comparison covers keys and
 * values. The write tests fill a MetadataMap, let the writer fill a HeapBuffer and compare its
 * bytes, zero padding included. Round trips then feed the written bytes back to the reader, and
 * the last test has exiftool read them independently, or is skipped where that tool is missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/heap_buffer.h"
#include "metadata/ixml_metadata.h"
#include "metadata/metadata_map.h"
#include "metadata/xml_escape.h"
#include "metadata/xmp_metadata.h"
#include "peer_tools.h"

namespace morbex {
namespace {

using Entries = std::map<std::string, std::string>;

// Copying by index into a sorted std::map makes comparisons independent of the order in which the
// reader stored its items. Should a key stand twice, the later index wins, so duplicates do not
// show up here.
Entries entriesOf(const MetadataMap& map) {
  Entries entries;
  for (int i = 0; i < map.count(); ++i) entries[map.keyAt(i)] = map.valueAt(i);
  return entries;
}

// Returns what the map holds even when the read fails, so a test can check both the result and
// that a failed document left nothing behind. Pass ok where the result itself matters; otherwise a
// failure looks like a document without entries.
Entries readIxml(const std::string& document, bool* ok = nullptr) {
  MetadataMap map;
  bool parsed = ReadIxml(reinterpret_cast<const uint8_t*>(document.data()), document.size(), &map);
  if (ok) *ok = parsed;
  return entriesOf(map);
}

// The XMP counterpart of readIxml, with a new map for each call and the same treatment of failure.
Entries readXmp(const std::string& packet, bool* ok = nullptr) {
  MetadataMap map;
  bool parsed = ReadXmp(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &map);
  if (ok) *ok = parsed;
  return entriesOf(map);
}

// Takes the length from the buffer instead of stopping at the first zero byte, because the padding
// tests need the trailing zeros.
std::string bufferText(const HeapBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// The function appends, so the leading x must survive. Quotes of both kinds stay as they are by
// default, which is enough for element text; with the third argument true a double quote becomes
// an entity, as a value inside a double-quoted attribute needs.
TEST(EscapeXmlText, Characters) {
  std::string text = "x";
  EscapeXmlText(&text, "a&b<c>d\"e'");
  EXPECT_EQ(text, "xa&amp;b&lt;c&gt;d\"e'");
  text.clear();
  EscapeXmlText(&text, "\"q\"", true);
  EXPECT_EQ(text, "&quot;q&quot;");
}

// A key is IXML: followed by the element names below the root, joined by colons. A nested element
// named like the root adds no step to the path, so X inside the inner bwfxml is IXML:X. Line
// breaks inside a value are kept, while an element holding just blanks gives no entry.
TEST(ReadIxml, PathsAndValues) {
  const struct {
    const char* name;
    std::string document;
    // The expected return value. Where it is false the expected entries are empty too: a document
    // that breaks off or is malformed must not leave the items read before the error.
    bool ok;
    Entries expected;
  } cases[] = {
      {"sections",
       "<BWFXML><PROJECT>Song</PROJECT><BEXT><BWF_TIME_REFERENCE_LOW>0</BWF_TIME_REFERENCE_LOW></BEXT>"
       "<USER><MORBEX>x</MORBEX></USER></BWFXML>",
       true,
       {{"IXML:PROJECT", "Song"}, {"IXML:BEXT:BWF_TIME_REFERENCE_LOW", "0"}, {"IXML:USER:MORBEX", "x"}}},
      {"declaration before the root is searched past",
       "<?xml version=\"1.0\"?>\n<BWFXML>\n  <NOTE>a\n</NOTE>\n  <SCENE>  </SCENE>\n</BWFXML>", true,
       {{"IXML:NOTE", "a\n"}}},
      {"lower-case root", "<bwfxml><TAPE>t1</TAPE><bwfxml><X>nested</X></bwfxml></bwfxml>", true,
       {{"IXML:TAPE", "t1"}, {"IXML:X", "nested"}}},
      {"root with attributes is not found", "<BWFXML a='1'><PROJECT>p</PROJECT></BWFXML>", false, {}},
      {"parse error stores nothing", "<BWFXML><PROJECT>p</PROJECT><A></B></BWFXML>", false, {}},
      {"19 bytes", "<BWFXML><A>1</A></B", false, {}},
      {"later element wins", "<BWFXML><NOTE>one</NOTE><NOTE>two</NOTE></BWFXML>", true, {{"IXML:NOTE", "two"}}},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(readIxml(c.document, &ok), c.expected) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
  // Pins the lower length limit: 19 bytes are refused, while the same text with the closing root
  // tag, 28 bytes, gives its entry. The size is asserted first so that an edit to the literal
  // cannot quietly move the test off the limit.
  std::string exactly19 = "<BWFXML><A>1</A>   ";
  ASSERT_EQ(exactly19.size(), 19u);
  bool ok = true;
  EXPECT_FALSE(readIxml(exactly19 + "</BWFXML>").empty());
  EXPECT_TRUE(readIxml(exactly19, &ok).empty());
  EXPECT_FALSE(ok);
  // The full key would have 5 characters for the prefix, 200 names of 7 and 199 colons between
  // them, 1604 in all. The reader is expected to keep the entry but cut its key to 512 characters,
  // not to drop it or fail.
  std::string deepPath = "<BWFXML>";
  for (int i = 0; i < 200; ++i) deepPath += "<ELEMENT>";
  deepPath += "v";
  for (int i = 0; i < 200; ++i) deepPath += "</ELEMENT>";
  deepPath += "</BWFXML>";
  Entries deep = readIxml(deepPath);
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep.begin()->first.size(), 512u);
}

// Stops inside the start tag of rdf:Description. Whatever follows must therefore begin with
// further attributes, or with the > that ends the tag.
const std::string kPacketHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"";
// Closes, in reverse order, the elements kPacketHead opened, so the body between them must be
// balanced by itself.
const std::string kPacketTail = "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// Adds the head but not the tail: callers append kPacketTail themselves, after the body.
std::string packet(const std::string& body) { return kPacketHead.substr(0, kPacketHead.size()) + body; }

// Properties may be attributes or child elements, and the xmpDM prefix becomes dm in the key.
// Prefixes match in any letter case and need no namespace declaration, but rdf:description in
// lower case is passed over. A relative timestamp is value times scale, stored in whole
// milliseconds: 48000 at 1/48000 is one second, hence 1000, and 1.9999 at 1/1000 is cut to 1.
// Without a scale, with a negative value or with both parts as child elements it gives no entry.
TEST(ReadXmp, PropertiesAlternativesTimestampsAndTracks) {
  const struct {
    const char* name;
    std::string packet;
    Entries expected;
  } cases[] = {
      {"language alternative",
       packet("><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt></dc:title>" + kPacketTail),
       {{"XMP:dc/title", "T"}}},
      {"last item wins",
       packet("><dc:title><rdf:Alt><rdf:li xml:lang='en'>One</rdf:li><rdf:li xml:lang='de'>Two</rdf:li></rdf:Alt>"
              "</dc:title><dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li>B</rdf:li></rdf:Seq></dc:creator>" +
              kPacketTail),
       {{"XMP:dc/title", "Two"}, {"XMP:dc/creator", "B"}}},
      {"attribute properties", packet(" xmpDM:artist='A' dc:format='audio/mpeg' xmp:Rating='3'>" + kPacketTail),
       {{"XMP:dm/artist", "A"}, {"XMP:dc/format", "audio/mpeg"}}},
      {"relative timestamp in milliseconds",
       packet("><xmpDM:relativeTimestamp xmpDM:value='12345' xmpDM:scale='1/1000'/>" + kPacketTail),
       {{"XMP:dm/relativeTimestamp", "12345"}}},
      {"relative timestamp in samples",
       packet("><xmpDM:relativeTimestamp xmpDM:value='48000' xmpDM:scale='1/48000'/>" + kPacketTail),
       {{"XMP:dm/relativeTimestamp", "1000"}}},
      {"relative timestamp rounded down",
       packet("><xmpDM:relativeTimestamp xmpDM:value='1.9999' xmpDM:scale='1/1000'/>" + kPacketTail),
       {{"XMP:dm/relativeTimestamp", "1"}}},
      {"relative timestamp without scale",
       packet("><xmpDM:relativeTimestamp xmpDM:value='48000'/>" + kPacketTail), {}},
      {"relative timestamp negative",
       packet("><xmpDM:relativeTimestamp xmpDM:value='-5' xmpDM:scale='1/1000'/>" + kPacketTail), {}},
      {"relative timestamp as child elements",
       packet("><xmpDM:relativeTimestamp><xmpDM:value>5</xmpDM:value><xmpDM:scale>1/1</xmpDM:scale>"
              "</xmpDM:relativeTimestamp>" + kPacketTail),
       {}},
      {"tracks ignored",
       packet(" xmpDM:album='Al'><xmpDM:Tracks><rdf:Bag><rdf:li><rdf:Description xmpDM:trackName='Cues'>"
              "<xmpDM:markers/></rdf:Description></rdf:li></rdf:Bag></xmpDM:Tracks>" + kPacketTail),
       {{"XMP:dm/album", "Al"}}},
      {"several descriptions, any prefix case",
       "<x:xmpmeta><rdf:RDF><rdf:Description XMPDM:genre='Pop'/><rdf:Description><DC:rights>r</DC:rights>"
       "</rdf:Description><rdf:description dc:skipped='s'/></rdf:RDF></x:xmpmeta>",
       {{"XMP:dm/genre", "Pop"}, {"XMP:dc/rights", "r"}}},
      {"parse error stores nothing", packet(" xmpDM:artist='A'>") + "<dc:title></dc:titel>" + kPacketTail, {}},
  };
  // Compares entries alone; the malformed packet shows up here as an empty map.
  for (const auto& c : cases) {
    EXPECT_EQ(readXmp(c.packet), c.expected) << c.name;
  }
  // An empty input and a packet wrapper without any element must both report failure. The helper
  // overwrites ok on each call, so the second check does not rest on the first.
  bool ok = true;
  readXmp("", &ok);
  EXPECT_FALSE(ok);
  readXmp("<?xpacket begin='' id=''?>", &ok);
  EXPECT_FALSE(ok);  // no root element
}

// Hundreds of thousands of attributes on one description, in reverse order: read whole (the
// parser sorts an element's attributes once) up to the items one tag may give, the rest
// counted. Their speed is measured in bench/tags.
TEST(ReadXmp, AHugeDescriptionIsReadUpToTheItemLimit) {
  constexpr int kAttributes = 320000;
  std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description";
  // Counting down makes the document order differ from the name order. Each value repeats the
  // number in its name, so a lookup also shows that sorting kept names and values together.
  for (int i = kAttributes - 1; i >= 0; --i) {
    packet += " xmpDM:a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  packet += "/></rdf:RDF></x:xmpmeta>";
  // Reads into a map of its own instead of using readXmp, because the item count and the number of
  // ignored items are lost in the copy to Entries.
  MetadataMap map;
  ASSERT_TRUE(ReadXmp(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &map));
  ASSERT_EQ(map.count(), kMaxItemsPerTag);
  // Stored and ignored items must add up to all the attributes; none may vanish uncounted.
  EXPECT_EQ(map.ignoredItems(), kAttributes - kMaxItemsPerTag);
  // The attributes in name order: a0, a1, a10, a100, ... come first.
  EXPECT_STREQ(map.find("XMP:dm/a0"), "0");
  // In name order a100000 comes seventh, after a0, a1, a10, a100, a1000 and a10000, although it is
  // written far into the element. Finding it shows that the limit is applied after sorting.
  EXPECT_STREQ(map.find("XMP:dm/a100000"), "100000");
  // Strictly ascending neighbours also rule out a key stored twice.
  for (int i = 1; i < map.count(); ++i) ASSERT_LT(std::strcmp(map.keyAt(i - 1), map.keyAt(i)), 0);
  // A name given twice is still refused, wherever it stands.
  const std::string twice =
      "<x:xmpmeta><rdf:RDF><rdf:Description xmpDM:b=\"1\" xmpDM:a=\"2\" xmpDM:b=\"3\"/>"
      "</rdf:RDF></x:xmpmeta>";
  // The two xmpDM:b attributes have another one between them, so comparing neighbours in document
  // order would miss the repeat.
  bool ok = true;
  readXmp(twice, &ok);
  EXPECT_FALSE(ok);
}

// Plain properties become attributes, in key order. Title and description become language
// alternatives marked with the dc:language value, or x-default without one, and the timestamp
// becomes an element with a scale of 1/1000. Keys with an empty name, an unknown prefix or an
// empty value are left out.
TEST(WriteXmpPacket, ExactBytesAndPadding) {
  const struct {
    Entries entries;
    // The text between kPacketHead and kPacketTail: attributes, the > that ends the start tag,
    // then child elements.
    std::string body;
  } cases[] = {
      {{{"XMP:dm/artist", "A&B"}}, " xmpDM:artist=\"A&amp;B\">"},
      {{{"XMP:dc/title", "T<1>"}, {"XMP:dc/language", "en\"x"}, {"XMP:dm/relativeTimestamp", "1500"},
        {"XMP:dc/description", "D"}, {"XMP:dm/album", "q\"a"}, {"XMP:dm/", "no name"}, {"XMP:xx/y", "other"},
        {"XMP:dm/empty", ""}},
       " dc:language=\"en&quot;x\" xmpDM:album=\"q&quot;a\">"
       "<dc:description><rdf:Alt><rdf:li xml:lang=\"en&quot;x\">D</rdf:li></rdf:Alt></dc:description>"
       "<dc:title><rdf:Alt><rdf:li xml:lang=\"en&quot;x\">T&lt;1&gt;</rdf:li></rdf:Alt></dc:title>"
       "<xmpDM:relativeTimestamp xmpDM:value=\"1500\" xmpDM:scale=\"1/1000\"/>"},
      {{{"XMP:dc/title", "T"}}, "><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"},
      {{{"xmp:other", "lower case counts for the presence test"}}, ">"},
      // A property name that is no XML name would make the whole packet unreadable.
      {{{"XMP:dm/bad name", "v"}, {"XMP:dc/1st", "v"}}, ">"},
  };
  for (const auto& c : cases) {
    MetadataMap map;
    for (const auto& [key, value] : c.entries) map.insert(key, value);
    HeapBuffer buffer;
    size_t size = WriteXmpPacket(&buffer, &map);
    std::string text = kPacketHead + c.body + kPacketTail;
    // One zero byte follows the text, and a second where the total would otherwise be odd: texts
    // of 100 and of 101 bytes both give 102.
    size_t padded = text.size() + 1 + ((text.size() + 1) % 2);
    ASSERT_EQ(size, padded);
    ASSERT_EQ(buffer.size(), padded);
    EXPECT_EQ(bufferText(buffer).substr(0, text.size()), text);
    EXPECT_EQ(bufferText(buffer).substr(text.size()), std::string(padded - text.size(), '\0'));
  }
  // With no XMP key in the map nothing is written, not even an empty packet, and the size is 0. In
  // that case a null buffer is accepted too.
  MetadataMap map;
  map.insert("ID3:TIT2", "x");
  HeapBuffer buffer;
  EXPECT_EQ(WriteXmpPacket(&buffer, &map), 0u);
  EXPECT_EQ(WriteXmpPacket(nullptr, &map), 0u);
}

// The values hold markup characters, a quote and a non-ASCII letter, so escaping and unescaping
// must cancel out in element text and in attributes. The buffer goes in with its padding, so the
// reader must also put up with zero bytes after the packet.
TEST(WriteXmpPacket, ReadsBackThroughOurReader) {
  MetadataMap map;
  const Entries entries = {{"XMP:dc/title", "Ti & <tle>"}, {"XMP:dm/artist", "Ar\"tist"},
                           {"XMP:dc/description", "Desc"}, {"XMP:dm/relativeTimestamp", "2500"},
                           {"XMP:dm/genre", "P\xC3\xB6p"}};
  for (const auto& [key, value] : entries) map.insert(key, value);
  HeapBuffer buffer;
  size_t size = WriteXmpPacket(&buffer, &map);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(readXmp(bufferText(buffer)), entries);
}

// BWF: keys go into BEXT, and win over an IXML:BEXT key for the same element. The 64-bit time
// reference is split into two signed 32-bit halves: 4294967296 gives 1 and 0, while 3000000000
// gives 0 and 3000000000 - 4294967296 = -1294967296. An IXML:USER value of the form name=text
// becomes an element of that name, and one without an equals sign goes into an element called
// User. Names that are not valid in XML are left out.
TEST(WriteIxmlDocument, ExactBytesAndPadding) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML>";
  const struct {
    Entries entries;
    std::string body;  // empty: nothing written
  } cases[] = {
      {{{"BWF:Description", "d"}, {"BWF:TimeReference", "4294967296"}, {"IXML:PROJECT", "p&q"},
        {"IXML:USER:MORBEX", "x"}},
       "<BEXT><BWF_DESCRIPTION>d</BWF_DESCRIPTION><BWF_TIME_REFERENCE_HIGH>1</BWF_TIME_REFERENCE_HIGH>"
       "<BWF_TIME_REFERENCE_LOW>0</BWF_TIME_REFERENCE_LOW></BEXT><PROJECT>p&amp;q</PROJECT>"
       "<USER><MORBEX>x</MORBEX></USER></BWFXML>"},
      {{{"BWF:TimeReference", "3000000000"}},
       "<BEXT><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH>"
       "<BWF_TIME_REFERENCE_LOW>-1294967296</BWF_TIME_REFERENCE_LOW></BEXT></BWFXML>"},
      {{{"BWF:TimeReference", "-1"}},
       "<BEXT><BWF_TIME_REFERENCE_HIGH>-1</BWF_TIME_REFERENCE_HIGH>"
       "<BWF_TIME_REFERENCE_LOW>-1</BWF_TIME_REFERENCE_LOW></BEXT></BWFXML>"},
      {{{"BWF:CodingHistory", "A=PCM"}}, ""},
      {{{"IXML:USER", "Mood=calm"}}, "<USER><Mood>calm</Mood></USER></BWFXML>"},
      {{{"IXML:USER", "calm"}}, "<USER><User>calm</User></USER></BWFXML>"},
      {{{"IXML:BEXT:BWF_TIME_REFERENCE_LOW", "5"}, {"IXML:NOTE", "n"}, {"IXML:USER:A", "a"}, {"IXML:USER:B", "b"},
        {"IXML:ZTAPE", "z"}},
       // A key's path of elements is written nested: iXML has no prefixed names.
       "<BEXT><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW></BEXT><NOTE>n</NOTE><USER><A>a</A>"
       "<B>b</B></USER><ZTAPE>z</ZTAPE></BWFXML>"},
      {{{"BWF:Description", "d"}, {"IXML:BEXT:BWF_DESCRIPTION", "old"}, {"IXML:BEXT:BWF_ORIGINATOR", "o"},
        {"IXML:TRACK_LIST:TRACK:NAME", "L"}, {"IXML:TRACK_LIST:TRACK_COUNT", "1"}},
       "<BEXT><BWF_DESCRIPTION>d</BWF_DESCRIPTION><BWF_ORIGINATOR>o</BWF_ORIGINATOR></BEXT>"
       "<TRACK_LIST><TRACK><NAME>L</NAME></TRACK><TRACK_COUNT>1</TRACK_COUNT></TRACK_LIST></BWFXML>"},
      {{{"BWF:Originator", "o"}, {"IXML:NOTE", "n"}},
       "<BEXT><BWF_ORIGINATOR>o</BWF_ORIGINATOR></BEXT><NOTE>n</NOTE></BWFXML>"},
      {{{"IXML:", "no name"}, {"IXML:Bad Name", "v"}, {"IXML:USER", "my mood=calm"}, {"ID3:TIT2", "t"}}, ""},
  };
  for (const auto& c : cases) {
    MetadataMap map;
    for (const auto& [key, value] : c.entries) map.insert(key, value);
    HeapBuffer buffer;
    size_t size = WriteIxmlDocument(&buffer, &map);
    // An empty body means that not even the XML declaration and root are written, so this case
    // must leave the loop before the comparison below, which expects the head.
    if (c.body.empty()) {
      EXPECT_EQ(size, 0u) << c.entries.begin()->first;
      EXPECT_EQ(buffer.size(), 0u);
      continue;
    }
    std::string text = head + c.body;
    size_t padded = text.size() + 1 + ((text.size() + 1) % 2);
    ASSERT_EQ(size, padded) << c.body;
    EXPECT_EQ(bufferText(buffer), text + std::string(padded - text.size(), '\0'));
  }
}

TEST(WriteIxmlDocument, ReadsBackThroughOurReader) {
  MetadataMap map;
  map.insert("IXML:PROJECT", "P & Q");
  map.insert("IXML:BEXT:BWF_TIME_REFERENCE_LOW", "12");
  map.insert("IXML:USER:MORBEX", "<tags>");
  // This is 2 * 4294967296 + 1, so the high half is 2 and the low half 1; two different halves
  // would reveal a swap.
  map.insert("BWF:TimeReference", "8589934593");
  HeapBuffer buffer;
  ASSERT_GT(WriteIxmlDocument(&buffer, &map), 0u);
  // The BWF time reference comes back as the two iXML halves, in place of the iXML key of the
  // same element.
  EXPECT_EQ(readIxml(bufferText(buffer)),
            (Entries{{"IXML:PROJECT", "P & Q"}, {"IXML:BEXT:BWF_TIME_REFERENCE_HIGH", "2"},
                     {"IXML:BEXT:BWF_TIME_REFERENCE_LOW", "1"}, {"IXML:USER:MORBEX", "<tags>"}}));
}

TEST(WriteXmpPacket, ExiftoolReadsTheSameValues) {
  if (!test::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  // The empty string stands for a map without dc:language, which makes the writer fall back to
  // x-default.
  for (const char* language : {"de", ""}) {
    MetadataMap map;
    map.insert("XMP:dc/title", "Title & <More>");
    map.insert("XMP:dc/description", "Descr\xC3\xADption");
    if (*language) map.insert("XMP:dc/language", language);
    map.insert("XMP:dm/artist", "Art \"ist\"");
    map.insert("XMP:dm/album", "Album");
    map.insert("XMP:dm/genre", "Rock");
    map.insert("XMP:dm/relativeTimestamp", "2500");
    HeapBuffer buffer;
    size_t size = WriteXmpPacket(&buffer, &map);
    ASSERT_GT(size, 0u);
    // Declared inside the loop, so each language gets its own folder, which lasts until exiftool
    // has read the file and is removed at the end of the round.
    test::TempDir dir;
    std::string path = dir.path() + "/packet.xmp";
    {
      // The enclosing block destroys the stream, which flushes and closes the file before exiftool
      // opens it. strlen finds the end of the text because the writer puts at least one zero byte
      // after it.
      std::ofstream out(path, std::ios::binary);
      // The packet without its trailing zero bytes, as a stand-alone .xmp file holds it.
      out.write(reinterpret_cast<const char*>(buffer.data()),
                static_cast<std::streamsize>(std::strlen(reinterpret_cast<const char*>(buffer.data()))));
    }
    std::map<std::string, std::string> tags = test::exiftoolXmp(path);
    // exiftool names a language alternative other than x-default after its language.
    std::string suffix = *language ? std::string("-") + language : "";
    // Looking up a missing tag with [] adds it with an empty value, so an absent tag fails in its
    // own comparison and not in the count at the end.
    EXPECT_EQ(tags["Title" + suffix], "Title & <More>") << language;
    EXPECT_EQ(tags["Description" + suffix], "Descr\xC3\xADption") << language;
    EXPECT_EQ(tags["Artist"], "Art \"ist\"");
    EXPECT_EQ(tags["Album"], "Album");
    EXPECT_EQ(tags["Genre"], "Rock");
    EXPECT_EQ(tags["RelativeTimestampValue"], "2500");
    EXPECT_EQ(tags["RelativeTimestampScale"], "0.001");  // exiftool's reading of 1/1000
    if (*language) {
      EXPECT_EQ(tags["Language"], language);
    }
    // Seven tags are title, description, artist, album, genre and the two timestamp parts; the
    // language makes eight. The count catches tags that exiftool finds beyond those compared
    // above.
    EXPECT_EQ(tags.size(), *language ? 8u : 7u);
  }
}

}  // namespace
}  // namespace morbex
