#!/usr/bin/env python3
"""Generates src/glyphpane_fonts.inc: the LCD's two fixed-size fonts, codes 32 to 143.

Font_6x8_h   8 bytes a glyph, one byte per row, top row first, bit 0 the leftmost pixel;
             bits 0-4 carry the glyph, bit 5 (the sixth column) stays clear.
Font_16x24_h 48 bytes a glyph, 24 rows of one little-endian 16-bit word, bit 0 leftmost;
             columns 0 and 15 stay clear, so neighbouring characters stand apart.

Sources of the printable ASCII glyphs (codes 32-126), read from Debian's xfonts-base:
  - 6 x 8:  misc-fixed 5x8 (/usr/share/fonts/X11/misc/5x8.pcf.gz), placed in columns 0-4.
            Licence: public domain ("Public domain font.  Share and enjoy.").
  - 16 x 24: Sony fixed 12x24 (/usr/share/fonts/X11/misc/12x24.pcf.gz), centred in
            columns 2-13. Licence: Copyright 1989 by Sony Corp.; permission to use, copy,
            modify and distribute without fee, provided the copyright notice and the
            permission notice appear in supporting documentation (reproduced in the
            generated file).
Code 127 is blank. Codes 128-139 are drawn here: circle, square and the triangles pointing
up, down, left and right, each as an outline followed by its filled form. Codes 140-143 are
a standing and a walking figure (outline, filled) in the 16 x 24 font and repeat codes
128-131 in the 6 x 8 font.

The generated table is committed; the build does not run this tool. Needs pcf2bdf.
Usage: tools/fontgen/fontgen.py [--preview] [output]
"""

import gzip
import math
import os
import subprocess
import sys
import tempfile

MISC = "/usr/share/fonts/X11/misc"
FIRST, LAST = 32, 143
SONY_NOTICE = """\
Copyright 1989 by Sony Corp.

Permission to use, copy, modify, and distribute this software and its
documentation for any purpose and without fee is hereby granted, provided
that the above copyright notices appear in all copies and that both those
copyright notices and this permission notice appear in supporting
documentation, and that the name of Sony Corp.  not be used in advertising
or publicity pertaining to distribution of the software without specific,
written prior permission.  Sony Corp. makes no representations about the
suitability of this software for any purpose.  It is provided "as is"
without express or implied warranty.

SONY DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE, INCLUDING ALL
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS, IN NO EVENT SHALL SONY BE
LIABLE FOR ANY SPECIAL, INDIRECT OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION
OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN
CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE."""


# ---- BDF reading -------------------------------------------------------------------------

def read_bdf(pcf_gz):
    """Returns (font bounding box, {code: (bbx, rows)}) of a gzipped PCF font."""
    with tempfile.TemporaryDirectory() as tmp:
        pcf = os.path.join(tmp, "font.pcf")
        with gzip.open(pcf_gz, "rb") as src, open(pcf, "wb") as dst:
            dst.write(src.read())
        bdf = subprocess.run(["pcf2bdf", pcf], check=True, capture_output=True,
                             text=True).stdout
    box = None
    glyphs = {}
    code = bbx = rows = None
    for line in bdf.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "FONTBOUNDINGBOX":
            box = tuple(int(w) for w in words[1:5])
        elif words[0] == "ENCODING":
            code = int(words[1])
        elif words[0] == "BBX":
            bbx = tuple(int(w) for w in words[1:5])
        elif words[0] == "BITMAP":
            rows = []
        elif words[0] == "ENDCHAR":
            glyphs[code] = (bbx, rows)
            rows = None
        elif rows is not None:
            rows.append(int(words[0], 16))
    return box, glyphs


def bdf_glyph(box, glyph, cell_w, cell_h, left):
    """The glyph as a cell_h x cell_w grid of 0/1, its box placed at column `left`."""
    fw, fh, fx, fy = box
    (gw, gh, gx, gy), rows = glyph
    bytes_per_row = (gw + 7) // 8
    grid = [[0] * cell_w for _ in range(cell_h)]
    # Baseline: the font box's bottom is cell row fh - 1 at y = fy.
    top = (fh + fy) - (gh + gy)
    for i, value in enumerate(rows):
        for j in range(gw):
            if value >> (8 * bytes_per_row - 1 - j) & 1:
                x, y = left + gx - fx + j, top + i
                if 0 <= x < cell_w and 0 <= y < cell_h:
                    grid[y][x] = 1
    return grid


# ---- Procedural shapes -------------------------------------------------------------------

def raster(inside, w, h, samples=4):
    """A w x h grid: a pixel is set when most of its sub-samples lie inside the shape."""
    grid = [[0] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                        hits += 1
            grid[y][x] = 1 if 2 * hits >= samples * samples else 0
    return grid


def outline(grid, thickness=1):
    """The filled grid's boundary: set pixels within `thickness` steps of a clear one."""
    h, w = len(grid), len(grid[0])
    result = [row[:] for row in grid]
    inner = [row[:] for row in grid]
    for _ in range(thickness):
        eroded = [[0] * w for _ in range(h)]
        for y in range(h):
            for x in range(w):
                if inner[y][x] and all(0 <= y + dy < h and 0 <= x + dx < w
                                       and inner[y + dy][x + dx]
                                       for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    eroded[y][x] = 1
        inner = eroded
    for y in range(h):
        for x in range(w):
            if inner[y][x]:
                result[y][x] = 0
    return result


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(points):
    def inside(x, y):
        hit = False
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return inside


def capsule(ax, ay, bx, by, r):
    """A thick line from (ax, ay) to (bx, by) with round ends, radius r."""
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= r
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def shapes_in_box(x0, y0, s):
    """The six symbol shapes in an s x s box at (x0, y0): circle, square, triangles."""
    x1, y1, c = x0 + s, y0 + s, s / 2
    return [
        circle(x0 + c, y0 + c, c),
        box(x0, y0, x1, y1),
        polygon([(x0 + c, y0), (x1, y1), (x0, y1)]),
        polygon([(x0, y0), (x1, y0), (x0 + c, y1)]),
        polygon([(x1, y0), (x1, y1), (x0, y0 + c)]),
        polygon([(x0, y0), (x1, y0 + c), (x0, y1)]),
    ]


def symbol_pairs(w, h, x0, y0, s, thickness):
    """Codes 128-139: each shape as an outline, then filled."""
    glyphs = []
    for shape in shapes_in_box(x0, y0, s):
        filled = raster(shape, w, h)
        glyphs += [outline(filled, thickness), filled]
    return glyphs


def small_symbol_pairs():
    """Codes 128-139 of the 6 x 8 font. At five pixels a shape is drawn in steps rather
    than sampled: the circle and square fill rows 1-5, the up and down triangles rows 2-4
    (one, three, five pixels wide), the left and right ones rows 1-5 (one, two, three, two,
    one pixels wide) in columns 1-3."""
    def spans(rows):
        grid = blank(6, 8)
        for y, (x0, x1) in rows.items():
            for x in range(x0, x1 + 1):
                grid[y][x] = 1
        return grid

    shapes = [
        spans({1: (1, 3), 2: (0, 4), 3: (0, 4), 4: (0, 4), 5: (1, 3)}),
        spans({y: (0, 4) for y in range(1, 6)}),
        spans({2: (2, 2), 3: (1, 3), 4: (0, 4)}),
        spans({2: (0, 4), 3: (1, 3), 4: (2, 2)}),
        spans({1: (3, 3), 2: (2, 3), 3: (1, 3), 4: (2, 3), 5: (3, 3)}),
        spans({1: (1, 1), 2: (1, 2), 3: (1, 3), 4: (1, 2), 5: (1, 1)}),
    ]
    glyphs = []
    for filled in shapes:
        glyphs += [outline(filled), filled]
    return glyphs


def figures():
    """Codes 140-143 of the 16 x 24 font: a standing and a walking figure, outline then
    filled."""
    standing = union(
        circle(8.0, 3.5, 2.8),
        capsule(8.0, 8.0, 8.0, 14.0, 1.8),
        capsule(7.0, 8.5, 4.0, 14.5, 1.1),
        capsule(9.0, 8.5, 12.0, 14.5, 1.1),
        capsule(7.0, 14.0, 6.0, 22.5, 1.3),
        capsule(9.0, 14.0, 10.0, 22.5, 1.3),
    )
    walking = union(
        circle(9.0, 3.5, 2.8),
        capsule(8.5, 8.0, 7.5, 14.0, 1.8),
        capsule(9.0, 8.5, 12.5, 12.5, 1.1),
        capsule(7.5, 8.5, 3.5, 13.0, 1.1),
        capsule(8.0, 14.0, 12.5, 22.5, 1.3),
        capsule(7.0, 14.0, 3.0, 22.0, 1.3),
    )
    glyphs = []
    for shape in (standing, walking):
        filled = raster(shape, 16, 24)
        glyphs += [outline(filled), filled]
    return glyphs


# ---- The two fonts -----------------------------------------------------------------------

def blank(w, h):
    return [[0] * w for _ in range(h)]


def font_6x8():
    box6, glyphs = read_bdf(os.path.join(MISC, "5x8.pcf.gz"))
    table = [bdf_glyph(box6, glyphs[c], 6, 8, 0) for c in range(32, 127)]
    # The source's full stop is a three-row diamond reaching into the descender row; at
    # this size it reads as a comma in "11.86", so it becomes a 2 x 2 dot on the baseline.
    table[ord(".") - 32] = [[1 if y in (5, 6) and x in (1, 2) else 0 for x in range(6)]
                            for y in range(8)]
    table.append(blank(6, 8))
    symbols = small_symbol_pairs()
    table += symbols + symbols[:4]
    for glyph in table:
        assert all(row[5] == 0 for row in glyph), "the sixth column must stay clear"
    return table


def font_16x24():
    box12, glyphs = read_bdf(os.path.join(MISC, "12x24.pcf.gz"))
    table = [bdf_glyph(box12, glyphs[c], 16, 24, 2) for c in range(32, 127)]
    table.append(blank(16, 24))
    # Symbols 14 x 14, centred on the capital letters' height (rows 5 to 18).
    table += symbol_pairs(16, 24, 1.0, 5.0, 14.0, 2)
    table += figures()
    for glyph in table:
        assert all(row[0] == 0 and row[15] == 0 for row in glyph), "edge columns must stay clear"
    return table


def row_value(row):
    return sum(bit << j for j, bit in enumerate(row))


def c_table(name, table, per_row):
    lines = [f"constexpr std::uint8_t {name}[{len(table)} * {len(table[0]) * per_row}] = {{"]
    for index, glyph in enumerate(table):
        data = []
        for row in glyph:
            value = row_value(row)
            data += [value & 0xFF] + ([value >> 8] if per_row == 2 else [])
        code = FIRST + index
        label = f"'{chr(code)}'" if 32 < code < 127 and chr(code) not in "'\\" else str(code)
        lines.append(f"    // {label}")
        for k in range(0, len(data), 16):
            lines.append("    " + " ".join(f"0x{b:02X}," for b in data[k:k + 16]))
    lines.append("};")
    return "\n".join(lines)


def preview(table):
    for index, glyph in enumerate(table):
        print(FIRST + index)
        for row in glyph:
            print("".join("#" if b else "." for b in row))


def main(argv):
    small, large = font_6x8(), font_16x24()
    assert len(small) == len(large) == LAST - FIRST + 1
    if "--preview" in argv:
        preview(small)
        preview(large)
        return
    args = [a for a in argv if not a.startswith("--")]
    out = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "..", "src",
                                            "glyphpane_fonts.inc")
    notice = "\n".join("// " + line if line else "//" for line in SONY_NOTICE.splitlines())
    text = f"""\
// The LCD's two fonts, codes 32 to 143 (glyph index = code - 32). Generated by
// tools/fontgen/fontgen.py; do not edit by hand.
//
// Font_6x8_h: 8 bytes a glyph, one per row, top first, bit 0 the leftmost pixel, bit 5 clear.
// Codes 32-126 from the public-domain misc-fixed 5x8 font of X11.
// Font_16x24_h: 48 bytes a glyph, 24 little-endian 16-bit rows, top first, bit 0 leftmost.
// Codes 32-126 from the Sony fixed 12x24 font of X11, centred in the cell, under this
// notice:
//
{notice}
//
// Code 127 is blank; the symbols from code 128 on are drawn by the generator.

{c_table("Font_6x8_h", small, 1)}

{c_table("Font_16x24_h", large, 2)}
"""
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
