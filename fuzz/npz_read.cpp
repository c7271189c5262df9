// Arbitrary bytes as an .npy file and as an .npz archive: every outcome is an
// array or an NpyError, never a crash, a hang or an allocation the input does
// not back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/common/npy.h"

namespace {

void touch(const qv::npy::Array& a) {
  // Exercise the converters on whatever was accepted.
  try {
    if (a.dtype.is_string()) {
      (void)a.to_strings();
    } else if (a.dtype.kind == 'c') {
      (void)a.to_complex();
    } else {
      (void)a.to_double();
      if (a.dtype.kind != 'f') (void)a.to_int64();
    }
    (void)qv::npy::from_npy_bytes(qv::npy::to_npy_bytes(a));
  } catch (const qv::npy::NpyError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    touch(qv::npy::from_npy_bytes(bytes));
  } catch (const qv::npy::NpyError&) {
  }
  try {
    for (const auto& [name, array] : qv::npy::read_npz_bytes(bytes)) touch(array);
  } catch (const qv::npy::NpyError&) {
  }
  return 0;
}
