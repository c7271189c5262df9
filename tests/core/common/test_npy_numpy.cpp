// NPY/NPZ files against real NumPy: files we write must load in numpy.load
// with the same values, and files numpy.save / savez / savez_compressed wrote
// must read back here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/common/npy.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace qv::npy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class NpyNumpy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::python_path().empty()) GTEST_SKIP() << "QV_PYTHON3 names no interpreter";
  }
  void run(const std::string& code) {
    const auto r = testsupport::run_python("import numpy as np, zipfile\n" + code, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_THAT(r.output, HasSubstr("CHECKED")) << r.output;
  }
  testsupport::TempDir dir;
};

TEST_F(NpyNumpy, NumpyLoadsWhatWeWrite) {
  std::vector<float> f4(12);
  for (std::size_t k = 0; k < 12; ++k) f4[k] = 0.5f * static_cast<float>(k) - 3.0f;
  write_npy(dir / "f4.npy", Array::from_float(f4, {3, 4}));

  Array fortran = Array::from_double(std::vector<double>{1, 4, 2, 5, 3, 6}, {2, 3});
  fortran.fortran_order = true;
  write_npy(dir / "fortran.npy", fortran);

  Array be;
  be.dtype = DType::parse(">i2");
  be.shape = {2};
  be.data = {0xff, 0xfe, 0x01, 0x00};
  write_npy(dir / "be.npy", be);

  Array half;
  half.dtype = DType::parse("<f2");
  half.shape = {2};
  half.data = {0x00, 0x3e, 0x00, 0x7c};
  write_npy(dir / "half.npy", half);

  Array flags;
  flags.dtype = DType::boolean();
  flags.shape = {3};
  flags.data = {1, 0, 1};
  write_npy(dir / "flags.npy", flags);

  write_npy(dir / "s.npy", Array::from_bytes({"ab", "xyz"}));
  write_npy(dir / "u.npy", Array::from_unicode({"é", "Ωmega"}));
  const double two_and_half = 2.5;
  Array scalar = Array::from_double(std::span(&two_and_half, 1));
  scalar.shape = {};
  write_npy(dir / "scalar.npy", scalar);
  write_npy(dir / "empty.npy", Array::from_float(std::vector<float>{}, {0, 3}));

  const NamedArrays arrays = {{"trace_12", Array::from_float(f4, {3, 4})},
                              {"acorr_3", Array::from_int64(std::vector<std::int64_t>{7, -7})},
                              {"headers_json", Array::from_bytes({"{\"a\": 1}"})}};
  write_npz(dir / "stored.npz", arrays, Compression::stored);
  write_npz(dir / "deflated.npz", arrays, Compression::deflated);
  write_npz(dir / "none.npz", {});

  run(R"(
import io
def same_bytes_as_numpy(name, arr):
    buf = io.BytesIO(); np.save(buf, arr)
    assert open(name, 'rb').read() == buf.getvalue(), name
expect = (np.arange(12) * 0.5 - 3).reshape(3, 4).astype('<f4')
a = np.load('f4.npy'); assert a.dtype == np.dtype('<f4') and a.shape == (3, 4) and (a == expect).all()
same_bytes_as_numpy('f4.npy', expect)
f = np.load('fortran.npy'); assert np.isfortran(f) and (f == [[1, 2, 3], [4, 5, 6]]).all()
same_bytes_as_numpy('fortran.npy', np.asfortranarray(np.array([[1., 2, 3], [4, 5, 6]])))
b = np.load('be.npy'); assert b.dtype == np.dtype('>i2') and list(b) == [-2, 256]
h = np.load('half.npy'); assert h.dtype == np.dtype('<f2') and h[0] == 1.5 and np.isinf(h[1])
g = np.load('flags.npy'); assert g.dtype == np.bool_ and list(g) == [True, False, True]
s = np.load('s.npy'); assert s.dtype == np.dtype('S3') and list(s) == [b'ab', b'xyz']
u = np.load('u.npy'); assert u.dtype == np.dtype('<U5') and list(u) == ['\u00e9', '\u03a9mega']
same_bytes_as_numpy('u.npy', np.array(['\u00e9', '\u03a9mega']))
c = np.load('scalar.npy'); assert c.shape == () and c == 2.5
e = np.load('empty.npy'); assert e.shape == (0, 3) and e.dtype == np.float32
for name, method in (('stored.npz', zipfile.ZIP_STORED), ('deflated.npz', zipfile.ZIP_DEFLATED)):
    z = np.load(name)
    assert list(z.keys()) == ['trace_12', 'acorr_3', 'headers_json'], list(z.keys())
    assert (z['trace_12'] == expect).all() and z['trace_12'].dtype == np.float32
    assert list(z['acorr_3']) == [7, -7] and z['acorr_3'].dtype == np.int64
    assert z['headers_json'][0] == b'{"a": 1}'
    assert all(i.compress_type == method for i in zipfile.ZipFile(name).infolist())
assert len(np.load('none.npz').files) == 0
print('CHECKED')
)");
}

TEST_F(NpyNumpy, WeReadWhatNumpyWrites) {
  run(R"(
np.save('f4.npy', (np.arange(12, dtype='<f4') * 0.25).reshape(3, 4))
np.save('f8_fortran_be.npy', np.asfortranarray(np.arange(6, dtype='>f8').reshape(2, 3)))
np.save('i2_be.npy', np.array([-2, 300, 32767], dtype='>i2'))
np.save('u8.npy', np.array([2**64 - 1, 0], dtype='<u8'))
np.save('bool.npy', np.array([True, False, True]))
np.save('c8.npy', np.array([1 + 2j, -0.5j], dtype='<c8'))
np.save('f2.npy', np.array([0.5, -65504, np.inf], dtype='<f2'))
np.save('ld.npy', np.array([1.5, -2.0**-20], dtype=np.longdouble))
np.save('S.npy', np.array([b'ab', b'xyz']))
np.save('U.npy', np.array(['\u00e9', '\u03a9mega']))
np.save('scalar.npy', np.float64(2.5))
np.save('empty.npy', np.zeros((0, 3), dtype='<f4'))
np.save('object.npy', np.array([{'a': 1}], dtype=object), allow_pickle=True)
np.savez('stored.npz', b=np.array([1.5, 2.5]), a=np.array([[1, 2], [3, 4]], dtype='<i4'))
np.savez_compressed('deflated.npz', x=np.arange(3_000_000, dtype='<f4'), y=np.array([1, 2, 3], dtype='<i8'))
with zipfile.ZipFile('mixed.npz', 'w') as z:
    z.writestr('readme.txt', 'not an array')
    with z.open('ok.npy', 'w') as f:
        np.lib.format.write_array(f, np.array([9.0]))
print('CHECKED')
)");

  const auto p = [&](const char* name) { return dir / name; };
  EXPECT_THAT(read_npy(p("f4.npy")).to_float(),
              ElementsAre(0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 2.75));
  const Array fb = read_npy(p("f8_fortran_be.npy"));
  EXPECT_TRUE(fb.fortran_order);
  EXPECT_EQ(fb.dtype.descr(), ">f8");
  EXPECT_THAT(fb.to_double(), ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_THAT(read_npy(p("i2_be.npy")).to_int64(), ElementsAre(-2, 300, 32767));
  EXPECT_THAT(read_npy(p("u8.npy")).to_double(), ElementsAre(18446744073709551615.0, 0.0));
  EXPECT_THAT(read_npy(p("bool.npy")).to_int64(), ElementsAre(1, 0, 1));
  EXPECT_THAT(read_npy(p("c8.npy")).to_complex(),
              ElementsAre(std::complex<double>(1, 2), std::complex<double>(0, -0.5)));
  const auto f2 = read_npy(p("f2.npy")).to_double();
  EXPECT_EQ(f2[0], 0.5);
  EXPECT_EQ(f2[1], -65504.0);
  EXPECT_TRUE(std::isinf(f2[2]));
  EXPECT_THAT(read_npy(p("ld.npy")).to_double(), ElementsAre(1.5, -std::ldexp(1.0, -20)));
  EXPECT_THAT(read_npy(p("S.npy")).to_strings(), ElementsAre("ab", "xyz"));
  EXPECT_THAT(read_npy(p("U.npy")).to_strings(), ElementsAre("é", "Ωmega"));
  const Array scalar = read_npy(p("scalar.npy"));
  EXPECT_TRUE(scalar.shape.empty());
  EXPECT_THAT(scalar.to_double(), ElementsAre(2.5));
  EXPECT_THAT(read_npy(p("empty.npy")).shape, ElementsAre(0u, 3u));
  try {
    read_npy(p("object.npy"));
    ADD_FAILURE() << "object array accepted";
  } catch (const NpyError& e) {
    EXPECT_THAT(e.what(), HasSubstr("object arrays are not supported"));
  }

  const NamedArrays stored = read_npz(p("stored.npz"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].first, "b");
  EXPECT_THAT(stored[0].second.to_double(), ElementsAre(1.5, 2.5));
  EXPECT_EQ(stored[1].first, "a");
  EXPECT_THAT(stored[1].second.shape, ElementsAre(2u, 2u));
  EXPECT_THAT(stored[1].second.to_int64(), ElementsAre(1, 2, 3, 4));

  const NamedArrays deflated = read_npz(p("deflated.npz"));
  ASSERT_EQ(deflated.size(), 2u);
  const std::vector<float> x = deflated[0].second.to_float();
  ASSERT_EQ(x.size(), 3'000'000u);
  bool all_match = true;
  for (std::size_t i = 0; i < x.size(); ++i) all_match = all_match && x[i] == static_cast<float>(i);
  EXPECT_TRUE(all_match);
  EXPECT_THAT(deflated[1].second.to_int64(), ElementsAre(1, 2, 3));

  EXPECT_THAT(npz_names(p("mixed.npz")), ElementsAre("ok"));
  EXPECT_THAT(read_npz(p("mixed.npz"))[0].second.to_double(), ElementsAre(9.0));
}

}  // namespace
}  // namespace qv::npy
