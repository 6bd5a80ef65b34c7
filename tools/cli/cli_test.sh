#!/usr/bin/env bash
# The command-line tool as a user runs it: its outcomes, its JSON, its batch mode, and a clear
# message with a non-zero exit code on bad input.
set -uo pipefail
tool=$1
examples=$2
data=$3    # the library's capture fixtures
library=$4 # the shared library, for the tuned copies of `learn`
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
passes=0

# expect NAME EXIT_CODE PATTERN -- COMMAND...: the exit code and a line of output matching.
expect() {
  local name=$1 code=$2 pattern=$3
  shift 4
  local output status
  output=$("$@" 2>&1)
  status=$?
  if [ "$status" -ne "$code" ] || ! grep -qE -- "$pattern" <<<"$output"; then
    echo "FAILED $name: exit $status (wanted $code), output: $output"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

capture=$examples/capture.png
python3 - "$scratch" <<'PY'
import struct, sys, zlib
# Uniform PNGs (24x16, 10x10, and one of the example captures' size), written by hand to keep the
# test free of image tools.
def png(path, w, h, value):
    raw = b"".join(b"\0" + bytes([value, value, value]) * w for _ in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
png(sys.argv[1] + "/plain.png", 24, 16, 40)
png(sys.argv[1] + "/small.png", 10, 10, 40)
png(sys.argv[1] + "/blank.png", 320, 120, 40)
open(sys.argv[1] + "/broken.png", "wb").write(b"\x89PNG not really")
PY

expect "version, with or without a command" 0 '^quorvel-ocr [0-9]+\.[0-9]+\.[0-9]+$' -- "$tool" --version
expect "plain capture reads nothing" 0 '^no reading$' -- "$tool" read "$scratch/plain.png" --point 3,3
expect "json carries every answer field" 0 '"status":0,"error_code":0,"error":null,"box_x":0,"box_y":0,"box_width":0,"box_height":0,"digit_count":0,"digits":""' -- \
  "$tool" read "$scratch/plain.png" --point 3,3 --json
expect "region and reference height accepted" 0 '^no reading$' -- \
  "$tool" read "$scratch/plain.png" "$scratch/plain.png" --point 3,3 --region -5,-5,100,100 --reference-height 1440
expect "example capture reads its number" 0 '^#48203 at 12[0-2],3[3-5] 9[0-2]x1[5-7]$' -- \
  "$tool" read "$capture" --point 120,40
expect "refused example names the failure" 0 '^refused: contested$' -- \
  "$tool" read "$examples/refused.png" --point 120,40
expect "explain names the deciding rule with its measures and glyphs" 0 \
  "^a mark 5 px after the last digit, beyond the 4.8 px .* could continue the number \(glyphs 9, 10\)$" -- \
  "$tool" explain "$examples/refused.png" --point 120,40 -o "$scratch/refused.png"
expect "missing file" 105 'File does not exist' -- "$tool" read "$scratch/none.png" --point 1,1
expect "unreadable image" 2 'broken.png: cannot read the image' -- "$tool" read "$scratch/broken.png" --point 1,1
expect "images of different sizes" 2 'small.png is 10x10, but .*plain.png is 24x16' -- \
  "$tool" read "$scratch/plain.png" "$scratch/small.png" --point 1,1
expect "malformed point" 2 '"1;2" is not 2 comma-separated integers' -- \
  "$tool" read "$scratch/plain.png" --point '1;2'
expect "malformed region" 2 '"1,2,3" is not 4 comma-separated integers' -- \
  "$tool" read "$scratch/plain.png" --point 1,2 --region 1,2,3
expect "number beyond 32 bits" 2 'is not 2 comma-separated integers' -- \
  "$tool" read "$scratch/plain.png" --point 1,99999999999
expect "missing point" 106 'point is required' -- "$tool" read "$scratch/plain.png"

cp "$scratch/plain.png" "$scratch/copy.png"
printf '%s\n' '{"captures": ["plain.png"], "point": [2, 2]}' '' \
  '{"captures": ["plain.png", "copy.png"], "point": [5, 5], "region": [0, 0, 10, 10]}' \
  '{"captures": ["none.png"], "point": [5, 5]}' >"$scratch/manifest.jsonl"
expect "batch manifest: one line per entry, errors kept per line" 3 '"error":"[^"]*none.png: cannot read' -- \
  "$tool" batch "$scratch/manifest.jsonl" --jobs 3
lines=$("$tool" batch "$scratch/manifest.jsonl" 2>/dev/null | grep -c '^{')
[ "$lines" -eq 3 ] && passes=$((passes + 1)) || { echo "FAILED batch wrote $lines lines"; failures=$((failures + 1)); }
# Parts of a batch are the whole batch's lines for those entries (the blank line is no entry).
whole=$("$tool" batch "$scratch/manifest.jsonl" 2>/dev/null)
for part in "0 1" "1 2" "2 5" "3 1"; do
  read -r first count <<<"$part"
  want=$(sed -n "$((first + 1)),$((first + count))p" <<<"$whole")
  got=$("$tool" batch "$scratch/manifest.jsonl" --first "$first" --count "$count" 2>/dev/null)
  [ "$got" = "$want" ] && passes=$((passes + 1)) ||
    { echo "FAILED batch --first $first --count $count: $got"; failures=$((failures + 1)); }
done
mkdir "$scratch/folder" && cp "$scratch/plain.png" "$scratch/small.png" "$scratch/folder/"
expect "batch folder to a file" 0 '^$' -- "$tool" batch "$scratch/folder" --point 1,1 -o "$scratch/out.jsonl"
[ "$(grep -c '"outcome":"no reading"' "$scratch/out.jsonl")" -eq 2 ] && passes=$((passes + 1)) ||
  { echo "FAILED folder output: $(cat "$scratch/out.jsonl")"; failures=$((failures + 1)); }
expect "batch folder needs a point" 2 'needs --point' -- "$tool" batch "$scratch/folder"
printf 'not json\n' >"$scratch/bad.jsonl"
expect "batch manifest with a bad line" 2 'bad.jsonl line 1' -- "$tool" batch "$scratch/bad.jsonl"

expect "explain prints the outcome and its reason" 0 "^no '#' was read with confidence$" -- \
  "$tool" explain "$scratch/plain.png" --point 3,3 -o "$scratch/overlay.png"
python3 - "$scratch/overlay.png" <<'PY' && passes=$((passes + 1)) || { echo "FAILED explain picture"; failures=$((failures + 1)); }
import struct, sys
data = open(sys.argv[1], "rb").read()
width, height = struct.unpack(">II", data[16:24])
# The 24x16 capture enlarged, with the list and the legend around it.
assert data[:8] == b"\x89PNG\r\n\x1a\n" and width > 24 * 8 and height > 16 * 8, (width, height)
PY
# Without -o or --json, explain prints the outcome, the deciding rule in words and its id.
for case in "$scratch/plain.png|3,3|no reading|no '#' was read with confidence|nothing_found" \
  "$examples/refused.png|120,40|refused: contested|a mark 5 px after the last digit*|marks_right_of_number"; do
  IFS='|' read -r file point outcome words rule <<<"$case"
  output=$("$tool" explain "$file" --point "$point" 2>&1)
  # shellcheck disable=SC2053 # the words may end in a pattern
  if [[ "$output" == "$outcome"$'\n'$words$'\n'"rule: $rule" ]]; then
    passes=$((passes + 1))
  else
    echo "FAILED explain alone on $file: $output"
    failures=$((failures + 1))
  fi
done
expect "explain --json on a capture without a number" 0 '"outcome":"no reading",.*"decided":\{"step":"nothing_found",.*"glyphs":\[\],"readings":\[\],"unread":\[\],"chosen":null' -- \
  "$tool" explain "$scratch/plain.png" --point 3,3 --json

# The trace agrees with the answer `read` gives, and every glyph carries its guess.
for case in "$capture" "$examples/refused.png"; do
  "$tool" read "$case" --point 120,40 --json >"$scratch/read.json"
  "$tool" explain "$case" --point 120,40 --json -o "$scratch/both.png" >"$scratch/trace.json"
  python3 - "$scratch/read.json" "$scratch/trace.json" "$scratch/both.png" <<'PY' && passes=$((passes + 1)) || { echo "FAILED explain --json on $case"; failures=$((failures + 1)); }
import json, os, sys
answer, trace = (json.load(open(path)) for path in sys.argv[1:3])
assert os.path.getsize(sys.argv[3]) > 0, "the picture was not written beside the JSON"
for key in ("outcome", "status", "error_code", "error"):
    assert trace[key] == answer[key], (key, trace[key], answer[key])
assert [g["number"] for g in trace["glyphs"]] == list(range(1, len(trace["glyphs"]) + 1))
for g in trace["glyphs"]:
    assert len(g["box"]) == 4 and g["box"][2] > 0 and g["box"][3] > 0, g
    present = g["label"] is not None
    assert g["style"] in (("narrow", "wide") if present else (None,)), g
    assert g["accepted"] == (present and g["confidence"] >= 0.8 and g["margin"] >= 0.06), g
assert trace["readings"], "a '#' was read, so a reading started at it"
chosen = trace["chosen"]
decided = trace["decided"]
assert all(isinstance(v, (int, float)) for v in decided["values"].values()), decided
assert all(1 <= n <= len(trace["glyphs"]) for n in decided["glyphs"]), decided
if answer["status"] == 1:
    assert trace["decided"]["step"] == "nearest" and decided["rule"] == "read"
    assert chosen["text"] == "#" + answer["digits"] and chosen["box"] == trace["box"] == [
        answer["box_x"], answer["box_y"], answer["box_width"], answer["box_height"]]
else:
    assert trace["box"] is None and chosen["verdict"] == answer["error"], (chosen, answer)
    assert trace["decided"]["step"] not in ("nearest", "nothing_found")
    assert decided["rule"] not in ("none", "read", "nothing_found") and decided["glyphs"], decided
assert sum(r["chosen"] for r in trace["readings"] + trace["unread"]) <= 1
PY
done
# Several captures of one area: explain gives the outcome `read` gives (the library's agreement
# between captures), lists the captures read, which stop at the first that disagrees, and names the
# one that differs with what it read; the same number read too far away comes with the distance
# and its limit (read-7205-moved.png is read-7205.png shifted 30 px right). Each case: the point,
# the deciding rule, how many captures are read, the captures.
several_cases=(
  "30,20 read 2 $data/read-7205.png $data/read-7205-jitter.png"
  "30,20 captures_disagree 2 $data/read-7205.png $data/read-7206.png"
  "60,30 captures_disagree 2 $data/read-7205.png $data/read-7205-moved.png"
  "120,40 captures_disagree 2 $capture $scratch/blank.png"
  "120,40 captures_disagree 2 $capture $examples/refused.png $capture"
  "120,40 marks_right_of_number 1 $examples/refused.png $capture"
)
for case in "${several_cases[@]}"; do
  read -r point rule read_count captures <<<"$case"
  read -ra paths <<<"$captures"
  "$tool" read "${paths[@]}" --point "$point" --json >"$scratch/read.json"
  "$tool" explain "${paths[@]}" --point "$point" --json -o "$scratch/several.png" >"$scratch/trace.json"
  python3 - "$scratch/read.json" "$scratch/trace.json" "$rule" "$read_count" "${paths[@]}" <<'PY' && passes=$((passes + 1)) || { echo "FAILED explain of several captures: $case"; failures=$((failures + 1)); }
import json, sys
answer, trace = (json.load(open(path)) for path in sys.argv[1:3])
rule, read_count, paths = sys.argv[3], int(sys.argv[4]), sys.argv[5:]
for key in ("outcome", "status", "error_code", "error"):
    assert trace[key] == answer[key], (key, trace[key], answer[key])
decided, read = trace["decided"], trace["captures"]
assert decided["rule"] == rule, decided
assert [c["capture"] for c in read] == paths[:read_count], read
for c in read:
    assert (c["text"] is None) == (c["box"] is None) == (not c["outcome"].startswith("#")), c
if answer["status"] == 1:
    assert all(c["text"] == "#" + answer["digits"] for c in read), read
if rule != "captures_disagree":
    sys.exit()
first, other = read[0], read[-1]
what = other["text"] or {"no reading": "no number"}.get(other["outcome"], other["outcome"][9:])
assert f"capture {len(read)} ({other['capture']}) " in decided["reason"], decided["reason"]
assert what in decided["reason"] and first["text"] in decided["reason"], decided["reason"]
assert trace["advice"] == [] and decided["glyphs"] == [], decided
if other["text"] != first["text"]:
    assert decided["values"] == {}, decided
else:
    assert other["box"][2:] == first["box"][2:], "boxes of one size: their centres lie as far apart"
    offset = abs(other["box"][0] - first["box"][0])
    assert decided["values"] == {"centre_offset": offset, "limit": trace["chosen"]["size"]}, decided
    assert offset > trace["chosen"]["size"] and f"{offset} px apart" in decided["reason"], decided
PY
done
expect "explain of captures of different sizes says so, as read does" 2 'panel.png is 240x80, but .*capture.png is 320x120' -- \
  "$tool" explain "$capture" "$examples/panel.png" --point 1,1 --json

# A region that ends just after the number: explain advises a larger one, and the number is read
# with it.
"$tool" explain "$capture" --point 120,40 --region 0,0,215,80 --json >"$scratch/edge.json"
advised=$(python3 - "$scratch/edge.json" <<'PY'
import json, sys
trace = json.load(open(sys.argv[1]))
assert trace["error"] == "at edge" and trace["decided"]["rule"] == "region_edge", trace["decided"]
assert trace["decided"]["values"]["room_right"] < trace["decided"]["values"]["room_right_needed"]
(advice,) = trace["advice"]
x, y, w, h = advice["value"]
assert advice["parameter"] == "region" and x >= 0 and y >= 0 and x + w <= 320 and y + h <= 120, advice
assert x <= 0 and y <= 0 and x + w >= 215 and y + h >= 80, "the advice never shrinks the region"
print(f"{x},{y},{w},{h}")
PY
) && passes=$((passes + 1)) || { echo "FAILED explain advises a region"; failures=$((failures + 1)); }
expect "the advised region reads the number" 0 '^#48203 at ' -- \
  "$tool" read "$capture" --point 120,40 --region "${advised:-0,0,1,1}"

# A number in a panel whose one-pixel border is one component around it, so that the walk from
# the '#' stops at once (examples/panel.png: "#48203" in DejaVu Sans Bold 22 px, drawn with Pillow
# inside a panel outlined at 40,18 161x45). explain advises the region inside the border and the
# number is read with it; a host region that cuts the panel short leaves the number too little room
# inside the border, and nothing is advised.
for case in "0,0,240,80 advice" "0,0,185,80 advice" "0,0,160,80 none"; do
  read -r region want <<<"$case"
  "$tool" explain "$examples/panel.png" --point 100,40 --region "$region" --json >"$scratch/panel.json"
  advised=$(python3 - "$scratch/panel.json" "$want" <<'PY'
import json, sys
trace = json.load(open(sys.argv[1]))
assert trace["error"] == "contested", trace["outcome"]
if sys.argv[2] == "none":
    assert trace["advice"] == [] and "region_edge" in trace["no_advice"], trace
    print("none")
    sys.exit()
(advice,) = trace["advice"]
x, y, w, h = advice["value"]
assert advice["parameter"] == "region" and "border" in advice["why"], advice
assert x > 40 and y > 18 and x + w < 40 + 161 and y + h < 18 + 45, ("inside the border", advice)
assert x < 57 and y < 30 and y + h > 30 + 16, ("holds the number", advice)
print(f"{x},{y},{w},{h}")
PY
) && passes=$((passes + 1)) || { echo "FAILED explain advice for a bordered panel, region $region"; failures=$((failures + 1)); }
  [ "$advised" = none ] || expect "the region inside the border reads the number (region $region)" 0 '^#48203 at 57,30 93x16$' -- \
    "$tool" read "$examples/panel.png" --point 100,40 --region "${advised:-0,0,1,1}"
done

expect "explain words a mark around the number as reaching back over the glyph it stops" 0 \
  '^an unread or doubtful mark \(confidence 0\) reaching back over the last glyph taken \([0-9]+ px of overlap\) stops the number' -- \
  "$tool" explain "$examples/panel.png" --point 64,38 -o "$scratch/panel.png"

# A point just below or above the number's rows, where bright background could hide another
# number: explain advises a point on the number it found, and the number is read with it. Far from
# the number, beside it on its rows, or as near the line of text below it, the host may mean
# something else: no point is advised.
for case in "160,15 advice" "160,55 advice" "300,100 none" "250,42 none" "120,60 none"; do
  read -r point want <<<"$case"
  "$tool" explain "$capture" --point "$point" --json >"$scratch/point.json"
  advised=$(python3 - "$scratch/point.json" "$want" <<'PY'
import json, sys
trace = json.load(open(sys.argv[1]))
assert trace["error"] == "contested" and trace["decided"]["rule"] == "blind_near_point", trace["decided"]
if sys.argv[2] == "none":
    assert trace["advice"] == [] and "no_advice" not in trace, trace["advice"]
    print("none")
    sys.exit()
(advice,) = trace["advice"]
x, y = advice["value"]
assert advice["parameter"] == "point" and 121 <= x < 121 + 91 and 34 <= y < 34 + 16, advice
print(f"{x},{y}")
PY
) && passes=$((passes + 1)) || { echo "FAILED explain advice for the point $point"; failures=$((failures + 1)); }
  [ "$advised" = none ] || expect "the advised point reads the number (point $point)" 0 '^#48203 at ' -- \
    "$tool" read "$capture" --point "${advised:-0,0}"
done

# A number whose strokes are as wide as the ink map's kernel (examples/wide-strokes.png: "#72" in
# DejaVu Sans Bold 43 px, drawn with Pillow; strokes about 7 px wide): the opening takes them for
# background under the kernels of 5 and 7 px, and explain advises the lowest reference height
# whose kernel (9 px) keeps them; the number is read with it. Read already, nothing is advised.
for case in "0 1801" "1080 1801" "1440 1801" "2160 none"; do
  read -r height want <<<"$case"
  "$tool" explain "$examples/wide-strokes.png" --point 85,24 --reference-height "$height" --json \
    >"$scratch/strokes.json"
  advised=$(python3 - "$scratch/strokes.json" "$want" <<'PY'
import json, sys
trace = json.load(open(sys.argv[1]))
if sys.argv[2] == "none":
    assert trace["outcome"].startswith("#72") and trace["advice"] == [], trace["advice"]
    print("none")
    sys.exit()
assert trace["status"] != 1, trace["outcome"]
(advice,) = trace["advice"]
assert advice["parameter"] == "reference_height" and advice["value"] == int(sys.argv[2]), advice
assert "kernel" in advice["why"], advice
print(advice["value"])
PY
) && passes=$((passes + 1)) || { echo "FAILED explain advice on the reference height $height"; failures=$((failures + 1)); }
  [ "$advised" = none ] || expect "the advised reference height reads the number (from $height)" 0 '^#72 at ' -- \
    "$tool" read "$examples/wide-strokes.png" --point 85,24 --reference-height "${advised:-1}"
done

# A number refused under the kernel of 5 px and read under 7 whose strokes are thin
# (examples/thin-strokes.png: "#543" in Liberation Sans Narrow 22 px, drawn with Pillow and
# rescaled): a wider kernel changes what the reading sees, but the kernel is not why it was
# refused, so no reference height is advised.
"$tool" explain "$examples/thin-strokes.png" --point 104,34 --reference-height 1080 --json \
  >"$scratch/thin.json"
python3 - "$scratch/thin.json" <<'PY' && passes=$((passes + 1)) || { echo "FAILED explain advises no reference height for thin strokes"; failures=$((failures + 1)); }
import json, sys
trace = json.load(open(sys.argv[1]))
assert trace["status"] == 2 and trace["advice"] == [], (trace["outcome"], trace["advice"])
PY
expect "the thin strokes are read under a wider kernel all the same" 0 '^#543 at ' -- \
  "$tool" read "$examples/thin-strokes.png" --point 104,34 --reference-height 1201

expect "explain to an unwritable place" 2 'cannot write the picture' -- \
  "$tool" explain "$scratch/plain.png" --point 3,3 -o "$scratch/no/such/folder/x.png"

# learn: a labels file beside its captures, one label, box [x, y, width, height]. The tool in the
# build tree has no library beside it, so it asks for one.
mkdir -p "$scratch/labels"
cp "$capture" "$scratch/labels/capture.png"
label='{"id": "first", "captures": ["capture.png"], "point": [120, 40], "digits": "48203"'
echo "$label, \"box\": [121, 34, 91, 16]}" >"$scratch/labels/good.jsonl"
echo "$label, \"box\": [121, 34, 0, 16]}" >"$scratch/labels/flat.jsonl"
echo "$label, \"box\": [121, 34, 211, 49]}" >"$scratch/labels/corners.jsonl"
echo '{"id": "mislabelled", "captures": ["capture.png"], "point": [120, 40], "digits": "48209"}' \
  >"$scratch/labels/wrong.jsonl"
expect "learn needs somewhere to write" 2 'writes a tuned copy of the library \(-o OUT\)' -- \
  "$tool" learn "$scratch/labels/good.jsonl"
expect "learn without a library beside the tool" 2 'beside the tool .*pass --library' -- \
  "$tool" learn "$scratch/labels/good.jsonl" -o "$scratch/tuned.so"
expect "learn: a box without width" 2 'flat.jsonl:1: box \[121, 34, 0, 16\] has no width' -- \
  "$tool" learn "$scratch/labels/flat.jsonl" --table "$scratch/model.cpp"
expect "learn: a box in corners reaching outside the capture" 2 \
  'line 1 \(first\): box \[121, 34, 211, 49\] reaches outside the capture .*not the corners' -- \
  "$tool" learn "$scratch/labels/corners.jsonl" --table "$scratch/model.cpp"
expect "learn: a label read wrong writes nothing" 2 'reads 1 labelled numbers wrong.*nothing written' -- \
  "$tool" learn "$scratch/labels/good.jsonl" --check "$scratch/labels/wrong.jsonl" \
  --library "$library" -o "$scratch/tuned.so" --table "$scratch/model.cpp"
[ ! -e "$scratch/tuned.so" ] && [ ! -e "$scratch/model.cpp" ] && passes=$((passes + 1)) ||
  { echo "FAILED learn wrote although a label was read wrong"; failures=$((failures + 1)); }
expect "learn: the tuned copy may not be the library" 2 'is the library itself' -- \
  "$tool" learn "$scratch/labels/good.jsonl" --library "$library" -o "$library"
expect "learn writes the tuned copy and the source" 0 'tuned copy of .* written to' -- \
  "$tool" learn "$scratch/labels/good.jsonl" --library "$library" -o "$scratch/tuned.so" \
  --table "$scratch/model.cpp"
expect "learn reports each label" 0 '^  first: read #48203$' -- \
  "$tool" learn "$scratch/labels/good.jsonl" --table "$scratch/model.cpp"
grep -q 'const StoredTable builtin_table' "$scratch/model.cpp" && ! cmp -s "$library" "$scratch/tuned.so" &&
  passes=$((passes + 1)) || { echo "FAILED learn's outputs"; failures=$((failures + 1)); }

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
