// ctorrent: the library's implementation of CTorrent over one validated image it owns, with the
// accessor objects of its file and sector records. Besides the CTorrent slots it gives the
// library's own code (commit, open folders, update planning) direct access to the image bytes
// and records.
//
// Contract and thread-safety: those of CTorrent (torrent.h). The file list starts in sector
// order (image order); sorting reorders only the list, never the image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "swarmelcore/image/torrent.h"
#include "swarmelcore/image/torrent_image.h"

namespace swarmel {

class ctorrent final : public CTorrent {
 public:
  class vfile final : public CTorrent::torrent_file {
   public:
    explicit vfile(uint8_t* record) : rec_(record) {}
    uint32_t attributes() const override;
    uint64_t file_time(uint64_t* out) const override;
    uint32_t unix_time() const override;
    char16_t* full_path(char16_t* out) const override;
    const char16_t* folder() const override;
    const char16_t* name() const override;
    uint64_t size() const override;
    uint32_t sector_count() const override;

    uint8_t* record() const { return rec_; }
    uint32_t first_sector() const;
    uint32_t state_word() const;
    void set_state_word(uint32_t v);

   private:
    uint8_t* rec_;
  };

  class vsector final : public CTorrent::file_sector {
   public:
    explicit vsector(uint8_t* record) : rec_(record) {}
    uint32_t length() const override;
    uint32_t copy_data(uint8_t* out) const override;
    bool copy_signature(uint8_t out[16]) const override;
    bool verify(const void* data, uint64_t len) const override;
    bool same_content(const file_sector* other) const override;
    bool is_present() const override;
    void set_present() override;
    void clear_present() override;

    uint8_t* record() const { return rec_; }
    uint8_t flags() const;
    uint8_t period() const;

   private:
    uint8_t* rec_;
  };

  // Builds the object over a validated image (takes it over). Returns 0 or 14 (no memory).
  static uint32_t create(TorrentImage&& image, std::unique_ptr<ctorrent>& out);

  void get_content_id(uint8_t out[16]) const override;
  uint32_t get_resource_id() const override;
  uint32_t get_created_time() const override;
  uint32_t get_image_length() const override;
  uint64_t get_total_bytes() const override;
  uint32_t get_sector_count() const override;
  uint32_t get_string_count() const override;
  uint32_t get_file_count() const override;
  torrent_file* file_at(uint64_t i) override;
  file_sector* sector_of_file(const torrent_file* f, uint64_t k, uint64_t* offset) override;
  file_sector* sector_at(uint64_t i) override;
  void copy_folder_strings(const char16_t** out) const override;
  bool has_folder_string(const char16_t* text) const override;
  torrent_file* find_file(const torrent_file* key) override;
  void sort_files_by_path() override;
  void sort_files_by_sector() override;
  void mark_complete() override;
  void mark_empty() override;
  uint32_t copy_inline_data(const torrent_file* f, void* out) const override;

  uint8_t* image() { return image_.bytes.data(); }
  const uint8_t* image() const { return image_.bytes.data(); }
  uint64_t image_size() const { return image_.bytes.size(); }
  uint32_t file_table() const { return image_.file_table; }
  // The file records in image order (independent of the sorted file list).
  vfile& file_record(uint64_t i) { return files_[i]; }
  vsector& sector_record(uint64_t i) { return sectors_[i]; }

 private:
  enum class Order { Sector, Path };
  explicit ctorrent(TorrentImage&& image) : image_(std::move(image)) {}

  TorrentImage image_;
  std::vector<vfile> files_;
  std::vector<vsector> sectors_;
  std::vector<vfile*> file_list_;              // current order
  std::vector<const char16_t*> folder_strings_;  // folded order
  Order order_ = Order::Sector;
};

// Whether the image is the one its ContentId names: the digest over its normalised form equals
// its bytes 0-15. Normalises the image (mark_empty) on the way.
bool digest_matches(ctorrent& image);

}  // namespace swarmel
