#include "core/app/auto_mode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "core/app/uncaught.h"
#include "core/common/pyfmt.h"

namespace qv::auto_mode {

Json AutoConfig::to_json() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["idle_minutes"] = idle_minutes;
  j["letters"] = letters;
  return j;
}

namespace {
std::string normalise_letters(const std::string& raw) {
  std::string out;
  for (char c : pyfmt::upper(raw))
    if (c >= 'A' && c <= 'Z' && out.find(c) == std::string::npos) out += c;
  return out.empty() ? std::string(DEFAULT_LETTERS) : out;
}

std::optional<double> as_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return pyfmt::parse_float(pyfmt::strip(v.get<std::string>()));
  return std::nullopt;
}

std::string as_text(const Json& v) {
  if (v.is_null() || !pyjson::truthy(v)) return {};
  if (v.is_string()) return v.get<std::string>();
  return pyjson::dumps(v);
}
}  // namespace

AutoConfig merged_config(const Json& stored) {
  AutoConfig c;
  if (!stored.is_object()) return c;
  if (auto it = stored.find("enabled"); it != stored.end()) c.enabled = pyjson::truthy(*it);
  if (auto it = stored.find("idle_minutes"); it != stored.end()) {
    if (auto v = as_number(*it); v && std::isfinite(*v)) {
      const double r = std::nearbyint(*v);  // halves to even under the default rounding mode
      c.idle_minutes = static_cast<long long>(
          std::min<double>(std::max<double>(r, 1.0), static_cast<double>(MAX_IDLE_MINUTES)));
    }
  }
  if (auto it = stored.find("letters"); it != stored.end())
    c.letters = normalise_letters(as_text(*it));
  return c;
}

std::string letters_text(const std::string& letters) {
  const std::string l = normalise_letters(letters);
  std::string out;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i) out += ' ';
    out += l[i];
  }
  return out;
}

std::string letters_words(const std::string& letters) {
  const std::string l = normalise_letters(letters);
  if (l.size() == 1) return l;
  std::string out;
  for (std::size_t i = 0; i + 1 < l.size(); ++i) {
    if (i) out += ", ";
    out += l[i];
  }
  return out + " or " + l.back();
}

std::optional<char> line_letter(const std::string& name) {
  std::size_t i = 0;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == 0 || i >= name.size()) return std::nullopt;
  const char letter = name[i];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  std::size_t j = i + 1;
  if (j >= name.size()) return std::nullopt;
  for (; j < name.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(name[j]))) return std::nullopt;
  return letter;
}

std::string lines_root(const std::string& folder_text) {
  const std::string t = pyfmt::strip(folder_text);
  if (t.empty()) return {};
  std::filesystem::path p = std::filesystem::path(t).lexically_normal();
  if (p.has_filename() == false && p.has_parent_path() && p != p.root_path())
    p = p.parent_path();  // "a/b/" -> "a/b"
  if (line_letter(p.filename().string()) && p.has_parent_path()) p = p.parent_path();
  return p.string();
}

std::string state_text(const World& w) {
  if (w.report_busy) return "AUTO · REPORT";
  if (w.monitoring) return "MONITORING · AUTO";
  return "AUTO · WAITING FOR A LINE";
}

// ---- driver -----------------------------------------------------------------------------------

void AutoDriver::arm(std::unique_ptr<Pilot> pilot) {
  pilot_ = std::move(pilot);
  scan_.reset();
  retry_after_ = 0.0;
  said.erase("fault");
}

void AutoDriver::disarm() {
  pilot_.reset();
  scan_.reset();
}

void AutoDriver::on_scanned(Scan scan) {
  if (!pilot_) return;
  scan_ = std::move(scan);
}

void AutoDriver::tick() {
  if (!pilot_) return;
  if (h_.modal_open && h_.modal_open()) return;
  try {
    if (scan_ && scan_->root != h_.root()) {
      scan_.reset();
      if (h_.reaim_scanner) h_.reaim_scanner();
    }
    World w = h_.world(scan_);
    w.report_busy = report_busy;
    const Action a = pilot_->decide(w);
    if (h_.set_skip) h_.set_skip(pilot_->skip_names());
    if (a.kind == STOP) {
      h_.log("🤖 Automatic: ending the line - " + a.reason + ".");
      h_.stop_line();
    } else if (a.kind == START) {
      start(a);
    }
    h_.refresh_status();
  } catch (const std::exception& e) {
    if (!said.contains("fault")) {
      said.insert("fault");
      h_.log(std::string("🤖 Automatic mode: ") + uncaught::type_name(std::current_exception()) +
             ": " + e.what() + " - it keeps running; this is said once.");
    }
  }
}

void AutoDriver::start(const Action& a) {
  if (h_.now() < retry_after_) return;
  const std::string name = std::filesystem::path(a.folder).lexically_normal().filename().string();
  h_.log("🤖 Automatic: " + a.reason + " - starting it.");
  h_.set_folder(a.folder);
  auto label = [](const std::string& d) { return d == "desc" ? "Desc ↓" : "Asc ↑"; };
  if (a.direction && (*a.direction == "asc" || *a.direction == "desc")) {
    if (h_.selected_direction() != *a.direction) h_.select_direction(*a.direction);
    h_.log("🤖 " + name + ": its shot points " + (*a.direction == "asc" ? "rise" : "fall") +
           " as the line is shot - " + label(*a.direction) + ".");
  } else {
    h_.log("🤖 " + name +
           ": the headers of its first files do not say which way it runs - keeping " +
           label(h_.selected_direction()) + ". Check the direction.");
  }
  if (!h_.start_line()) retry_after_ = h_.now() + RETRY_AFTER_S;
}

}  // namespace qv::auto_mode
