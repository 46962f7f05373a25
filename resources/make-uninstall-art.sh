#!/usr/bin/env bash
# Draws the uninstaller's background picture, uninstall-background.gif
# (630 x 430, the window's whole content). The GIF is committed, so the build
# does not need this script; run it again only to change the picture.
# Needs ImageMagick 6 (Debian package imagemagick) and the Noto Sans CJK fonts
# (fonts-noto-cjk).
# Usage: resources/make-uninstall-art.sh [out.gif]
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-uninstall-background.gif}

bold=Noto-Sans-CJK-SC-Bold
regular=Noto-Sans-CJK-SC
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The green band: a diagonal gradient with a few soft light circles and a
# gentle wave at its lower edge, over a white canvas.
convert -size 630x300 -define gradient:angle=120 gradient:'#3cc37a-#15803f' "$tmp/band.png"
convert -size 630x300 xc:none \
  -fill 'rgba(255,255,255,0.10)' -draw 'circle 560,40 560,170' \
  -fill 'rgba(255,255,255,0.08)' -draw 'circle 470,250 470,330' \
  -fill 'rgba(255,255,255,0.12)' -draw 'circle 40,270 40,310' \
  -fill 'rgba(255,255,255,0.14)' -draw 'circle 600,230 600,252' \
  "$tmp/circles.png"
# Lower edge of the band: white below a soft curve.
convert -size 630x300 xc:none -fill white \
  -draw 'path "M 0,292 C 160,270 330,306 470,286 C 540,276 600,280 630,288 L 630,300 L 0,300 Z"' \
  "$tmp/wave.png"

# A small shield with a check mark: what the tool did for the user.
convert -size 120x140 xc:none \
  -fill 'rgba(255,255,255,0.92)' \
  -draw 'path "M 60,6 L 112,26 L 112,66 C 112,100 90,124 60,136 C 30,124 8,100 8,66 L 8,26 Z"' \
  -fill '#20994f' \
  -draw 'path "M 60,20 L 99,35 L 99,66 C 99,92 83,111 60,121 C 37,111 21,92 21,66 L 21,35 Z"' \
  -stroke white -strokewidth 10 -fill none -draw 'polyline 38,70 55,87 84,53' \
  "$tmp/shield.png"

convert -size 630x430 xc:white \
  "$tmp/band.png" -geometry +0+0 -composite \
  "$tmp/circles.png" -geometry +0+0 -composite \
  "$tmp/wave.png" -geometry +0+0 -composite \
  "$tmp/shield.png" -geometry +492+66 -composite \
  -font "$bold" -pointsize 46 -fill 'rgba(0,0,0,0.18)' -annotate +42+128 '卸载澜岳vodiredod' \
  -font "$bold" -pointsize 46 -fill white -annotate +40+125 '卸载澜岳vodiredod' \
  -font "$regular" -pointsize 19 -fill '#eafaf0' -annotate +42+178 '卸载之后，检测文案里的极限词就没那么方便了' \
  -font "$regular" -pointsize 15 -fill 'rgba(234,250,240,0.85)' -annotate +42+208 '粘贴文案、上传图片、输入商品链接，一键查出违禁词' \
  -font "$bold" -pointsize 28 -fill '#1a9a52' -annotate +40+378 '真的要卸载吗？' \
  -strip -dither FloydSteinberg -colors 128 "gif:$out"

echo "wrote $out ($(identify -format '%wx%h' "$out"))"
