// The texts and small rules of a monitoring session that the main window
// shows: the command bar's status line and per-source detail, the display
// names of the nav masks, the QC issues label and its tally, the refusals and
// banner of Start, the running-session status, Light Mode's texts and the
// timing line of Stop. Pure functions and plain records: the window owns the
// widgets and calls these on its own thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/qc/spec_check.h"

namespace qv::monitoring {

// ---- status line and mask names ----------------------------------------------------

// From this many hung file-system probes on, the drive counts as hung.
inline constexpr long long HUNG_PROBE_THRESHOLD = 8;

// One nav mask's figures in the worker's status record.
struct MaskStatus {
  long long mask_id = 0;
  long long files = 0;
  long long channels = 0;
};

// The worker's status record as the status line reads it; absent keys take
// these defaults. `masks` keeps the order in which the worker met them.
struct WorkerStatus {
  long long processed = 0;
  std::vector<MaskStatus> masks;
  long long probes_hung = 0;
  bool fs_degraded = false;
  long long unreadable = 0;
};

// The live graphs' state as the status line shows it; nullopt: no panel.
struct GraphsState {
  bool visible = false;
  bool monitoring = false;
  bool full_range = false;
};

// Nav mask id -> display name ("Source 1", ...).
using MaskNames = std::map<long long, std::string>;

// "Files: n   |   Masks: m" with at most one drive flag and the graphs' state.
std::string status_text(const WorkerStatus& status, const std::optional<GraphsState>& graphs);
// "Source 1: 12f/48ch   Mask 12: 3f/24ch"; empty without masks.
std::string source_detail(const WorkerStatus& status, const MaskNames& names);
// The mask at position i of the ascending list is "Source i+1".
MaskNames mask_names_for(const std::vector<long long>& ascending_mask_ids);
// The mask's entry, or "Mask " and its id in decimal.
std::string mask_display_name(long long mask_id, const MaskNames& names);

// ---- QC issues tally and label ---------------------------------------------------------

// The session's tally of nav-mask and missed-shot problems: counts of files
// said once per session, except `missing_shot_count`, which counts shot points.
struct QcTally {
  long long nav_mismatch_count = 0;
  std::set<std::string> nav_mismatch_files;
  long long partial_mask_count = 0;
  std::set<std::string> partial_mask_files;
  long long missing_shot_count = 0;
  std::map<std::string, spec_check::SpTrackingState> sp_tracking;

  void reset() { *this = QcTally{}; }
};

// What the label reads besides the tally; nullopt where the feed is absent.
// The firing checks keep their own counts (shot_feeds::SyncCounter).
struct QcLabelExtras {
  std::optional<std::string> journal_mode;  // set only when the database warns (not WAL)
  long long sync_fail_count = 0;
  long long spread_fail_count = 0;
  std::optional<long long> neighbours_unacknowledged;
  std::optional<long long> drift_open_events;
  std::string spec_clause;  // the spec tracker's failing lines, formatted; empty for none
};

// "⚠ " and the parts joined by two blanks, or the empty text.
std::string qc_issues_text(const QcTally& tally, const QcLabelExtras& extras);

// ---- per-shot feed messages --------------------------------------------------------------

// The last path component.
std::string file_name_of(const std::string& path);
// A mask as four or more upper-case hexadecimal digits.
std::string mask_hex4(long long mask_id);

std::string partial_mask_message(const std::string& filepath, long long mask_id,
                                 long long source_id);
std::string nav_mismatch_message(const std::string& filepath, long long mask_id);
std::string missing_shots_message(const std::string& line, long long count,
                                  std::optional<double> previous_sp, double sp);
// The first six points, then " and N more".
std::string not_in_preplot_message(const std::string& line, const std::vector<double>& points);

// ---- Start ----------------------------------------------------------------------------------

// Why a start cannot go on: for a start by hand the error box text, for an
// automatic one the log line. `hand_action` tells the window what to reveal.
struct StartRefusal {
  enum class Reveal { none, folder, reference };
  std::string message;
  Reveal reveal = Reveal::none;
};

struct StartInputs {
  std::string folder;  // trimmed text of the folder box
  bool folder_exists = false;
  std::string direction;  // "asc" or "desc"
  std::string refnpz;     // the reference this direction uses; empty for none
  bool ref_exists = false;
  double start_ms = 0.0;
  double end_ms = 0.0;
  bool automatic = false;
};

// The first failing check of folder, reference and autocorrelation window, in
// that order; nullopt when all pass.
std::optional<StartRefusal> start_refusal(const StartInputs& in);

// The refusal while the previous session is still stopping.
std::string still_stopping_message(bool automatic);

// The shot-point increment question for the prescan's shot points: the
// initial value and the label of the input box.
struct SpIncrementQuestion {
  double initial = 1.0;
  std::string label;
};
SpIncrementQuestion sp_increment_question(const std::vector<double>& prescan_sps);
inline constexpr const char* SP_INCREMENT_TITLE = "Shot Point Increment";
std::string sp_increment_set_message(double value);
inline constexpr const char* SP_INCREMENT_AUTO_NOTE =
    "🤖 The SP increment is not set, so missing shots are not detected - set it in Settings → "
    "Shot Points.";

// What the banner shows.
struct BannerInputs {
  std::string folder;
  std::string refnpz;
  std::string direction;
  bool ref_shared = false;
  bool ascending = true;
  double start_ms = 0.0;
  double end_ms = 0.0;
  long long active_set = 0;
  long long n_sources = 0;
  bool light = false;
  std::optional<std::string> db_path;
  std::optional<std::string> npz_dir;
};
std::vector<std::string> start_banner(const BannerInputs& in);

// "MONITORING", then " · LIGHT", then " · AUTO" as they apply.
std::string monitoring_status_text(bool light, bool automatic);

inline constexpr const char* STATUS_IDLE = "Idle";
inline constexpr const char* STATUS_STOPPED = "STOPPED";

// "Far field: ..." of Start, for the clusters handed to the worker.
std::string far_field_start_message(const std::string& method, long long n_clusters,
                                    long long n_sources, double window_ms);

// ---- Light Mode -----------------------------------------------------------------------------

inline constexpr const char* LIGHT_GREYED_TOOLTIP =
    "Not available in Light Mode (cross-correlation only).";
inline constexpr const char* LIGHT_ON_MESSAGE = "⚡ Light Mode ON - cross-correlation only.";
inline constexpr const char* LIGHT_OFF_MESSAGE = "Light Mode OFF - full processing.";
inline constexpr const char* LIGHT_SWITCH_TOOLTIP =
    "Light Mode: cross-correlation only.\nSkips full-trace reads, P/B, trace stacks and per-shot "
    "NPZ files - much faster, but records no gun QC data and no End of Line report for the line.";
inline constexpr const char* LIGHT_CONFIRM_TITLE = "Light Mode";
inline constexpr const char* LIGHT_CONFIRM_TEXT = "Start this line in Light Mode?";
inline constexpr const char* LIGHT_CONFIRM_INFO =
    "Light Mode records the cross-correlation only.\n\nFor this line there will be NO gun QC "
    "data, no P/B ratios, no trace stacks, no per-shot NPZ files, and no End of Line report - the "
    "Graphs panel, Data Viewer, Database Viewer and SP Quality will have nothing to show.\n\n"
    "Switch Light Mode off before starting if you need any of those.";
inline constexpr const char* LIGHT_CONFIRM_CHECK = "Don't ask again for this project";

// ---- Stop -----------------------------------------------------------------------------------

struct StopPhase {
  std::string name;
  double seconds = 0.0;
};
// "⏱ Stop took 2.43 s — processor 1.02 s · database flush 0.31 s".
std::string stop_took_line(double total_s, const std::vector<StopPhase>& phases);
std::string shots_stored_line(long long n, const std::vector<std::string>& lines);

inline constexpr const char* STOP_REQUESTED = "🛑 Stop requested";
inline constexpr const char* STOP_PROCESSOR_WAIT =
    "Processor still stopping - waiting up to 30 s more...";
inline constexpr const char* STOP_PROCESSOR_UNCLEAN =
    "WARNING: processor did not stop cleanly; the End-of-Line report may be incomplete.";
inline constexpr const char* STOP_DB_WAIT =
    "Database writer busy - waiting up to 30 s for all shots to be committed...";
inline constexpr const char* STOP_DB_TIMEOUT =
    "WARNING: database flush timed out; stored shot count may lag behind.";
inline constexpr const char* STOP_BY_USER = "Monitoring stopped by user";
inline constexpr const char* STOP_EOL_OFF =
    "End of Line report is switched off for this project - skipping report preparation "
    "(Settings → Performance).";

}  // namespace qv::monitoring
