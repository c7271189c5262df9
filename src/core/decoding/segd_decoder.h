// The full SEG-D header decoder ("Complete SEG-D Rev 1.0 header decoder."):
// general header, channel-set descriptors, the gun controller's external
// header with its data blocks (G_FIRE, STRING, PHONES, PRESSR, MULTIP, SUBSRC)
// and the first trace headers, into one DecodedHeaders record (qv::Json, keys
// in the order they are shown and stored).
//
// Promises: decode_all never throws; a failure of one section is written into
// that section's sub-record and decoding goes on; a failure of the file itself
// gives {"error": text}. The file is read in one bounded prefix and then only
// forward as far as the header arithmetic asks, never past its end, so the
// trace samples of a shot are not read. One decoder serves one file on one
// thread; objects share nothing, so files decode in parallel without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/common/pyjson.h"
#include "core/decoding/segd_io.h"

namespace qv::segd_decoder {

// Bytes of the first read of a file (256 KiB).
constexpr std::int64_t HEADER_PREFIX_BYTES = 262144;
// The two 32-byte general header blocks; also the smallest file accepted.
constexpr std::int64_t GH_READ_LEN = 64;
// Fixed part of the gun controller's external header.
constexpr std::int64_t EH_FIXED_LEN = 154;
// One data-block descriptor of the external header.
constexpr std::int64_t DESCR_LEN = 20;
// The two-digit descriptor count can announce at most this many descriptors.
constexpr std::int64_t MAX_DESCRIPTORS = 99;

// Two BCD digits of one byte; digits above 9 are not rejected (0xFF gives 165).
int bcd_to_int(int b);
// Four BCD digits of two bytes, high nibble first.
int bcd2_to_int(int b1, int b2);

// What _parse_field converts a field to.
enum class FieldType { Text, Integer, Float };

class SEGDCompleteDecoder {
 public:
  // Stores the path; touches no file.
  explicit SEGDCompleteDecoder(std::string filepath,
                               segd_io::FileOpener opener = segd_io::system_opener());

  // Decodes the file into a DecodedHeaders record; never throws. Each call
  // reads the file afresh.
  Json decode_all();

  const std::string& filepath() const { return filepath_; }
  // The bytes read so far: a prefix of the file from offset 0, or none.
  const std::optional<std::vector<std::uint8_t>>& data() const { return data_; }
  // Decoding over bytes in memory: the section decoders below then read these
  // bytes as the start of a file.
  void set_data(std::vector<std::uint8_t> bytes) { data_ = std::move(bytes); }

  // ---- section decoders: read only data() and their arguments ---------------
  // Public because the header-only readers run them over bytes in memory.

  // General header blocks 1 and 2, or {"error": "General header decode error: ..."}.
  Json _decode_general_headers() const;
  // The channel-set descriptors after the general header; a failure part way
  // ends the list with {"error": "Channel set decode error: ..."}.
  Json _decode_channel_set_headers(const Json& gh_info) const;
  // Byte offset of the external header; never fails (64 for an error record).
  static std::int64_t _calculate_external_start(const Json& gh_info);
  // The gun controller's external header at `start`, or an error record.
  Json _decode_external_headers(std::int64_t start) const;
  // The furthest byte any data block of the external header reaches.
  static std::int64_t _data_block_extent(std::int64_t external_start, const Json& ext_info);
  // The data blocks of the external header, keyed by lower-case block name.
  Json _decode_data_blocks(std::int64_t external_start, const Json& ext_info,
                           std::int64_t file_number = 0) const;
  // Block decoders: `start` is the file offset of the first block.
  Json _decode_gun_blocks(std::int64_t start, std::int64_t block_size, std::int64_t num_blocks,
                          const Json& general_info) const;
  Json _decode_string_blocks(std::int64_t start, std::int64_t block_size, std::int64_t num_blocks,
                             const Json& general_info) const;
  Json _decode_phone_blocks(std::int64_t start, std::int64_t block_size, std::int64_t num_blocks,
                            const Json& general_info) const;
  Json _decode_pressure_blocks(std::int64_t start, std::int64_t block_size, std::int64_t num_blocks,
                               const Json& general_info) const;
  Json _decode_multipoint_blocks(std::int64_t start, std::int64_t block_size,
                                 std::int64_t num_blocks, const Json& general_info) const;
  Json _decode_subsource_blocks(std::int64_t start, std::int64_t block_size,
                                std::int64_t num_blocks, const Json& general_info) const;
  // Up to ten trace headers from the first trace on.
  Json _decode_trace_headers(const Json& gh_info) const;

  // Fixed-width ASCII field of `block`, characters [start, end): bytes above
  // 0x7F dropped, white space trimmed. Unreadable: "" for text, 0 otherwise;
  // an empty numeric field is the integer 0. Never fails.
  static Json _parse_field(std::span<const std::uint8_t> block, std::int64_t start,
                           std::int64_t end, FieldType dtype = FieldType::Text, bool strip = true);

 private:
  void _ensure(std::int64_t upto);
  Json _decode_all_unguarded();
  std::span<const std::uint8_t> bytes() const;

  std::string filepath_;
  segd_io::FileOpener opener_;
  std::optional<std::vector<std::uint8_t>> data_;
  std::int64_t _filesize = 0;
  std::unique_ptr<segd_io::RandomAccessFile> _fh;
};

// decode_all of a fresh decoder for `path`: the decode function that tools
// and the shot-source decoder take as an injected callable.
Json decode_file(const std::string& path);

}  // namespace qv::segd_decoder
