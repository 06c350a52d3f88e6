#pragma once
// A small non-validating XML parser: a document in memory becomes a tree of XmlElement, or the
// parse fails with a short error text. No namespaces, no DTD processing, no encodings (the
// bytes pass through as UTF-8); the five predefined entities and numeric character references.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morbex {

class XmlElement {
 public:
  XmlElement(std::string name, int line, int column)
      : name_(std::move(name)), line_(line), column_(column) {}

  const std::string& name() const { return name_; }
  int line() const { return line_; }
  int column() const { return column_; }
  // Character data directly inside the element (leading whitespace dropped, trailing kept).
  const std::string& value() const { return value_; }
  // True when an end tag ended the element.
  bool closed() const { return closed_; }

  // Attribute value by exact name, or null.
  const char* attribute(const char* name) const;
  int attributeCount() const { return static_cast<int>(attributes_.size()); }
  // Attributes sorted by name in byte order.
  const std::pair<std::string, std::string>& attributeAt(int index) const {
    return attributes_[static_cast<size_t>(index)];
  }
  int childCount() const { return static_cast<int>(children_.size()); }
  const XmlElement* child(int index) const;

 private:
  friend class XmlParser;
  std::string name_;
  int line_;
  int column_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::string value_;
  std::vector<std::unique_ptr<XmlElement>> children_;
  bool closed_ = false;
};

class XmlParser {
 public:
  // Documents nested deeper than this fail with kXmlTooDeep instead of exhausting the stack.
  static constexpr int kMaxDepth = 256;
  // A token may not grow to this many bytes.
  static constexpr size_t kTokenLimit = 0x20000000;

  // [one owner] A parser over a memory block (not copied; it must outlive the parser).
  XmlParser(const void* data, size_t length);
  virtual ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  bool uniqueAttributes = true;

  // [one owner] Parses the document: null on success, else the parser's error text (the
  // tokenizer's own error, if any, is tokenizerError()). Call once.
  const char* parse();
  // The tokenizer's error: null when none, "" for end of input.
  const char* tokenizerError() const { return tokenizerError_; }
  // The full message for a failed parse: "parser: tokenizer" (the empty tokenizer error shown
  // as "unexpected end of file"), cut to 127 characters; one of them alone when only one is set.
  std::string errorMessage(const char* parseResult) const;

  const XmlElement* root() const { return root_.get(); }
  const XmlElement* declaration() const { return declaration_.get(); }
  int processingInstructionCount() const { return static_cast<int>(instructions_.size()); }
  const XmlElement* processingInstruction(int index) const;
  const std::vector<std::string>& doctypeTokens() const { return doctype_; }

 protected:
  // [one owner] Asks for more input: sets *data and returns the byte count; 0 or less means the
  // input has ended. The memory parser has no more.
  virtual int refill(const uint8_t** data);

 private:
  struct Token;
  int nextChar();
  bool readToken(bool skipWhitespace);
  bool tokenAppend(uint8_t byte);
  bool tokenReserve(size_t extra);
  bool readEntity(std::string* out, bool* known);
  const char* readAttributes(XmlElement* element, std::string* terminator);
  const char* skipToPair(char first, char second, bool* found);
  const char* parseContent(XmlElement* element, int depth);
  const char* parseContentUnchecked(XmlElement* element, int depth);
  bool tokenIs(const char* text) const;
  void skipWhitespace();

  const uint8_t* input_;
  int64_t left_;
  int current_ = -1;
  int line_ = 1;
  int column_ = 0;
  int tokenLine_ = 1;
  int tokenColumn_ = 0;
  uint8_t* token_ = nullptr;
  size_t tokenSize_ = 0;
  size_t tokenCapacity_ = 0;
  bool hasToken_ = false;
  const char* tokenizerError_ = nullptr;
  bool started_ = false;

  std::unique_ptr<XmlElement> declaration_;
  std::vector<std::unique_ptr<XmlElement>> instructions_;
  std::vector<std::string> doctype_;
  std::unique_ptr<XmlElement> root_;
};

inline constexpr const char* kXmlTooDeep = "elements nested too deeply";

}  // namespace morbex
