// A SEG-D file writer for tests, benchmarks and fuzz seeds, laid out from the
// format tables: general header blocks 1 and 2 (BCD fields, counts above 9
// given as 0xFF with their value in block 2, as SEG-D rev 2.1 does), one
// channel-set descriptor per set, an optional extended header, the gun
// controller's ASCII external header (fixed part, descriptor table, data
// blocks G_FIRE / STRING / PHONES / PRESSR / MULTIP / SUBSRC) and the
// demultiplexed traces of each set: a 20-byte trace header (+32 per
// extension) and big-endian IEEE float samples.
//
// It shares no code with the decoder: every offset is computed here from the
// layout, so a test compares the decoder with an independent writer. The
// mutators (truncate, patch, blank, count texts) make the broken files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::testsupport {

// ---- data block rows (fixed-width ASCII) ---------------------------------------------

// One G_FIRE gun record (64 characters). Numbers are written right-aligned and
// zero-padded to their field width.
struct GunFireSpec {
  int gun_number = 1;
  int string_number = 1;
  int cluster_number = 1;
  int gun_on_cluster = 1;
  bool spare = false;
  std::string detection_mode = "HY";
  int volume_cuin = 150;
  int sequence_number = 1;
  int sub_source_number = 1;
  bool auto_fire_detected = false;
  bool triggered = true;
  std::string aim_point = "500";  // tenths of a millisecond, text as written
  int sensor_delay = 0;
  int beam_steer_delay = 0;
  int gun_delay = 0;
  int measured_fire_time = 502;  // tenths of a millisecond
  int gun_error = 2;             // tenths of a millisecond
  int gun_depth = 60;            // decimetres
  int nominal_depth = 60;
  char depth_status = 'V';
  bool depth_error = false;
  int gun_pressure = 2000;  // psi
  int nominal_pressure = 2000;
  char pressure_status = 'V';
  bool pressure_error = false;
};
std::string gun_fire_block(const GunFireSpec& gun);
// `count` guns numbered 1.., eight guns a string, two a cluster, aims 500.
std::vector<GunFireSpec> default_guns(int count);

std::string string_block(int string_number, int pressure_psi, char status);

struct PhoneSpec {
  int phone_number = 1;
  int sensitivity = 12345;
  int temperature = 21;
  int compensated_cap = 1000;
  std::string effective_vbar = "0.98";
  std::string serial_data = "1234567890";
  char flag = 'N';
  int nominal_capacitance = 1000;
  int nominal_vbar = 99;
  std::string calibration_temperature = "20.5";
  char status = 'V';
};
std::string phone_block(const PhoneSpec& phone);

struct PressureSpec {
  int transducer_number = 1;
  int string_number = 1;
  int cluster_number = 1;
  int gun_index = 1;
  std::string inline_offset = "0125";  // tenths of a metre, text as written
  int pressure_psi = 2000;
  char status = 'V';
};
std::string pressure_block(const PressureSpec& p);

struct MultiPointEntry {
  int gun_number = 1;
  int programmed_tenths = 250;
  int actual_tenths = 260;
};
// The parameter part (12 characters) followed by the entries of `entry_size`
// characters each (17 hold the layout; more are blank-padded).
std::string multipoint_block(int sequence, char mode, int max_jitter_tenths, int number_of_guns,
                             int entry_size, const std::vector<MultiPointEntry>& entries);

struct SubSourceSpec {
  int sub_source_number = 1;
  int mode = 2;
  int distribution = 1;
  int lower_tenths = 50;
  int upper_tenths = 100;
  int nominal_depth_tenths = 60;
  int actual_offset_tenths = 75;
};
std::string subsource_block(const SubSourceSpec& s);

// One descriptor of the external header and its run of blocks.
struct DataBlockSpec {
  std::string name;                 // written left-aligned in 6 characters
  std::vector<std::string> blocks;  // each blank-padded to block_size
  std::int64_t block_size = 0;      // 0: the longest block
  std::string format_rev = "1";
  // Descriptor fields written as these texts instead of the true numbers
  // (the blocks are still laid out from the true ones).
  std::optional<std::string> block_size_field;
  std::optional<std::string> num_blocks_field;
  std::optional<std::string> first_offset_field;
};

// ---- headers ----------------------------------------------------------------------------

struct GeneralHeaderSpec {
  int file_number = 1234;                  // 4 BCD digits
  int format_code = 8058;                  // 32-bit IEEE, demultiplexed
  std::uint64_t general_constants = 5001;  // 12 BCD digits; the recorder's shot point
  int year = 24;                           // 2 BCD digits
  int julian_day = 65;                     // 3 BCD digits
  int hour = 12;
  int minute = 0;
  int second = 0;
  int manufacturer = 0x20;     // byte 16, written as is
  int base_scan_interval = 8;  // sixteenths of a ms (8 = 0.5 ms)
  int polarity = 0;
  int record_type = 8;                      // normal record
  std::optional<int> record_length_tenths;  // 3 BCD digits of 0.1024 s; none: 0xFFF
  int additional_gh_blocks = 1;             // block 2 follows block 1
  int extended_header_blocks = 0;
  int segd_revision = 0x0201;  // 2.1
};

// The gun controller's fixed part: every field as its text, left-aligned and
// blank-padded to its width (texts longer than the width are cut).
struct ExternalHeaderSpec {
  std::string format_identifier = "GCS90";
  std::string version_code = "1";
  std::string offset_to_descriptors = "00154";
  std::string line_name = "0001P1123";
  std::string shot_point_number = "0000005001";
  std::string active_string_mask = "0003";
  std::string trigger_mode = "I";
  std::string fire_time_mode = "N";
  std::string nominal_fire_time = "0500";
  std::string array_fire_mode = "S";
  std::string number_of_sub_sources = "01";
  std::string sequence_number = "01";
  std::string shot_aim_point_time = "2024-03-05T12:00:00.0000";
  std::string current_source_number = "01";
  std::string number_of_installed_sub_arrays = "03";
  std::string total_guns = "024";
  std::string guns_fired = "024";
  std::string guns_with_fire_errors = "000";
  std::string guns_with_auto_fire_reports = "000";
  std::string guns_miss_fired = "000";
  std::string total_error_spread = "008";
  std::string volume_fired = "03600";
  std::string ideal_volume = "03600";
  std::string absolute_error = "00012";
  std::string standard_deviation_from_aim_point = "00005";
  std::string manifold_pressure = "2000";
  std::string manifold_pressure_reading_status = "V";
  std::string atmospheric_pressure = "014.70";
  std::string atmospheric_reading_status = "V";
  std::string gun_error_limit = "15";
  std::string shallow_depth_tolerance = "10";
  std::string deep_depth_tolerance = "10";
  std::string low_pressure_limit = "1800";
  std::string high_pressure_limit = "2200";
  std::string size_in_bytes = "00";
  // Characters 150-151; none: the number of descriptors, two digits.
  std::optional<std::string> descriptor_count_field;
  std::vector<DataBlockSpec> blocks;
};

struct ChannelSetSpec {
  int set_number = 1;
  int channels = 0;
  double record_ms = 0.0;
  double dt_ms = 0.0;
  int channel_type = 9;  // signature (filtered): near-field hydrophones
  // Samples per trace; the configured record length / interval.
  std::int64_t samples() const;
};

using SampleFn = std::function<float(int set_number, int channel, std::int64_t sample)>;
// set x 1,000,000 + channel x 1,000 + (sample mod 1000): exact in a float.
float default_sample_value(int set_number, int channel, std::int64_t sample);

struct SegdSpec {
  GeneralHeaderSpec general;
  std::vector<ChannelSetSpec> channel_sets = default_channel_sets();
  ExternalHeaderSpec external;  // no external header at all when `with_external` is false
  bool with_external = true;
  // External header length in 32-byte blocks; none: just enough for its content.
  std::optional<int> external_header_blocks;
  int trace_header_extensions = 0;
  bool write_traces = true;
  SampleFn sample_value = default_sample_value;

  // Sets 1-4 as the application's defaults (78 ch 99.2 ms, 90 ch 512 ms and
  // 1 ch 512 ms at 0.1 ms; 90 ch 10240 ms at 0.5 ms).
  static std::vector<ChannelSetSpec> default_channel_sets();
  // A shot with a `guns`-gun G_FIRE block and the default sets.
  static SegdSpec shot(int guns = 24);
};

// Where the builder put things (file offsets).
struct SegdLayout {
  std::int64_t external_start = 0;
  std::int64_t external_length = 0;  // 32 x external header blocks
  std::int64_t first_trace = 0;
  std::int64_t trace_header_size = 20;
  std::map<std::string, std::int64_t> block_starts;  // descriptor name -> first block
  std::map<int, std::int64_t> set_starts;            // set number -> first trace header
  std::map<int, std::int64_t> trace_bytes;           // set number -> one trace with header
  // File offset of descriptor `i` of the external header.
  std::int64_t descriptor_offset(int i) const { return external_start + 154 + 20 * i; }
  // File offset of the first sample of `channel` of `set`.
  std::int64_t sample_offset(int set, int channel) const;
};

struct SegdFile {
  std::vector<std::uint8_t> bytes;
  SegdLayout layout;

  // Mutators for broken files.
  SegdFile& truncate(std::size_t size);
  SegdFile& patch(std::int64_t offset, std::span<const std::uint8_t> data);
  SegdFile& patch_byte(std::int64_t offset, std::uint8_t value);
  SegdFile& patch_text(std::int64_t offset, std::string_view text);
  SegdFile& blank(std::int64_t offset, std::int64_t length, char fill = ' ');
  // Characters 150-151 of the external header.
  SegdFile& set_descriptor_count_text(std::string_view two_chars);

  void write(const std::string& path) const;
};

SegdFile build_segd(const SegdSpec& spec);

}  // namespace qv::testsupport
