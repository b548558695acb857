/*
 * Builds the node tree in one forward pass by recursive descent. document() skips a declaration
 * and hands the root to element(), which reads a start tag, its attributes and its text, then
 * calls itself for children until its end tag appears. Positions are offsets into the text, and
 * npos travels up through the recursion as failure. The root is set on success only; nodes built
 * before a failure stay in the document's pages for the caller to free.
 */
#include "swarmelapi/config/xml_reader.h"

#include <string>

#include "enginecommon/xml_entities.h"

namespace swarmelapi {

namespace {

constexpr size_t npos = std::string_view::npos;

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative and
// count as blanks.
bool below_bang(char c) { return static_cast<unsigned char>(c) < '!'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && below_bang(s.front())) s.remove_prefix(1);
  while (!s.empty() && below_bang(s.back())) s.remove_suffix(1);
  return s;
}

class Reader {
 public:
  Reader(std::string_view text, XmlDocument& doc) : s_(text), doc_(doc) {}

  int document() {
    size_t p = s_.find('<');
    if (p == npos) return XmlDocument::kNotWellFormed;
    if (s_.substr(p).starts_with("<?xml")) {
      size_t q = s_.find('>', p);
      if (q == npos || s_[q - 1] != '?') return XmlDocument::kNotWellFormed;
      if ((p = s_.find('<', q + 1)) == npos) return XmlDocument::kNotWellFormed;
    }
    XmlElement* root = doc_.new_element();
    if (element(p, root, 1) == npos) return XmlDocument::kNotWellFormed;
    doc_.set_root(root);
    return 0;
  }

 private:
  // Parses the element whose '<' is at p into el; returns the position after it, npos on failure.
  size_t element(size_t p, XmlElement* el, int depth) {
    // Tested before any recursion, so call depth is bounded whatever the input. The root has depth
    // 1.
    if (depth > kMaxXmlDepth) return npos;
    if (p + 1 < s_.size() && (s_[p + 1] == '!' || s_[p + 1] == '?')) {
      // The '>' lies at p + 2 or later, so the two bytes before it are inside the text.
      size_t q = s_.find('>', p);
      if (q == npos) return npos;
      // The first '>' decides, so a comment with a '>' in its body, such as "<!-- a>b -->", fails.
      bool ok = s_[p + 1] == '!' ? s_[q - 1] == '-' && s_[q - 2] == '-' : s_[q - 1] == '?';
      return ok ? q + 1 : npos;
    }
    size_t q = s_.find('>', p);
    if (q == npos) return npos;
    std::string_view tag = s_.substr(p + 1, q - p - 1);
    size_t name_end = 0;
    while (name_end < tag.size() && !below_bang(tag[name_end])) ++name_end;
    std::string_view name = tag.substr(0, name_end);
    // For "<x/>" the name scan takes in the slash. In "<x />" the blank ends the name before it.
    if (name_end == tag.size() && name.ends_with('/')) name.remove_suffix(1);
    if (!(el->name = doc_.copy_text(name))) return npos;
    if (!attributes(tag, name_end, el)) return npos;
    if (tag.ends_with('/')) return q + 1;

    size_t t = s_.find('<', q + 1);
    if (t == npos) return npos;
    std::string text;
    decode_xml_entities(s_.substr(q + 1, t - q - 1), text);
    if (std::string_view trimmed = trim(text); !trimmed.empty() && !(el->text = doc_.copy_text(trimmed)))
      return npos;

    // A wrong end tag is taken for a child: in "<r></R>" it opens an element named "/R", and the
    // parse fails when the text runs out.
    std::string end_tag = "</" + std::string(name) + ">";
    for (p = t;;) {
      if (s_.substr(p).starts_with(end_tag)) return p + end_tag.size();
      size_t next;
      // Must come before the child case, where the '!' branch would judge the section as a
      // comment.
      if (s_.substr(p).starts_with("<![CDATA[")) {
        size_t e = s_.find("]]>", p + 9);
        if (e == npos) return npos;
        next = e + 3;
      } else {
        XmlElement* child = doc_.new_element();
        if ((next = element(p, child, depth + 1)) == npos) return npos;
        child->next = el->children;
        el->children = child;
      }
      // Searching on from the end of the child or section is what drops the text after it.
      if ((p = s_.find('<', next)) == npos) return npos;
    }
  }

  bool attributes(std::string_view tag, size_t i, XmlElement* el) {
    for (;;) {
      while (i < tag.size() && below_bang(tag[i])) ++i;
      size_t eq = tag.find('=', i);
      if (eq == npos) return true;
      size_t open = tag.find('"', eq + 1);
      // A missing quote ends the attribute list without failing the element; attributes already
      // read are kept.
      if (open == npos) return true;
      size_t close = tag.find('"', open + 1);
      if (close == npos) return true;
      std::string value;
      decode_xml_entities(tag.substr(open + 1, close - open - 1), value);
      XmlAttribute* a = doc_.new_attribute();
      if (!(a->name = doc_.copy_text(tag.substr(i, eq - i))) || !(a->value = doc_.copy_text(value))) return false;
      a->next = el->attributes;
      el->attributes = a;
      i = close + 1;
    }
  }

  std::string_view s_;
  XmlDocument& doc_;
};

}  // namespace

int parse_xml(std::string_view text, XmlDocument& doc) {
  // Stored texts are NUL-terminated, so a NUL inside one would cut it short for its users.
  if (size_t nul = text.find('\0'); nul != npos) text = text.substr(0, nul);
  return Reader(text, doc).document();
}

}  // namespace swarmelapi
