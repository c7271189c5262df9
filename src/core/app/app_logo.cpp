#include "core/app/app_logo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/app/embedded_resources.h"
#include "core/common/pyfmt.h"

namespace qv::app_logo {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), p.string());
}

// A name of the setting that stays inside the branding folder.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// The RGBA PNG a logo is stored as, or nullopt when it cannot be decoded.
std::optional<std::string> normalised_png(std::string_view bytes, const ImageDecoder& decode) {
  try {
    auto image = decode(bytes);
    if (!image || !image->valid() || image->width == 0 || image->height == 0) return std::nullopt;
    const auto [w, h] = stored_logo_size(image->width, image->height);
    if (w != image->width || h != image->height) *image = rgba_image::resize_lanczos(*image, w, h);
    return rgba_image::encode_png(*image);
  } catch (...) {
    return std::nullopt;
  }
}

// One slot's new file, ready before anything in the folder changes.
struct Staged {
  int slot;
  std::string name;  // final file name
  fs::path temp;     // where it waits
};

}  // namespace

std::string get_logo_bytes(bool report) {
  return std::string(report ? embedded::logo_report_png() : embedded::logo_ui_png());
}

std::optional<LogoArray> get_logo_array(bool report) {
  try {
    return rgba_image::decode_png(get_logo_bytes(report));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<LogoArray> decode_png_image(std::string_view bytes) {
  return rgba_image::decode_png(bytes);
}

std::optional<fs::path> branding_dir(const LogoProject* project) {
  if (!project || project->db_path.empty()) return std::nullopt;
  try {
    const fs::path dir =
        fs::absolute(project->db_path).parent_path() / std::string(BRANDING_SUBDIR);
    fs::create_directories(dir);
    return dir;
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<fs::path> get_customer_logos(const LogoProject* project) {
  std::vector<fs::path> out;
  if (!project) return out;
  std::vector<std::string> names;
  try {
    const Json value =
        project->get_setting ? project->get_setting(std::string(SETTINGS_KEY)) : Json();
    if (value.is_string() && !value.get<std::string>().empty()) {
      const Json list = pyjson::loads(value.get<std::string>());
      if (!list.is_array()) throw std::runtime_error("not a list");
      for (const auto& n : list) names.push_back(n.get<std::string>());
    }
  } catch (...) {
    names.clear();
  }
  const auto dir = branding_dir(project);
  if (!dir) return out;
  for (std::size_t i = 0; i < names.size() && i < static_cast<std::size_t>(MAX_CUSTOMER_LOGOS);
       ++i) {
    if (!is_plain_name(names[i])) continue;
    std::error_code ec;
    const fs::path p = *dir / names[i];
    if (fs::is_regular_file(p, ec)) out.push_back(p);
  }
  return out;
}

std::vector<LogoArray> get_customer_logo_arrays(const LogoProject* project,
                                                const ImageDecoder& decode) {
  std::vector<LogoArray> out;
  for (const auto& p : get_customer_logos(project)) {
    try {
      const auto bytes = read_file(p);
      if (!bytes) continue;
      auto image = decode(*bytes);
      if (image && image->valid()) out.push_back(std::move(*image));
    } catch (...) {
    }
  }
  return out;
}

std::pair<int, int> stored_logo_size(int w, int h) {
  const double scale =
      std::min({1.0, static_cast<double>(LOGO_TARGET_H) / h, static_cast<double>(LOGO_MAX_W) / w});
  if (scale >= 1.0) return {w, h};
  // int() drops the fraction: 600 × 900 gives 219 × 330.
  return {std::max(1, static_cast<int>(w * scale)), std::max(1, static_cast<int>(h * scale))};
}

bool ingest_logo_image(const fs::path& src, const fs::path& dst_png, const ImageDecoder& decode) {
  try {
    const auto bytes = read_file(src);
    if (!bytes) return false;
    const auto png = normalised_png(*bytes, decode);
    if (!png) return false;
    write_file(dst_png, *png);
    return true;
  } catch (...) {
    return false;
  }
}

CustomerLogosResult set_customer_logos(const LogoProject* project,
                                       const std::vector<std::string>& sources,
                                       const ImageDecoder& decode) {
  CustomerLogosResult result;
  if (!project) return result;
  const auto dir = branding_dir(project);
  if (!dir) {
    result.error = "the branding folder cannot be made";
    return result;
  }

  // Every source is read and prepared under a temporary name first: a source
  // may be one of the files about to be replaced.
  std::vector<Staged> staged;
  auto drop_staged = [&] {
    for (const auto& s : staged) {
      std::error_code ec;
      fs::remove(s.temp, ec);
    }
  };
  for (std::size_t i = 0; i < sources.size() && i < static_cast<std::size_t>(MAX_CUSTOMER_LOGOS);
       ++i) {
    const int slot = static_cast<int>(i) + 1;
    const fs::path src = sources[i];
    std::error_code ec;
    if (sources[i].empty() || !fs::is_regular_file(src, ec)) continue;
    const auto bytes = read_file(src);
    if (!bytes) continue;
    const fs::path temp = *dir / ("~new_" + std::string(LOGO_FILE_PREFIX) + std::to_string(slot));
    try {
      if (auto png = normalised_png(*bytes, decode)) {
        write_file(temp, *png);
        staged.push_back(
            {slot, std::string(LOGO_FILE_PREFIX) + std::to_string(slot) + ".png", temp});
        continue;
      }
      // A raw copy, as the source is: bytes, times and permission bits.
      std::string ext = pyfmt::lower(src.extension().string());
      if (ext.empty()) ext = ".png";
      write_file(temp, *bytes);
      struct stat st {};
      if (::stat(src.c_str(), &st) == 0) {
        ::chmod(temp.c_str(), st.st_mode & 07777);
#if defined(__APPLE__)
        const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
        ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
      }
      staged.push_back({slot, std::string(LOGO_FILE_PREFIX) + std::to_string(slot) + ext, temp});
    } catch (...) {
      std::error_code rm;
      fs::remove(temp, rm);  // this slot stays free
    }
  }

  auto names_json = [](const std::vector<Staged>& s) {
    Json names = Json::array();
    for (const auto& st : s) names.push_back(st.name);
    return Json(pyjson::dumps(names));
  };
  auto save = [&](const std::vector<Staged>& s) -> bool {
    try {
      if (!project->set_setting) throw std::runtime_error("the project has no settings");
      project->set_setting(std::string(SETTINGS_KEY), names_json(s));
      return true;
    } catch (const std::exception& e) {
      result.error = e.what();
    } catch (...) {
      result.error = "the setting could not be written";
    }
    return false;
  };

  // The setting first: when it cannot be written, the old files and the old
  // setting stay as they were, and still agree.
  if (!save(staged)) {
    drop_staged();
    return result;
  }

  try {
    for (const auto& entry : fs::directory_iterator(*dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(LOGO_FILE_PREFIX)) fs::remove(entry.path());
    }
  } catch (...) {
    // What stays is harmless: only the names in the setting are read, and
    // each of those is replaced below.
  }

  std::vector<Staged> stored;
  for (const auto& s : staged) {
    std::error_code ec;
    fs::rename(s.temp, *dir / s.name, ec);
    if (ec) {
      // The setting names this file: it must not keep an older image.
      std::error_code rm;
      fs::remove(s.temp, rm);
      fs::remove(*dir / s.name, rm);
      continue;
    }
    stored.push_back(s);
  }
  result.saved = stored.size() == staged.size() || save(stored);
  for (const auto& s : stored) result.paths.push_back(*dir / s.name);
  return result;
}

BandLayout branding_band_layout(const std::vector<std::pair<int, int>>& sizes,
                                std::optional<double> fig_ratio, double x, double y, double height,
                                double gap, bool on_dark) {
  BandLayout out{{}, x};
  const double ratio =
      fig_ratio && std::isfinite(*fig_ratio) && *fig_ratio > 0 ? *fig_ratio : A4_PORTRAIT_RATIO;
  double cx = x;
  for (std::size_t i = 0; i < sizes.size() && i < static_cast<std::size_t>(MAX_CUSTOMER_LOGOS);
       ++i) {
    const auto [rows, cols] = sizes[i];
    if (rows < 0 || cols < 0) continue;  // not an image: left out, the row closes up
    const double aspect = rows == 0 ? 1.0 : static_cast<double>(cols) / rows;
    double draw_h = height;
    double draw_w = draw_h * aspect * ratio;
    if (draw_w > BAND_SLOT_W) {
      draw_h = draw_h * BAND_SLOT_W / draw_w;
      draw_w = BAND_SLOT_W;
    }
    const double y_i = y + (height - draw_h) / 2.0;
    BandPlacement p{i, cx, y_i, draw_w, draw_h, on_dark, 0, 0, 0, 0};
    if (on_dark) {
      p.plate_x = cx - BAND_PLATE_PAD;
      p.plate_y = y_i - BAND_PLATE_PAD;
      p.plate_w = draw_w + 2 * BAND_PLATE_PAD;
      p.plate_h = draw_h + 2 * BAND_PLATE_PAD;
    }
    out.logos.push_back(p);
    cx += draw_w + gap;
  }
  out.x_end = cx;
  return out;
}

}  // namespace qv::app_logo
