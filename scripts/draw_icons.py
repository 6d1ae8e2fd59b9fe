#!/usr/bin/env python3
"""Draws Tallora's own icons as XPM files (resources/icons). Run once after changing a drawing."""
import math, os, sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[None] * w for _ in range(h)]
    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c
    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)
    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c); self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c); self.set(x1, y, c)
    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.set(x, y, c)
    def ring(self, cx, cy, r, t, c):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if r - t <= d <= r:
                    self.set(x, y, c)
    def line(self, x0, y0, x1, y1, c, t=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dx in range(t):
                for dy in range(t):
                    self.set(int(round(x)) + dx, int(round(y)) + dy, c)
    def poly(self, pts, c):
        ys = [p[1] for p in pts]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            xs = []
            for i in range(len(pts)):
                (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % len(pts)]
                if (ya <= y + 0.5 < yb) or (yb <= y + 0.5 < ya):
                    xs.append(xa + (y + 0.5 - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(int(math.ceil(a - 0.5)), int(math.floor(b - 0.5)) + 1):
                    self.set(x, y, c)

    def xpm(self, name):
        colours = sorted({c for row in self.px for c in row if c})
        keys = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
        cmap = {None: " "}
        for i, c in enumerate(colours):
            cmap[c] = keys[i]
        lines = ["/* XPM */", "static const char* %s[] = {" % name,
                 '"%d %d %d 1",' % (self.w, self.h, len(colours) + 1), '"  c None",']
        for c in colours:
            lines.append('"%s c %s",' % (cmap[c], c))
        rows = ['"%s"' % "".join(cmap[c] for c in row) for row in self.px]
        lines.append(",\n".join(rows))
        lines.append("};")
        return "\n".join(lines) + "\n"

def save(cv, name):
    with open(os.path.join(OUT, name + ".xpm"), "w") as f:
        f.write(cv.xpm(name + "_xpm"))

def mailbox(flag_up):
    c = Canvas(48, 48)
    c.rect(22, 30, 25, 46, "#6B4A2B")              # post
    c.rect(6, 14, 40, 31, "#2F5D9B")               # box body
    c.disc(23, 15, 17, "#2F5D9B")
    c.rect(0, 0, 47, 13, None) if False else None
    for y in range(0, 14):                          # keep only the rounded top of the box
        for x in range(48):
            if c.px[y][x] == "#2F5D9B" and y < 14 and (x < 6 or x > 40):
                c.px[y][x] = None
    c.rect(9, 18, 30, 27, "#17355F")               # slot / door
    c.frame(6, 14, 40, 31, "#0E2240")
    if flag_up:
        c.rect(41, 4, 43, 24, "#8A1010")
        c.rect(41, 4, 47, 10, "#E02020")
    else:
        c.rect(41, 16, 47, 18, "#8A1010")
        c.rect(44, 16, 47, 24, "#E02020")
    return c

def tool(kind):
    c = Canvas(32, 32)
    if kind == "start":
        c.disc(16, 16, 15, "#1E8C2E"); c.poly([(12, 8), (25, 16), (12, 24)], "#FFFFFF")
    elif kind == "stop":
        c.poly([(10, 1), (22, 1), (31, 10), (31, 22), (22, 31), (10, 31), (1, 22), (1, 10)], "#C42020")
        c.rect(9, 13, 23, 18, "#FFFFFF")
    elif kind == "pause":
        c.disc(16, 16, 15, "#D08A10"); c.rect(10, 8, 14, 24, "#FFFFFF"); c.rect(18, 8, 22, 24, "#FFFFFF")
    elif kind == "break":
        c.line(2, 16, 12, 16, "#404040", 3); c.line(20, 16, 30, 16, "#404040", 3)
        c.poly([(17, 3), (11, 17), (16, 17), (13, 29), (22, 13), (17, 13), (20, 3)], "#F0C000")
    elif kind == "mail":
        c.rect(2, 7, 29, 25, "#F4F0E0"); c.frame(2, 7, 29, 25, "#505050")
        c.line(2, 7, 16, 18, "#505050", 1); c.line(29, 7, 16, 18, "#505050", 1)
    elif kind == "brisko":
        c.disc(16, 16, 14, "#2A70C8"); c.ring(16, 16, 14, 1.2, "#0B3370")
        c.line(2, 16, 30, 16, "#9CC8F0"); c.line(16, 2, 16, 30, "#9CC8F0")
        c.ring(16, 16, 8, 1, "#9CC8F0"); c.poly([(20, 4), (30, 9), (24, 11)], "#F0C000")
    elif kind == "keelpost":
        c.rect(4, 4, 27, 27, "#FFFFFF"); c.frame(4, 4, 27, 27, "#505050")
        for y in (9, 14, 19, 24):
            c.line(7, y, 24, y, "#7A7A7A")
    elif kind == "spool":
        c.rect(3, 10, 28, 27, "#D9B45A"); c.rect(3, 6, 13, 10, "#D9B45A"); c.frame(3, 10, 28, 27, "#7A5A1A")
        c.rect(8, 14, 23, 22, "#F4F0E0"); c.frame(8, 14, 23, 22, "#505050")
    elif kind == "bigmail":
        c.rect(1, 5, 30, 27, "#F4F0E0"); c.frame(1, 5, 30, 27, "#505050")
        c.line(1, 5, 16, 17, "#505050", 2); c.line(30, 5, 16, 17, "#505050", 2)
        c.disc(25, 24, 6, "#C42020"); c.rect(24, 20, 25, 25, "#FFFFFF"); c.rect(24, 27, 25, 27, "#FFFFFF")
    elif kind.startswith("gps"):
        colour = {"gpsgrey": "#909090", "gpsgreen": "#20A040", "gpsyellow": "#E0C020", "gpsred": "#D02020"}[kind]
        c.ring(16, 16, 14, 2, colour); c.disc(16, 16, 5, colour); c.line(16, 0, 16, 31, colour); c.line(0, 16, 31, 16, colour)
    return c

def crv(size):
    c = Canvas(size, size)
    s = size / 32.0
    c.disc(16 * s, 16 * s, 15.5 * s, "#103A6E")
    c.poly([(6 * s, 20 * s), (26 * s, 20 * s), (22 * s, 26 * s), (10 * s, 26 * s)], "#FFFFFF")  # hull
    c.line(int(16 * s), int(5 * s), int(16 * s), int(19 * s), "#FFFFFF")
    c.poly([(17 * s, 6 * s), (25 * s, 18 * s), (17 * s, 18 * s)], "#F0C000")                       # sail
    return c

def small_tool(kind):
    """The spool manager's 24 x 24 tools."""
    c = Canvas(24, 24)
    if kind == "delete":                            # a waste bin with a red cross
        c.rect(6, 7, 17, 21, "#A0A0A0"); c.frame(6, 7, 17, 21, "#505050")
        c.rect(4, 4, 19, 6, "#707070"); c.rect(10, 2, 13, 3, "#707070")
        c.line(8, 10, 15, 18, "#C42020", 2); c.line(15, 10, 8, 18, "#C42020", 2)
    elif kind == "view":                            # a magnifying glass over a letter
        c.rect(1, 4, 16, 15, "#F4F0E0"); c.frame(1, 4, 16, 15, "#505050")
        c.line(1, 4, 8, 10, "#505050"); c.line(16, 4, 9, 10, "#505050")
        c.disc(14, 13, 5.5, "#BFE0F8"); c.ring(14, 13, 5.5, 1.5, "#203050")
        c.line(18, 17, 22, 21, "#203050", 2)
    elif kind == "launch":                          # a folder with an arrow leaving it
        c.rect(1, 8, 18, 21, "#D9B45A"); c.rect(1, 5, 8, 8, "#D9B45A"); c.frame(1, 8, 18, 21, "#7A5A1A")
        c.line(9, 15, 20, 4, "#1E8C2E", 2); c.poly([(15, 3), (22, 2), (21, 9)], "#1E8C2E")
    return c

def keelpost_emblem():
    """The blog service's 40 x 40 emblem: a page with a sail and a pen."""
    c = Canvas(40, 40)
    c.rect(4, 3, 31, 36, "#FFFFFF"); c.frame(4, 3, 31, 36, "#505050")
    c.poly([(9, 27), (27, 27), (24, 31), (12, 31)], "#103A6E")            # hull
    c.line(17, 9, 17, 26, "#103A6E")                                      # mast
    c.poly([(18, 10), (26, 25), (18, 25)], "#F0C000")                     # sail
    c.poly([(10, 24), (16, 24), (16, 13)], "#2A70C8")                     # jib
    c.line(28, 34, 37, 18, "#C42020", 3); c.poly([(27, 37), (28, 33), (30, 34)], "#303030")  # pen
    return c

def lifesaver():
    """The 32 x 32 help button: a lifesaver ring, red and white quarters."""
    c = Canvas(32, 32)
    for y in range(32):
        for x in range(32):
            dx, dy = x + 0.5 - 16, y + 0.5 - 16
            d = math.hypot(dx, dy)
            if 7 <= d <= 15:
                a = (math.degrees(math.atan2(dy, dx)) + 360 + 22.5) % 360
                c.set(x, y, "#D02020" if int(a // 45) % 2 == 0 else "#FFFFFF")
    c.ring(16, 16, 15.5, 1, "#505050"); c.ring(16, 16, 7.5, 1, "#505050")
    return c

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    save(mailbox(True), "mboxflgup48x48")
    save(mailbox(False), "mboxflgdn48x48")
    for k in ("start", "stop", "pause", "break", "mail", "brisko", "keelpost", "spool", "bigmail",
              "gpsgrey", "gpsgreen", "gpsyellow", "gpsred"):
        save(tool(k), k + "32x32")
    save(crv(32), "crv32x32")
    save(crv(16), "crv16x16")
    for k in ("delete", "view", "launch"):
        save(small_tool(k), k + "24x24")
    save(keelpost_emblem(), "keelpost40x40")
    save(lifesaver(), "help32x32")
    print("icons written to", os.path.normpath(OUT))
