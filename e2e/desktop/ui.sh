# What a user sees and does in TARVOSync's windows, on the desktop that lib.sh starts: the
# login panel's fixed places, text read off the screen (tesseract) and clicks on what it reads.
# Source after lib.sh.

# wait_main_window SECONDS: the main window's id ("TARVOSync v<version>").
wait_main_window() {
  local id deadline=$((SECONDS + $1))
  while :; do
    id=$({ xdotool search --onlyvisible --name '^TARVOSync v' 2>/dev/null || true; } | head -n 1)
    [[ -n "$id" ]] && { printf '%s\n' "$id"; return 0; }
    ((SECONDS >= deadline)) && return 1
    sleep 0.2
  done
}

# The login panel's key field and LOGIN button sit at fixed places in its left frame.
type_key() {
  click "$1" 125 252
  type_text "$1" "$2"
}
press_login() { click "$1" 125 297; }

# ocr_words: the words on the screen now, one per line: "x y width height text" (screen pixels).
ocr_words() {
  local shot=$WORK/.screen.png big=$WORK/.screen-ocr.png
  import -window root "$shot" 2>/dev/null || return 1
  # Three times larger, grey and negated (dark text on light), the small light-on-dark UI
  # fonts read far better.
  convert "$shot" -colorspace Gray -negate -resize 300% "$big"
  tesseract "$big" - --psm 11 tsv 2>/dev/null |
    awk -F'\t' 'NR > 1 && $12 != "" && $12 !~ /^ *$/ {
      printf "%d %d %d %d %s\n", $7 / 3, $8 / 3, $9 / 3, $10 / 3, $12 }'
}

# screen_text: all the words on the screen, on one line.
screen_text() { ocr_words | awk '{ printf "%s ", $5 } END { print "" }'; }

# screen_shows SECONDS TEXT...: true once every TEXT (a word, matched inside the words read) is
# on the screen.
screen_shows() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds)) text missing
  while :; do
    text=$(screen_text)
    missing=
    for word in "$@"; do [[ "$text" == *"$word"* ]] || missing=1; done
    [[ -z "$missing" ]] && return 0
    ((SECONDS >= deadline)) && { printf 'the screen shows: %s\n' "$text" >>"$WORK/ocr.log"; return 1; }
    sleep 0.5
  done
}

# click_text WORD [SECONDS]: clicks the middle of the first word read as WORD exactly.
click_text() {
  local word=$1 deadline=$((SECONDS + ${2:-10})) line
  while :; do
    line=$(ocr_words | awk -v w="$word" '$5 == w { print; exit }')
    if [[ -n "$line" ]]; then
      read -r x y w h _ <<<"$line"
      xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
      sleep 0.5
      return 0
    fi
    ((SECONDS >= deadline)) && { printf 'no "%s" on the screen: %s\n' "$word" "$(screen_text)" >>"$WORK/ocr.log"; return 1; }
    sleep 0.5
  done
}

show_uploads_tab() { click_text Uploads 20; }
show_downloads_tab() { click_text Downloads 20; }

# The tray menu's entries: "Open interface", "Online Dashboard", "Login" or "Logout", "Quit".
tray_pick() {
  open_tray_menu
  click_text "$1" 10 || fail "no \"$1\" in the tray menu"
}
tray_logout() { tray_pick Logout; }
tray_quit() { tray_pick Quit; }
