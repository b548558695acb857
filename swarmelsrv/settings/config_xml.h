// ConfigXml: the small XML document the service keeps its settings file in. It holds element
// names, attributes and one text per element, and nothing else of XML.
//
// Contract (the behaviour other programs that read and write the same file rely on):
//  - Every node and text lives in the document's arena and is freed at once by clear(), parse()
//    and load(). Pointers into a document stay valid until then.
//  - Children and attributes are singly linked lists with new entries at the head: after a
//    parse they are in the reverse of their file order, and an attribute set later comes first.
//  - parse(bytes) -> 0, or kMalformed (-1):
//      the first '<' must exist; when it starts "<?xml" the declaration ends at the first '>'
//      after it, which must follow a '?', else -1 and no root. The root element is then parsed:
//      "<!" skips to the next '>' and succeeds only after "--" (an element with an empty name);
//      "<?" skips to the next '>' and succeeds only after '?'; otherwise the tag runs to the next
//      '>', the name to the first byte that is <= 0x20 as a signed byte (so every byte >= 0x80
//      ends it) or to '>', without a '/' just before that end; attributes follow a blank; a tag
//      ending "/>" is complete. Else the text up to the next '<' (entities decoded, trimmed of
//      signed bytes <= 0x20 at both ends) is the element's text; only this first run is kept.
//      Then the exact, case-sensitive "</name>" ends the element, "<![CDATA[" skips to "]]>",
//      anything else is a child. A failed child leaves its parent's list and fails the parse;
//      what was parsed before stays in the document.
//      Attributes: name from after the blanks to the next '=' (trailing blanks kept), value
//      between the next two '"' (apostrophes delimit nothing), entities decoded.
//      Bounds of this build: nesting deeper than kMaxDepth, or a name, attribute value or text
//      longer than kMaxTokenBytes, gives -1.
//  - load(path) -> 0, -1, 4306 (empty file) or the Win32 code of reading the file; a file larger
//    than kMaxFileBytes is not read (223) and leaves the document empty, like a missing one.
//  - find_child: the first child in list order whose name equals name ignoring ASCII case.
//    get_number: the first attribute in list order named exactly name, read as a signed decimal
//    (settings_values.h parse_number), else def. set_number: removes the first attribute of that
//    exact name, then puts the new one (decimal text) at the head.
//  - write(element, out) appends the element: '<' name, for each attribute in list order
//    ' ' name '="' value '"', '>', the text, the children in list order, "</" name '>'. Values
//    and texts are entity-encoded; names are written whole; no white space, no "<x/>" form.
//    document_bytes() is the UTF-8 byte-order mark, the declaration kDeclaration and the root.
//
// Thread-safety: a document is not thread-safe; its owner serialises every call.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace swarmelsrv {

struct XmlAttribute {
  XmlAttribute* next = nullptr;
  std::string_view name;
  std::string_view value;
};

struct XmlElement {
  std::string_view name;
  std::string_view text;
  XmlAttribute* first_attribute = nullptr;
  XmlElement* first_child = nullptr;
  XmlElement* next_sibling = nullptr;
};

class ConfigXml {
 public:
  static constexpr int32_t kMalformed = -1;
  static constexpr uint64_t kMaxFileBytes = 16u << 20;
  static constexpr size_t kMaxTokenBytes = 65432;
  static constexpr int kMaxDepth = 256;
  static constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

  ConfigXml() = default;
  ConfigXml(const ConfigXml&) = delete;
  ConfigXml& operator=(const ConfigXml&) = delete;

  int32_t load(const std::string& path);
  int32_t parse(std::string_view bytes);
  void clear();

  XmlElement* root() const { return root_; }
  // Releases the contents and makes an empty root of that name.
  XmlElement* reset_root(std::string_view name);
  // A new empty child at the head of parent's list.
  XmlElement* add_child(XmlElement* parent, std::string_view name);

  static XmlElement* find_child(const XmlElement* element, std::string_view name);
  static int64_t get_number(const XmlElement* element, std::string_view name, int64_t def);
  void set_number(XmlElement* element, std::string_view name, uint64_t value);

  static void write(const XmlElement* element, std::string& out);
  std::string document_bytes() const;

 private:
  friend class ConfigXmlParser;
  std::string_view keep(std::string_view text);
  XmlElement* new_element();
  XmlAttribute* new_attribute();

  std::pmr::monotonic_buffer_resource arena_{64 * 1024};
  XmlElement* root_ = nullptr;
};

}  // namespace swarmelsrv
