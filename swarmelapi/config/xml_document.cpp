/*
 * Keeps a settings tree in pages that are released together, so nodes and texts are never freed
 * one by one. load() reads a file and hands it to parse(), which lets the reader build nodes
 * through new_element(), new_attribute() and copy_text(). Edits relink the lists; memory of
 * unlinked nodes stays in use until free().
 */
#include "swarmelapi/config/xml_document.h"

#include <cstring>
#include <new>

#include "platform/folded_path.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelapi/config/xml_reader.h"

namespace swarmelapi {

namespace {

constexpr size_t kAlign = 8;

// Example: 13 becomes (13 + 7) & ~7 = 16, which keeps the next node aligned for its pointers.
size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

int XmlDocument::load(const std::string& path) {
  free();
  std::string text;
  uint32_t rc = platform::readWholeFile(path, kMaxFileBytes, text);
  if (rc != 0) return static_cast<int>(rc);
  // Tested before parsing, which would report an empty text as -1 like any other malformed one.
  if (text.empty()) return static_cast<int>(platform::kErrorEmpty);
  return parse(text);
}

int XmlDocument::parse(std::string_view text) {
  // The old pages go first, so text must not point into this document.
  free();
  int rc = parse_xml(text, *this);
  if (rc != 0) free();
  return rc;
}

void XmlDocument::free() {
  root_ = nullptr;
  pages_.clear();
  next_ = end_ = nullptr;
}

void* XmlDocument::allocate(size_t bytes) {
  bytes = round_up(bytes);
  // Both pointers start as null, so the first request also lands here. The unused tail of the
  // previous page is given up. A text of kMaxTextBytes needs 1234567 bytes with its NUL, rounded
  // up to a block of 1234568.
  if (static_cast<size_t>(end_ - next_) < bytes) {
    // A text larger than a page gets a block of its own size.
    size_t size = bytes > kPageBytes ? bytes : kPageBytes;
    pages_.push_back(std::make_unique<std::byte[]>(size));
    next_ = pages_.back().get();
    end_ = next_ + size;
  }
  void* at = next_;
  next_ += bytes;
  return at;
}

XmlElement* XmlDocument::new_element() {
  return new (allocate(sizeof(XmlElement))) XmlElement{"", "", nullptr, nullptr, nullptr};
}

XmlAttribute* XmlDocument::new_attribute() {
  return new (allocate(sizeof(XmlAttribute))) XmlAttribute{"", "", nullptr};
}

const char* XmlDocument::copy_text(std::string_view text) {
  if (text.size() > kMaxTextBytes) return nullptr;
  char* out = static_cast<char*>(allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

XmlElement* XmlDocument::first_child(const XmlElement* element, std::string_view name) {
  for (XmlElement* c = element ? element->children : nullptr; c != nullptr; c = c->next)
    if (platform::equalFoldedAZ(c->name, name)) return c;
  return nullptr;
}

const XmlAttribute* XmlDocument::attribute(const XmlElement* element, std::string_view name) {
  for (const XmlAttribute* a = element ? element->attributes : nullptr; a != nullptr; a = a->next)
    if (name == a->name) return a;
  return nullptr;
}

bool XmlDocument::set_attribute(XmlElement* element, std::string_view name, std::string_view value) {
  // Checking both sizes before unlinking means a refusal changes nothing and the copies below
  // cannot come back null.
  if (name.size() > kMaxTextBytes || value.size() > kMaxTextBytes) return false;
  remove_attribute(element, name);
  XmlAttribute* a = new_attribute();
  a->name = copy_text(name);
  a->value = copy_text(value);
  a->next = element->attributes;
  element->attributes = a;
  return true;
}

bool XmlDocument::set_attribute(XmlElement* element, std::string_view name, uint64_t value) {
  return set_attribute(element, name, std::string_view(std::to_string(value)));
}

bool XmlDocument::remove_attribute(XmlElement* element, std::string_view name) {
  // link addresses the pointer that leads to the node, so the head of the list and later nodes are
  // unlinked the same way.
  for (XmlAttribute** link = &element->attributes; *link != nullptr; link = &(*link)->next) {
    if (name == (*link)->name) {
      *link = (*link)->next;
      return true;
    }
  }
  return false;
}

}  // namespace swarmelapi
