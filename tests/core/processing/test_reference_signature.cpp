// The reference signature file: its keys, its layout on disk as NumPy reads
// it, the readers' tolerance of members they cannot use, and the averaging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/common/npy.h"
#include "core/processing/reference_signature.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace rs = reference_signature;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ReferenceFile, KeysNameTheirChannel) {
  struct Case {
    const char* key;
    std::string_view prefix;
    std::optional<long long> channel;
  };
  for (const Case& k :
       {Case{"ref_12", rs::REF_PREFIX, 12}, Case{"ref_12_old", rs::REF_PREFIX, 12},
        Case{"acorr_5", rs::ACORR_PREFIX, 5}, Case{"ref_007", rs::REF_PREFIX, 7},
        Case{"acorr_5", rs::REF_PREFIX, std::nullopt}, Case{"REF_1", rs::REF_PREFIX, std::nullopt},
        Case{"ref_x", rs::REF_PREFIX, std::nullopt}, Case{"ref_", rs::REF_PREFIX, std::nullopt},
        Case{"reference", rs::REF_PREFIX, std::nullopt}})
    EXPECT_EQ(rs::key_channel(k.key, k.prefix), k.channel) << k.key;
  EXPECT_EQ(rs::ref_key(12), "ref_12");
  EXPECT_EQ(rs::acorr_key(3), "acorr_3");
}

TEST(ReferenceFile, OutputPathGetsNpzUnlessItEndsSoCaseSensitively) {
  EXPECT_EQ(rs::with_npz_suffix("/data/ref"), "/data/ref.npz");
  EXPECT_EQ(rs::with_npz_suffix("/data/ref.npz"), "/data/ref.npz");
  EXPECT_EQ(rs::with_npz_suffix("ref.NPZ"), "ref.NPZ.npz");
  EXPECT_EQ(rs::with_npz_suffix(""), ".npz");
}

TEST(ReferenceFile, WrittenMembersAreRefsThenAutocorrelationsInChannelOrder) {
  testsupport::TempDir dir;
  rs::ReferenceSignature sig;
  sig.traces = {{12, {1.0f, 2.0f}}, {2, {3.0f}}, {10, {4.0f}}};
  sig.autocorrelations = {{10, {0.5f, 1.0f, 0.5f}}, {2, {1.0f}}};
  const std::string written = rs::write_reference((dir / "ref").string(), sig);
  EXPECT_EQ(written, (dir / "ref.npz").string());
  EXPECT_THAT(npy::npz_names(written),
              ElementsAre("ref_2", "ref_10", "ref_12", "acorr_2", "acorr_10"));
  const npy::Array a = *npy::read_npz_array(written, "ref_12");
  EXPECT_EQ(a.dtype, npy::DType::float32());
  EXPECT_EQ(a.shape, std::vector<std::size_t>{2});

  const rs::ReferenceSignature back = rs::read_reference(written);
  EXPECT_EQ(back.traces, sig.traces);
  EXPECT_EQ(back.autocorrelations, sig.autocorrelations);
  EXPECT_TRUE(rs::read_reference(written, false).autocorrelations.empty());
}

TEST(ReferenceFile, ReadersSkipMembersTheyCannotUse) {
  testsupport::TempDir dir;
  const auto path = dir / "mixed.npz";
  npy::write_npz(path,
                 {{"ref_3", npy::Array::from_float(std::vector<float>{1, 2})},
                  {"ref_x", npy::Array::from_float(std::vector<float>{9})},
                  {"Ref_4", npy::Array::from_float(std::vector<float>{9})},
                  {"ref_5", npy::Array::from_unicode({"not numbers"})},
                  {"ref_6", npy::Array::from_int32(std::vector<std::int32_t>{7, 8})},
                  {"meta", npy::Array::from_float(std::vector<float>{0})},
                  {"acorr_3", npy::Array::from_float(std::vector<float>{1})}},
                 npy::Compression::deflated);
  const rs::ReferenceSignature r = rs::read_reference(path.string());
  ASSERT_EQ(r.traces.size(), 2u);
  EXPECT_EQ(r.traces.at(3), (std::vector<float>{1, 2}));
  EXPECT_EQ(r.traces.at(6), (std::vector<float>{7, 8})) << "numbers of another type convert";
  EXPECT_EQ(r.autocorrelations.size(), 1u);

  const auto junk = dir / "junk.npz";
  std::ofstream(junk) << "not a zip file";
  EXPECT_THROW(rs::read_reference(junk.string()), npy::NpyError);
  EXPECT_THROW(rs::read_reference((dir / "missing.npz").string()), npy::NpyError);
}

TEST(ReferenceFile, NumpyLoadsWhatIsWritten) {
  if (testsupport::python_path().empty()) GTEST_SKIP() << "QV_PYTHON3 names no interpreter";
  testsupport::TempDir dir;
  rs::ReferenceSignature sig;
  sig.traces = {{1, std::vector<float>(1200, 0.25f)}, {2, std::vector<float>(1200, -1.0f)}};
  sig.autocorrelations = {{1, std::vector<float>(1201, 0.5f)}};
  rs::write_reference((dir / "ref.npz").string(), sig);
  const auto r = testsupport::run_python(R"(
import zipfile, numpy as np
z = np.load('ref.npz', allow_pickle=False)
assert z.files == ['ref_1', 'ref_2', 'acorr_1'], z.files
assert z['ref_1'].dtype == np.dtype('<f4') and z['ref_1'].shape == (1200,)
assert z['acorr_1'].shape == (1201,)
assert float(z['ref_2'][0]) == -1.0
assert all(i.compress_type == zipfile.ZIP_STORED for i in zipfile.ZipFile('ref.npz').infolist())
assert [i.filename for i in zipfile.ZipFile('ref.npz').infolist()] == ['ref_1.npy', 'ref_2.npy', 'acorr_1.npy']
print('CHECKED')
)",
                                         dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("CHECKED"));
}

TEST(ReferenceAveraging, EachChannelDividesByItsOwnCountInSixtyFourBits) {
  rs::ReferenceAccumulator sums({5, 6});
  const std::vector<float> big = {16777216.0f};  // 2^24: a float sum would drop the ones
  const std::vector<float> one = {1.0f};
  EXPECT_FALSE(sums.add(5, one)) << "nothing is added before the length is set";
  sums.set_length(1);
  EXPECT_TRUE(sums.add(5, big));
  EXPECT_TRUE(sums.add(5, one));
  EXPECT_TRUE(sums.add(5, one));
  EXPECT_TRUE(sums.add(6, one));
  EXPECT_FALSE(sums.add(7, one)) << "a channel outside the list";
  EXPECT_FALSE(sums.add(6, std::vector<float>{1.0f, 2.0f})) << "a trace of another length";
  EXPECT_EQ(sums.count(5), 3);
  EXPECT_EQ(sums.count(6), 1);
  EXPECT_EQ(sums.mean(5), std::vector<float>{static_cast<float>((16777216.0 + 2.0) / 3.0)});
  EXPECT_EQ(sums.mean(6), std::vector<float>{1.0f});
  sums.set_length(4);
  EXPECT_EQ(sums.length(), 1u) << "the window length is set once";

  rs::ReferenceAccumulator none({1});
  none.set_length(3);
  EXPECT_EQ(none.mean(1), std::nullopt) << "a channel that received nothing has no mean";
}

}  // namespace
}  // namespace qv
