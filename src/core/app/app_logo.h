// The program's own logo and a project's customer logos, for windows and
// reports.
//
// The program logo is part of the program (256 × 256 for the screen, 512 ×
// 512 for print), handed out as PNG bytes or as an RGBA array. A project has
// up to three customer logos, normalised into PNG files
// "customer_logo_<slot>.png" in its `branding` folder (beside the database)
// and listed in slot order by the project setting "customer_logos" (the JSON
// text of the array of file names).
//
// Readers never throw and never log: on any failure a logo is simply
// absent (nullopt, or a shorter list) and the caller leaves it out.
// set_customer_logos reports whether the project's setting was written and
// never leaves it naming a file that holds another slot's image. Nothing here
// touches the toolkit; the report builders call the readers on their worker
// threads.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/pyjson.h"
#include "core/common/rgba_image.h"

namespace qv::app_logo {

using LogoArray = rgba_image::RgbaImage;

inline constexpr int MAX_CUSTOMER_LOGOS = 3;
inline constexpr std::string_view BRANDING_SUBDIR = "branding";
inline constexpr std::string_view SETTINGS_KEY = "customer_logos";
inline constexpr std::string_view LOGO_FILE_PREFIX = "customer_logo_";
inline constexpr int LOGO_TARGET_H = 330;  // greatest height of a stored logo, px
inline constexpr int LOGO_MAX_W = 1200;    // greatest width of a stored logo, px

// The PNG file of the report logo (512 × 512) when `report`, else of the UI
// logo (256 × 256); both RGBA, colour type 6.
std::string get_logo_bytes(bool report = false);
// The logo as an RGBA array; nullopt when it cannot be decoded.
std::optional<LogoArray> get_logo_array(bool report = true);

// Turns the bytes of an image file into RGBA; nullopt when it cannot. The
// default reads PNG; the window side passes one that reads every format the
// toolkit knows (JPEG, BMP, GIF, …).
using ImageDecoder = std::function<std::optional<LogoArray>(std::string_view bytes)>;
std::optional<LogoArray> decode_png_image(std::string_view bytes);

// What the logos need of the open project: its database path and its
// settings. The setting calls may throw.
struct LogoProject {
  std::filesystem::path db_path;
  std::function<Json(const std::string& key)> get_setting;
  std::function<void(const std::string& key, const Json& value)> set_setting;
};

// The LogoProject of a ProjectDatabase (or anything with db_path(),
// get_setting(key, default) and set_setting(key, value)). `db` must outlive it.
template <class Db>
LogoProject logo_project(Db& db) {
  return {std::filesystem::path(db.db_path()),
          [&db](const std::string& key) { return db.get_setting(key, Json()); },
          [&db](const std::string& key, const Json& value) { db.set_setting(key, value); }};
}

// The project's branding folder, created when missing; nullopt without a
// project or when it cannot be made.
std::optional<std::filesystem::path> branding_dir(const LogoProject* project);

// The stored customer logos that exist, in slot order (at most three).
// Only plain file names in the setting are followed.
std::vector<std::filesystem::path> get_customer_logos(const LogoProject* project);
// The same logos decoded; a file that cannot be decoded is left out.
std::vector<LogoArray> get_customer_logo_arrays(const LogoProject* project,
                                                const ImageDecoder& decode = decode_png_image);

// Normalises the image file `src` into an RGBA PNG at `dst_png`, shrunk (never
// enlarged) to at most 330 px high and 1200 px wide with Lanczos resampling.
// False on any failure (unreadable, undecodable, empty, write failed).
bool ingest_logo_image(const std::filesystem::path& src, const std::filesystem::path& dst_png,
                       const ImageDecoder& decode = decode_png_image);
// The size a w × h logo is stored at.
std::pair<int, int> stored_logo_size(int w, int h);

struct CustomerLogosResult {
  std::vector<std::filesystem::path> paths;  // the stored files, in slot order
  bool saved = false;                        // the setting now lists exactly `paths`
  std::string error;                         // why not, when not saved
};

// Replaces the project's customer logos with the first three entries of
// `sources` (entry i is slot i + 1; an empty or missing entry leaves its slot
// free). A source is normalised as ingest_logo_image does, or copied raw
// (extension in lower case, times and permission bits kept) when it cannot
// be decoded. The sources are read before anything in the folder changes, so
// the project's current logos can be handed back. The setting is written
// before the old files are replaced; when it cannot be written nothing in the
// folder changes and the result says so.
CustomerLogosResult set_customer_logos(const LogoProject* project,
                                       const std::vector<std::string>& sources,
                                       const ImageDecoder& decode = decode_png_image);

// ---- the branding band of a title page drawn as a figure ----

// One logo of the band, in figure fractions (origin at the bottom left).
struct BandPlacement {
  std::size_t index;  // which logo of the input
  double x, y, w, h;  // its image
  bool plate;         // a light rounded plate behind it
  double plate_x, plate_y, plate_w, plate_h;
};
struct BandLayout {
  std::vector<BandPlacement> logos;
  double x_end;  // x after the last logo and its gap
};
inline constexpr double BAND_SLOT_W = 0.17;
inline constexpr double BAND_PLATE_PAD = 0.006;
inline constexpr double A4_PORTRAIT_RATIO = 1.414;

// Lays out up to three logos (each given as rows, columns) left to right
// from (x, y): one height, true proportions on a page whose height/width is
// `fig_ratio` (A4 portrait when unknown), a logo wider than 0.17 shrunk as a
// whole and centred vertically. A logo with no pixels is left out.
BandLayout branding_band_layout(const std::vector<std::pair<int, int>>& sizes,
                                std::optional<double> fig_ratio, double x = 0.175, double y = 0.845,
                                double height = 0.045, double gap = 0.018, bool on_dark = true);

}  // namespace qv::app_logo
