#!/bin/bash
# Regenerates the built-in pictures under art/pictures/ from the drawing commands below.
# Run by hand after changing a picture; the build only compiles the committed results.
#
#   tools/make-art.sh [work-dir]
#
# Needs ImageMagick 6 (convert) with the URW base fonts, and python3. Icons are drawn at
# four times their size in their own pixel units (the affine below maps unit pixel i onto
# the block of 4x4 samples that is box-filtered back into pixel i), so shapes land on the
# pixel grid and edges come out anti-aliased. XPM masks are one bit deep: edge pixels at
# least half covered are blended onto the toolkit's default background and kept, the rest
# become "None".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/art/pictures
if [ $# -ge 1 ]; then
  WORK=$1  # kept, to look at the intermediate PNG files
else
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi
mkdir -p "$WORK" "$OUT"

# Palette of the Lumiroll brand.
INK='#0B4A52'      # deep teal: outlines and dark shapes
TEAL='#0F7C80'     # brand teal
SKY='#8FD3CC'      # light teal: sky inside photos
ORANGE='#F28A1E'   # warm orange: sun, highlights, the "add" action
GREEN='#2E9E5B'    # go
RED='#D64541'      # stop / remove
GREY='#8C979B'     # disconnected
PAPER='#FFFFFF'
MATTE='#dcdad5'    # default window background the edge pixels are blended onto

FONT_BRAND=URW-Gothic-Demi
FONT_TEXT=URW-Gothic-Book

UNIT='affine 4,0,0,4,-0.5,-0.5'

# Geometry helper, printing MVG:
#   geo arrow COLOUR WIDTH HALF-WIDTH LENGTH PATH
#       a stroked open path ending in a filled arrow head. PATH takes "M x,y", "L x,y",
#       "C x1,y1 x2,y2 x3,y3" and "R cx,cy,r,from,to" (an arc by centre, radius and
#       angles in degrees, clockwise on screen). Curves are flattened into short straight
#       segments because this ImageMagick closes stroked curved paths.
#   geo photo X Y W H
#       a white-bordered print with a sky, a sun and two hills.
#   geo eval EXPR
#       prints a number.
geo() {
  python3 -c '
import math, sys

INK, TEAL, SKY, ORANGE, PAPER = sys.argv[1:6]
args = sys.argv[6:]

def head(tx, ty, dx, dy, hw, l):
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    bx, by = tx - dx * l, ty - dy * l
    nx, ny = -dy, dx
    return "polygon %.2f,%.2f %.2f,%.2f %.2f,%.2f" % (
        tx, ty, bx + nx * hw, by + ny * hw, bx - nx * hw, by - ny * hw)

def flatten(text):
    pts = []
    toks = text.replace(",", " ").split()
    i = 0
    while i < len(toks):
        op = toks[i]
        v = [float(t) for t in toks[i + 1:i + 1 + {"M": 2, "L": 2, "C": 6, "R": 5}[op]]]
        i += 1 + len(v)
        if op in "ML":
            pts.append((v[0], v[1]))
        elif op == "C":
            x0, y0 = pts[-1]
            for k in range(1, 25):
                t = k / 24.0
                a, b, c, d = (1 - t) ** 3, 3 * t * (1 - t) ** 2, 3 * t * t * (1 - t), t ** 3
                pts.append((a * x0 + b * v[0] + c * v[2] + d * v[4],
                            a * y0 + b * v[1] + c * v[3] + d * v[5]))
        else:
            cx, cy, r, a0, a1 = v
            steps = max(8, int(abs(a1 - a0) / 6))
            for k in range(steps + 1):
                a = math.radians(a0 + (a1 - a0) * k / steps)
                pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts

def arrow(colour, width, hw, l, text):
    pts = flatten(text)
    (x0, y0), (x1, y1) = pts[-2], pts[-1]
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy)
    print("fill none stroke %s stroke-width %s stroke-linecap round stroke-linejoin round" % (colour, width))
    print("path \"M " + " L ".join("%.2f,%.2f" % p for p in pts) + "\"")
    # The head sits on the end of the line, its base a little behind the end so that the
    # round cap of the stroke stays inside it.
    tip = (x1 + dx / n * l * 0.7, y1 + dy / n * l * 0.7)
    print("stroke none fill %s %s" % (colour, head(tip[0], tip[1], dx, dy, hw, l)))

def photo(x, y, w, h):
    x2, y2 = x + w, y + h
    ix, iy, ix2, iy2 = x + 2, y + 2, x2 - 2, y2 - 2
    iw, ih = ix2 - ix, iy2 - iy
    sr = max(1.6, min(w, h) * 0.11)
    sx, sy = ix2 - iw * 0.28, iy + ih * 0.3
    print("fill %s stroke none roundrectangle %g,%g %g,%g 1.5,1.5" % (INK, x, y, x2, y2))
    print("fill %s roundrectangle %g,%g %g,%g 1,1" % (PAPER, x + 1, y + 1, x2 - 1, y2 - 1))
    print("fill %s rectangle %g,%g %g,%g" % (SKY, ix, iy, ix2, iy2))
    print("fill %s circle %.2f,%.2f %.2f,%.2f" % (ORANGE, sx, sy, sx + sr, sy))
    print("fill %s polygon %g,%g %g,%.2f %.2f,%.2f %g,%g" % (
        TEAL, ix, iy2, ix, iy2 - ih * 0.42 + 2, ix + iw * 0.38, iy2 - ih * 0.42, ix2, iy2))
    print("fill %s polygon %.2f,%g %.2f,%.2f %g,%.2f %g,%g" % (
        INK, ix + iw * 0.35, iy2, ix2 - iw * 0.2, iy2 - ih * 0.25, ix2, iy2 - ih * 0.25 + 1, ix2, iy2))

cmd = args[0]
if cmd == "arrow":
    arrow(args[1], args[2], float(args[3]), float(args[4]), args[5])
elif cmd == "photo":
    photo(*map(float, args[1:5]))
else:
    print("%g" % eval(args[1]))
' "$INK" "$TEAL" "$SKY" "$ORANGE" "$PAPER" "$@"
}

# draw NAME W H MVG: renders the MVG at 4x and box-filters it to W x H (RGBA PNG).
draw() {
  local name=$1 w=$2 h=$3 mvg=$4
  convert -size $((w * 4))x$((h * 4)) xc:none -draw "$UNIT
$mvg" -filter Box -resize "${w}x${h}!" "$WORK/$name.png"
}

# fix_xpm NAME VAR: copies the XPM into the tree under a const variable name of our choosing.
fix_xpm() {
  sed -E -e "s/^static (const )?char ?\*.*\[\] = \{/static const char* $2[] = {/" \
    "$WORK/$1.xpm" > "$OUT/$1.xpm"
  grep -q "^static const char\* $2\[\] = {" "$OUT/$1.xpm"
}

# to_xpm NAME VAR [COLOURS]: one-bit mask, blended edges, XPM with a const variable name.
to_xpm() {
  local name=$1 var=$2 colours=${3:-64}
  convert "$WORK/$name.png" \
    \( +clone -alpha extract -threshold 50% \) \
    \( -clone 0 -background "$MATTE" -alpha remove -alpha off \) \
    -delete 0 +swap -compose CopyOpacity -composite \
    -depth 8 +dither -colors "$colours" "$WORK/$name.xpm"
  fix_xpm "$name" "$var"
}

# ---------------------------------------------------------------- application icon 32x32
draw application 32 32 "
fill $TEAL stroke none roundrectangle 1,1 31,31 6,6
push graphic-context
  translate 12,17 rotate -10 translate -12,-17
  $(geo photo 3 10 18 14)
pop graphic-context
$(geo arrow $ORANGE 2.4 3.6 5 'M 14,27.5 C 21,27.5 26,23 26,11.5')
"
to_xpm application application_xpm

# ---------------------------------------------------------------- add / remove 40x30
badge() {  # badge CX CY COLOUR SIGN(+/-): round badge with a white ring and a plus or minus
  local cx=$1 cy=$2 c=$3 s=$4
  echo "fill $PAPER stroke none circle $cx,$cy $(geo eval "$cx + 7.5"),$cy"
  echo "fill $c circle $cx,$cy $(geo eval "$cx + 6"),$cy"
  echo "fill $PAPER rectangle $(geo eval "$cx - 3.5"),$(geo eval "$cy - 1") $(geo eval "$cx + 3.5"),$(geo eval "$cy + 1")"
  if [ "$s" = + ]; then
    echo "rectangle $(geo eval "$cx - 1"),$(geo eval "$cy - 3.5") $(geo eval "$cx + 1"),$(geo eval "$cy + 3.5")"
  fi
}
draw add_upload 40 30 "$(geo photo 5 3 24 20) $(badge 29 20.5 $ORANGE +)"
to_xpm add_upload add_upload_xpm
draw remove_upload 40 30 "$(geo photo 5 3 24 20) $(badge 29 20.5 $RED -)"
to_xpm remove_upload remove_upload_xpm

# ---------------------------------------------------------------- viewer buttons 40x30
draw rotate_right 40 30 "
$(geo photo 8 12 18 15)
$(geo arrow $ORANGE 2.6 3.8 5 'R 18,20,13,195,343')
"
to_xpm rotate_right rotate_right_xpm
draw rotate_left 40 30 "
$(geo photo 14 12 18 15)
$(geo arrow $ORANGE 2.6 3.8 5 'R 22,20,13,345,197')
"
to_xpm rotate_left rotate_left_xpm

draw apply_crop 40 30 "
$(geo photo 13 9 14 11)
fill $INK stroke none
rectangle 10,3 12,23
rectangle 10,21 33,23
fill $ORANGE
rectangle 7,6 30,8
rectangle 28,6 30,27
"
to_xpm apply_crop apply_crop_xpm

draw undo_changes 40 30 "
$(geo arrow $TEAL 3 5.5 7 'M 15,26 L 24,26 R 24,18,8,90,-90 L 13,10')
"
to_xpm undo_changes undo_changes_xpm

# ---------------------------------------------------------------- upload buttons 32x32
draw start_upload 32 32 "
fill $GREEN stroke none
circle 16,13 16,5
circle 8.5,18 8.5,12.5
circle 24,17 24,10.5
roundrectangle 3,15 30,25 4,4
fill $PAPER
polygon 16,8.5 22,15 10,15
rectangle 14,14 18,22
"
to_xpm start_upload start_upload_xpm

draw cancel_upload 32 32 "
fill $RED stroke none circle 16,16 16,3.5
fill none stroke $PAPER stroke-width 3.2 stroke-linecap round
line 11.5,11.5 20.5,20.5
line 20.5,11.5 11.5,20.5
"
to_xpm cancel_upload cancel_upload_xpm

# ---------------------------------------------------------------- connection 16x16, 18x18
# Status lights of the same size: a green one with a tick, a grey one with a bar.
draw connected 16 16 "
fill $GREEN stroke none circle 8,8 8,0.6
fill none stroke $PAPER stroke-width 1.8 stroke-linecap round stroke-linejoin round
path 'M 4.6,8.4 L 7,10.8 L 11.4,5.6'
"
to_xpm connected connected_xpm
draw disconnected 18 18 "
fill $GREY stroke none circle 9,9 9,1.6
fill $PAPER rectangle 5.5,8.1 12.5,9.9
"
to_xpm disconnected disconnected_xpm

# ---------------------------------------------------------------- logo 104x38 (raw pixels)
convert -size 104x38 gradient:"#12878A-$TEAL" \
  -fill "$ORANGE" -draw "circle 18,19 18,8" \
  -fill "$TEAL" -draw "circle 18,19 18,13.5" \
  -fill "$PAPER" -draw "circle 18,19 18,16.5" \
  -fill "$PAPER" -font "$FONT_BRAND" -pointsize 19 -gravity West -annotate +33+1 "Lumiroll" \
  -alpha off "$WORK/logo.png"
convert "$WORK/logo.png" -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
assert len(d) == 104 * 38 * 3, len(d)
px = ["0xff%02x%02x%02x" % (d[i], d[i + 1], d[i + 2]) for i in range(0, len(d), 3)]
print("// Generated by tools/make-art.sh from the logo drawing; do not edit.")
for i in range(0, len(px), 8):
    print("    " + ", ".join(px[i:i + 8]) + ",")
' > "$OUT/logo_pixels.inc"

# ---------------------------------------------------------------- About picture 463x286
about_print() {  # about_print X Y ANGLE SCALE: a print drifting up the sky
  echo "push graphic-context translate $1,$2 rotate $3 scale $4,$4"
  geo photo -20 -16 40 32
  echo "pop graphic-context"
}
convert -size 463x286 xc:"$PAPER" \
  \( -size 463x176 gradient:"#13908F-$INK" \) -geometry +0+0 -composite \
  -fill "#F6B25A" -draw "circle 372,62 372,36" \
  -fill "$ORANGE" -draw "circle 372,62 372,42" \
  -fill "$TEAL" -draw "polygon 0,176 0,132 70,104 150,140 230,98 320,142 400,112 463,130 463,176" \
  -fill "#0D5F64" -draw "polygon 0,176 0,158 90,130 190,162 290,136 380,160 463,146 463,176" \
  -fill "$PAPER" -draw "circle 236,48 236,30 circle 262,40 262,18 circle 290,52 290,34 roundrectangle 214,44 308,70 13,13" \
  -draw "stroke-dasharray 7 6 $(geo arrow '#CFEFEA' 2 6 10 'M 22,172 C 90,140 150,112 204,64')" \
  -draw "$(about_print 70 140 -14 1.15)" \
  -draw "$(about_print 138 108 9 0.9)" \
  -draw "$(about_print 190 78 -6 0.65)" \
  -fill "$TEAL" -font "$FONT_BRAND" -pointsize 26 -gravity NorthWest -annotate +28+192 "Lumiroll Sendrift software" \
  -fill "$ORANGE" -draw "rectangle 30,228 90,231" \
  -fill "#55676B" -font "$FONT_TEXT" -pointsize 14 -annotate +28+240 "Version 1.1.0-6" \
  -fill "#7C8B8F" -pointsize 12 -annotate +28+260 "Send your photos to Lumiroll for printing." \
  -alpha off "$WORK/about.png"
convert "$WORK/about.png" -depth 8 +dither -colors 64 "$WORK/about.xpm"
fix_xpm about about_xpm

echo "pictures written to $OUT"
