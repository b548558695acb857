#include "swarmelsrv/settings/config_xml.h"

#include <cstring>
#include <new>

#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelsrv/settings/settings_values.h"
#include "enginecommon/xml_entities.h"

namespace swarmelsrv {

namespace {

constexpr size_t npos = std::string_view::npos;

// The settings format counts every byte up to 0x20 as white space, compared as a signed byte,
// so the bytes of non-ASCII characters count too.
bool is_blank(char c) { return static_cast<int8_t>(c) <= 0x20; }

bool starts_with_at(std::string_view doc, size_t pos, std::string_view what) {
  return doc.size() - pos >= what.size() && doc.compare(pos, what.size(), what) == 0;
}

std::string decoded(std::string_view text) {
  std::string out;
  decode_xml_entities(text, out);
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

class ConfigXmlParser {
 public:
  ConfigXmlParser(ConfigXml& doc, std::string_view text) : doc_(doc), text_(text) {}

  // Parses one element starting at the next '<' from pos; the position after it, or npos.
  size_t element(size_t pos, XmlElement* e, int depth) {
    if (depth > ConfigXml::kMaxDepth) return npos;
    const size_t lt = text_.find('<', pos);
    if (lt == npos) return npos;
    if (starts_with_at(text_, lt, "<!")) {
      const size_t gt = text_.find('>', lt + 2);
      if (gt == npos || text_[gt - 1] != '-' || text_[gt - 2] != '-') return npos;
      return gt + 1;
    }
    if (starts_with_at(text_, lt, "<?")) {
      const size_t gt = text_.find('>', lt + 2);
      if (gt == npos || text_[gt - 1] != '?') return npos;
      return gt + 1;
    }
    const size_t gt = text_.find('>', lt + 1);
    if (gt == npos) return npos;
    size_t blank = lt + 1;
    while (blank < gt && !is_blank(text_[blank])) ++blank;
    size_t name_end = blank;
    if (name_end > lt + 1 && text_[name_end - 1] == '/') --name_end;
    const std::string_view name = text_.substr(lt + 1, name_end - lt - 1);
    if (name.size() > ConfigXml::kMaxTokenBytes) return npos;
    e->name = doc_.keep(name);
    if (blank < gt && !attributes(blank, gt, e)) return npos;
    if (gt > lt + 1 && text_[gt - 1] == '/') return gt + 1;

    const std::string closing = "</" + std::string(name) + ">";
    size_t cursor = text_.find('<', gt + 1);
    if (cursor == npos) return npos;
    const std::string_view raw_text = text_.substr(gt + 1, cursor - gt - 1);
    if (raw_text.size() > ConfigXml::kMaxTokenBytes) return npos;
    e->text = doc_.keep(trim_blanks(decoded(raw_text)));

    for (;;) {
      cursor = text_.find('<', cursor);
      if (cursor == npos) return npos;
      if (starts_with_at(text_, cursor, closing)) return cursor + closing.size();
      if (starts_with_at(text_, cursor, "<![CDATA[")) {
        const size_t end = text_.find("]]>", cursor + 9);
        if (end == npos) return npos;
        cursor = end + 3;
        continue;
      }
      XmlElement* child = doc_.new_element();
      child->next_sibling = e->first_child;
      e->first_child = child;
      cursor = element(cursor, child, depth + 1);
      if (cursor == npos) {
        e->first_child = child->next_sibling;
        return npos;
      }
    }
  }

 private:
  // Attributes of the tag between pos and the tag's '>' at gt; false when one is too long.
  bool attributes(size_t pos, size_t gt, XmlElement* e) {
    for (;;) {
      const size_t eq = text_.find('=', pos);
      if (eq == npos || eq >= gt) return true;
      size_t start = pos;
      while (start < eq && is_blank(text_[start])) ++start;
      const size_t open = text_.find('"', eq + 1);
      if (open == npos || open >= gt) return true;
      const size_t close = text_.find('"', open + 1);
      if (close == npos || close >= gt) return true;
      const std::string_view name = text_.substr(start, eq - start);
      const std::string_view value = text_.substr(open + 1, close - open - 1);
      if (name.size() > ConfigXml::kMaxTokenBytes || value.size() > ConfigXml::kMaxTokenBytes) return false;
      XmlAttribute* a = doc_.new_attribute();
      a->name = doc_.keep(name);
      a->value = doc_.keep(decoded(value));
      a->next = e->first_attribute;
      e->first_attribute = a;
      pos = close + 1;
    }
  }

  ConfigXml& doc_;
  std::string_view text_;
};

std::string_view ConfigXml::keep(std::string_view text) {
  if (text.empty()) return {};
  char* p = static_cast<char*>(arena_.allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

XmlElement* ConfigXml::new_element() { return new (arena_.allocate(sizeof(XmlElement), alignof(XmlElement))) XmlElement; }

XmlAttribute* ConfigXml::new_attribute() {
  return new (arena_.allocate(sizeof(XmlAttribute), alignof(XmlAttribute))) XmlAttribute;
}

void ConfigXml::clear() {
  // Nodes are trivially destructible: releasing the arena frees them all.
  arena_.release();
  root_ = nullptr;
}

int32_t ConfigXml::load(const std::string& path) {
  std::string bytes;
  const uint32_t rc = platform::readWholeFile(path, kMaxFileBytes, bytes);
  if (rc != 0) {
    clear();
    return static_cast<int32_t>(rc);
  }
  if (bytes.empty()) {
    clear();
    return static_cast<int32_t>(platform::kErrorEmpty);
  }
  return parse(bytes);
}

int32_t ConfigXml::parse(std::string_view bytes) {
  clear();
  size_t lt = bytes.find('<');
  if (lt == npos) return kMalformed;
  if (starts_with_at(bytes, lt, "<?xml")) {
    const size_t gt = bytes.find('>', lt + 5);
    if (gt == npos || bytes[gt - 1] != '?') return kMalformed;
    lt = gt + 1;
  }
  root_ = new_element();
  ConfigXmlParser parser(*this, bytes);
  return parser.element(lt, root_, 1) == npos ? kMalformed : 0;
}

XmlElement* ConfigXml::reset_root(std::string_view name) {
  clear();
  root_ = new_element();
  root_->name = keep(name);
  return root_;
}

XmlElement* ConfigXml::add_child(XmlElement* parent, std::string_view name) {
  XmlElement* child = new_element();
  child->name = keep(name);
  child->next_sibling = parent->first_child;
  parent->first_child = child;
  return child;
}

XmlElement* ConfigXml::find_child(const XmlElement* element, std::string_view name) {
  for (XmlElement* c = element->first_child; c; c = c->next_sibling) {
    if (equal_ignoring_ascii_case(c->name, name)) return c;
  }
  return nullptr;
}

int64_t ConfigXml::get_number(const XmlElement* element, std::string_view name, int64_t def) {
  for (const XmlAttribute* a = element->first_attribute; a; a = a->next) {
    if (a->name == name) return parse_number(a->value);
  }
  return def;
}

void ConfigXml::set_number(XmlElement* element, std::string_view name, uint64_t value) {
  for (XmlAttribute** link = &element->first_attribute; *link; link = &(*link)->next) {
    if ((*link)->name == name) {
      *link = (*link)->next;
      break;
    }
  }
  XmlAttribute* a = new_attribute();
  a->name = keep(name);
  a->value = keep(std::to_string(value));
  a->next = element->first_attribute;
  element->first_attribute = a;
}

void ConfigXml::write(const XmlElement* element, std::string& out) {
  out += '<';
  out += element->name;
  for (const XmlAttribute* a = element->first_attribute; a; a = a->next) {
    out += ' ';
    out += a->name;
    out += "=\"";
    encode_xml_entities(a->value, out);
    out += '"';
  }
  out += '>';
  encode_xml_entities(element->text, out);
  for (const XmlElement* c = element->first_child; c; c = c->next_sibling) write(c, out);
  out += "</";
  out += element->name;
  out += '>';
}

std::string ConfigXml::document_bytes() const {
  std::string out = "\xEF\xBB\xBF";
  out += kDeclaration;
  if (root_) write(root_, out);
  return out;
}

}  // namespace swarmelsrv
