"""What a user sees and does on an X display: the pixels of a window as it is
shown on the screen (kept as PNG), PNG files read back, and a pointer click
through the XTest extension."""
import os
import struct
import time
import zlib

from Xlib import X, display as xdisplay
from Xlib.ext import xtest


class Picture:
    """RGB pixels of a screen area whose top left corner is at `origin` (screen
    coordinates); `rows` holds one bytes object of width * 3 per row."""

    def __init__(self, origin, width, height, rows):
        self.origin, self.width, self.height, self.rows = origin, width, height, rows

    def pixel(self, x, y):
        """The (r, g, b) at screen coordinates (x, y)."""
        i = (x - self.origin[0]) * 3
        row = self.rows[y - self.origin[1]]
        return row[i], row[i + 1], row[i + 2]

    def save(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as f:
            f.write(_png(self.width, self.height, self.rows))


def _png(width, height, rgb_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def read_png(path):
    """An 8-bit RGB or RGBA, non-interlaced PNG as (width, height, rows of
    (r, g, b, a) tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlacing is read here")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, up_left = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        rows.append([tuple(line[i:i + channels]) + ((255,) if channels == 3 else ())
                     for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


def enlarged(image, factor):
    """An (width, height, rows) image drawn `factor` times larger with
    bilinear filtering, as a toolkit enlarges a picture that has no larger
    form of its own: the blurred alternative to a sharp larger form."""
    width, height, rows = image
    out_w, out_h = width * factor, height * factor

    def sample(x, y):
        x0, y0 = min(int(x), width - 1), min(int(y), height - 1)
        x1, y1 = min(x0 + 1, width - 1), min(y0 + 1, height - 1)
        fx, fy = x - x0, y - y0
        corners = [(rows[y0][x0], (1 - fx) * (1 - fy)), (rows[y0][x1], fx * (1 - fy)),
                   (rows[y1][x0], (1 - fx) * fy), (rows[y1][x1], fx * fy)]
        # Premultiplied, so that a transparent neighbour's colour does not bleed in.
        alpha = sum(p[3] * w for p, w in corners)
        if alpha == 0:
            return (0, 0, 0, 0)
        return tuple(round(sum(p[c] * p[3] * w for p, w in corners) / alpha) for c in range(3)) + (round(alpha),)

    def source(i, n, scale):
        return max(0.0, min((i + 0.5) / scale - 0.5, n - 1))

    return out_w, out_h, [[sample(source(x, width, factor), source(y, height, factor)) for x in range(out_w)]
                          for y in range(out_h)]


def closest_image(picture, box, images, slack=1):
    """Which of `images` (name: (width, height, rows), all of one size) is
    shown centred in `box` (x, y, width, height, screen pixels) of `picture`:
    each is laid over the background (a screen pixel where every image is
    transparent) and compared, pixel by pixel, with the screen, allowing
    `slack` pixels of play in the centring. Returns (the closest name, or None
    when the box is smaller than the images, {name: mean difference per
    channel, 0 to 255})."""
    bx, by, bw, bh = box
    width, height, _ = next(iter(images.values()))
    if bw < width or bh < height:
        return None, f"the box is {bw}x{bh}, smaller than its {width}x{height} picture"
    clear = [(x, y) for y in range(height) for x in range(width)
             if all(rows[y][x][3] == 0 for _, _, rows in images.values())]
    left, top = bx + (bw - width) // 2, by + (bh - height) // 2
    background = picture.pixel(left + clear[0][0], top + clear[0][1]) if clear else picture.pixel(bx - 1, by + bh // 2)
    differences = {}
    for name, (_, _, rows) in images.items():
        best = None
        for dx, dy in [(dx, dy) for dx in range(-slack, slack + 1) for dy in range(-slack, slack + 1)]:
            total = 0
            for y in range(height):
                for x in range(width):
                    r, g, b, a = rows[y][x]
                    shown = picture.pixel(left + dx + x, top + dy + y)
                    laid = [(c * a + k * (255 - a)) / 255 for c, k in zip((r, g, b), background)]
                    total += sum(abs(s - l) for s, l in zip(shown, laid))
            mean = total / (width * height * 3)
            best = mean if best is None else min(best, mean)
        differences[name] = round(best, 1)
    return min(differences, key=differences.get), differences


def _red_mask(d):
    screen = d.screen()
    for depth in screen.allowed_depths:
        for visual in depth.visuals:
            if visual.visual_id == screen.root_visual:
                return visual.red_mask
    return None


def grab(display_name, window_id=None):
    """The screen's pixels under the window `window_id` (the whole screen when
    None), as the user sees them, whatever lies on top."""
    d = xdisplay.Display(display_name)
    try:
        root = d.screen().root
        if window_id is None:
            geometry = root.get_geometry()
            x, y, width, height = 0, 0, geometry.width, geometry.height
        else:
            win = d.create_resource_object("window", window_id)
            geometry = win.get_geometry()
            origin = win.translate_coords(root, 0, 0)
            x, y, width, height = -origin.x, -origin.y, geometry.width, geometry.height
        image = root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        if image.depth != 24 or d.display.info.image_byte_order != X.LSBFirst or _red_mask(d) != 0xFF0000:
            raise RuntimeError(f"screenshot: unsupported pixel format (depth {image.depth})")
    finally:
        d.close()
    data = image.data
    stride = len(data) // height
    rows = []
    for row in range(height):
        line = data[row * stride: row * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]  # B G R x in memory
        rows.append(bytes(rgb))
    return Picture((x, y), width, height, rows)


def grab_settled(display_name, window_id=None, timeout=20.0):
    """Like grab, once two grabs in a row are alike: the window has finished
    painting what it was last told to show."""
    deadline = time.monotonic() + timeout
    last = grab(display_name, window_id)
    while True:
        time.sleep(0.1)
        picture = grab(display_name, window_id)
        if picture.rows == last.rows or time.monotonic() > deadline:
            return picture
        last = picture


def move_pointer(display_name, x, y):
    """Moves the pointer to (x, y) on the screen, e.g. out of the way of a screenshot."""
    d = xdisplay.Display(display_name)
    try:
        xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        d.sync()
    finally:
        d.close()


def press_keys(display_name, keysyms, window_id=None):
    """Presses and releases each key (X keysym names, such as "Tab", "space",
    "Return" or "k") in turn through XTest, after giving the input focus to
    the window `window_id` when given."""
    from Xlib import XK
    d = xdisplay.Display(display_name)
    try:
        if window_id is not None:
            d.create_resource_object("window", window_id).set_input_focus(X.RevertToParent, X.CurrentTime)
        for name in keysyms:
            code = d.keysym_to_keycode(XK.string_to_keysym(name))
            if not code:
                raise ValueError(f"no key for {name!r}")
            xtest.fake_input(d, X.KeyPress, code)
            xtest.fake_input(d, X.KeyRelease, code)
            d.sync()
    finally:
        d.close()


def click(display_name, x, y, button=1):
    """Moves the pointer to (x, y) on the screen and presses and releases
    `button` there, as a user's mouse does."""
    d = xdisplay.Display(display_name)
    try:
        if not d.has_extension("XTEST"):
            raise RuntimeError(f"the X server {display_name} has no XTEST extension")
        xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        xtest.fake_input(d, X.ButtonPress, button)
        xtest.fake_input(d, X.ButtonRelease, button)
        d.sync()
    finally:
        d.close()
