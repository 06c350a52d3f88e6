/*
 * Parses XML in one forward pass into a tree of XmlElement objects, looking at one current byte at
 * a time. nextChar() feeds current_, readToken() groups bytes into token_, and
 * parseContentUnchecked() calls itself for nested elements, with a null element standing for the
 * document level. Each token overwrites the one before, so text needed later is copied out first.
 * Failures travel as message pointers, null meaning success, while the tokenizer's own reason
 * stays in tokenizerError_; errorMessage() is for use after a failed parse() and takes its result.
 */
#include "metadata/xml_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morbex {

namespace {

constexpr size_t kInitialTokenSize = 256;
constexpr size_t kEntityNameLimit = 30;
constexpr size_t kEntityRoom = 9;
constexpr size_t kMessageLimit = 127;
// Lies outside 0 to 255, so no input byte can be mistaken for the end of input.
constexpr int kEnd = -1;

// Returned by readAttributes when the tokenizer gave no token; the caller names the failure.
const char* const kNoToken = "";

bool isWhitespace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// strchr() would also match the string's closing 0, hence the test for it. "_" and ":" are not in
// the set, so "rdf:li" reads as one name token.
bool isPunctuation(int c) {
  return c >= 0 && c < 256 && c != 0 && std::strchr("!\"#$%&'()*+,/;<=>?@[\\]^`{|}~", c) != nullptr;
}

bool isNameContinuing(int c) { return c == '-' || c == '.'; }

// Digits and bytes from 0x80 up pass, so code that needs a proper name start checks the first byte
// itself. kEnd fails here, which stops the name loop in readToken() at the end of input.
bool isNameByte(int c) {
  return c > 0 && c < 256 && !isWhitespace(c) && !isPunctuation(c) && !isNameContinuing(c);
}

// Writes UTF-8 of one to four bytes: 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Values above
// 0x1FFFFF do not fit in four bytes and become "_".
void appendCodePoint(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x1FFFFF) {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back('_');
  }
}

// Digits of the given base from text on; saturates above any code point.
uint32_t readNumber(const char* text, int base) {
  uint32_t value = 0;
  for (;; ++text) {
    int digit;
    char c = *text;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    // From 0x1000000 on, further digits are read but not added, so the 32-bit value cannot wrap
    // round to a small code point: 99999999999 stays at 99999999.
    if (value < 0x1000000)
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  return value;
}

// The expansion of an entity name, false when the name is unknown.
bool expandEntity(const char* name, std::string* out) {
  static const struct {
    const char* name;
    char text;
  } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& entry : kNamed) {
    if (std::strcmp(name, entry.name) == 0) {
      out->push_back(entry.text);
      return true;
    }
  }
  if (name[0] != '#') return false;
  uint32_t cp;
  if (name[1] >= '0' && name[1] <= '9') {
    cp = readNumber(name + 1, 10);
  } else if (name[1] == 'x') {
    cp = readNumber(name + 2, 16);
  } else {
    return false;
  }
  // Zero also comes from "#x" without digits. Refusing it keeps 0 bytes out of text that
  // attribute() hands out as a C string.
  if (cp == 0) return false;
  appendCodePoint(out, cp);
  return true;
}

}  // namespace

// Binary search, which relies on readAttributes() having sorted the names. With repeated names
// lower_bound() lands on the first, and the stable sort makes that the first in the document. The
// returned text belongs to the element.
const char* XmlElement::attribute(const char* name) const {
  if (!name) return nullptr;
  auto it = std::lower_bound(attributes_.begin(), attributes_.end(), name,
                             [](const std::pair<std::string, std::string>& a, const char* n) {
                               return std::strcmp(a.first.c_str(), n) < 0;
                             });
  return it != attributes_.end() && it->first == name ? it->second.c_str() : nullptr;
}

const XmlElement* XmlElement::child(int index) const {
  return index >= 0 && index < childCount() ? children_[static_cast<size_t>(index)].get() : nullptr;
}

// The input is not copied, so data must stay valid until parse() returns. The nextChar() call
// loads current_, which the tokenizer expects to be filled before it starts. A failed malloc
// leaves token_ null, and parse() reports it.
XmlParser::XmlParser(const void* data, size_t length)
    : input_(static_cast<const uint8_t*>(data)), left_(data ? static_cast<int64_t>(length) : 0) {
  token_ = static_cast<uint8_t*>(std::malloc(kInitialTokenSize));
  if (token_) tokenCapacity_ = kInitialTokenSize;
  nextChar();
}

XmlParser::~XmlParser() { std::free(token_); }

int XmlParser::refill(const uint8_t** /*data*/) { return 0; }

const XmlElement* XmlParser::processingInstruction(int index) const {
  return index >= 0 && index < processingInstructionCount()
             ? instructions_[static_cast<size_t>(index)].get()
             : nullptr;
}

int XmlParser::nextChar() {
  // The end is sticky: once reached, later calls change nothing. started_ lets the very first call
  // through whatever current_ holds.
  if (current_ == kEnd && started_) return current_;
  started_ = true;
  if (left_ <= 0) {
    const uint8_t* more = nullptr;
    int count = refill(&more);
    if (count <= 0 || !more) {
      left_ = 0;
      current_ = kEnd;
      return current_;
    }
    input_ = more;
    left_ = count;
  }
  uint8_t byte = *input_++;
  --left_;
  if (byte == 0) {
    // A byte 0 ends the input for good.
    left_ = 0;
    input_ = nullptr;
    current_ = kEnd;
    return current_;
  }
  current_ = byte;
  if (byte == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  return current_;
}

void XmlParser::skipWhitespace() {
  while (isWhitespace(current_)) nextChar();
}

// Makes room for extra more bytes, growing by a factor of 2.25 (256, 576, 1296), so that appending
// single bytes seldom reallocates. On failure tokenizerError_ holds the reason.
bool XmlParser::tokenReserve(size_t extra) {
  if (tokenSize_ + extra <= tokenCapacity_) return true;
  size_t grown = tokenCapacity_;
  while (grown < tokenSize_ + extra) {
    grown = grown * 2 + grown / 4;
    if (grown >= kTokenLimit) {
      tokenizerError_ =
          "token buffer tried to malloc() more than 512MB, probably unsafe and invalid XML";
      return false;
    }
  }
  // Kept in a separate pointer because a failed realloc() leaves the old block allocated, and the
  // destructor must still free it.
  void* bigger = std::realloc(token_, grown);
  if (!bigger) {
    tokenizerError_ = "token buffer malloc fail";
    return false;
  }
  token_ = static_cast<uint8_t*>(bigger);
  tokenCapacity_ = grown;
  return true;
}

bool XmlParser::tokenAppend(uint8_t byte) {
  if (!tokenReserve(1)) return false;
  token_[tokenSize_++] = byte;
  return true;
}

bool XmlParser::tokenIs(const char* text) const {
  size_t length = std::strlen(text);
  return hasToken_ && tokenSize_ == length && std::memcmp(token_, text, length) == 0;
}

// Called with the current character on "&"; leaves the byte after ";" current.
bool XmlParser::readEntity(std::string* out, bool* known) {
  *known = false;
  char name[kEntityNameLimit + 1];
  size_t length = 0;
  nextChar();
  for (;;) {
    int c = current_;
    if (c == ';') break;
    // Returns true with *known still false: the return value reports only a memory failure, so
    // callers must test both.
    if (c == kEnd || isWhitespace(c) || (isPunctuation(c) && c != '#') || isNameContinuing(c))
      return true;
    if (length == kEntityNameLimit) return true;
    name[length++] = static_cast<char>(c);
    nextChar();
  }
  name[length] = '\0';
  nextChar();
  try {
    *known = expandEntity(name, out);
  } catch (const std::bad_alloc&) {
    tokenizerError_ = "malloc fail";
    return false;
  }
  return true;
}

// Reads one token: a run of name bytes, a quoted string with its quotes and its entities expanded,
// or a single other byte. On success current_ is the first byte after it. Without skip, whitespace
// at the current position is an error, which is how "< a" is refused.
bool XmlParser::readToken(bool skip) {
  hasToken_ = false;
  tokenSize_ = 0;
  if (skip) skipWhitespace();
  tokenLine_ = line_;
  tokenColumn_ = column_;
  if (!token_) {
    tokenizerError_ = "token buffer malloc fail";
    return false;
  }
  int c = current_;
  if (c == kEnd) {
    // End of input is marked differently from a real failure: parse() accepts it at document
    // level, and errorMessage() puts words to it.
    tokenizerError_ = "";
    return false;
  }
  if (isWhitespace(c)) {
    tokenizerError_ = "unexpected whitespace";
    return false;
  }
  if (isNameByte(c)) {
    while (isNameByte(current_) || isNameContinuing(current_)) {
      if (!tokenAppend(static_cast<uint8_t>(current_))) return false;
      nextChar();
    }
  } else if (c == '"' || c == '\'') {
    if (!tokenAppend(static_cast<uint8_t>(c))) return false;
    nextChar();
    for (;;) {
      int q = current_;
      // A string cut off by the end of input still becomes a token; readAttributes() checks for
      // the closing quote.
      if (q == kEnd) break;
      if (q == '<') {
        tokenizerError_ = "illegal '<' character in quoted string";
        return false;
      }
      if (q == '&') {
        if (tokenCapacity_ - tokenSize_ < kEntityRoom && !tokenReserve(kEntityRoom)) return false;
        std::string expansion;
        bool known = false;
        if (!readEntity(&expansion, &known)) return false;
        if (!known) {
          tokenizerError_ = "unknown entity in quoted string";
          return false;
        }
        // Expanded bytes are not compared with the opening quote, so "&quot;" inside a value does
        // not close it.
        for (char e : expansion) {
          if (!tokenAppend(static_cast<uint8_t>(e))) return false;
        }
        continue;
      }
      if (!tokenAppend(static_cast<uint8_t>(q))) return false;
      nextChar();
      if (q == c) break;
    }
  } else {
    if (!tokenAppend(static_cast<uint8_t>(c))) return false;
    nextChar();
  }
  hasToken_ = true;
  return true;
}

// Reads name and value pairs until a punctuation token such as ">", "/" or "?", which goes to
// terminator for the caller to judge. Returns null on success, a message for malformed attributes,
// or kNoToken, which callers recognise by its address.
const char* XmlParser::readAttributes(XmlElement* element, std::string* terminator) {
  auto& attributes = element->attributes_;
  const size_t before = attributes.size();
  for (;;) {
    if (!readToken(true)) return kNoToken;
    uint8_t first = token_[0];
    if (first == '-' || first == '.' || (first >= '0' && first <= '9')) {
      return "attribute must not begin with .- or number";
    }
    if (isWhitespace(first) || isPunctuation(first)) {
      terminator->assign(reinterpret_cast<const char*>(token_), tokenSize_);
      // Sorted once at the end of the tag (stable: equal names in document order), not
      // moved into place one by one: n attributes cost O(n log n). The sort orders their
      // positions, and each attribute then moves once.
      const size_t count = attributes.size() - before;
      if (count > 1) {
        std::vector<uint32_t> order(count);
        for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(before + i);
        std::stable_sort(order.begin(), order.end(), [&attributes](uint32_t a, uint32_t b) {
          return attributes[a].first < attributes[b].first;
        });
        std::vector<std::pair<std::string, std::string>> sorted;
        sorted.reserve(count);
        for (uint32_t at : order) sorted.push_back(std::move(attributes[at]));
        std::move(sorted.begin(), sorted.end(), attributes.begin() + static_cast<ptrdiff_t>(before));
      }
      if (uniqueAttributes) {
        // Equal names are neighbours after the sort, so comparing each with the one before finds
        // every repeat.
        for (size_t i = before + 1; i < attributes.size(); ++i) {
          if (attributes[i].first == attributes[i - 1].first) {
            return "attribute specified more than once";
          }
        }
      }
      return nullptr;
    }
    std::string name(reinterpret_cast<const char*>(token_), tokenSize_);
    if (!readToken(true) || !tokenIs("=")) return "attribute name must be followed by '='";
    if (!readToken(true) || (token_[0] != '"' && token_[0] != '\'')) {
      return "attribute value must be quoted string";
    }
    // The length test catches a lone quote, whose first and last byte are the same one.
    if (tokenSize_ < 2 || token_[tokenSize_ - 1] != token_[0])
      return "attribute value missing trailing quote";
    std::string value(reinterpret_cast<const char*>(token_) + 1, tokenSize_ - 2);
    attributes.emplace_back(std::move(name), std::move(value));
  }
}

// Consumes tokens until first is followed directly by second. The return value is null either way;
// only *found tells success from failure.
const char* XmlParser::skipToPair(char first, char second, bool* found) {
  *found = false;
  bool afterFirst = false;
  bool skip = true;
  for (;;) {
    // Blanks are skipped here and not by readToken(), which would not reveal that they stood
    // between two tokens. They break a pair, so "? >" does not match.
    if (!skip && isWhitespace(current_)) {
      skipWhitespace();
      afterFirst = false;
    }
    if (!readToken(skip)) return nullptr;
    skip = false;
    bool isSecond = tokenSize_ == 1 && token_[0] == static_cast<uint8_t>(second);
    if (afterFirst && isSecond) {
      *found = true;
      return nullptr;
    }
    afterFirst = tokenSize_ == 1 && token_[0] == static_cast<uint8_t>(first);
  }
}

// Turns memory exhaustion into a message. Nested elements call parseContentUnchecked() directly,
// so this one handler covers the whole recursion.
const char* XmlParser::parseContent(XmlElement* element, int depth) {
  try {
    return parseContentUnchecked(element, depth);
  } catch (const std::bad_alloc&) {
    return "malloc fail";
  }
}

// Handles one level: text, then a construct starting with "<", repeated until the element's end
// tag or, for a null element, the end of input. New elements join the tree before their content is
// read, so a failed parse leaves a partial tree behind.
const char* XmlParser::parseContentUnchecked(XmlElement* element, int depth) {
  int items = 0;
  for (;; ++items) {
    if (element) {
      std::string& value = element->value_;
      while (current_ != kEnd && current_ != '<') {
        if (current_ == '&') {
          bool known = false;
          if (!readEntity(&value, &known)) return "unknown entity in element body";
          if (!known) return "unknown entity in element body";
          continue;
        }
        // Drops blanks only while the value is empty: "  a b " is stored as "a b ". Text after a
        // child element is appended to the same value.
        if (!(value.empty() && isWhitespace(current_)))
          value.push_back(static_cast<char>(current_));
        nextChar();
      }
    }
    if (!readToken(element == nullptr)) {
      if (element) return "unterminated block";
      return nullptr;  // end of input succeeds; another tokenizer error fails the parse
    }
    if (!tokenIs("<")) return "expected < tag";
    if (!readToken(false)) return "expected token after <";

    if (tokenIs("!")) {
      if (!readToken(false)) return "expected token following <!";
      if (tokenIs("-")) {
        if (!readToken(false)) return "expected token following <!-";
        if (!tokenIs("-")) return "unknown token following <!-";
        bool found = false;
        skipToPair('-', '-', &found);
        if (!found) return "unterminated comment";
        if (!readToken(true) || !tokenIs(">")) return "-- not allowed in comment";
      } else if (tokenIs("[")) {
        if (!element) return "<![ not allowed at document level";
        if (!readToken(false) || !tokenIs("CDATA")) return "unknown token beginning <![";
        if (!readToken(false) || !tokenIs("["))
          return "unknown token beginning <![CDATA but without trailing [";
        std::string& value = element->value_;
        // Keeps earlier text from counting towards the "]]>" mark: after "a]]", a section that
        // starts with ">" does not end at once.
        size_t sectionStart = value.size();
        for (;;) {
          if (current_ == kEnd) return "unterminated <![CDATA[";
          char c = static_cast<char>(current_);
          nextChar();
          // For "x]]>" the value ends in "x]]" when ">" arrives, and the two brackets are cut off
          // again.
          if (c == '>' && value.size() - sectionStart >= 2 && value[value.size() - 1] == ']' &&
              value[value.size() - 2] == ']') {
            value.resize(value.size() - 2);
            break;
          }
          value.push_back(c);
        }
      } else if (tokenIs("DOCTYPE")) {
        if (element) return "<!DOCTYPE must be at top level";
        if (!doctype_.empty()) return "<!DOCTYPE already specified";
        if (!readToken(true) || isWhitespace(token_[0]) || isPunctuation(token_[0])) {
          return "expected document type token following <!DOCTYPE";
        }
        doctype_.emplace_back(reinterpret_cast<const char*>(token_), tokenSize_);
        for (;;) {
          if (!readToken(true)) return "unterminated <!DOCTYPE";
          if (tokenIs(">")) break;
          doctype_.emplace_back(reinterpret_cast<const char*>(token_), tokenSize_);
        }
      } else {
        return "unknown token following <!";
      }
    } else if (tokenIs("?")) {
      if (!readToken(false)) return "expected token following <?";
      std::string target(reinterpret_cast<const char*>(token_), tokenSize_);
      int line = tokenLine_;
      int column = tokenColumn_;
      if (target == "xml") {
        // items counts the constructs already passed at this level, so even a comment ahead of the
        // declaration is an error, while leading blanks are not.
        if (element || items != 0 || !instructions_.empty() || declaration_)
          return "<?xml must begin document";
        declaration_ = std::make_unique<XmlElement>(target, line, column);
        std::string terminator;
        const char* error = readAttributes(declaration_.get(), &terminator);
        if (error && error != kNoToken) return error;
        if (error == kNoToken || terminator != "?" || !readToken(false) || !tokenIs(">")) {
          return "<?xml not terminated";
        }
      } else if (!element) {
        auto instruction = std::make_unique<XmlElement>(target, line, column);
        std::string terminator;
        const char* error = readAttributes(instruction.get(), &terminator);
        if (error && error != kNoToken) return error;
        if (error == kNoToken || terminator != "?" || !readToken(false) || !tokenIs(">")) {
          return "<? element not terminated";
        }
        instructions_.push_back(std::move(instruction));
      } else {
        // Inside an element an instruction is passed over and not stored, unlike one at document
        // level.
        bool found = false;
        skipToPair('?', '>', &found);
        if (!found) return "unterminated <? block";
      }
    } else if (tokenIs("/")) {
      if (!element) return "unexpected </ at root level";
      if (!readToken(false) || tokenSize_ != element->name_.size() ||
          std::memcmp(token_, element->name_.data(), tokenSize_) != 0) {
        return "mismatched </ tag name";
      }
      if (!readToken(true) || !tokenIs(">")) return "expected > following </tag";
      element->closed_ = true;
      return nullptr;
    } else {
      if (!element && root_) return "multiple top level elements";
      uint8_t first = token_[0];
      if (first == '-' || first == '.' || (first >= '0' && first <= '9')) {
        return "element name must not begin with .- or number";
      }
      auto created = std::make_unique<XmlElement>(
          std::string(reinterpret_cast<const char*>(token_), tokenSize_), tokenLine_, tokenColumn_);
      XmlElement* child = created.get();
      if (element) {
        element->children_.push_back(std::move(created));
      } else {
        root_ = std::move(created);
      }
      std::string terminator;
      const char* error = readAttributes(child, &terminator);
      if (error == kNoToken) return "unterminated element";
      if (error) return error;
      if (terminator == "/") {
        if (!readToken(false) || !tokenIs(">")) return "expected > following / to end element";
      } else if (terminator == ">") {
        // Bounds the recursion and with it the stack use. The root's content is depth 1; an
        // element ended by "/>" opens no further level and is not checked.
        if (depth + 1 > kMaxDepth) return kXmlTooDeep;
        if (const char* inner = parseContentUnchecked(child, depth + 1)) return inner;
      } else {
        return "unknown token in element";
      }
    }
  }
}

// parseContent() returns null both at the end of input and after a tokenizer failure at document
// level; tokenizerError_ tells them apart. Input with no element also succeeds and leaves root_
// unset.
const char* XmlParser::parse() {
  if (!token_) return "token buffer malloc fail";
  const char* error = parseContent(nullptr, 0);
  if (error) return error;
  if (tokenizerError_ && *tokenizerError_) return tokenizerError_;
  return nullptr;
}

// Joins the parser's message with the tokenizer's reason, as in "unterminated block: unexpected
// end of file". The pointer comparison avoids printing the same text twice when parse() returned
// tokenizerError_ itself. Running out of memory here gives an empty message.
std::string XmlParser::errorMessage(const char* parseResult) const {
  const char* tokenizer = tokenizerError_;
  if (tokenizer && !*tokenizer) tokenizer = "unexpected end of file";
  std::string message;
  try {
    if (parseResult && tokenizer && parseResult != tokenizerError_) {
      message = std::string(parseResult) + ": " + tokenizer;
    } else if (parseResult) {
      message = parseResult;
    } else if (tokenizer) {
      message = tokenizer;
    }
    if (message.size() > kMessageLimit) message.resize(kMessageLimit);
  } catch (const std::bad_alloc&) {
    message.clear();
  }
  return message;
}

}  // namespace morbex
