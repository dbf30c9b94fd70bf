# What the Windows tests and demo add to e2e/desktop/lib.sh: the installer made with CPack, a
# wine prefix of the run's own with a Windows user who has never seen TARVOSync, the silent
# installation, and the installed TARVOSync.exe started the way Windows starts it at log-in.
# Source after e2e/desktop/lib.sh. Environment: BUILD, the Windows cross build tree.

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
APP_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TARVOSync'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
SETTINGS_KEY='HKCU\Software\tarvocomputing\tarvosync'

# make_installer: `cpack -G NSIS` in the build tree (the README's command), into $WORK/package;
# sets INSTALLER.
make_installer() {
  rm -rf "$WORK/package"
  (cd "$BUILD" && cpack -G NSIS -B "$WORK/package" >"$WORK/cpack.log" 2>&1) ||
    fail "cpack failed: $(tail -n 20 "$WORK/cpack.log")"
  INSTALLER=$(find "$WORK/package" -maxdepth 1 -name 'TARVOSync-*-win64-setup.exe' | head -n 1)
  [[ -n "$INSTALLER" ]] || fail "no TARVOSync-<version>-win64-setup.exe in $WORK/package"
}

# win ARGS...: a Windows program (or a wine tool) in the run's prefix, without a console window.
win() { "$WINE" "$@" </dev/null 2>>"$WORK/wine.log"; }

# win_env NAME: a variable of the Windows user's environment (%NAME%).
win_env() { win cmd /c echo "%$1%" | tr -d '\r'; }

# unix_path WINDOWS_PATH: where wine keeps it on this machine.
unix_path() { win winepath -u "$1" | tr -d '\r'; }

# reg_value KEY NAME: the value's data ("" for the default value); fails when it is missing.
reg_value() {
  local out
  if [[ -z "$2" ]]; then out=$(win reg query "$1" /ve) || return 1; else out=$(win reg query "$1" /v "$2") || return 1; fi
  tr -d '\r' <<<"$out" | awk '$2 ~ /^REG_/ { sub(/^ *[^ ]* +REG_[A-Z_]+ +/, ""); print; found = 1 } END { exit !found }'
}
reg_key_exists() { win reg query "$1" >/dev/null 2>&1; }
reg_value_present() { reg_value "$@" >/dev/null; }
reg_value_missing() { ! reg_value "$@" >/dev/null; }
reg_key_missing() { ! reg_key_exists "$@"; }

# start_wine: a new wine prefix in $WORK/wineprefix, its server kept running until
# wine_cleanup. Sets WIN_PROFILE (the user's home, C:\users\<name>), WIN_PROGRAMS (the user's
# programs folder) and their Unix paths PROFILE_DIR and PROGRAMS_DIR.
start_wine() {
  export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all
  # No Gecko or Mono installation prompts, and no Linux menu entries for the Windows shortcuts.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # wine links the Windows user's Desktop, Documents... to folders of the Unix home: a home of
  # the run's own keeps the developer's away from the tests.
  export HOME=$WORK/unix-home
  rm -rf "$WINEPREFIX" "$HOME"
  mkdir -p "$WINEPREFIX" "$HOME"
  # The server and wine's services are started here with their output in a file: started by a
  # program whose output a caller reads (CTest), they would hold it open after the run.
  "$WINESERVER" -p </dev/null >>"$WORK/wine.log" 2>&1
  WINE_STARTED=1
  _cleanup_hooks+=(wine_cleanup)
  win wineboot --init >>"$WORK/wine.log" || fail "wineboot failed: $(tail -n 5 "$WORK/wine.log")"
  # wine's own fonts (Marlett draws the caption buttons), where a Windows installation keeps its
  # fonts: Debian's wine does not read them from fonts-wine's folder by itself. Not its Tahoma,
  # the face of Windows dialogs and of Qt's windows: at 11 and 12 points it draws broken, thin
  # letters ("f" as "t"). DejaVu Sans Condensed, about as wide, stands in for it.
  local font
  for font in /usr/share/wine/fonts/*.ttf; do
    [[ "$(basename "$font")" == tahoma* ]] || cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  [[ -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ]] ||
    fail "no fonts in /usr/share/wine/fonts (scripts/setup_windows.sh installs fonts-wine)"
  fc-list -q "DejaVu Sans Condensed" ||
    fail "no DejaVu Sans Condensed (scripts/setup_windows.sh installs fonts-dejavu-extra)"
  win reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d "DejaVu Sans Condensed" /f >/dev/null
  WIN_PROFILE=$(win_env USERPROFILE)
  WIN_PROGRAMS="$(win_env LOCALAPPDATA)\\Programs"
  PROFILE_DIR=$(unix_path "$WIN_PROFILE")
  PROGRAMS_DIR=$(unix_path "$WIN_PROGRAMS")
  START_MENU_DIR=$(unix_path "$(win_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
  [[ -d "$PROFILE_DIR" ]] || fail "no Windows user profile in the prefix ($WIN_PROFILE)"
  CLIENT_LOG=$PROFILE_DIR/TarvoSync/tarvosync.log
}

wine_cleanup() {
  [[ -n "${WINE_STARTED:-}" ]] || return 0
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  WINE_STARTED=
}

# install_silently [OPTIONS...]: the installer with /S; fails unless it succeeds.
install_silently() {
  local status=0
  win "$INSTALLER" /S "$@" >>"$WORK/wine.log" || status=$?
  ((status == 0)) || fail "the silent installation failed (exit status $status)"
}

# uninstall_silently: what "Uninstall" in the user's installed programs runs, with /S. The
# uninstaller copies itself away and lets its caller go at once; its last step removes its
# entry among the installed programs.
uninstall_silently() {
  local command program
  command=$(reg_value "$APP_KEY" QuietUninstallString) || fail "no QuietUninstallString in $APP_KEY"
  program=${command#\"}
  program=${program%%\"*}
  [[ "$command" == "\"$program\" /S" ]] || fail "unexpected QuietUninstallString: $command"
  win "$program" /S >>"$WORK/wine.log" || fail "the uninstaller failed to start"
  wait_for 60 uninstall_entry_gone || fail "the uninstaller did not finish within 60 s"
  sleep 1
}
uninstall_entry_gone() { ! reg_key_exists "$APP_KEY"; }

# uninstall_in_place [OPTIONS...]: the uninstaller run where it lies, waited for; its exit status.
uninstall_in_place() {
  local status=0
  win "$PROGRAMS_DIR/TARVOSync/Uninstall.exe" /S "_?=$WIN_PROGRAMS\TARVOSync" "$@" >>"$WORK/wine.log" || status=$?
  return "$status"
}

# start_installed_client: TARVOSync.exe as Windows starts it when the user logs in (the command
# in the Run key), pointed at the demo farm (without one, at a closed port: nothing leaves the
# machine). The client's output goes to $WORK/client.out.
start_installed_client() {
  local command program web=${FARM_URL:-http://127.0.0.1:9}
  command=$(reg_value "$RUN_KEY" TARVOSync) || fail "no TARVOSync in $RUN_KEY"
  program=${command#\"}
  program=${program%\"}
  wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
  TARVOSYNC_SWEB_URL="$web/" TARVOSYNC_DOC_URL="$web/docs/" TARVOSYNC_INSTALLER_URL="$web/en/download" \
    "$WINE" "$program" </dev/null >>"$WORK/client.out" 2>&1 &
  CLIENT_PID=$!
}

# start_screen [WIDTHxHEIGHT]: a private X server on a free display, without a tray of its own
# (wine's virtual desktop brings its taskbar and tray); exports DISPLAY. Before start_wine.
start_screen() {
  local size=${1:-1280x800} fdfile=$WORK/display
  rm -f "$fdfile"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fdfile" 2>>"$WORK/xvfb.log" &
  _pids+=($!)
  wait_for 20 test -s "$fdfile" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$fdfile")"
}

# use_virtual_desktop: every window of the prefix on one wine desktop as large as the screen,
# with wine's taskbar, Start button and tray, as a Windows user sees it.
use_virtual_desktop() {
  local size
  size=$(xdotool getdisplaygeometry | tr ' ' x)
  win reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null
  win reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d "$size" /f >/dev/null
}

# inside_offset WINDOW: where the main window's inside (884x530) starts within the window, below
# wine's caption and within its border.
inside_offset() {
  local w h border
  read -r w h < <(xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
  [[ -n "$h" ]] || return 1
  border=$(((w - 884) / 2))
  echo "$border $((h - 530 - border))"
}

# click_inside WINDOW X Y: a left click at X,Y of the main window's inside. The move is relative
# to the window: on wine's virtual desktop xdotool reports a window's position twice as far
# from the screen's corner as it is.
click_inside() {
  local left top
  read -r left top < <(inside_offset "$1") || fail "no geometry of the main window"
  xdotool mousemove --window "$1" $((left + $2)) $((top + $3))
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

# login_with_key WINDOW KEY: the key typed into the login panel's field and LOGIN pressed; both
# sit at fixed places of its left frame (e2e/desktop/ui.sh).
login_with_key() {
  click_inside "$1" 125 252
  xdotool type --delay 25 "$2"
  click_inside "$1" 125 297
}

# open_start_menu: wine's Start menu and its Programs, where the installer put the shortcut.
open_start_menu() {
  local height
  read -r _ height < <(xdotool getdisplaygeometry)
  xdotool mousemove 28 $((height - 10)) sleep 0.2 click 1
  sleep 1
  click_text Programs 10 "400x400+0+$((height - 400))"
}

# open_wine_tray_menu: a right click on the client's icon, the only one in the tray at the
# right end of wine's taskbar; its menu opens above it.
open_wine_tray_menu() {
  local width height
  read -r width height < <(xdotool getdisplaygeometry)
  xdotool mousemove $((width - 12)) $((height - 11)) sleep 0.2 click 3
  sleep 1
}
