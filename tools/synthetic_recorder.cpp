// A stand-in for the vessel's recorder: writes synthetic SEG-D shots into a
// folder at a given rate, so the program can be tried and tested end to end
// without a vessel. Each shot is fired by the next source in turn (its nav
// mask the source's two sub-arrays), carries a gun-controller record with one
// G_FIRE entry per gun and near-field hydrophone traces of a pulse, its
// surface ghost and a bubble. Optionally writes the matching reference NPZ.
//
// Files appear whole: each is written under a hidden name and renamed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/npy.h"
#include "support/segd_builder.h"

namespace {

using qv::testsupport::ChannelSetSpec;
using qv::testsupport::DataBlockSpec;
using qv::testsupport::SegdSpec;

constexpr const char* USAGE =
    "usage: qv_synthetic_recorder --out FOLDER [options]\n"
    "Writes synthetic SEG-D shots into FOLDER, one every 1/RATE seconds.\n"
    "  --shots N            shots to write (default 20; 0 = until stopped)\n"
    "  --rate R             shots per second (default 1; 0 = as fast as possible)\n"
    "  --line NAME          line name in the headers (default 1001P0001)\n"
    "  --first-sp SP        first shot point (default 1001)\n"
    "  --down               shot points fall (default: they rise)\n"
    "  --skip SP            leave this shot point out (repeatable): a missed shot\n"
    "  --sources S          sources firing in turn (default 2)\n"
    "  --channels C         hydrophones per source (default 4)\n"
    "  --guns G             guns per source (default 8)\n"
    "  --record-ms MS       record length (default 600)\n"
    "  --dt-ms MS           sample interval (default 0.5)\n"
    "  --reference PATH     also write the matching reference NPZ there\n"
    "  --bad-mask SP        fire this shot point with nav mask 0000 (repeatable)\n";

struct Options {
  std::filesystem::path out;
  int shots = 20;
  double rate = 1.0;
  std::string line = "1001P0001";
  long long first_sp = 1001;
  int step = 1;
  std::vector<long long> skip, bad_mask;
  int sources = 2;
  int channels = 4;
  int guns = 8;
  double record_ms = 600.0;
  double dt_ms = 0.5;
  std::filesystem::path reference;
};

// Hydrophone `ch` (1-based over all sources): a Ricker pulse at 20 ms, its
// ghost 1.2 ms later inverted, and a bubble 100 ms on, a third as strong.
// The amplitude and delay vary a little by channel and by shot so that the
// similarity is high but not exactly 1.
float sample(int ch, long long sp, std::int64_t k, double dt_ms) {
  const double t = static_cast<double>(k) * dt_ms;
  auto ricker = [](double x, double f) {
    const double a = M_PI * f * x / 1000.0;
    return (1.0 - 2.0 * a * a) * std::exp(-a * a);
  };
  const double jitter = 0.02 * std::sin(0.7 * static_cast<double>(sp) + ch);
  const double t0 = 20.0 + 0.1 * (ch % 3) + jitter;
  const double amp = 1.0 + 0.05 * (ch % 4);
  double v = ricker(t - t0, 60.0) - 0.9 * ricker(t - t0 - 1.2, 60.0);
  v += (ricker(t - t0 - 100.0, 25.0) - 0.9 * ricker(t - t0 - 101.2, 25.0)) / 3.0;
  return static_cast<float>(amp * v);
}

std::string padded(long long v, std::size_t width) {
  std::string s = std::to_string(v);
  return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
}

std::string mask_of_source(int source) {  // sub-arrays 2s+1 and 2s+2
  const unsigned m = 3u << (2 * source);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", m);
  return buf;
}

SegdSpec shot_spec(const Options& o, long long sp, int source, bool bad_mask) {
  SegdSpec spec;
  DataBlockSpec g_fire;
  g_fire.name = "G_FIRE";
  auto guns = qv::testsupport::default_guns(o.guns);
  for (auto& g : guns) {
    g.gun_number += source * o.guns;
    g.string_number = 2 * source + 1 + (g.gun_number - 1 - source * o.guns) * 2 / o.guns;
    g.gun_error = static_cast<int>(sp % 5) - 2;
    g_fire.blocks.push_back(qv::testsupport::gun_fire_block(g));
  }
  spec.external.blocks.push_back(std::move(g_fire));
  spec.external.total_guns = padded(o.guns, 3);
  spec.external.guns_fired = spec.external.total_guns;
  spec.external.line_name = o.line;
  spec.external.shot_point_number = padded(sp, 10);
  spec.external.active_string_mask = bad_mask ? "0000" : mask_of_source(source);
  spec.external.current_source_number = padded(source + 1, 2);
  spec.general.general_constants = static_cast<std::uint64_t>(sp);
  spec.general.file_number = static_cast<int>(sp % 10000);
  const int all = o.sources * o.channels;
  spec.channel_sets = {ChannelSetSpec{1, all, o.record_ms, o.dt_ms}};
  const double dt = o.dt_ms;
  spec.sample_value = [sp, dt](int, int ch, std::int64_t k) { return sample(ch, sp, k, dt); };
  return spec;
}

void write_reference(const Options& o) {
  qv::npy::NamedArrays arrays;
  const auto n = static_cast<std::int64_t>(std::llround(o.record_ms / o.dt_ms));
  for (int ch = 1; ch <= o.sources * o.channels; ++ch) {
    std::vector<float> trace(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k)
      trace[static_cast<std::size_t>(k)] = sample(ch, 0, k, o.dt_ms);
    arrays.emplace_back("ref_" + std::to_string(ch), qv::npy::Array::from_float(trace));
  }
  qv::npy::write_npz(o.reference, arrays);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--out")
      o.out = next();
    else if (a == "--shots")
      o.shots = std::stoi(next());
    else if (a == "--rate")
      o.rate = std::stod(next());
    else if (a == "--line")
      o.line = next();
    else if (a == "--first-sp")
      o.first_sp = std::stoll(next());
    else if (a == "--down")
      o.step = -1;
    else if (a == "--skip")
      o.skip.push_back(std::stoll(next()));
    else if (a == "--bad-mask")
      o.bad_mask.push_back(std::stoll(next()));
    else if (a == "--sources")
      o.sources = std::stoi(next());
    else if (a == "--channels")
      o.channels = std::stoi(next());
    else if (a == "--guns")
      o.guns = std::stoi(next());
    else if (a == "--record-ms")
      o.record_ms = std::stod(next());
    else if (a == "--dt-ms")
      o.dt_ms = std::stod(next());
    else if (a == "--reference")
      o.reference = next();
    else if (a == "-h" || a == "--help")
      return false;
    else
      throw std::invalid_argument("unknown option " + a);
  }
  if (o.out.empty()) throw std::invalid_argument("--out is required");
  if (o.sources < 1 || o.sources > 8) throw std::invalid_argument("--sources must be 1 to 8");
  if (o.channels < 1 || o.guns < 1 || o.guns > 99 || o.shots < 0 || o.rate < 0 ||
      !(o.record_ms > 0) || !(o.dt_ms > 0))
    throw std::invalid_argument("a count, rate or length is out of range");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    if (!parse(argc, argv, o)) {
      std::cout << USAGE;
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "qv_synthetic_recorder: " << e.what() << "\n" << USAGE;
    return 2;
  }
  try {
    std::filesystem::create_directories(o.out);
    if (!o.reference.empty()) write_reference(o);
    const auto period =
        o.rate > 0 ? std::chrono::duration<double>(1.0 / o.rate) : std::chrono::duration<double>(0);
    auto due = std::chrono::steady_clock::now();
    long long sp = o.first_sp;
    int source = 0;
    for (int written = 0; o.shots == 0 || written < o.shots; sp += o.step) {
      const bool skipped = std::find(o.skip.begin(), o.skip.end(), sp) != o.skip.end();
      const bool bad = std::find(o.bad_mask.begin(), o.bad_mask.end(), sp) != o.bad_mask.end();
      if (!skipped) {
        const std::string name = o.line + "_" + padded(sp, 5) + ".segd";
        const auto tmp = o.out / ("." + name + ".part");
        qv::testsupport::build_segd(shot_spec(o, sp, source, bad)).write(tmp.string());
        std::filesystem::rename(tmp, o.out / name);
        std::cout << name << "\n" << std::flush;
        ++written;
        std::this_thread::sleep_until(
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period));
      }
      source = (source + 1) % o.sources;  // a missed shot still takes its source's turn
    }
  } catch (const std::exception& e) {
    std::cerr << "qv_synthetic_recorder: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
