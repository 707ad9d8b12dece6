#!/usr/bin/env python3
"""Draws the skin's images (standard library only) into this directory.

The PNGs are committed next to this script; run it again after changing a colour or a
size here:  python3 app/skin/make_images.py
"""
import math
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Palette shared by the two layouts (keep in step with style.qss and the .xml files).
NAVY_TOP = (5, 32, 72)
NAVY_BOTTOM = (14, 84, 160)
BLUE = (27, 134, 236)
BLUE_HOT = (56, 156, 250)
BLUE_PUSHED = (17, 108, 198)
CYAN = (64, 200, 255)
RAIL = (226, 232, 240)
GREY_BORDER = (200, 206, 214)


class Image:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]  # straight RGBA, 0..255 / alpha 0..1

    def blend(self, x, y, rgb, a):
        """Source-over of colour rgb with coverage a at pixel (x, y)."""
        if a <= 0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        a = min(a, 1.0)
        p = self.px[y * self.w + x]
        da = p[3]
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i in range(3):
            p[i] = (rgb[i] * a + p[i] * da * (1 - a)) / oa
        p[3] = oa

    def fill(self, fn):
        """fn(x, y) -> (rgb, alpha) or None, evaluated at pixel centres."""
        for y in range(self.h):
            for x in range(self.w):
                r = fn(x + 0.5, y + 0.5)
                if r:
                    self.blend(x, y, r[0], r[1])

    def save(self, name):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                p = self.px[y * self.w + x]
                raw += bytes((round(p[0]), round(p[1]), round(p[2]), round(p[3] * 255)))

        def chunk(tag, data):
            c = struct.pack(">I", len(data)) + tag + data
            return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def rrect_sdf(x, y, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


def cover(d):
    return max(0.0, min(1.0, 0.5 - d))


def seg_dist(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


# --- the banner: night sky with stars and a bridge of light (the brand: 星桥) ---
def banner():
    w, h = 540, 220
    img = Image(w, h)
    rnd = random.Random(20170309)

    def sky(x, y):
        t = y / h
        base = mix(NAVY_TOP, NAVY_BOTTOM, t ** 1.3)
        # soft glow behind the title
        g = math.exp(-(((x - 270) / 210) ** 2 + ((y - 118) / 80) ** 2))
        return mix(base, (40, 130, 220), 0.45 * g), 1.0

    img.fill(sky)
    # the bridge: a wide arc of light, brightest at its top
    cx, cy, R = 270, 560, 470
    for y in range(h):
        for x in range(w):
            d = abs(math.hypot(x + 0.5 - cx, y + 0.5 - cy) - R)
            fade = math.exp(-(((x - 270) / 230) ** 2))
            glow = math.exp(-((d / 9) ** 2)) * 0.35 + math.exp(-((d / 1.6) ** 2)) * 0.55
            img.blend(x, y, (150, 215, 255), glow * fade)
    # a second, fainter arc
    cx2, cy2, R2 = 270, 600, 500
    for y in range(h):
        for x in range(w):
            d = abs(math.hypot(x + 0.5 - cx2, y + 0.5 - cy2) - R2)
            fade = math.exp(-(((x - 270) / 260) ** 2))
            img.blend(x, y, (120, 190, 255), math.exp(-((d / 1.2) ** 2)) * 0.25 * fade)
    # stars
    for _ in range(140):
        sx, sy = rnd.uniform(0, w), rnd.uniform(0, h * 0.85)
        size = rnd.choice([0.6, 0.7, 0.8, 1.0, 1.3])
        bright = rnd.uniform(0.35, 0.95)
        for y in range(int(sy) - 3, int(sy) + 4):
            for x in range(int(sx) - 3, int(sx) + 4):
                d = math.hypot(x + 0.5 - sx, y + 0.5 - sy)
                img.blend(x, y, (235, 245, 255), bright * math.exp(-((d / size) ** 2)))
    # a few sparkles with cross rays
    for sx, sy in [(96, 52), (452, 38), (398, 150), (140, 160), (300, 28)]:
        for y in range(sy - 9, sy + 10):
            for x in range(sx - 9, sx + 10):
                dx, dy = abs(x + 0.5 - sx), abs(y + 0.5 - sy)
                ray = math.exp(-((dy / 0.7) ** 2)) * math.exp(-dx / 3.5) + math.exp(-((dx / 0.7) ** 2)) * math.exp(-dy / 3.5)
                core = math.exp(-((math.hypot(dx, dy) / 1.6) ** 2))
                img.blend(x, y, (240, 250, 255), min(1.0, 0.6 * ray + core))
    img.save("banner.png")


def logo():
    img = Image(18, 18)

    def star(x, y):
        # four-pointed star
        dx, dy = abs(x - 9), abs(y - 9)
        d = (dx ** 0.55 + dy ** 0.55) ** (1 / 0.55) - 8.2
        return (255, 255, 255), cover(d * 1.2)

    img.fill(star)
    img.save("logo.png")


def icon():
    img = Image(64, 64)
    img.fill(lambda x, y: (mix(NAVY_BOTTOM, BLUE, 1 - y / 64), cover(rrect_sdf(x, y, 2, 2, 62, 62, 12))))

    def star(x, y):
        dx, dy = abs(x - 32), abs(y - 32)
        d = (dx ** 0.55 + dy ** 0.55) ** (1 / 0.55) - 24
        return (255, 255, 255), cover(d * 1.1)

    img.fill(star)
    img.save("icon.png")


def title_button(name, icon, bg, bg_alpha):
    img = Image(30, 30)
    if bg_alpha:
        img.fill(lambda x, y: (bg, bg_alpha))

    def draw(x, y):
        if icon == "min":
            d = seg_dist(x, y, 10, 15.5, 20, 15.5) - 0.6
        else:
            d = min(seg_dist(x, y, 10.5, 10.5, 19.5, 19.5), seg_dist(x, y, 19.5, 10.5, 10.5, 19.5)) - 0.65
        return (255, 255, 255), cover(d)

    img.fill(draw)
    img.save(name)


def solid_button(name, w, h, radius, top, bottom, border=None, shine=0.12):
    img = Image(w, h)

    def px(x, y):
        d = rrect_sdf(x, y, 0.5, 0.5, w - 0.5, h - 0.5, radius)
        col = mix(top, bottom, y / h)
        if y < h / 2:
            col = mix(col, (255, 255, 255), shine * (1 - y / (h / 2)))
        if border is not None and d > -1.0:
            col = border
        return col, cover(d)

    img.fill(px)
    img.save(name)


def check(name, on, hot):
    img = Image(14, 14)
    border = BLUE if (on or hot) else (160, 168, 178)

    def px(x, y):
        d = rrect_sdf(x, y, 0.5, 0.5, 13.5, 13.5, 2)
        if on:
            return (BLUE_HOT if hot else BLUE), cover(d)
        inner = rrect_sdf(x, y, 1.5, 1.5, 12.5, 12.5, 1.2)
        return (border if inner > -0.5 else (255, 255, 255)), cover(d)

    img.fill(px)
    if on:
        img.fill(lambda x, y: ((255, 255, 255), cover(min(seg_dist(x, y, 3.6, 7.2, 6, 9.8), seg_dist(x, y, 6, 9.8, 10.6, 4.4)) - 0.8)))
    img.save(name)


def progress():
    w, h = 500, 30
    bk = Image(w, h)
    bk.fill(lambda x, y: (RAIL, cover(rrect_sdf(x, y, 0, 10, w, 20, 3))))
    bk.save("progress_bk.png")

    fore = Image(w, h)
    head = 110  # the right end is drawn unscaled (corner right = min(fill, 110))

    def px(x, y):
        d = rrect_sdf(x, y, -10, 10, w, 20, 3)  # flat left end: it is cut wherever the fill ends
        col = mix(BLUE, CYAN, max(0.0, (x - (w - head)) / head) ** 1.5)
        # a light band along the top of the rail
        col = mix(col, (255, 255, 255), 0.25 * math.exp(-(((y - 12) / 1.5) ** 2)))
        return col, cover(d)

    fore.fill(px)
    # glow at the moving end
    for y in range(h):
        for x in range(w - 40, w):
            dx = (w - 3 - (x + 0.5)) / 14
            dy = (y + 0.5 - 15) / 6
            fore.blend(x, y, (200, 240, 255), 0.55 * math.exp(-(dx * dx + dy * dy)))
    fore.save("progress_fore.png")


def shadow():
    # Drawn around the window with border 5,4,5,6 (left, top, right, bottom): a soft dark
    # edge, lower under the window as light from above would cast it.
    w, h = 40, 40
    img = Image(w, h)
    x0, y0, x1, y1 = 5, 4, w - 5, h - 6

    def px(x, y):
        d = rrect_sdf(x, y - 1, x0, y0, x1, y1, 3)
        if d < -0.5:
            return None
        return (0, 12, 30), 0.30 * math.exp(-((max(d, 0) / 2.6) ** 2))

    img.fill(px)
    img.save("shadow.png")


def tip_icon():
    img = Image(29, 29)
    img.fill(lambda x, y: (mix((255, 168, 38), (245, 124, 0), y / 29), cover(math.hypot(x - 14.5, y - 14.5) - 13.5)))
    img.fill(lambda x, y: ((255, 255, 255), cover(seg_dist(x, y, 14.5, 7.5, 14.5, 16.5) - 1.5)))
    img.fill(lambda x, y: ((255, 255, 255), cover(math.hypot(x - 14.5, y - 21.2) - 1.8)))
    img.save("common_tip_icon.png")


if __name__ == "__main__":
    banner()
    logo()
    icon()
    title_button("btn_min_0.png", "min", (0, 0, 0), 0)
    title_button("btn_min_1.png", "min", (255, 255, 255), 0.16)
    title_button("btn_min_2.png", "min", (255, 255, 255), 0.08)
    title_button("btn_close_0.png", "close", (0, 0, 0), 0)
    title_button("btn_close_1.png", "close", (232, 17, 35), 1.0)
    title_button("btn_close_2.png", "close", (190, 12, 28), 1.0)
    solid_button("btn_install_0.png", 40, 40, 4, BLUE, BLUE_PUSHED)
    solid_button("btn_install_1.png", 40, 40, 4, BLUE_HOT, BLUE)
    solid_button("btn_install_2.png", 40, 40, 4, BLUE_PUSHED, BLUE_PUSHED, shine=0.0)
    solid_button("btn_install_3.png", 40, 40, 4, (186, 196, 208), (172, 182, 196), shine=0.0)
    solid_button("btn_public_0.png", 20, 20, 3, BLUE, BLUE_PUSHED, shine=0.08)
    solid_button("btn_public_1.png", 20, 20, 3, BLUE_HOT, BLUE, shine=0.08)
    solid_button("btn_public_2.png", 20, 20, 3, BLUE_PUSHED, BLUE_PUSHED, shine=0.0)
    solid_button("btn_light_0.png", 20, 20, 3, (255, 255, 255), (246, 248, 250), border=GREY_BORDER, shine=0.0)
    solid_button("btn_light_1.png", 20, 20, 3, (240, 247, 255), (232, 242, 255), border=BLUE_HOT, shine=0.0)
    solid_button("btn_light_2.png", 20, 20, 3, (226, 238, 252), (226, 238, 252), border=BLUE, shine=0.0)
    check("check_0.png", False, False)
    check("check_1.png", False, True)
    check("check_2.png", True, False)
    check("check_3.png", True, True)
    progress()
    shadow()
    tip_icon()
