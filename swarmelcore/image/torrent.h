// CTorrent: read access to one loaded torrent image, through three small interfaces: CTorrent for
// the image as a whole, CTorrent::torrent_file for one file record and CTorrent::file_sector for
// one sector record. Objects come from fs_open_torrent / fs_decompress_torrent (torrent_exports.h)
// and are freed with fs_close_torrent; the library's own code builds them with ctorrent::create.
//
// The virtual operations are declared in their slot order (callers in other deliverables bind the
// slots); the destructor comes last. Strings are UTF-16 pointers into the image.
//
// Contract: no accessor range-checks its arguments: indexes, sector numbers and output buffers
// are the caller's responsibility (i below the count, k below the file's sector count, `out`
// large enough). The image itself has been validated, so every accessor stays inside it.
// Thread-safety: no lock. Several threads may read one object; operations that sort the file
// list or write the image (set_present, clear_present, mark_complete, mark_empty) need the
// caller's exclusive use.
#pragma once

#include <cstdint>

class CTorrent {
 public:
  class torrent_file {
   public:
    virtual uint32_t attributes() const = 0;                  // 0
    // FILETIME (mtime + 11,644,473,600) x 10^7, stored in *out and returned.
    virtual uint64_t file_time(uint64_t* out) const = 0;      // 1
    virtual uint32_t unix_time() const = 0;                   // 2
    // Relative path with "\" separators into out (room for 1,008 units); returns out.
    virtual char16_t* full_path(char16_t* out) const = 0;     // 3
    virtual const char16_t* folder() const = 0;               // 4
    virtual const char16_t* name() const = 0;                 // 5
    virtual uint64_t size() const = 0;                        // 6
    virtual uint32_t sector_count() const = 0;                // 7

   protected:
    ~torrent_file() = default;
  };

  class file_sector {
   public:
    virtual uint32_t length() const = 0;                                // 0
    // Writes the bytes the record holds (inline data, or a pattern expanded to length) and
    // returns length; 0 and nothing written for a signed sector.
    virtual uint32_t copy_data(uint8_t* out) const = 0;                 // 1
    // The MD5 signature of a signed sector; false for inline and pattern sectors.
    virtual bool copy_signature(uint8_t out[16]) const = 0;             // 2
    virtual bool verify(const void* data, uint64_t len) const = 0;      // 3
    virtual bool same_content(const file_sector* other) const = 0;      // 4
    virtual bool is_present() const = 0;                                // 5
    virtual void set_present() = 0;                                     // 6
    virtual void clear_present() = 0;                                   // 7

   protected:
    ~file_sector() = default;
  };

  virtual void get_content_id(uint8_t out[16]) const = 0;                              // 0
  virtual uint32_t get_resource_id() const = 0;                                        // 1
  virtual uint32_t get_created_time() const = 0;                                       // 2
  virtual uint32_t get_image_length() const = 0;                                       // 3
  virtual uint64_t get_total_bytes() const = 0;                                        // 4
  virtual uint32_t get_sector_count() const = 0;                                       // 5
  virtual uint32_t get_string_count() const = 0;                                       // 6
  virtual uint32_t get_file_count() const = 0;                                         // 7
  // The i-th entry of the file list in its current order.
  virtual torrent_file* file_at(uint64_t i) = 0;                                       // 8
  // Sector k of file f; *offset = k x 32,768, or all bits set when f holds 36 bytes or less.
  virtual file_sector* sector_of_file(const torrent_file* f, uint64_t k, uint64_t* offset) = 0;  // 9
  virtual file_sector* sector_at(uint64_t i) = 0;                                      // 10
  // Copies the string_count folder-string pointers, in folded order, into out.
  virtual void copy_folder_strings(const char16_t** out) const = 0;                   // 11
  virtual bool has_folder_string(const char16_t* text) const = 0;                      // 12
  // The entry equal to key in the current order (key may belong to another torrent), or null.
  virtual torrent_file* find_file(const torrent_file* key) = 0;                        // 13
  virtual void sort_files_by_path() = 0;                                               // 14
  virtual void sort_files_by_sector() = 0;                                             // 15
  // All state words 0; sectors of files above 36 bytes present, staged/patch bits cleared.
  virtual void mark_complete() = 0;                                                    // 16
  // The normalised state the digest is taken in: state words OR 0xF0000000; sectors of files
  // above 36 bytes lose the present, staged and patch bits.
  virtual void mark_empty() = 0;                                                       // 17
  // The bytes of a file of 36 bytes or less into out; returns its size, else 0.
  virtual uint32_t copy_inline_data(const torrent_file* f, void* out) const = 0;       // 18

  virtual ~CTorrent() = default;
};
