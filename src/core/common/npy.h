// NPY and NPZ files, read and written the way numpy.load / numpy.save /
// numpy.savez(_compressed) do, so that every array the system stores (per-shot
// archives, references, trace stacks, snapshots) opens in NumPy and back.
//
// Supported: numeric element types of any width and byte order (bool, signed
// and unsigned integers of 1-8 bytes, floats of 2, 4, 8 bytes and the x86
// 16-byte long double, complex of 8, 16, 32 bytes), byte strings "S" and
// Unicode strings "U"; C and Fortran order; NPY format versions 1, 2 and 3; NPZ
// entries stored or deflated. Refused with an NpyError: object arrays, record
// (structured) types, headers above MAX_HEADER_BYTES, data shorter than the
// shape needs, and anything malformed. Reading never allocates more than the
// input actually holds. Writers replace files atomically (temporary + rename).
// Free functions, no shared state: safe from any thread.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::npy {

// Every read or write failure: the message says what was wrong and where.
class NpyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest NPY header accepted on read (NumPy's own default limit).
inline constexpr std::size_t MAX_HEADER_BYTES = 10000;
// Most dimensions NumPy allows.
inline constexpr std::size_t MAX_DIMS = 32;

// An element type as NumPy's descr text describes it ("<f4", ">i2", "|u1",
// "|b1", "<c16", "|S8", "<U5").
struct DType {
  char byte_order = '<';      // '<' little, '>' big, '|' not applicable (one byte, "S")
  char kind = 'f';            // 'b' bool, 'i', 'u', 'f', 'c', 'S' bytes, 'U' Unicode
  std::size_t item_size = 4;  // bytes per element ("U": 4 per character)

  // NumPy's text form of the type.
  std::string descr() const;
  // Reads a descr text; throws NpyError for object, record or unknown types.
  static DType parse(std::string_view descr);

  bool is_numeric() const { return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f'; }
  bool is_string() const { return kind == 'S' || kind == 'U'; }
  friend bool operator==(const DType&, const DType&) = default;

  static DType float32() { return {'<', 'f', 4}; }
  static DType float64() { return {'<', 'f', 8}; }
  static DType int32() { return {'<', 'i', 4}; }
  static DType int64() { return {'<', 'i', 8}; }
  static DType uint8() { return {'|', 'u', 1}; }
  static DType boolean() { return {'|', 'b', 1}; }
  static DType bytes(std::size_t length) { return {'|', 'S', length}; }
  static DType unicode(std::size_t characters) { return {'<', 'U', 4 * characters}; }
};

// The part of an NPY file before the data.
struct Header {
  DType dtype;
  std::vector<std::size_t> shape;
  bool fortran_order = false;
  std::size_t data_offset = 0;  // bytes from the start of the file to the data

  // Elements and bytes the shape calls for; throws NpyError on overflow.
  std::size_t count() const;
  std::size_t data_bytes() const;
};

// An n-dimensional array as stored: elements in file order (C or Fortran) and
// in the byte order of `dtype`. The typed accessors convert and always return
// the elements in C (row-major) order.
struct Array {
  DType dtype;
  std::vector<std::size_t> shape;  // empty: a scalar (one element)
  bool fortran_order = false;
  std::vector<std::uint8_t> data;

  std::size_t size() const;  // number of elements

  // Real numeric and bool elements as double / float (bool gives 0 or 1);
  // throws NpyError for complex and string types.
  std::vector<double> to_double() const;
  std::vector<float> to_float() const;
  // Integer and bool elements; throws NpyError for every other type.
  std::vector<std::int64_t> to_int64() const;
  // Any numeric element as a complex value.
  std::vector<std::complex<double>> to_complex() const;
  // "S" elements as their bytes and "U" elements as UTF-8, trailing NULs
  // removed as NumPy does; throws NpyError for other types.
  std::vector<std::string> to_strings() const;

  // Builders in C order; an empty shape means one dimension of values.size().
  // Throws NpyError when the shape does not match the number of values.
  static Array from_float(std::span<const float> values, std::vector<std::size_t> shape = {});
  static Array from_double(std::span<const double> values, std::vector<std::size_t> shape = {});
  static Array from_int32(std::span<const std::int32_t> values,
                          std::vector<std::size_t> shape = {});
  static Array from_int64(std::span<const std::int64_t> values,
                          std::vector<std::size_t> shape = {});
  // "S" of the longest item (at least 1 byte), as numpy.array([b"..."]) makes.
  static Array from_bytes(const std::vector<std::string>& items,
                          std::vector<std::size_t> shape = {});
  // "U" of the longest item in code points (at least 1), from UTF-8 texts.
  static Array from_unicode(const std::vector<std::string>& items,
                            std::vector<std::size_t> shape = {});
};

// ---- NPY ----------------------------------------------------------------------

// The header NumPy writes for `header` (version 1.0, or 2.0 when it does not
// fit), padded to a multiple of 64 bytes with room for the growing axis to
// gain digits. With `total_bytes` > 0 the header is padded to exactly that
// size instead (for rewriting a header in place); throws NpyError when it does
// not fit.
std::string encode_header(const Header& header, std::size_t total_bytes = 0);

// Reads the header at the start of `bytes`; data_offset is set.
Header decode_header(std::string_view bytes);
// Reads only the header of an .npy file.
Header read_npy_header(const std::filesystem::path& path);

std::string to_npy_bytes(const Array& array);
// Trailing bytes after the data are ignored, as numpy.load does.
Array from_npy_bytes(std::string_view bytes);

Array read_npy(const std::filesystem::path& path);
// Atomic: a reader sees the old file or the new one, never a mix.
void write_npy(const std::filesystem::path& path, const Array& array);

// ---- NPZ ----------------------------------------------------------------------

// Arrays by name, in archive order; names carry no ".npy" (as NumPy's keys).
using NamedArrays = std::vector<std::pair<std::string, Array>>;

enum class Compression { stored, deflated };

// Every ".npy" entry of the archive, in archive order; other entries are skipped.
NamedArrays read_npz(const std::filesystem::path& path);
NamedArrays read_npz_bytes(std::string_view bytes);
// The array names only (no data read).
std::vector<std::string> npz_names(const std::filesystem::path& path);
// One array by name; no value when the archive has no such entry.
std::optional<Array> read_npz_array(const std::filesystem::path& path, std::string_view name);

// numpy.savez (stored) or numpy.savez_compressed (deflated), atomically.
void write_npz(const std::filesystem::path& path, const NamedArrays& arrays,
               Compression compression = Compression::stored);
std::string to_npz_bytes(const NamedArrays& arrays, Compression compression = Compression::stored);

}  // namespace qv::npy
