// NPY/NPZ reading and writing without NumPy: element types, byte orders,
// Fortran order, header layout and every refusal of a malformed file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/common/npy.h"
#include "support/temp_dir.h"

namespace qv::npy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string npy_file(std::string_view header_text, std::string_view data, int version = 1) {
  std::string out("\x93NUMPY", 6);
  out += static_cast<char>(version);
  out += '\0';
  const std::size_t len = header_text.size();
  out += static_cast<char>(len & 0xff);
  out += static_cast<char>((len >> 8) & 0xff);
  if (version != 1) out += std::string(2, '\0');
  out += header_text;
  out += data;
  return out;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(NpyDType, DescrTextsReadAndWriteBack) {
  struct Case {
    const char* descr;
    char order;
    char kind;
    std::size_t size;
    const char* written;
  };
  const std::vector<Case> cases = {
      {"<f4", '<', 'f', 4, "<f4"}, {">f8", '>', 'f', 8, ">f8"},  {"<i2", '<', 'i', 2, "<i2"},
      {"|u1", '|', 'u', 1, "|u1"}, {"|b1", '|', 'b', 1, "|b1"},  {"<c16", '<', 'c', 16, "<c16"},
      {"|S8", '|', 'S', 8, "|S8"}, {"<U5", '<', 'U', 20, "<U5"}, {">U2", '>', 'U', 8, ">U2"},
      {"<u8", '<', 'u', 8, "<u8"}, {"<f2", '<', 'f', 2, "<f2"},  {"<f16", '<', 'f', 16, "<f16"},
      {"<i1", '|', 'i', 1, "|i1"}, {"<S3", '|', 'S', 3, "|S3"},  {"f4", '<', 'f', 4, "<f4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descr);
    const DType t = DType::parse(c.descr);
    EXPECT_EQ(t.byte_order, c.order);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.item_size, c.size);
    EXPECT_EQ(t.descr(), c.written);
  }
}

TEST(NpyDType, RefusesObjectsAndUnknownTypes) {
  struct Case {
    const char* descr;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"|O", "object arrays are not supported"},
      {"|O8", "object arrays are not supported"},
      {"<f3", "not supported"},
      {"<i3", "not supported"},
      {"|V8", "not supported"},
      {"<M8[ns]", "not understood"},
      {">f16", "not supported"},
      {"", "not understood"},
      {"<", "not understood"},
      {"<f", "not understood"},
      {"<S99999999999999", "not understood"},
      {"|S0", "not supported"},
      {"<U0", "not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descr);
    try {
      DType::parse(c.descr);
      ADD_FAILURE() << "accepted";
    } catch (const NpyError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(NpyRead, ConvertsEveryByteOrderAndWidth) {
  // Hand-made element bytes with their known values.
  struct Case {
    const char* descr;
    std::string data;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {">f4", bytes({0x3f, 0xc0, 0, 0, 0xc0, 0x20, 0, 0}), {1.5, -2.5}},
      {"<f4", bytes({0, 0, 0xc0, 0x3f}), {1.5}},
      {">f8", bytes({0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18}), {3.141592653589793}},
      {"<f2", bytes({0x00, 0x3e, 0x00, 0xc0, 0x01, 0x00}), {1.5, -2.0, std::ldexp(1.0, -24)}},
      {">i2", bytes({0xff, 0xfe, 0x01, 0x00}), {-2.0, 256.0}},
      {"<i2", bytes({0xfe, 0xff}), {-2.0}},
      {"<u2", bytes({0xfe, 0xff}), {65534.0}},
      {">u4", bytes({0x00, 0x01, 0x00, 0x00}), {65536.0}},
      {"|i1", bytes({0x80, 0x7f}), {-128.0, 127.0}},
      {"|u1", bytes({0x80, 0x7f}), {128.0, 127.0}},
      {"|b1", bytes({0, 1, 2}), {0.0, 1.0, 1.0}},
      {"<i8", bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), {-1.0}},
      // x86 extended: 1.0 is mantissa 0x8000000000000000, exponent 16383.
      {"<f16", bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x3f, 0, 0, 0, 0, 0, 0}), {1.0}},
      {"<f16", bytes({0, 0, 0, 0, 0, 0, 0, 0xc0, 0x00, 0xc0, 0, 0, 0, 0, 0, 0}), {-3.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descr);
    const std::string header = "{'descr': '" + std::string(c.descr) +
                               "', 'fortran_order': False, 'shape': (" +
                               std::to_string(c.values.size()) + ",), }\n";
    const Array a = from_npy_bytes(npy_file(header, c.data));
    EXPECT_EQ(a.to_double(), c.values);
  }
}

TEST(NpyRead, NonFiniteHalfAndSingleValues) {
  const Array half =
      from_npy_bytes(npy_file("{'descr': '<f2', 'fortran_order': False, 'shape': (2,), }\n",
                              bytes({0x00, 0x7c, 0x01, 0x7c})));
  const auto h = half.to_double();
  EXPECT_TRUE(std::isinf(h[0]));
  EXPECT_TRUE(std::isnan(h[1]));
}

TEST(NpyRead, IntegersAndComplexKeepTheirValues) {
  const Array ints =
      from_npy_bytes(npy_file("{'descr': '>i8', 'fortran_order': False, 'shape': (2,), }\n",
                              bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5})));
  EXPECT_THAT(ints.to_int64(), ElementsAre(std::numeric_limits<std::int64_t>::min(), 5));
  EXPECT_THROW(ints.to_strings(), NpyError);

  const Array cplx =
      from_npy_bytes(npy_file("{'descr': '<c8', 'fortran_order': False, 'shape': (1,), }\n",
                              bytes({0, 0, 0xc0, 0x3f, 0, 0, 0x20, 0xc0})));
  EXPECT_THAT(cplx.to_complex(), ElementsAre(std::complex<double>(1.5, -2.5)));
  EXPECT_THROW(cplx.to_double(), NpyError);
  EXPECT_THROW(cplx.to_int64(), NpyError);
}

TEST(NpyArray, HandMadeArrayWhoseDataMisfitsItsShapeIsRefused) {
  Array a = Array::from_float(std::vector<float>{1, 2, 3, 4});
  a.shape = {5};
  EXPECT_THROW(a.to_double(), NpyError);
  EXPECT_THROW(a.to_float(), NpyError);
  EXPECT_THROW(to_npy_bytes(a), NpyError);
  EXPECT_THROW(Array::from_float(std::vector<float>{1, 2, 3}, {2, 2}), NpyError);
  a.shape = {0};
  a.data.clear();
  EXPECT_TRUE(a.to_double().empty());
}

TEST(NpyRead, FortranOrderComesBackInRowOrder) {
  // A 2 x 3 array [[1, 2, 3], [4, 5, 6]] stored column by column.
  const std::vector<float> cols = {1, 4, 2, 5, 3, 6};
  Array f = Array::from_float(cols, {2, 3});
  f.fortran_order = true;
  const Array back = from_npy_bytes(to_npy_bytes(f));
  EXPECT_TRUE(back.fortran_order);
  EXPECT_THAT(back.shape, ElementsAre(2u, 3u));
  EXPECT_THAT(back.to_float(), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_THAT(back.to_double(), ElementsAre(1, 2, 3, 4, 5, 6));

  // 2 x 3 x 2: element [i][j][k] is stored at i + 2 j + 6 k and holds 100 i + 10 j + k.
  std::vector<std::int32_t> storage(12);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 2; ++k)
        storage[static_cast<std::size_t>(i + 2 * j + 6 * k)] = 100 * i + 10 * j + k;
  Array f3 = Array::from_int32(storage, {2, 3, 2});
  f3.fortran_order = true;
  EXPECT_THAT(f3.to_int64(), ElementsAre(0, 1, 10, 11, 20, 21, 100, 101, 110, 111, 120, 121));
}

TEST(NpyRead, StringsLoseTrailingNulsOnly) {
  const Array s = Array::from_bytes({"ab", "", std::string("c\0d", 3)});
  EXPECT_EQ(s.dtype.descr(), "|S3");
  EXPECT_THAT(from_npy_bytes(to_npy_bytes(s)).to_strings(),
              ElementsAre("ab", "", std::string("c\0d", 3)));

  const Array u = Array::from_unicode({"é", "Ωmega", "😀"});
  EXPECT_EQ(u.dtype.descr(), "<U5");
  EXPECT_THAT(from_npy_bytes(to_npy_bytes(u)).to_strings(), ElementsAre("é", "Ωmega", "😀"));

  const Array big =
      from_npy_bytes(npy_file("{'descr': '>U2', 'fortran_order': False, 'shape': (1,), }\n",
                              bytes({0, 0, 0, 0x41, 0, 0, 0, 0})));
  EXPECT_THAT(big.to_strings(), ElementsAre("A"));
}

TEST(NpyWrite, HeaderHasNumpysLayout) {
  const std::vector<float> v(12, 0.0f);
  const std::string b = to_npy_bytes(Array::from_float(v, {3, 4}));
  const std::string expected_text = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), }";
  ASSERT_EQ(b.size(), 128u + 48u);
  EXPECT_EQ(b.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  EXPECT_EQ(static_cast<unsigned char>(b[8]) + 256 * static_cast<unsigned char>(b[9]), 118);
  EXPECT_EQ(b.substr(10, expected_text.size()), expected_text);
  EXPECT_EQ(b[127], '\n');
  EXPECT_EQ(b.find_first_not_of(' ', 10 + expected_text.size()), 127u);

  // A scalar and a one-dimensional shape.
  const double one = 1.0;
  EXPECT_THAT(to_npy_bytes(Array::from_double(std::span(&one, 1), {1})),
              HasSubstr("'shape': (1,), }"));
  Array scalar = Array::from_double(std::span(&one, 1), {1});
  scalar.shape = {};
  const std::string sb = to_npy_bytes(scalar);
  EXPECT_THAT(sb, HasSubstr("'shape': (), }"));
  EXPECT_EQ(sb.size() % 64, 8u);
  EXPECT_EQ(from_npy_bytes(sb).to_double(), std::vector<double>{1.0});
}

TEST(NpyWrite, FixedSizeHeaderCanBeRewrittenInPlace) {
  Header h{DType::float32(), {6275, 1}, true, 0};
  const std::string small = encode_header(h, 128);
  h.shape = {6275, 123456789};
  const std::string large = encode_header(h, 128);
  ASSERT_EQ(small.size(), 128u);
  ASSERT_EQ(large.size(), 128u);
  const Header back = decode_header(large);
  EXPECT_THAT(back.shape, ElementsAre(6275u, 123456789u));
  EXPECT_TRUE(back.fortran_order);
  EXPECT_EQ(back.data_offset, 128u);
  EXPECT_THROW(encode_header(h, 64), NpyError);
}

TEST(NpyRead, RefusesMalformedFiles) {
  const std::string ok_header = "{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }\n";
  const std::string data8(8, '\0');
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  std::string too_long = npy_file(ok_header, data8);
  too_long[8] = static_cast<char>(0x11);
  too_long[9] = static_cast<char>(0x27);  // 10001 bytes
  const std::vector<Case> cases = {
      {"empty", "", "bad magic"},
      {"bad magic", "\x93NUMPZ\x01\x00" + std::string(4, '\0'), "bad magic"},
      {"version", std::string("\x93NUMPY\x04\x00\x00\x00", 10),
       "unsupported NPY format version 4.0"},
      {"header cut", npy_file(ok_header, data8).substr(0, 30), "cut short"},
      {"header too long", too_long, "too long"},
      {"data cut", npy_file(ok_header, std::string(7, '\0')), "NPY data is cut short"},
      {"not a dict", npy_file("['descr', 1]\n", data8), "expected '{'"},
      {"shape not tuple",
       npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (2), }", data8), "not a tuple"},
      {"negative dim",
       npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (-2,), }", data8),
       "whole numbers"},
      {"float dim", npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (2.0,), }", data8),
       "not a tuple"},
      {"missing key", npy_file("{'descr': '<f4', 'shape': (2,), }", data8), "lacks one of"},
      {"extra key",
       npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), 'x': 1}", data8),
       "unexpected key"},
      {"bad bool", npy_file("{'descr': '<f4', 'fortran_order': 0, 'shape': (2,), }", data8),
       "True or False"},
      {"object", npy_file("{'descr': '|O', 'fortran_order': False, 'shape': (1,), }", data8),
       "object arrays are not supported"},
      {"record",
       npy_file("{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': (1,), }", data8),
       "record"},
      {"unterminated text", npy_file("{'descr': '<f4", data8), "cut short"},
      {"trailing text",
       npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), } x", data8),
       "text after"},
      {"huge shape",
       npy_file("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296), }",
                data8),
       "too large"},
      {"huge count",
       npy_file("{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999999999999999,), }",
                data8),
       "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      from_npy_bytes(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const NpyError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(NpyRead, AcceptsVersionTwoAndTrailingBytes) {
  const std::string v2 = npy_file("{'descr': '<i2', 'fortran_order': False, 'shape': (1,), }\n",
                                  bytes({0x07, 0x00, 0x55}), 2);
  EXPECT_EQ(from_npy_bytes(v2).to_int64(), std::vector<std::int64_t>{7});
}

TEST(NpyFile, WritesAtomicallyAndReadsBack) {
  testsupport::TempDir dir;
  const auto path = dir / "a.npy";
  const std::vector<double> v = {1.0, -0.5, 3.25};
  write_npy(path, Array::from_double(v));
  EXPECT_EQ(read_npy(path).to_double(), v);
  EXPECT_EQ(read_npy_header(path).data_offset, 128u);
  // Replacing leaves exactly one file: no temporary behind.
  write_npy(path, Array::from_double(std::vector<double>{2.0}));
  EXPECT_EQ(read_npy(path).to_double(), std::vector<double>{2.0});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // A file cut inside its data is refused with its name.
  {
    std::ofstream cut(dir / "cut.npy", std::ios::binary);
    const std::string full = to_npy_bytes(Array::from_double(v));
    cut << full.substr(0, full.size() - 1);
  }
  try {
    read_npy(dir / "cut.npy");
    ADD_FAILURE();
  } catch (const NpyError& e) {
    EXPECT_THAT(e.what(), HasSubstr("cut.npy"));
    EXPECT_THAT(e.what(), HasSubstr("cut short"));
  }
  EXPECT_THROW(read_npy(dir / "missing.npy"), NpyError);
  EXPECT_THROW(write_npy(dir / "no" / "such" / "folder.npy", Array::from_double(v)),
               std::system_error);
}

TEST(Npz, RoundTripsNamedArraysInOrder) {
  const std::vector<float> a = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<std::int64_t> b = {7, -7};
  const NamedArrays arrays = {{"trace_12", Array::from_float(a, {2, 2})},
                              {"acorr_3", Array::from_int64(b)},
                              {"headers_json", Array::from_bytes({"{\"a\": 1}"})}};
  for (Compression c : {Compression::stored, Compression::deflated}) {
    SCOPED_TRACE(c == Compression::stored ? "stored" : "deflated");
    const NamedArrays back = read_npz_bytes(to_npz_bytes(arrays, c));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].first, "trace_12");
    EXPECT_EQ(back[0].second.to_float(), a);
    EXPECT_THAT(back[0].second.shape, ElementsAre(2u, 2u));
    EXPECT_EQ(back[1].first, "acorr_3");
    EXPECT_EQ(back[1].second.to_int64(), b);
    EXPECT_THAT(back[2].second.to_strings(), ElementsAre("{\"a\": 1}"));
  }

  testsupport::TempDir dir;
  write_npz(dir / "s.npz", arrays, Compression::deflated);
  EXPECT_THAT(npz_names(dir / "s.npz"), ElementsAre("trace_12", "acorr_3", "headers_json"));
  const auto one = read_npz_array(dir / "s.npz", "acorr_3");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->to_int64(), b);
  EXPECT_FALSE(read_npz_array(dir / "s.npz", "acorr_4").has_value());

  EXPECT_TRUE(read_npz_bytes(to_npz_bytes({})).empty());
}

TEST(Npz, RefusesBrokenArchives) {
  const std::vector<float> a(100, 1.5f);
  const std::string good = to_npz_bytes({{"x", Array::from_float(a)}}, Compression::deflated);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first entry's data starts after its 30-byte local header, name and extra field.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(good[at])) +
           256 * static_cast<std::size_t>(static_cast<unsigned char>(good[at + 1]));
  };
  const std::size_t data_at = 30 + u16(26) + u16(28);
  std::string flipped = good;
  flipped[data_at + 3] = static_cast<char>(flipped[data_at + 3] ^ 0x5a);
  const std::vector<Case> cases = {
      {"not a zip", "hello"},
      {"cut", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"damaged data", flipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(read_npz_bytes(c.bytes), NpyError);
  }
  testsupport::TempDir dir;
  EXPECT_THROW(read_npz(dir / "missing.npz"), NpyError);
  { std::ofstream empty(dir / "empty.npz"); }
  EXPECT_THROW(read_npz(dir / "empty.npz"), NpyError);

  // An entry whose content is no NPY array is refused with the entry's name.
  const std::string not_npy = to_npz_bytes({{"x", Array::from_float(a)}}, Compression::stored);
  std::string broken = not_npy;
  const std::size_t magic_at = broken.find("\x93NUMPY");
  ASSERT_NE(magic_at, std::string::npos);
  broken[magic_at + 1] = 'X';
  try {
    read_npz_bytes(broken);
    ADD_FAILURE();
  } catch (const NpyError& e) {
    EXPECT_THAT(e.what(), HasSubstr("x.npy"));
  }
}

}  // namespace
}  // namespace qv::npy
