#!/usr/bin/env bash
# Times the other ways a program grows a list or text a step at a time, at two sizes, against the same code in
# python3 and lua5.4, in one run: `xs = xs + [a] + [b]`, `t = t + a + ","` and `r.t = "{r.t}...,"`. The peers are
# written as the program is (a new list or text at every step), so they take time in the square of the length;
# each side's printed length is checked against python3's. CPU time (user + sys) and peak memory of one run each.
#   bench/run/chains.sh [-b BASELINE] [-s "SMALL LARGE"] [DRAVELIN]
# DRAVELIN defaults to build/release/dravelin; BASELINE is another dravelin (an older build) timed beside it.
# Python is the distribution's /usr/bin/python3. The list at the large size takes python3 minutes and lua5.4 far
# longer: lua5.4 is left out of it.
set -euo pipefail

baseline=""
sizes="15000 150000"
while getopts "b:s:" opt; do
  case $opt in
    b) baseline=$OPTARG ;;
    s) sizes=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
dravelin=$(realpath "${1:-build/release/dravelin}")
[ -n "$baseline" ] && baseline=$(realpath "$baseline")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

write() {  # form size
  local n=$2
  case $1 in
    list)
      printf 'program p\nout total\n\ntask main:\n  xs = []\n  i = 0\n  loop max %s:\n    i = i + 1\n    xs = xs + [i %% 1000] + [0]\n  total = len(xs)\n' "$n" >list.zem
      printf 'xs = []\nfor i in range(1, %s + 1):\n    xs = xs + [i %% 1000] + [0]\nprint(len(xs))\n' "$n" >list.py
      printf 'local xs = {}\nfor i = 1, %s do\n  local ys = {}\n  for k = 1, #xs do ys[k] = xs[k] end\n  ys[#ys + 1] = i %% 1000\n  ys[#ys + 1] = 0\n  xs = ys\nend\nprint(#xs)\n' "$n" >list.lua ;;
    text)
      printf 'program p\nout total\n\ntask main:\n  t = ""\n  i = 0\n  loop max %s:\n    i = i + 1\n    t = t + "{i %% 1000}" + ","\n  total = len(t)\n' "$n" >text.zem
      printf 't = ""\nfor i in range(1, %s + 1):\n    t = t + str(i %% 1000) + ","\nprint(len(t))\n' "$n" >text.py
      printf 'local t = ""\nfor i = 1, %s do\n  t = t .. (i %% 1000) .. ","\nend\nprint(#t)\n' "$n" >text.lua ;;
    field)
      printf 'program p\nout total\n\ntask main:\n  r = {t: ""}\n  i = 0\n  loop max %s:\n    i = i + 1\n    r.t = "{r.t}{i %% 1000},"\n  total = len(r.t)\n' "$n" >field.zem
      printf 'r = {"t": ""}\nfor i in range(1, %s + 1):\n    r["t"] = f"{r[\x27t\x27]}{i %% 1000},"\nprint(len(r["t"]))\n' "$n" >field.py
      printf 'local r = {t = ""}\nfor i = 1, %s do\n  r.t = r.t .. (i %% 1000) .. ","\nend\nprint(#r.t)\n' "$n" >field.lua ;;
  esac
}

# Prints "cpu-seconds peak-KiB printed-number" for one command.
measure() {
  /usr/bin/time -o time.out -f "%U %S %M" "$@" >out.txt 2>/dev/null || true
  local printed
  # A dravelin run prints its outcome, whose `total` is the length; a peer prints the length alone.
  printed=$( (grep -oE '"total": [0-9]+' out.txt || cat out.txt) | grep -oE '[0-9]+' | tail -1)
  awk -v p="$printed" '{printf "%.2f %d %s\n", $1 + $2, $3, p}' time.out
}

printf '%-6s %8s %-9s %8s %10s\n' form size side cpu peak_KiB
sizes_list=($sizes)
for form in list text field; do
  for n in "${sizes_list[@]}"; do
    write "$form" "$n"
    expected=""
    sides=(python3 dravelin)
    [ -n "$baseline" ] && sides+=(baseline)
    if ! { [ "$form" = list ] && [ "$n" = "${sizes_list[-1]}" ]; }; then sides+=(lua5.4); fi
    for side in "${sides[@]}"; do
      case $side in
        python3) set -- /usr/bin/python3 "$form.py" ;;
        dravelin) set -- "$dravelin" run "$form.zem" ;;
        baseline) set -- "$baseline" run "$form.zem" ;;
        lua5.4) set -- lua5.4 "$form.lua" ;;
      esac
      read -r cpu peak printed < <(measure "$@")
      [ -z "$expected" ] && expected=$printed
      note=""
      [ "$printed" != "$expected" ] && note="  (printed $printed, python3 $expected)"
      printf '%-6s %8s %-9s %8s %10s%s\n' "$form" "$n" "$side" "$cpu" "$peak" "$note"
    done
  done
done
