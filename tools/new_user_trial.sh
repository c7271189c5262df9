#!/usr/bin/env bash
# The README's "Try it", done as a new user would, on a virtual display: a fresh
# clone built with the README's commands, a fresh home folder, the synthetic
# recorder writing shots, a first project created from the welcome window, the
# channel set matched to the recorder, the SEG-D folder set, a reference
# generated from the shots, START (heat map, then the live graphs), STOP, the
# window closed, the program started again and the project continued.
# A screenshot of every step goes to SHOTS; look at each one.
#
# Test tooling, not part of the CI run. Needs Xvfb and python3 (tools/xdrive.py).
#   tools/new_user_trial.sh [SHOTS_DIR] [DISPLAY_NUMBER]
# Environment: TRIAL_DIR (default /tmp/qv-trial) holds the clone, the home
# folder, the line folder and the logs; TRIAL_REPO (default this repository)
# is what is cloned; CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
#
# The clicks are screen positions on a 1600x1000 display without a window
# manager (windows open at the top left, the main window at 75,60), read off
# the screenshots of this branch. When the layout moves, read the new
# positions off the shots and edit the table below.
set -euo pipefail

HERE="$(cd "$(dirname "$0")/.." && pwd)"
SHOTS="${1:-$PWD/trial-shots}"
NUM="${2:-86}"
TRIAL="${TRIAL_DIR:-/tmp/qv-trial}"
REPO="${TRIAL_REPO:-$HERE}"
export DISPLAY=":$NUM"
X() { python3 "$HERE/tools/xdrive.py" "$@"; }
shot() { X sleep 0.5 shot "$SHOTS/$1.png"; echo "  shot $1"; }
say() { echo "== $*"; }

# Positions (x y) on the screen.
GO_BUTTON="800 59"                  # welcome: "Create your first project…" / "Continue …"
NEW_DIR="367 60"; NEW_NAME="367 94"; NEW_CREATE="367 167"   # "Create NEW project" dialog
FOLDER_FIELD="806 188"              # main window: "SEG-D Folder:" line
SETUP="1198 81"; SETUP_SETTINGS="1005 166"                  # Setup ▾ and its Settings
CS_CHANNELS="403 179"; CS_RECORD="657 179"; CS_DT="910 179" # Channel Sets, row of set 1
CS_ACTIVE="209 67"; CS_ACTIVE_SET1="199 17"; SETTINGS_OK="925 623"
REFERENCE="351 81"; REF_ASC_MORE="613 132"; REF_GENERATE="691 185"
GEN_GENERATE="105 297"; GEN_VIEW="372 297"; GEN_CLOSE="518 297"; VIEWER_CLOSE="800 873"
REFERENCE_AFTER="422 79"            # Reference ▾ once the source chip names the reference
START="526 100"; STOP="470 122"; GRAPHS="548 127"  # the bar refits as texts grow

mkdir -p "$SHOTS"
rm -rf "$TRIAL"
mkdir -p "$TRIAL"
# A fresh home folder; the temporary folder moves into it so that the home
# (here under /tmp) is not the temporary folder, whose projects are never
# remembered.
export HOME="$TRIAL/home" TMPDIR="$TRIAL/home/tmp"
mkdir -p "$HOME" "$TMPDIR"
XVFB_PID=""; REC_PID=""; APP_PID=""
cleanup() {
  for p in $APP_PID $REC_PID $XVFB_PID; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

if ! X windows >/dev/null 2>&1; then
  Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$TRIAL/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 50); do X windows >/dev/null 2>&1 && break; sleep 0.1; done
fi

say "clone; scripts/run builds and starts the program"
git clone -q "$REPO" "$TRIAL/quorvane"
cd "$TRIAL/quorvane"
git log --oneline -1

start_program() {
  scripts/run >"$TRIAL/$1.log" 2>&1 &
  APP_PID=$!
  X wait Quorvane 1800 sleep 2
}

say "first run: welcome"
start_program run1
shot 01-welcome

say "the recorder, built apart, writes shots"
cmake --build build --target qv_synthetic_recorder >"$TRIAL/build-recorder.log" 2>&1 \
  || { tail -20 "$TRIAL/build-recorder.log"; exit 1; }
build/tools/qv_synthetic_recorder --out "$TRIAL/line/1001P0001" --shots 600 --rate 1 \
  --sources 3 --channels 4 --guns 4 >"$TRIAL/recorder.log" 2>&1 &
REC_PID=$!

X click $GO_BUTTON sleep 1; X wait "New Project" 10
shot 02-new-project
mkdir -p "$HOME/qv-projects"
X click $NEW_DIR type "$HOME/qv-projects" click $NEW_NAME type Trial
shot 03-new-project-filled
X click $NEW_CREATE sleep 3
shot 04-main-window

say "channel set to the recorder's layout: Setup > Settings > Channel Sets"
X click $FOLDER_FIELD type "$TRIAL/line/1001P0001" key Return sleep 1
shot 05-folder-set
X click $SETUP sleep 0.8 click $SETUP_SETTINGS; X wait "General Settings" 10
X click $CS_CHANNELS key ctrl+a type 12 click $CS_RECORD key ctrl+a type 600 \
  click $CS_DT key ctrl+a type 0.5 key Tab click $CS_ACTIVE sleep 0.6 click $CS_ACTIVE_SET1
shot 06-channel-sets
X click $SETTINGS_OK sleep 1 click $SETUP sleep 0.5

say "reference: Reference > ⋯ > Generate from shots…"
X click $REFERENCE sleep 0.6 click $REF_ASC_MORE sleep 0.6
shot 07-reference-menu
X click $REF_GENERATE sleep 1.5
shot 08-generate-dialog
X click $GEN_GENERATE sleep 6
shot 09-generate-done
X click $GEN_VIEW sleep 2
shot 10-reference-viewer
X click $VIEWER_CLOSE sleep 0.6 click $GEN_CLOSE sleep 0.8
shot 11-reference-set
X click $REFERENCE_AFTER sleep 0.5

say "START: heat map, then the live graphs"
X click $START sleep 20
shot 12-monitoring
X click $GRAPHS sleep 6
shot 13-live-graphs
X click $STOP sleep 3
shot 14-stopped

say "close the window (as its title bar would) and start again"
X close Quorvane
for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP_PID" 2>/dev/null; then echo "the program did not end"; exit 1; fi
APP_PID=""
echo "app state: $(cat "$HOME/.quorvane_app_state.json" 2>/dev/null || echo none)"
start_program run2
shot 15-welcome-continue
X click $GO_BUTTON sleep 3
shot 16-continued
X click $REFERENCE_AFTER sleep 0.6
shot 17-reference-restored
X click $REFERENCE_AFTER sleep 0.3 close Quorvane
say "done; screenshots in $SHOTS"
