// The settings XML document of the client library: element nodes with attribute lists and one
// text each, held in 64 KiB pages that the document owns. Made for "appdata/conf/p2pconfig.xml",
// which the library shares with the service.
//
// Contract:
//  - load(path) reads the file whole and parses it (xml_reader.h). Results: 0 parsed;
//    kNotWellFormed (-1) not well-formed for this reader; 4306 the file is empty; 223 it holds
//    more than kMaxFileBytes; the Win32 error when it cannot be read. A document that failed
//    to load is empty.
//  - Node model: every text is a NUL-terminated copy in the pages (at most kMaxTextBytes);
//    attributes and children are put at the front of their lists, so lists hold their items in
//    reverse document order and each rewrite reverses them in the file. Look items up by name,
//    never by position.
//  - first_child(element, name) finds a child by name without regard to ASCII case;
//    attribute(element, name) finds an attribute by exact name.
//  - set_attribute(element, name, value) removes the first attribute of that name and adds the
//    new one at the front; false (nothing changed) when a text exceeds kMaxTextBytes.
//    remove_attribute unlinks the first attribute of that name (false when there is none).
//  - free() releases every page; the document is empty afterwards (root() is null).
//  - Pointers to nodes and texts stay valid until free(), load() or destruction.
//
// Thread-safety: none; one document belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace swarmelapi {

struct XmlAttribute {
  const char* name;
  const char* value;
  XmlAttribute* next;
};

struct XmlElement {
  const char* name;
  const char* text;  // "" when the element has none
  XmlAttribute* attributes;
  XmlElement* children;
  XmlElement* next;  // next sibling
};

class XmlDocument {
 public:
  static constexpr int kNotWellFormed = -1;
  static constexpr size_t kPageBytes = 64 * 1024;
  static constexpr size_t kMaxTextBytes = 1234566;
  static constexpr uint64_t kMaxFileBytes = 16u << 20;

  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  int load(const std::string& path);
  // Parses text (see xml_reader.h) into this document, replacing what it held: 0 or -1.
  int parse(std::string_view text);
  void free();

  XmlElement* root() const { return root_; }
  void set_root(XmlElement* root) { root_ = root; }

  static XmlElement* first_child(const XmlElement* element, std::string_view name);
  static const XmlAttribute* attribute(const XmlElement* element, std::string_view name);
  bool set_attribute(XmlElement* element, std::string_view name, std::string_view value);
  bool set_attribute(XmlElement* element, std::string_view name, uint64_t value);
  static bool remove_attribute(XmlElement* element, std::string_view name);

  // Node storage (used by the reader): zeroed nodes and NUL-terminated copies in the pages.
  // copy_text returns null when text is longer than kMaxTextBytes.
  XmlElement* new_element();
  XmlAttribute* new_attribute();
  const char* copy_text(std::string_view text);

 private:
  void* allocate(size_t bytes);

  XmlElement* root_ = nullptr;
  std::vector<std::unique_ptr<std::byte[]>> pages_;
  std::byte* next_ = nullptr;  // bump pointer into the current page
  std::byte* end_ = nullptr;
};

}  // namespace swarmelapi
