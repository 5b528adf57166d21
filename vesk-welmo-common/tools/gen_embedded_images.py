#!/usr/bin/env python3
"""Draws the client's built-in artwork (16 PNG images: the product mark, stage
and banner art, tiles and cards; and apart from them the 64 x 64 window icon)
and writes them into a C++ source file as byte tables, so the program carries
them and reads nothing at run time.

Every image is painted procedurally from a few anti-aliased shapes (signed
distances, one sample per pixel) over gradients: no artwork files, and the
same pixels on every build. Sizes and colour types are fixed by the table
below; the RGB images are opaque."""

import argparse
import math
import pathlib
import struct
import sys
import zlib

RGBA, RGB = 6, 2

# id: (width, height, PNG colour type, painter name)
IMAGES = [
    (128, 128, RGBA, "mark"),
    (128, 128, RGBA, "mark_outline"),
    (680, 382, RGBA, "stage"),
    (760, 260, RGB, "waves"),
    (760, 220, RGBA, "banner_grid"),
    (640, 240, RGBA, "banner_rings"),
    (224, 224, RGBA, "tile_layers"),
    (224, 224, RGBA, "tile_branch"),
    (224, 224, RGBA, "tile_frames"),
    (224, 224, RGBA, "tile_lock"),
    (224, 224, RGBA, "tile_folder"),
    (320, 160, RGBA, "card_cloud"),
    (320, 160, RGB, "card_dusk"),
    (320, 160, RGB, "card_dawn"),
    (320, 160, RGBA, "card_orbit"),
    (320, 160, RGBA, "card_peers"),
]

# The main window's icon: not one of the numbered images above.
WINDOW_ICON = (64, 64, RGBA, "window_icon")

INK = (236, 242, 255)
ACCENT = (56, 189, 248)
VIOLET = (139, 92, 246)
TEAL = (20, 184, 166)
AMBER = (245, 158, 11)
NIGHT = (11, 15, 25)
SLATE = (30, 41, 59)


class Canvas:
    """Straight-alpha RGBA floats 0..1 in one flat list, painted with
    source-over."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [0.0] * (w * h * 4)

    def blend(self, i, rgb, a):
        if a <= 0.0:
            return
        px = self.px
        i *= 4
        da = px[i + 3]
        if da <= 0.0:
            px[i], px[i + 1], px[i + 2], px[i + 3] = rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, a
            return
        oa = a + da * (1.0 - a)
        k = da * (1.0 - a)
        px[i] = (rgb[0] / 255.0 * a + px[i] * k) / oa
        px[i + 1] = (rgb[1] / 255.0 * a + px[i + 1] * k) / oa
        px[i + 2] = (rgb[2] / 255.0 * a + px[i + 2] * k) / oa
        px[i + 3] = oa

    def shape(self, bounds, dist, rgb, alpha=1.0):
        """Fills where dist(x, y) < 0, with a one-pixel edge ramp."""
        x0, y0, x1, y1 = bounds
        x0, y0 = max(0, int(x0) - 1), max(0, int(y0) - 1)
        x1, y1 = min(self.w, int(x1) + 2), min(self.h, int(y1) + 2)
        for y in range(y0, y1):
            cy = y + 0.5
            row = y * self.w
            for x in range(x0, x1):
                d = dist(x + 0.5, cy)
                if d < 0.5:
                    self.blend(row + x, rgb, (1.0 if d <= -0.5 else 0.5 - d) * alpha)

    def ground(self, c0, c1, angle, radius=0.0):
        """A gradient over the whole (still empty) canvas, its corners rounded."""
        ca, sa = math.cos(angle), math.sin(angle)
        w, h = self.w, self.h
        span = abs(w * ca) + abs(h * sa) or 1.0
        _, d = rounded_rect(0, 0, w, h, radius) if radius > 0 else (None, None)
        px = self.px
        for y in range(h):
            ty = (y - h / 2) * sa / span + 0.5
            corner_row = y < radius or y >= h - radius
            for x in range(w):
                t = min(1.0, max(0.0, (x - w / 2) * ca / span + ty))
                a = 1.0
                if corner_row and (x < radius or x >= w - radius):
                    a = min(1.0, max(0.0, 0.5 - d(x + 0.5, y + 0.5)))
                i = (y * w + x) * 4
                px[i] = (c0[0] + (c1[0] - c0[0]) * t) / 255.0
                px[i + 1] = (c0[1] + (c1[1] - c0[1]) * t) / 255.0
                px[i + 2] = (c0[2] + (c1[2] - c0[2]) * t) / 255.0
                px[i + 3] = a

    def glow(self, cx, cy, r, rgb, alpha):
        for y in range(max(0, int(cy - r)), min(self.h, int(cy + r) + 1)):
            row = y * self.w
            dy = y + 0.5 - cy
            for x in range(max(0, int(cx - r)), min(self.w, int(cx + r) + 1)):
                t = 1.0 - math.sqrt((x + 0.5 - cx) ** 2 + dy * dy) / r
                if t > 0:
                    self.blend(row + x, rgb, alpha * t * t)

    def bytes(self, colour_type):
        b = bytearray(int(min(1.0, max(0.0, v)) * 255 + 0.5) for v in self.px)
        if colour_type == RGB:
            del b[3::4]
        return b


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def rounded_rect(x, y, w, h, r):
    cx, cy, hw, hh = x + w / 2, y + h / 2, w / 2, h / 2

    def d(px, py):
        qx = abs(px - cx) - (hw - r)
        qy = abs(py - cy) - (hh - r)
        return min(max(qx, qy), 0.0) + math.hypot(max(qx, 0.0), max(qy, 0.0)) - r
    return (x, y, x + w, y + h), d


def circle(cx, cy, r):
    return (cx - r, cy - r, cx + r, cy + r), lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return (cx - r - width, cy - r - width, cx + r + width, cy + r + width), \
        lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def segment(ax, ay, bx, by, width):
    def d(x, y):
        dx, dy = bx - ax, by - ay
        l2 = dx * dx + dy * dy or 1e-9
        t = min(1.0, max(0.0, ((x - ax) * dx + (y - ay) * dy) / l2))
        return math.hypot(x - ax - dx * t, y - ay - dy * t) - width / 2
    return (min(ax, bx) - width, min(ay, by) - width, max(ax, bx) + width, max(ay, by) + width), d


def polygon(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]

    def d(x, y):
        best, inside = 1e9, False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            dx, dy = bx - ax, by - ay
            l2 = dx * dx + dy * dy or 1e-9
            t = min(1.0, max(0.0, ((x - ax) * dx + (y - ay) * dy) / l2))
            best = min(best, math.hypot(x - ax - dx * t, y - ay - dy * t))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return -best if inside else best
    return (min(xs), min(ys), max(xs), max(ys)), d


def fill(c, shape, rgb, alpha=1.0):
    bounds, d = shape
    c.shape(bounds, d, rgb, alpha)


def hexagon(cx, cy, r):
    return [(cx + r * math.cos(math.pi / 6 + k * math.pi / 3), cy + r * math.sin(math.pi / 6 + k * math.pi / 3))
            for k in range(6)]


def cube_mark(c, cx, cy, r, solid):
    """The product mark: a hexagonal cube with a lit top face."""
    outer = hexagon(cx, cy, r)
    if solid:
        fill(c, polygon(outer), mix(ACCENT, VIOLET, 0.35), 0.9)
        top = [(cx, cy - r * 0.86), (cx + r * 0.74, cy - r * 0.43), (cx, cy), (cx - r * 0.74, cy - r * 0.43)]
        fill(c, polygon(top), INK, 0.55)
    w = max(2.0, r * 0.1)
    for i in range(6):
        ax, ay = outer[i]
        bx, by = outer[(i + 1) % 6]
        fill(c, segment(ax, ay, bx, by, w), INK)
    fill(c, segment(cx, cy, cx, cy + r, w), INK)
    fill(c, segment(cx, cy, cx - r * 0.866, cy - r * 0.5, w), INK)
    fill(c, segment(cx, cy, cx + r * 0.866, cy - r * 0.5, w), INK)
    fill(c, circle(cx, cy, w * 1.3), INK)


def card_ground(c, c0, c1, radius):
    c.ground(c0, c1, 0.6, radius)


def paint(name, w, h):
    c = Canvas(w, h)
    if name == "mark":
        cube_mark(c, w / 2, h / 2, w * 0.42, True)
    elif name == "window_icon":
        # The mark on a dark tile, so it reads on light and dark task bars.
        card_ground(c, SLATE, NIGHT, 12)
        cube_mark(c, w / 2, h / 2, w * 0.36, True)
    elif name == "mark_outline":
        cube_mark(c, w / 2, h / 2, w * 0.42, False)
    elif name == "stage":
        card_ground(c, NIGHT, SLATE, 28)
        c.glow(w * 0.25, h * 0.3, 220, ACCENT, 0.35)
        c.glow(w * 0.8, h * 0.75, 260, VIOLET, 0.3)
        for i in range(3):
            x = 80 + i * 190
            fill(c, rounded_rect(x, 120 + (i % 2) * 30, 150, 170, 18), INK, 0.08)
            fill(c, rounded_rect(x + 16, 136 + (i % 2) * 30, 118, 80, 10), mix(ACCENT, TEAL, i / 2), 0.55)
            fill(c, rounded_rect(x + 16, 230 + (i % 2) * 30, 90, 10, 5), INK, 0.5)
            fill(c, rounded_rect(x + 16, 250 + (i % 2) * 30, 60, 10, 5), INK, 0.3)
        cube_mark(c, w / 2, 62, 34, True)
    elif name == "waves":
        c.ground(NIGHT, (22, 30, 52), 1.2)
        for k in range(5):
            amp, base, col = 18 + 6 * k, 70 + 38 * k, mix(ACCENT, VIOLET, k / 4)

            def d(x, y, amp=amp, base=base, k=k):
                return abs(y - (base + amp * math.sin(x / (90 + 15 * k) + k))) - 3
            c.shape((0, base - amp - 4, w, base + amp + 4), d, col, 0.5)
    elif name == "banner_grid":
        card_ground(c, (15, 23, 42), (30, 27, 75), 22)
        for gx in range(40, w, 48):
            fill(c, segment(gx, 16, gx, h - 16, 1), INK, 0.06)
        for gy in range(28, h, 48):
            fill(c, segment(16, gy, w - 16, gy, 1), INK, 0.06)
        nodes = [(120, 150), (260, 80), (400, 140), (540, 70), (660, 130)]
        for (ax, ay), (bx, by) in zip(nodes, nodes[1:]):
            fill(c, segment(ax, ay, bx, by, 4), ACCENT, 0.7)
        for x, y in nodes:
            fill(c, circle(x, y, 13), NIGHT)
            fill(c, ring(x, y, 13, 4), TEAL)
    elif name == "banner_rings":
        card_ground(c, SLATE, NIGHT, 22)
        c.glow(w * 0.7, h * 0.5, 200, VIOLET, 0.35)
        for k in range(6):
            fill(c, ring(w * 0.7, h * 0.5, 26 + 22 * k, 3), mix(ACCENT, VIOLET, k / 5), 0.6 - k * 0.07)
        fill(c, rounded_rect(48, 70, 200, 22, 11), INK, 0.6)
        fill(c, rounded_rect(48, 108, 150, 14, 7), INK, 0.3)
        fill(c, rounded_rect(48, 136, 170, 14, 7), INK, 0.3)
    elif name.startswith("tile_"):
        card_ground(c, (24, 32, 52), (14, 18, 30), 36)
        c.glow(w * 0.5, h * 0.4, 110, ACCENT if name != "tile_lock" else AMBER, 0.25)
        if name == "tile_layers":
            for k in range(3):
                y = 70 + k * 34
                fill(c, polygon([(112, y - 30), (172, y), (112, y + 30), (52, y)]), mix(ACCENT, VIOLET, k / 2),
                     0.75 - 0.15 * k)
        elif name == "tile_branch":
            fill(c, segment(80, 50, 80, 174, 8), INK, 0.8)
            fill(c, segment(80, 120, 150, 80, 8), ACCENT, 0.8)
            for x, y, col in ((80, 50, INK), (80, 174, INK), (150, 80, ACCENT)):
                fill(c, circle(x, y, 16), (24, 32, 52))
                fill(c, ring(x, y, 16, 7), col)
        elif name == "tile_frames":
            for k in range(3):
                fill(c, rounded_rect(46 + k * 22, 48 + k * 22, 96, 96, 14), mix(TEAL, ACCENT, k / 2), 0.4 + 0.2 * k)
            fill(c, circle(150, 110, 10), INK, 0.9)
            fill(c, polygon([(112, 168), (142, 128), (170, 168)]), INK, 0.85)
        elif name == "tile_lock":
            fill(c, ring(112, 88, 32, 14), INK, 0.9)
            fill(c, rounded_rect(62, 96, 100, 78, 16), AMBER, 0.9)
            fill(c, circle(112, 128, 10), NIGHT, 0.9)
            fill(c, rounded_rect(107, 130, 10, 24, 5), NIGHT, 0.9)
        elif name == "tile_folder":
            fill(c, rounded_rect(44, 62, 70, 40, 10), ACCENT, 0.7)
            fill(c, rounded_rect(44, 78, 136, 90, 14), ACCENT, 0.9)
            fill(c, rounded_rect(60, 120, 70, 10, 5), INK, 0.6)
    elif name.startswith("card_"):
        grounds = {
            "card_cloud": ((30, 41, 59), (15, 23, 42)),
            "card_dusk": ((49, 46, 129), (15, 23, 42)),
            "card_dawn": ((251, 146, 60), (219, 39, 119)),
            "card_orbit": ((12, 74, 110), (15, 23, 42)),
            "card_peers": ((20, 83, 45), (15, 23, 42)),
        }
        g0, g1 = grounds[name]
        if name in ("card_dusk", "card_dawn"):
            c.ground(g0, g1, 1.1)
            fill(c, circle(w * 0.7, h * 0.62, 46), INK, 0.85 if name == "card_dawn" else 0.6)
            for k in range(3):
                fill(c, segment(0, 120 + 12 * k, w, 108 + 16 * k, 6), NIGHT, 0.25 + 0.15 * k)
        else:
            card_ground(c, g0, g1, 20)
            if name == "card_cloud":
                for x, y, r in ((120, 92, 34), (160, 78, 42), (200, 96, 30)):
                    fill(c, circle(x, y, r), INK, 0.8)
                fill(c, rounded_rect(100, 92, 120, 34, 17), INK, 0.8)
            elif name == "card_orbit":
                fill(c, ring(160, 80, 56, 3), ACCENT, 0.7)
                fill(c, ring(160, 80, 32, 3), TEAL, 0.7)
                fill(c, circle(160, 80, 12), INK)
                fill(c, circle(216, 80, 8), ACCENT)
                fill(c, circle(160, 48, 6), TEAL)
            elif name == "card_peers":
                peers = [(90, 60), (160, 110), (230, 56), (200, 124), (120, 122)]
                for i, (ax, ay) in enumerate(peers):
                    for bx, by in peers[i + 1:]:
                        fill(c, segment(ax, ay, bx, by, 2), INK, 0.25)
                for x, y in peers:
                    fill(c, circle(x, y, 12), TEAL)
    return c


def png(width, height, colour_type, raw):
    """A PNG of one IDAT; every row filtered with Up (Sub for the first)."""
    channels = 4 if colour_type == RGBA else 3
    stride = width * channels
    rows = bytearray()
    prev = bytes(stride)
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        if y == 0:
            rows.append(1)
            rows += bytes((row[i] - (row[i - channels] if i >= channels else 0)) & 0xFF for i in range(stride))
        else:
            rows.append(2)
            rows += bytes((a - b) & 0xFF for a, b in zip(row, prev))
        prev = row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + \
        chunk(b"IEND", b"")


def literal(data):
    """A C++ string literal of the bytes: printable ASCII as it is, the rest
    as three-digit octal escapes (which never swallow a following digit)."""
    lines, line = [], []
    for b in data:
        ch = chr(b)
        if 0x20 <= b < 0x7F and ch not in '"\\?':
            line.append(ch)
        else:
            line.append("\\%03o" % b)
        if len(line) >= 96:
            lines.append('"' + "".join(line) + '"')
            line = []
    if line:
        lines.append('"' + "".join(line) + '"')
    return "\n    ".join(lines) if lines else '""'


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--output", required=True)
    args = ap.parse_args()

    tables = []
    for index, (w, h, colour_type, name) in enumerate(IMAGES):
        data = png(w, h, colour_type, paint(name, w, h).bytes(colour_type))
        tables.append((index, name, w, h, colour_type, data))
    iw, ih, icon_type, icon_name = WINDOW_ICON
    icon = png(iw, ih, icon_type, paint(icon_name, iw, ih).bytes(icon_type))

    out = pathlib.Path(args.output)
    out.parent.mkdir(parents=True, exist_ok=True)
    parts = [
        "// Generated by vesk-welmo-common/tools/gen_embedded_images.py; do not edit.\n",
        "#include <cstddef>\n#include <cstdint>\n#include <span>\n\n",
        '#include "vesk-welmo-common/icons/embedded.hpp"\n\n',
        "namespace vesk_welmo_common::icons {\n\nnamespace {\n\n",
    ]
    for index, name, w, h, colour_type, data in tables:
        kind = "RGBA" if colour_type == RGBA else "RGB"
        parts.append(f"// {index}: {name}, {w} x {h} {kind}, {len(data)} bytes\n")
        parts.append(f"constexpr unsigned char kEmbeddedPng{index}[] =\n    {literal(data)};\n\n")
    parts.append(f"// {icon_name}, {iw} x {ih} RGBA, {len(icon)} bytes\n")
    parts.append(f"constexpr unsigned char kWindowIconPng[] =\n    {literal(icon)};\n\n")
    parts.append("struct EmbeddedPng {\n  const unsigned char* data;\n  std::size_t size;\n};\n\n")
    parts.append(f"constexpr EmbeddedPng kEmbeddedPngs[{len(tables)}] = {{\n")
    for index, *_ in tables:
        parts.append(f"    {{kEmbeddedPng{index}, sizeof kEmbeddedPng{index} - 1}},\n")
    parts.append("};\n\n}  // namespace\n\n")
    parts.append(
        "std::span<const std::uint8_t> embedded_image_bytes(std::uint8_t id) noexcept {\n"
        "  if (id >= std::size(kEmbeddedPngs)) return {};\n"
        "  const EmbeddedPng& p = kEmbeddedPngs[id];\n"
        "  return {reinterpret_cast<const std::uint8_t*>(p.data), p.size};\n"
        "}\n\n"
        "std::span<const std::uint8_t> window_icon_bytes() noexcept {\n"
        "  return {reinterpret_cast<const std::uint8_t*>(kWindowIconPng), sizeof kWindowIconPng - 1};\n"
        "}\n\n}  // namespace vesk_welmo_common::icons\n")
    out.write_text("".join(parts), encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main())
