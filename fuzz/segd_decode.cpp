// Arbitrary bytes as a SEG-D file: the header-only readers and the section
// decoders over bytes in memory, decode_all on a real file, the file geometry
// and the window reader. Nothing may crash, leak, hang or produce a record
// that cannot be written as JSON.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/decoding/file_geometry.h"
#include "core/decoding/header_readers.h"
#include "core/decoding/segd_decoder.h"
#include "core/decoding/trace_readers.h"

namespace {

std::string make_temp_path() {
  char name[] = "/tmp/qv-fuzz-segd-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  return name;
}

// One scratch file per process, removed when the fuzzer exits.
const std::string& temp_path() {
  static const std::string path = make_temp_path();
  static const bool registered = [] {
    std::atexit([] { unlink(temp_path().c_str()); });
    return true;
  }();
  (void)registered;
  return path;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::vector<std::uint8_t> bytes(data, data + size);

  {
    auto fh = segd_io::memory_file(bytes);
    (void)header_readers::parse_sp_from_headers(*fh);
    (void)header_readers::parse_shot_from_headers(*fh);
  }
  {
    segd_decoder::SEGDCompleteDecoder d("<in-memory>");
    d.set_data(bytes);
    const Json gh = d._decode_general_headers();
    (void)d._decode_channel_set_headers(gh);
    const std::int64_t start = segd_decoder::SEGDCompleteDecoder::_calculate_external_start(gh);
    const Json ext = d._decode_external_headers(start);
    (void)d._decode_data_blocks(start, ext, 0).dump();
    (void)d._decode_trace_headers(gh).dump();
  }

  write_file(temp_path(), data, size);
  const Json record = segd_decoder::decode_file(temp_path());
  (void)record.dump();  // throws, and so fails the run, on text that is not UTF-8

  const segd_io::FileOpener opener = [&bytes](const std::string&) {
    return segd_io::memory_file(bytes);
  };
  const FileGeometry g = file_geometry::file_geometry("x.segd", opener);
  (void)trace_readers::read_active_set_traces_fast("x.segd", 0.0, 120.0, g, opener);
  (void)trace_readers::read_traces_for_set("x.segd", 1, std::nullopt, 64, g, opener);
  return 0;
}
