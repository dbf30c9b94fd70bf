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

# ocr_words [REGION] [THRESHOLD]: the words on the screen now, one per line: "x y width height
# text" (screen pixels). REGION ("WxH+X+Y") reads only that part: smaller, it reads faster and
# surer. THRESHOLD (a percentage) reads black and white only.
ocr_words() {
  local shot=$WORK/.screen.png big=$WORK/.screen-ocr.png region=${1:-} x0=0 y0=0 crop=() bw=()
  import -window root "$shot" 2>/dev/null || return 1
  if [[ -n "$region" ]]; then
    crop=(-crop "$region" +repage)
    IFS=+ read -r _ x0 y0 <<<"$region"
  fi
  [[ -n "${2:-}" ]] && bw=(-threshold "$2%")
  # Three times larger, grey and negated (dark text on light), the small light-on-dark UI
  # fonts read far better.
  convert "$shot" "${crop[@]}" -colorspace Gray -negate -resize 300% "${bw[@]}" "$big"
  tesseract "$big" - --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v x0="$x0" -v y0="$y0" 'NR > 1 && $12 != "" && $12 !~ /^ *$/ {
      printf "%d %d %d %d %s\n", x0 + $7 / 3, y0 + $8 / 3, $9 / 3, $10 / 3, $12 }'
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

# click_text WORD [SECONDS] [REGION]: clicks the middle of the first word read as WORD exactly.
# Every other try reads black and white: tesseract misses some words in grey (a tab row between
# lines of the same light as its text) that it reads so.
click_text() {
  local word=$1 deadline=$((SECONDS + ${2:-10})) region=${3:-} line tries=0 threshold
  while :; do
    threshold=$((tries++ % 2 ? 40 : 0))
    line=$(ocr_words "$region" "${threshold#0}" | awk -v w="$word" '$5 == w { print; exit }')
    if [[ -n "$line" ]]; then
      read -r x y w h _ <<<"$line"
      xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
      sleep 0.5
      return 0
    fi
    ((SECONDS >= deadline)) && {
      printf 'no "%s" on the screen: %s\n' "$word" "$(ocr_words "$region" | awk '{ printf "%s ", $5 }')" >>"$WORK/ocr.log"
      return 1
    }
    sleep 0.5
  done
}

show_uploads_tab() { click_text Uploads 20; }
show_downloads_tab() { click_text Downloads 20; }

# The tray menu's entries: "Open interface", "Online Dashboard", "Login" or "Logout", "Quit".
# The menu opens beside the tray's strip, in the screen's top right quarter. A menu that did
# not open, or was not read, is opened once more.
tray_pick() {
  local width height attempt
  read -r width height < <(xdotool getdisplaygeometry)
  for attempt in 1 2; do
    open_tray_menu
    click_text "$1" 8 "$((width / 2))x$((height / 2))+$((width / 2))+0" && return 0
    xdotool key Escape
    sleep 0.5
  done
  fail "no \"$1\" in the tray menu"
}
tray_logout() { tray_pick Logout; }
tray_quit() { tray_pick Quit; }
