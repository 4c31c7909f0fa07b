#!/usr/bin/env python3
"""Writes the pictures of the editor's keyboard section ("ui/images/"):
the two-frame white and black keys (up, then down) and the drum pad's
plain and lit faces. Drawn from numbers with make-skin-assets.py's PNG
writer:

    tools/skin-gen/make-keyboard-assets.py "content/Ostreline/Plumrose 2/Plumrose 2.vykz/ui"
"""

import importlib.util
import os
import sys

_spec = importlib.util.spec_from_file_location(
    "skin_assets", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-skin-assets.py"))
skin_assets = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(skin_assets)
write_png = skin_assets.write_png


def write_key(path, width, height, up, down, edge):
    """Two frames stacked: released, then held."""

    def pixel(x, y):
        held = y >= height
        y %= height
        if x == 0 or x == width - 1 or y == height - 1:
            return edge
        return down if held else up

    write_png(path, width, height * 2, pixel)


def write_pad(path, size, face, rim):
    def pixel(x, y):
        inset = min(x, y, size - 1 - x, size - 1 - y)
        if inset < 1:
            return (30, 26, 34, 255)
        return rim if inset < 3 else face

    write_png(path, size, size, pixel)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-keyboard-assets.py UI_FOLDER")
    images = os.path.join(sys.argv[1], "images")
    os.makedirs(images, exist_ok=True)
    write_key(os.path.join(images, "white-key.png"), 12, 80, (240, 234, 238, 255), (224, 112, 160, 255),
              (60, 54, 66, 255))
    write_key(os.path.join(images, "black-key.png"), 8, 50, (34, 30, 40, 255), (160, 70, 120, 255),
              (20, 18, 24, 255))
    write_pad(os.path.join(images, "pad.png"), 44, (58, 52, 66, 255), (90, 84, 100, 255))
    write_pad(os.path.join(images, "pad-lit.png"), 44, (224, 112, 160, 255), (250, 170, 200, 255))


if __name__ == "__main__":
    main()
