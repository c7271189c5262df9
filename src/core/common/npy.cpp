#include "core/common/npy.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "core/common/atomic_file.h"
#include "core/common/pyfmt.h"

namespace qv::npy {

namespace {

constexpr char MAGIC[] = "\x93NUMPY";
constexpr std::size_t MAGIC_LEN = 6;
constexpr std::size_t ARRAY_ALIGN = 64;
// NumPy leaves room for the growing axis (first in C order, last in Fortran
// order) to reach this many digits, so the header can be rewritten in place.
constexpr std::size_t GROWTH_AXIS_MAX_DIGITS = 21;
constexpr std::size_t READ_CHUNK = 1 << 20;

constexpr char HOST_ORDER = std::endian::native == std::endian::little ? '<' : '>';

[[noreturn]] void fail(const std::string& message) { throw NpyError(message); }

std::size_t checked_mul(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) fail("NPY shape is too large");
  return a * b;
}

std::string shape_repr(const std::vector<std::size_t>& shape) {
  if (shape.empty()) return "()";
  std::string s = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  if (shape.size() == 1) s += ",";
  return s + ")";
}

std::size_t element_count(const std::vector<std::size_t>& shape) {
  std::size_t n = 1;
  for (std::size_t d : shape) n = checked_mul(n, d);
  return n;
}

// ---- the header's Python dict literal ------------------------------------------

struct HeaderFields {
  std::optional<std::string> descr;
  std::optional<bool> fortran_order;
  std::optional<std::vector<std::size_t>> shape;
};

class DictParser {
 public:
  explicit DictParser(std::string_view text) : s_(text) {}

  HeaderFields parse() {
    HeaderFields f;
    skip_ws();
    expect('{');
    skip_ws();
    while (peek() != '}') {
      const std::string key = parse_string();
      skip_ws();
      expect(':');
      skip_ws();
      if (key == "descr") {
        if (peek() == '[') fail("NPY record (structured) types are not supported");
        f.descr = parse_string();
      } else if (key == "fortran_order") {
        f.fortran_order = parse_bool();
      } else if (key == "shape") {
        f.shape = parse_shape();
      } else {
        fail("NPY header has an unexpected key '" + key + "'");
      }
      skip_ws();
      if (peek() == ',') {
        ++i_;
        skip_ws();
      } else if (peek() != '}') {
        fail("NPY header is not a dictionary literal");
      }
    }
    ++i_;
    skip_ws();
    if (i_ != s_.size()) fail("NPY header has text after its dictionary");
    if (!f.descr || !f.fortran_order || !f.shape)
      fail("NPY header lacks one of 'descr', 'fortran_order' and 'shape'");
    return f;
  }

 private:
  char peek() const {
    if (i_ >= s_.size()) fail("NPY header is cut short");
    return s_[i_];
  }
  void expect(char c) {
    if (peek() != c) fail(fmt::format("NPY header: expected '{}' at offset {}", c, i_));
    ++i_;
  }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  std::string parse_string() {
    const char q = peek();
    if (q != '\'' && q != '"') fail("NPY header: expected a quoted text");
    ++i_;
    std::string out;
    while (peek() != q) {
      if (s_[i_] == '\\') ++i_;
      out += peek();
      ++i_;
    }
    ++i_;
    return out;
  }
  bool parse_bool() {
    if (s_.substr(i_, 4) == "True") {
      i_ += 4;
      return true;
    }
    if (s_.substr(i_, 5) == "False") {
      i_ += 5;
      return false;
    }
    fail("NPY header: 'fortran_order' is not True or False");
  }
  std::size_t parse_dim() {
    std::size_t v = 0;
    bool any = false;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      const std::size_t digit = static_cast<std::size_t>(s_[i_] - '0');
      if (v > (std::numeric_limits<std::size_t>::max() - digit) / 10)
        fail("NPY shape is too large");
      v = v * 10 + digit;
      any = true;
      ++i_;
    }
    if (!any) fail("NPY header: 'shape' holds something other than whole numbers >= 0");
    if (i_ < s_.size() && s_[i_] == 'L') ++i_;  // files written by Python 2
    return v;
  }
  std::vector<std::size_t> parse_shape() {
    expect('(');
    skip_ws();
    std::vector<std::size_t> dims;
    bool trailing_comma = false;
    while (peek() != ')') {
      dims.push_back(parse_dim());
      if (dims.size() > MAX_DIMS) fail("NPY shape has more than 32 dimensions");
      skip_ws();
      trailing_comma = false;
      if (peek() == ',') {
        ++i_;
        trailing_comma = true;
        skip_ws();
      } else if (peek() != ')') {
        fail("NPY header: 'shape' is not a tuple");
      }
    }
    ++i_;
    // "(3)" is the number 3 in Python, not a tuple.
    if (dims.size() == 1 && !trailing_comma) fail("NPY header: 'shape' is not a tuple");
    return dims;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// ---- element conversion ----------------------------------------------------------

std::uint64_t load_uint(const std::uint8_t* p, std::size_t size, char order) {
  std::uint64_t v = 0;
  if (order == '>') {
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  } else {
    for (std::size_t i = size; i-- > 0;) v = (v << 8) | p[i];
  }
  return v;
}

double half_to_double(std::uint16_t h) {
  const int sign = (h >> 15) & 1;
  const int exp = (h >> 10) & 0x1f;
  const int frac = h & 0x3ff;
  double v;
  if (exp == 0)
    v = std::ldexp(static_cast<double>(frac), -24);
  else if (exp == 31)
    v = frac ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  else
    v = std::ldexp(static_cast<double>(frac | 0x400), exp - 25);
  return sign ? -v : v;
}

// The x86 80-bit extended format that NumPy stores as "<f16" there.
double extended_to_double(const std::uint8_t* p) {
  const std::uint64_t mant = load_uint(p, 8, '<');
  const std::uint16_t se = static_cast<std::uint16_t>(load_uint(p + 8, 2, '<'));
  const int sign = se >> 15;
  const int exp = se & 0x7fff;
  double v;
  if (exp == 0x7fff)
    v = (mant << 1) ? std::numeric_limits<double>::quiet_NaN()
                    : std::numeric_limits<double>::infinity();
  else
    v = std::ldexp(static_cast<double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
  return sign ? -v : v;
}

double load_float(const std::uint8_t* p, std::size_t size, char order) {
  switch (size) {
    case 2:
      return half_to_double(static_cast<std::uint16_t>(load_uint(p, 2, order)));
    case 4:
      return static_cast<double>(
          std::bit_cast<float>(static_cast<std::uint32_t>(load_uint(p, 4, order))));
    case 8:
      return std::bit_cast<double>(load_uint(p, 8, order));
    default:
      return extended_to_double(p);  // 16, checked by DType::parse
  }
}

double load_real(const DType& t, const std::uint8_t* p) {
  switch (t.kind) {
    case 'b':
      return *p ? 1.0 : 0.0;
    case 'f':
      return load_float(p, t.item_size, t.byte_order);
    case 'u':
      return static_cast<double>(load_uint(p, t.item_size, t.byte_order));
    case 'i': {
      const std::uint64_t u = load_uint(p, t.item_size, t.byte_order);
      const unsigned shift = static_cast<unsigned>(64 - 8 * t.item_size);
      return static_cast<double>(static_cast<std::int64_t>(u << shift) >> shift);
    }
    default:
      fail("NPY elements of type " + t.descr() + " are not real numbers");
  }
}

// Calls fn(storage_index, c_index) for every element.
template <typename Fn>
void for_each_element(const std::vector<std::size_t>& shape, bool fortran, std::size_t n, Fn fn) {
  if (!fortran || shape.size() <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i, i);
    return;
  }
  // Fortran storage: the first axis runs fastest. Walk the storage order and
  // keep the C index in step.
  const std::size_t nd = shape.size();
  std::vector<std::size_t> c_stride(nd, 1);
  for (std::size_t j = nd - 1; j-- > 0;) c_stride[j] = c_stride[j + 1] * shape[j + 1];
  std::vector<std::size_t> idx(nd, 0);
  std::size_t c = 0;
  for (std::size_t s = 0; s < n; ++s) {
    fn(s, c);
    for (std::size_t j = 0; j < nd; ++j) {
      if (++idx[j] < shape[j]) {
        c += c_stride[j];
        break;
      }
      c -= (shape[j] - 1) * c_stride[j];
      idx[j] = 0;
    }
  }
}

void check_shape(std::size_t n, std::vector<std::size_t>& shape) {
  if (shape.empty()) shape = {n};
  if (element_count(shape) != n)
    fail(fmt::format("{} values do not fill the shape {}", n, shape_repr(shape)));
}

template <typename T>
Array from_values(std::span<const T> values, std::vector<std::size_t> shape, DType t) {
  check_shape(values.size(), shape);
  Array a;
  a.dtype = t;
  a.dtype.byte_order = t.item_size == 1 ? '|' : HOST_ORDER;
  a.shape = std::move(shape);
  a.data.resize(values.size_bytes());
  if (!values.empty()) std::memcpy(a.data.data(), values.data(), values.size_bytes());
  return a;
}

// ---- zip helpers ---------------------------------------------------------------

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string zip_error_text(zip_error_t* err) { return zip_error_strerror(err); }

ZipPtr open_zip_file(const std::filesystem::path& path) {
  // libzip takes an empty file for an empty archive; NumPy refuses it.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 &&
      !ec)
    fail("not an NPZ archive (empty file): " + path.string());
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string msg = "cannot open NPZ archive " + path.string() + ": " + zip_error_text(&err);
    zip_error_fini(&err);
    fail(msg);
  }
  return ZipPtr(z);
}

ZipPtr open_zip_bytes(std::string_view bytes) {
  if (bytes.empty()) fail("not an NPZ archive (no bytes)");
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string msg = "cannot read NPZ bytes: " + zip_error_text(&err);
    zip_error_fini(&err);
    fail(msg);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    zip_source_free(src);
    std::string msg = "not an NPZ archive: " + zip_error_text(&err);
    zip_error_fini(&err);
    fail(msg);
  }
  zip_error_fini(&err);
  return ZipPtr(z);
}

bool is_array_entry(std::string_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == ".npy";
}

// Reads one entry whole. The buffer grows with what is actually inflated,
// never to a size the archive merely claims.
std::string read_entry(zip_t* z, zip_uint64_t index, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) fail("cannot read NPZ entry " + name);
  ZipFilePtr f(zip_fopen_index(z, index, 0));
  if (!f) fail("cannot open NPZ entry " + name + ": " + zip_strerror(z));
  std::string out;
  const bool known = (st.valid & ZIP_STAT_SIZE) != 0;
  for (;;) {
    const std::size_t old = out.size();
    out.resize(old + READ_CHUNK);
    const zip_int64_t got = zip_fread(f.get(), out.data() + old, READ_CHUNK);
    if (got < 0) fail("cannot read NPZ entry " + name + ": " + zip_file_strerror(f.get()));
    out.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
    if (known && out.size() > st.size)
      fail("NPZ entry " + name + " is longer than its directory says");
  }
  if (known && out.size() != st.size) fail("NPZ entry " + name + " is cut short");
  return out;
}

template <typename Fn>
void for_each_array_entry(zip_t* z, Fn fn) {
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!raw) fail(std::string("cannot read an NPZ entry name: ") + zip_strerror(z));
    const std::string name(raw);
    if (!is_array_entry(name)) continue;
    fn(static_cast<zip_uint64_t>(i), name);
  }
}

Array entry_array(zip_t* z, zip_uint64_t index, const std::string& name) {
  const std::string bytes = read_entry(z, index, name);
  try {
    return from_npy_bytes(bytes);
  } catch (const NpyError& e) {
    fail("NPZ entry " + name + ": " + e.what());
  }
}

NamedArrays read_all(zip_t* z) {
  NamedArrays out;
  for_each_array_entry(z, [&](zip_uint64_t i, const std::string& name) {
    out.emplace_back(name.substr(0, name.size() - 4), entry_array(z, i, name));
  });
  return out;
}

}  // namespace

// ---- DType ----------------------------------------------------------------------

std::string DType::descr() const {
  const std::size_t count = kind == 'U' ? item_size / 4 : item_size;
  return fmt::format("{}{}{}", byte_order, kind, count);
}

DType DType::parse(std::string_view descr) {
  DType t;
  std::string_view s = descr;
  char order = '=';
  if (!s.empty() && (s[0] == '<' || s[0] == '>' || s[0] == '|' || s[0] == '=')) {
    order = s[0];
    s.remove_prefix(1);
  }
  if (s.empty()) fail("NPY type '" + std::string(descr) + "' is not understood");
  const char kind = s[0];
  s.remove_prefix(1);
  if (kind == 'O') fail("object arrays are not supported");
  std::size_t size = 0;
  if (s.empty() || s.size() > 12) fail("NPY type '" + std::string(descr) + "' is not understood");
  for (char c : s) {
    if (c < '0' || c > '9') fail("NPY type '" + std::string(descr) + "' is not understood");
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  auto unsupported = [&] { fail("NPY type '" + std::string(descr) + "' is not supported"); };
  switch (kind) {
    case 'b':
      if (size != 1) unsupported();
      break;
    case 'i':
    case 'u':
      if (size != 1 && size != 2 && size != 4 && size != 8) unsupported();
      break;
    case 'f':
      if (size != 2 && size != 4 && size != 8 && size != 16) unsupported();
      break;
    case 'c':
      if (size != 8 && size != 16 && size != 32) unsupported();
      break;
    case 'S':
    case 'U':
      // Zero-width texts would let a tiny file claim any number of elements.
      if (size == 0) unsupported();
      if (kind == 'U') size = checked_mul(size, 4);
      break;
    default:
      unsupported();
  }
  if (order == '=' || (order == '|' && size > 1 && kind != 'S')) order = HOST_ORDER;
  if (size == 1 || kind == 'S') order = '|';
  // The 16-byte float is the x86 extended format only in little-endian files.
  if (kind == 'f' && size == 16 && order != '<') unsupported();
  if (kind == 'c' && size == 32 && order != '<') unsupported();
  t.byte_order = order;
  t.kind = kind;
  t.item_size = size;
  return t;
}

// ---- Header -------------------------------------------------------------------

std::size_t Header::count() const { return element_count(shape); }
std::size_t Header::data_bytes() const { return checked_mul(count(), dtype.item_size); }

std::string encode_header(const Header& header, std::size_t total_bytes) {
  std::string text =
      fmt::format("{{'descr': '{}', 'fortran_order': {}, 'shape': {}, }}", header.dtype.descr(),
                  header.fortran_order ? "True" : "False", shape_repr(header.shape));
  std::size_t hlen;
  int version;
  std::size_t padlen;
  if (total_bytes > 0) {
    hlen = text.size() + 1;
    version = total_bytes - 10 <= 0xffff ? 1 : 2;
    const std::size_t prefix = version == 1 ? 10 : 12;
    if (total_bytes < prefix + hlen)
      fail("NPY header does not fit in " + std::to_string(total_bytes) + " bytes");
    padlen = total_bytes - prefix - hlen;
  } else {
    if (!header.shape.empty()) {
      const std::size_t grow = header.shape[header.fortran_order ? header.shape.size() - 1 : 0];
      text.append(GROWTH_AXIS_MAX_DIGITS - std::to_string(grow).size(), ' ');
    }
    hlen = text.size() + 1;
    version = 1;
    padlen = ARRAY_ALIGN - ((10 + hlen) % ARRAY_ALIGN);
    if (hlen + padlen > 0xffff) {
      version = 2;
      padlen = ARRAY_ALIGN - ((12 + hlen) % ARRAY_ALIGN);
    }
  }
  std::string out(MAGIC, MAGIC_LEN);
  out += static_cast<char>(version);
  out += '\0';
  const std::size_t field = hlen + padlen;  // text, padding and the closing newline
  if (version == 1) {
    out += static_cast<char>(field & 0xff);
    out += static_cast<char>((field >> 8) & 0xff);
  } else {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((field >> (8 * i)) & 0xff);
  }
  out += text;
  out.append(padlen, ' ');
  out += '\n';
  return out;
}

Header decode_header(std::string_view bytes) {
  if (bytes.size() < MAGIC_LEN + 2 ||
      bytes.substr(0, MAGIC_LEN) != std::string_view(MAGIC, MAGIC_LEN))
    fail("not an NPY file (bad magic bytes)");
  const int major = static_cast<unsigned char>(bytes[6]);
  const int minor = static_cast<unsigned char>(bytes[7]);
  std::size_t prefix;
  if (major == 1 && minor == 0)
    prefix = 10;
  else if ((major == 2 || major == 3) && minor == 0)
    prefix = 12;
  else
    fail(fmt::format("unsupported NPY format version {}.{}", major, minor));
  if (bytes.size() < prefix) fail("NPY header is cut short");
  const auto* u = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t hlen = static_cast<std::size_t>(load_uint(u + 8, prefix - 8, '<'));
  if (hlen > MAX_HEADER_BYTES)
    fail(fmt::format("NPY header is too long ({} bytes, limit {})", hlen, MAX_HEADER_BYTES));
  if (bytes.size() < prefix + hlen) fail("NPY header is cut short");
  const HeaderFields f = DictParser(bytes.substr(prefix, hlen)).parse();
  Header h;
  h.dtype = DType::parse(*f.descr);
  h.fortran_order = *f.fortran_order;
  h.shape = *f.shape;
  h.data_offset = prefix + hlen;
  h.data_bytes();  // overflow check
  return h;
}

Header read_npy_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open NPY file " + path.string());
  auto read_more = [&](std::string& buf, std::size_t n) {
    const std::size_t old = buf.size();
    buf.resize(old + n);
    in.read(buf.data() + old, static_cast<std::streamsize>(n));
    buf.resize(old + static_cast<std::size_t>(in.gcount()));
  };
  std::string buf;
  read_more(buf, 10);
  const bool magic = buf.size() == 10 && buf.compare(0, MAGIC_LEN, MAGIC, MAGIC_LEN) == 0;
  if (magic && buf[6] != 1) read_more(buf, 2);
  if (magic && buf.size() >= 10) {
    const auto* u = reinterpret_cast<const std::uint8_t*>(buf.data());
    const std::size_t hlen = static_cast<std::size_t>(load_uint(u + 8, buf.size() - 8, '<'));
    if (hlen <= MAX_HEADER_BYTES) read_more(buf, hlen);
  }
  try {
    return decode_header(buf);
  } catch (const NpyError& e) {
    fail(path.string() + ": " + e.what());
  }
}

// ---- Array ----------------------------------------------------------------------

std::size_t Array::size() const { return element_count(shape); }

namespace {
// An array put together by hand may not hold what its shape says.
std::size_t checked_size(const Array& a) {
  const std::size_t n = a.size();
  if (a.data.size() != checked_mul(n, a.dtype.item_size))
    fail(fmt::format("array data holds {} bytes where shape {} of {} needs {}", a.data.size(),
                     shape_repr(a.shape), a.dtype.descr(), n * a.dtype.item_size));
  return n;
}
}  // namespace

std::vector<double> Array::to_double() const {
  if (!dtype.is_numeric()) fail("NPY elements of type " + dtype.descr() + " are not real numbers");
  const std::size_t n = checked_size(*this);
  std::vector<double> out(n);
  if (dtype == DType{HOST_ORDER, 'f', 8} && (!fortran_order || shape.size() <= 1)) {
    if (n) std::memcpy(out.data(), data.data(), n * 8);
    return out;
  }
  const std::uint8_t* base = data.data();
  const std::size_t w = dtype.item_size;
  for_each_element(shape, fortran_order, n,
                   [&](std::size_t s, std::size_t c) { out[c] = load_real(dtype, base + s * w); });
  return out;
}

std::vector<float> Array::to_float() const {
  const std::size_t n = checked_size(*this);
  if (dtype == DType{HOST_ORDER, 'f', 4}) {
    std::vector<float> out(n);
    if (!fortran_order || shape.size() <= 1) {
      if (n) std::memcpy(out.data(), data.data(), n * 4);
    } else {
      const auto* src = reinterpret_cast<const float*>(data.data());
      for_each_element(shape, true, n, [&](std::size_t s, std::size_t c) { out[c] = src[s]; });
    }
    return out;
  }
  const std::vector<double> d = to_double();
  return std::vector<float>(d.begin(), d.end());
}

std::vector<std::int64_t> Array::to_int64() const {
  if (dtype.kind != 'i' && dtype.kind != 'u' && dtype.kind != 'b')
    fail("NPY elements of type " + dtype.descr() + " are not integers");
  const std::size_t n = checked_size(*this);
  std::vector<std::int64_t> out(n);
  const std::uint8_t* base = data.data();
  const std::size_t w = dtype.item_size;
  for_each_element(shape, fortran_order, n, [&](std::size_t s, std::size_t c) {
    const std::uint64_t u = load_uint(base + s * w, w, dtype.byte_order);
    if (dtype.kind == 'b') {
      out[c] = u ? 1 : 0;
    } else if (dtype.kind == 'i') {
      const unsigned shift = static_cast<unsigned>(64 - 8 * w);
      out[c] = static_cast<std::int64_t>(u << shift) >> shift;
    } else {
      out[c] = static_cast<std::int64_t>(u);
    }
  });
  return out;
}

std::vector<std::complex<double>> Array::to_complex() const {
  if (dtype.kind != 'c') {
    const std::vector<double> d = to_double();
    return std::vector<std::complex<double>>(d.begin(), d.end());
  }
  const std::size_t n = checked_size(*this);
  std::vector<std::complex<double>> out(n);
  const std::uint8_t* base = data.data();
  const std::size_t half = dtype.item_size / 2;
  for_each_element(shape, fortran_order, n, [&](std::size_t s, std::size_t c) {
    const std::uint8_t* p = base + s * dtype.item_size;
    out[c] = {load_float(p, half, dtype.byte_order), load_float(p + half, half, dtype.byte_order)};
  });
  return out;
}

std::vector<std::string> Array::to_strings() const {
  if (!dtype.is_string()) fail("NPY elements of type " + dtype.descr() + " are not texts");
  const std::size_t n = checked_size(*this);
  std::vector<std::string> out(n);
  const std::uint8_t* base = data.data();
  const std::size_t w = dtype.item_size;
  for_each_element(shape, fortran_order, n, [&](std::size_t s, std::size_t c) {
    const std::uint8_t* p = base + s * w;
    if (dtype.kind == 'S') {
      std::size_t len = w;
      while (len > 0 && p[len - 1] == 0) --len;
      out[c].assign(reinterpret_cast<const char*>(p), len);
    } else {
      std::u32string cps;
      for (std::size_t k = 0; k + 4 <= w; k += 4) {
        char32_t cp = static_cast<char32_t>(load_uint(p + k, 4, dtype.byte_order));
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
        cps.push_back(cp);
      }
      while (!cps.empty() && cps.back() == 0) cps.pop_back();
      out[c] = pyfmt::to_utf8(cps);
    }
  });
  return out;
}

Array Array::from_float(std::span<const float> values, std::vector<std::size_t> shape) {
  return from_values(values, std::move(shape), DType::float32());
}
Array Array::from_double(std::span<const double> values, std::vector<std::size_t> shape) {
  return from_values(values, std::move(shape), DType::float64());
}
Array Array::from_int32(std::span<const std::int32_t> values, std::vector<std::size_t> shape) {
  return from_values(values, std::move(shape), DType::int32());
}
Array Array::from_int64(std::span<const std::int64_t> values, std::vector<std::size_t> shape) {
  return from_values(values, std::move(shape), DType::int64());
}

Array Array::from_bytes(const std::vector<std::string>& items, std::vector<std::size_t> shape) {
  check_shape(items.size(), shape);
  std::size_t w = 1;
  for (const auto& s : items) w = std::max(w, s.size());
  Array a;
  a.dtype = DType::bytes(w);
  a.shape = std::move(shape);
  a.data.assign(checked_mul(items.size(), w), 0);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!items[i].empty()) std::memcpy(a.data.data() + i * w, items[i].data(), items[i].size());
  return a;
}

Array Array::from_unicode(const std::vector<std::string>& items, std::vector<std::size_t> shape) {
  check_shape(items.size(), shape);
  std::vector<std::u32string> cps;
  cps.reserve(items.size());
  std::size_t chars = 1;
  for (const auto& s : items) {
    cps.push_back(pyfmt::to_u32(s));
    chars = std::max(chars, cps.back().size());
  }
  Array a;
  a.dtype = DType::unicode(chars);
  a.dtype.byte_order = HOST_ORDER;
  a.shape = std::move(shape);
  a.data.assign(checked_mul(items.size(), a.dtype.item_size), 0);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    for (std::size_t k = 0; k < cps[i].size(); ++k) {
      const auto v = static_cast<std::uint32_t>(cps[i][k]);
      std::memcpy(a.data.data() + i * a.dtype.item_size + 4 * k, &v, 4);
    }
  }
  return a;
}

// ---- NPY ------------------------------------------------------------------------

std::string to_npy_bytes(const Array& array) {
  Header h{array.dtype, array.shape, array.fortran_order, 0};
  if (array.data.size() != h.data_bytes())
    fail(fmt::format("array data holds {} bytes where shape {} of {} needs {}", array.data.size(),
                     shape_repr(array.shape), array.dtype.descr(), h.data_bytes()));
  std::string out = encode_header(h);
  out.append(reinterpret_cast<const char*>(array.data.data()), array.data.size());
  return out;
}

Array from_npy_bytes(std::string_view bytes) {
  const Header h = decode_header(bytes);
  const std::size_t need = h.data_bytes();
  const std::size_t have = bytes.size() - h.data_offset;
  if (have < need)
    fail(fmt::format("NPY data is cut short: shape {} of {} needs {} bytes, {} present",
                     shape_repr(h.shape), h.dtype.descr(), need, have));
  Array a;
  a.dtype = h.dtype;
  a.shape = h.shape;
  a.fortran_order = h.fortran_order;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + h.data_offset;
  a.data.assign(p, p + need);
  return a;
}

Array read_npy(const std::filesystem::path& path) {
  const Header h = read_npy_header(path);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) fail("cannot open NPY file " + path.string());
  const auto end = static_cast<std::size_t>(in.tellg());
  const std::size_t need = h.data_bytes();
  if (end < h.data_offset || end - h.data_offset < need)
    fail(fmt::format("{}: NPY data is cut short: shape {} of {} needs {} bytes, {} present",
                     path.string(), shape_repr(h.shape), h.dtype.descr(), need,
                     end < h.data_offset ? 0 : end - h.data_offset));
  Array a;
  a.dtype = h.dtype;
  a.shape = h.shape;
  a.fortran_order = h.fortran_order;
  a.data.resize(need);
  in.seekg(static_cast<std::streamoff>(h.data_offset));
  in.read(reinterpret_cast<char*>(a.data.data()), static_cast<std::streamsize>(need));
  if (static_cast<std::size_t>(in.gcount()) != need)
    fail("cannot read NPY data of " + path.string());
  return a;
}

void write_npy(const std::filesystem::path& path, const Array& array) {
  atomic_file::write(path, to_npy_bytes(array));
}

// ---- NPZ ------------------------------------------------------------------------

NamedArrays read_npz(const std::filesystem::path& path) {
  ZipPtr z = open_zip_file(path);
  return read_all(z.get());
}

NamedArrays read_npz_bytes(std::string_view bytes) {
  ZipPtr z = open_zip_bytes(bytes);
  return read_all(z.get());
}

std::vector<std::string> npz_names(const std::filesystem::path& path) {
  ZipPtr z = open_zip_file(path);
  std::vector<std::string> names;
  for_each_array_entry(z.get(), [&](zip_uint64_t, const std::string& name) {
    names.push_back(name.substr(0, name.size() - 4));
  });
  return names;
}

std::optional<Array> read_npz_array(const std::filesystem::path& path, std::string_view name) {
  ZipPtr z = open_zip_file(path);
  const std::string entry = std::string(name) + ".npy";
  const zip_int64_t i = zip_name_locate(z.get(), entry.c_str(), 0);
  if (i < 0) return std::nullopt;
  return entry_array(z.get(), static_cast<zip_uint64_t>(i), entry);
}

std::string to_npz_bytes(const NamedArrays& arrays, Compression compression) {
  if (arrays.empty()) {
    // An archive with no entry is its end record alone; libzip would write nothing.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  std::vector<std::string> blobs;
  blobs.reserve(arrays.size());
  for (const auto& [name, array] : arrays) blobs.push_back(to_npy_bytes(array));

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) fail("cannot make an NPZ archive: " + zip_error_text(&err));
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!z) {
    zip_source_free(src);
    std::string msg = "cannot make an NPZ archive: " + zip_error_text(&err);
    zip_error_fini(&err);
    fail(msg);
  }
  zip_error_fini(&err);
  zip_source_keep(src);
  auto abandon = [&](const std::string& msg) {
    zip_discard(z);
    zip_source_free(src);
    fail(msg);
  };
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const std::string entry = arrays[i].first + ".npy";
    zip_source_t* part = zip_source_buffer(z, blobs[i].data(), blobs[i].size(), 0);
    if (!part) abandon("cannot add NPZ entry " + entry + ": " + zip_strerror(z));
    const zip_int64_t idx = zip_file_add(z, entry.c_str(), part, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(part);
      abandon("cannot add NPZ entry " + entry + ": " + zip_strerror(z));
    }
    const zip_int32_t method = compression == Compression::deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), method, 0) != 0)
      abandon("cannot set the compression of NPZ entry " + entry + ": " + zip_strerror(z));
  }
  if (zip_close(z) != 0) abandon(std::string("cannot write the NPZ archive: ") + zip_strerror(z));

  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
    zip_source_free(src);
    fail("cannot read back the NPZ archive");
  }
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t got = zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    fail("cannot read back the NPZ archive");
  return out;
}

void write_npz(const std::filesystem::path& path, const NamedArrays& arrays,
               Compression compression) {
  atomic_file::write(path, to_npz_bytes(arrays, compression));
}

}  // namespace qv::npy
