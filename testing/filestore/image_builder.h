// Test fixture: builds small torrent images straight from the format (independently of the
// library's writers), and folders on disk that carry them in their metadata folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/filestore/test_dirs.h"

namespace testimg {

struct FileSpec {
  std::u16string folder;  // "" for the root, else "a\\b"
  std::u16string name;
  std::string data;
  uint32_t mtime = 1700000000;
  uint32_t attributes = 0x2020;
  // When set, the file has this size without data: its sectors carry made-up signatures
  // (for large images in benchmarks; such images cannot be written as folders).
  uint64_t synthetic_size = 0;
};

struct ImageSpec {
  std::vector<FileSpec> files;           // walk order
  std::vector<std::u16string> folders;   // extra folder strings (ancestors are added)
  uint32_t resource_id = 0;
  uint32_t created_time = 0;
  uint32_t path_size_hint = 0;
};

// The image in normalised form (state words 0xF0000000, no present bits), with its table CRC
// and its ContentId in bytes 0-15, E bytes long (no 4 KiB padding).
std::vector<uint8_t> build_image(const ImageSpec& spec);

// The same image marked complete (state words 0, present bits on sectors of files above 36).
std::vector<uint8_t> mark_complete(std::vector<uint8_t> image);

// Container bytes (header + stream), without the 8-byte file tail.
std::vector<uint8_t> make_container(const std::vector<uint8_t>& image);

// Recomputes the table CRC after a test changed covered bytes.
void refresh_table_crc(std::vector<uint8_t>& image);
// Recomputes a container's CRC after a test changed its header or stream.
void refresh_container_crc(std::vector<uint8_t>& container);

// Writes the files under root and the complete ".fpt" and normalised ".tor" in its metadata
// folder. Returns the ContentId.
std::vector<uint8_t> write_folder(const std::string& root, const ImageSpec& spec);

std::string tag_file(const std::string& root, const std::string& ext);
// A folder string, or a file of an ImageSpec, as a path below the folder's root ("/", UTF-8).
std::string disk_path(std::u16string image_path);
std::string disk_path(const FileSpec& f);
std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);  // the same bytes as a string
// A library log's text: its UTF-16 units after the byte-order mark, "?" for those above 0xFF.
std::string log_text(const std::string& path);
// n bytes from std::mt19937 seeded with `seed`: a fixed, incompressible file body.
std::string random_bytes(size_t n, uint32_t seed);
void write_file(const std::string& path, const void* data, size_t len);
std::string hex(const uint8_t* p, size_t n);

}  // namespace testimg
