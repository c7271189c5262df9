#!/usr/bin/env python3
"""xdrive: drive an X display the way a user would, for trials of the program.

Test tooling, not the product, and not part of the CI run. Python 3 standard
library only: ctypes over libX11 and libXtst (the XTEST extension, which Xvfb
has), zlib for the PNG. Uses $DISPLAY unless --display is given.

  xdrive.py [--display :86] COMMAND [ARGS] [COMMAND [ARGS] ...]

Commands (several may follow one another on one line):
  move X Y          pointer to (X, Y) of the root window
  click X Y         left click at (X, Y)      rclick X Y   right click
  dclick X Y        double click at (X, Y)
  type TEXT         types TEXT (printable ASCII)
  key KEYS          presses a key chord, e.g. Return, Escape, ctrl+a, alt+F4
  sleep SECONDS     waits
  shot FILE.png     saves the whole screen as a PNG
  windows           lists mapped top-level windows: id, x, y, width, height, title
  wait TEXT SECS    waits until a mapped window's title contains TEXT (exit 1 on time-out)
  close WINDOW      asks a window to close, as a title bar's close button does (window id
                    from `windows`, or a text in its title)
"""
import ctypes
import ctypes.util
import struct
import sys
import time
import zlib

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

c_ulong, c_int, c_uint, c_char_p, c_void_p = (
    ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_char_p, ctypes.c_void_p)
x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XStringToKeysym.restype = c_ulong
x11.XStringToKeysym.argtypes = [c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [c_void_p, c_ulong]
x11.XKeycodeToKeysym.restype = c_ulong
x11.XKeycodeToKeysym.argtypes = [c_void_p, ctypes.c_ubyte, c_int]
x11.XSync.argtypes = [c_void_p, c_int]
x11.XGetImage.restype = c_void_p
x11.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]
x11.XQueryTree.argtypes = [c_void_p, c_ulong, ctypes.POINTER(c_ulong), ctypes.POINTER(c_ulong),
                           ctypes.POINTER(ctypes.POINTER(c_ulong)), ctypes.POINTER(c_uint)]
x11.XFetchName.argtypes = [c_void_p, c_ulong, ctypes.POINTER(c_char_p)]
x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, c_void_p]
x11.XTranslateCoordinates.argtypes = [c_void_p, c_ulong, c_ulong, c_int, c_int,
                                      ctypes.POINTER(c_int), ctypes.POINTER(c_int),
                                      ctypes.POINTER(c_ulong)]
x11.XFree.argtypes = [c_void_p]
x11.XInternAtom.restype = c_ulong
x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x11.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, ctypes.c_long, ctypes.c_long, c_int,
                                   c_ulong, ctypes.POINTER(c_ulong), ctypes.POINTER(c_int),
                                   ctypes.POINTER(c_ulong), ctypes.POINTER(c_ulong),
                                   ctypes.POINTER(ctypes.c_void_p)]
x11.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, ctypes.c_long, c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [c_void_p, c_int, c_int, c_int, c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [c_void_p, c_uint, c_int, c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [c_void_p, c_uint, c_int, c_ulong]


class XImage(ctypes.Structure):  # the leading fields of Xlib's XImage
    _fields_ = [("width", c_int), ("height", c_int), ("xoffset", c_int), ("format", c_int),
                ("data", c_void_p), ("byte_order", c_int), ("bitmap_unit", c_int),
                ("bitmap_bit_order", c_int), ("bitmap_pad", c_int), ("depth", c_int),
                ("bytes_per_line", c_int), ("bits_per_pixel", c_int)]


class ClientMessage(ctypes.Structure):  # XClientMessageEvent, padded to an XEvent
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int),
                ("display", c_void_p), ("window", c_ulong), ("message_type", c_ulong),
                ("format", c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class Attrs(ctypes.Structure):  # the leading fields of XWindowAttributes
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
                ("border_width", c_int), ("depth", c_int), ("visual", c_void_p),
                ("root", c_ulong), ("c_class", c_int), ("bit_gravity", c_int),
                ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", c_ulong), ("backing_pixel", c_ulong),
                ("save_under", c_int), ("colormap", c_ulong), ("map_installed", c_int),
                ("map_state", c_int), ("pad", ctypes.c_byte * 64)]


SHIFTED = {'~': 'asciitilde', '!': 'exclam', '@': 'at', '#': 'numbersign', '$': 'dollar',
           '%': 'percent', '^': 'asciicircum', '&': 'ampersand', '*': 'asterisk',
           '(': 'parenleft', ')': 'parenright', '_': 'underscore', '+': 'plus',
           '{': 'braceleft', '}': 'braceright', '|': 'bar', ':': 'colon', '"': 'quotedbl',
           '<': 'less', '>': 'greater', '?': 'question', ' ': 'space', '-': 'minus',
           '=': 'equal', '[': 'bracketleft', ']': 'bracketright', '\\': 'backslash',
           ';': 'semicolon', "'": 'apostrophe', ',': 'comma', '.': 'period', '/': 'slash',
           '`': 'grave', '\n': 'Return', '\t': 'Tab'}
MODIFIERS = {'ctrl': 'Control_L', 'shift': 'Shift_L', 'alt': 'Alt_L', 'super': 'Super_L'}


class Display:
    def __init__(self, name):
        self.d = x11.XOpenDisplay(name.encode() if name else None)
        if not self.d:
            sys.exit(f"xdrive: cannot open display {name or '$DISPLAY'}")
        self.root = x11.XDefaultRootWindow(self.d)

    def sync(self):
        x11.XSync(self.d, 0)

    def move(self, x, y):
        xtst.XTestFakeMotionEvent(self.d, -1, int(x), int(y), 0)
        self.sync()

    def click(self, x, y, button=1, times=1):
        self.move(x, y)
        time.sleep(0.05)
        for _ in range(times):
            xtst.XTestFakeButtonEvent(self.d, button, 1, 0)
            xtst.XTestFakeButtonEvent(self.d, button, 0, 0)
            self.sync()
            time.sleep(0.04)

    def keycode(self, name):
        sym = x11.XStringToKeysym(name.encode())
        if not sym:
            sys.exit(f"xdrive: unknown key {name!r}")
        code = x11.XKeysymToKeycode(self.d, sym)
        if not code:
            sys.exit(f"xdrive: no key for {name!r} on this keyboard")
        # A symbol that is not the key's first level needs Shift.
        return code, x11.XKeycodeToKeysym(self.d, code, 0) != sym

    def chord(self, names):
        codes = []
        for n in names:
            code, shift = self.keycode(MODIFIERS.get(n.lower(), n))
            if shift:
                codes.append(self.keycode('Shift_L')[0])
            codes.append(code)
        for c in codes:
            xtst.XTestFakeKeyEvent(self.d, c, 1, 0)
        for c in reversed(codes):
            xtst.XTestFakeKeyEvent(self.d, c, 0, 0)
        self.sync()
        time.sleep(0.02)

    def type(self, text):
        for ch in text:
            self.chord([SHIFTED.get(ch, ch)])

    def shot(self, path):
        w, h = self.size()
        img = ctypes.cast(x11.XGetImage(self.d, self.root, 0, 0, w, h, 0xFFFFFFFF, 2),
                          ctypes.POINTER(XImage)).contents
        if img.bits_per_pixel != 32:
            sys.exit("xdrive: screenshots need a 24- or 32-bit screen")
        raw = ctypes.string_at(img.data, img.bytes_per_line * h)
        rows = bytearray()
        for y in range(h):
            line = raw[y * img.bytes_per_line:y * img.bytes_per_line + 4 * w]
            rgb = bytearray(3 * w)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows += b'\0' + rgb

        def chunk(kind, data):
            return (struct.pack('>I', len(data)) + kind + data
                    + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                    + chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b''))

    def size(self):
        a = Attrs()
        x11.XGetWindowAttributes(self.d, self.root, ctypes.byref(a))
        return a.width, a.height

    def close(self, which):
        ids = [w[0] for w in self.windows()
               if which in w[5] or (which.startswith('0x') and w[0] == int(which, 16))]
        if not ids:
            sys.exit(f"xdrive: no window {which!r}")
        ev = ClientMessage(type=33, window=ids[0], format=32,
                           message_type=x11.XInternAtom(self.d, b"WM_PROTOCOLS", 0))
        ev.l[0] = x11.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(self.d, ids[0], 0, 0, ctypes.byref(ev))
        self.sync()

    def windows(self):
        """Mapped windows under the root, with the title of the first named one inside each."""
        out = []
        for w in self._children(self.root):
            a = Attrs()
            x11.XGetWindowAttributes(self.d, w, ctypes.byref(a))
            if a.map_state != 2:
                continue
            title = self._title(w, 3)
            x, y, child = c_int(), c_int(), c_ulong()
            x11.XTranslateCoordinates(self.d, w, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                      ctypes.byref(child))
            out.append((w, x.value, y.value, a.width, a.height, title))
        return out

    def _children(self, w):
        root, parent = c_ulong(), c_ulong()
        kids, n = ctypes.POINTER(c_ulong)(), c_uint()
        if not x11.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent),
                              ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            x11.XFree(kids)
        return out

    def _title(self, w, depth):
        # _NET_WM_NAME (UTF-8) first: Qt sets it, and WM_NAME cannot hold a dash or an arrow.
        kind, fmt, n, rest, data = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
        if x11.XGetWindowProperty(self.d, w, x11.XInternAtom(self.d, b"_NET_WM_NAME", 0), 0,
                                  1024, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                  ctypes.byref(n), ctypes.byref(rest), ctypes.byref(data)) == 0 \
                and data.value:
            text = ctypes.string_at(data.value, n.value).decode('utf-8', 'replace')
            x11.XFree(data)
            if text:
                return text
        name = c_char_p()
        if x11.XFetchName(self.d, w, ctypes.byref(name)) and name.value:
            return name.value.decode('utf-8', 'replace')
        if depth > 0:
            for c in self._children(w):
                t = self._title(c, depth - 1)
                if t:
                    return t
        return ''


def main(argv):
    name = None
    if argv[:1] == ['--display']:
        name, argv = argv[1], argv[2:]
    d = Display(name)
    arity = {'move': 2, 'click': 2, 'rclick': 2, 'dclick': 2, 'type': 1, 'key': 1, 'sleep': 1,
             'shot': 1, 'windows': 0, 'wait': 2, 'close': 1}
    while argv:
        cmd = argv[0]
        if cmd not in arity or len(argv) - 1 < arity[cmd]:
            sys.exit(f"xdrive: bad command {cmd!r}; see the header of this file")
        args, argv = argv[1:1 + arity[cmd]], argv[1 + arity[cmd]:]
        if cmd == 'move':
            d.move(*map(int, args))
        elif cmd in ('click', 'rclick', 'dclick'):
            d.click(int(args[0]), int(args[1]), 3 if cmd == 'rclick' else 1,
                    2 if cmd == 'dclick' else 1)
        elif cmd == 'type':
            d.type(args[0])
        elif cmd == 'key':
            d.chord(args[0].split('+'))
        elif cmd == 'sleep':
            time.sleep(float(args[0]))
        elif cmd == 'shot':
            d.shot(args[0])
        elif cmd == 'close':
            d.close(args[0])
        elif cmd == 'windows':
            for w in d.windows():
                print('0x%x %d %d %d %d %s' % w)
        elif cmd == 'wait':
            end = time.time() + float(args[1])
            while not any(args[0] in w[5] for w in d.windows()):
                if time.time() > end:
                    sys.exit(f"xdrive: no window titled *{args[0]}* after {args[1]} s")
                time.sleep(0.2)


if __name__ == '__main__':
    main(sys.argv[1:])
