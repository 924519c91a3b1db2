#!/usr/bin/python3
# bench/cycles-reference.sh's arithmetic, NumPy only (Debian's python3-numpy, python3-pil):
#
#   cycles_compare.py marked OUT.hdr        a dark room with one bright patch at the camera's
#                                           front right, to check the map's orientation
#   cycles_compare.py sun OUT.hdr           a sky with a small bright sun at the front left
#   cycles_compare.py compare SCENE.json ENV.hdr OURS.png CYCLES.npy DIFF.png
#                                           Cycles' linear picture exposed, tone mapped and
#                                           encoded as ours is, then mean CIEDE2000 and SSIM
#                                           over the pixels both draw opaque, as JSON
#
# Maps are equirectangular in the studio's frame as render/Environment.cpp lays them: column
# s from the viewer's side (s = 0.5 looks back at the camera, -d) with a growing, row t down
# from straight up.
import json
import sys

import numpy as np
from PIL import Image

W, H = 512, 256  # the size our renderer fits every environment file to


def directions(w, h):
    s = (np.arange(w) + 0.5) / w
    t = (np.arange(h) + 0.5) / h
    phi = 2 * np.pi * (s[None, :] - 0.5)
    theta = np.pi * t[:, None]
    # As render/Environment.cpp's directionAt: columns run to the right as seen from inside.
    a = -np.sin(theta) * np.sin(phi)
    u = np.cos(theta) * np.ones_like(phi)
    d = -np.sin(theta) * np.cos(phi)
    return a, u, d, theta


def write_hdr(path, rgb):
    h, w, _ = rgb.shape
    v = rgb.max(axis=2)
    mant, exp = np.frexp(v)
    scale = np.where(v > 1e-32, mant * 256.0 / np.maximum(v, 1e-32), 0)
    px = np.zeros((h, w, 4), np.uint8)
    px[..., :3] = np.clip(rgb * scale[..., None], 0, 255).astype(np.uint8)
    px[..., 3] = np.where(v > 1e-32, exp + 128, 0).astype(np.uint8)
    with open(path, "wb") as f:
        f.write(f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {h} +X {w}\n".encode())
        f.write(px.tobytes())


def read_hdr(path):
    # Only the flat (not run-length) files written here and by bench_cycles_scene.
    data = open(path, "rb").read()
    end = data.index(b"\n\n") + 2
    line_end = data.index(b"\n", end)
    _, h, _, w = data[end:line_end].split()
    h, w = int(h), int(w)
    px = np.frombuffer(data[line_end + 1:], np.uint8)[: h * w * 4].reshape(h, w, 4)
    if px.size != h * w * 4:
        raise SystemExit(f"{path}: not a flat RGBE file")
    e = px[..., 3].astype(np.int32)
    k = np.where(e > 0, np.ldexp(1.0, e - 136), 0.0)
    return px[..., :3] * k[..., None]


def unit(v):
    v = np.asarray(v, float)
    return v / np.linalg.norm(v)


def patch(a, u, d, centre, radius_deg):
    c = unit(centre)
    cos = a * c[0] + u * c[1] + d * c[2]
    return cos > np.cos(np.radians(radius_deg))


def marked(path):
    a, u, d, _ = directions(W, H)
    rgb = np.full((H, W, 3), 0.02)
    # Front right, a little up, warm; the opposite side stays dark.
    rgb[patch(a, u, d, [0.9, 0.25, -0.35], 15)] = [12.0, 6.0, 2.0]
    write_hdr(path, rgb)


def sun(path):
    a, u, d, _ = directions(W, H)
    up = np.clip(u, 0, 1)
    sky = np.stack([0.25 + 0.15 * (1 - up), 0.35 + 0.15 * (1 - up), 0.6 + 0.1 * (1 - up)], -1)
    ground = np.array([0.12, 0.1, 0.08])
    rgb = np.where((u >= 0)[..., None], sky, ground)
    # A 1.5 degree sun (about two texels across) at the viewer's upper left, in front.
    rgb[patch(a, u, d, [-0.5, 0.6, -0.6], 1.5)] = [3000.0, 2850.0, 2600.0]
    write_hdr(path, rgb)


def front_level(env, turn_deg=0.0):
    # A white diffuse face turned to the viewer: its radiance, the map's cosine-weighted
    # integral over pi, summed texel by texel rather than through harmonics.
    h, w, _ = env.shape
    a, u, d, theta = directions(w, h)
    t = np.radians(turn_deg)
    n = (-np.sin(t), 0.0, -np.cos(t))
    cos = np.clip(a * n[0] + u * n[1] + d * n[2], 0, None)
    solid = (2 * np.pi / w) * (np.pi / h) * np.sin(theta)
    e = (env * (cos * solid)[..., None]).sum(axis=(0, 1)) / np.pi
    return float(0.2126 * e[0] + 0.7152 * e[1] + 0.0722 * e[2])


def neutral(c):
    # Khronos PBR Neutral, as render/PhysicalProgram.cpp's shader has it.
    start = 0.8 - 0.04
    desat = 0.15
    x = c.min(axis=-1, keepdims=True)
    offset = np.where(x < 0.08, x - 6.25 * x * x, 0.04)
    c = c - offset
    peak = c.max(axis=-1, keepdims=True)
    dd = 1 - start
    new_peak = 1 - dd * dd / (peak + dd - start)
    g = 1 - 1 / (desat * (peak - new_peak) + 1)
    rolled = c * (new_peak / np.maximum(peak, 1e-9))
    rolled = rolled * (1 - g) + new_peak * g
    return np.where(peak < start, c, rolled)


def to_srgb(c):
    c = np.clip(c, 0, 1)
    return np.where(c <= 0.0031308, 12.92 * c, 1.055 * np.power(c, 1 / 2.4) - 0.055)


def to_linear(c):
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def lab(srgb):
    lin = to_linear(srgb)
    m = np.array([[0.4124564, 0.3575761, 0.1804375],
                  [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = lin @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], -1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = lab1[..., 0], lab1[..., 1], lab1[..., 2]
    L2, a2, b2 = lab2[..., 0], lab2[..., 1], lab2[..., 2]
    C1, C2 = np.hypot(a1, b1), np.hypot(a2, b2)
    Cm = (C1 + C2) / 2
    G = 0.5 * (1 - np.sqrt(Cm ** 7 / (Cm ** 7 + 25.0 ** 7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dLp = L2 - L1
    dCp = C2p - C1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(C1p * C2p == 0, 0, dh)
    dHp = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh) / 2)
    Lpm = (L1 + L2) / 2
    Cpm = (C1p + C2p) / 2
    hs = h1p + h2p
    hpm = np.where(np.abs(h1p - h2p) > 180, np.where(hs < 360, hs + 360, hs - 360), hs) / 2
    hpm = np.where(C1p * C2p == 0, hs, hpm)
    T = (1 - 0.17 * np.cos(np.radians(hpm - 30)) + 0.24 * np.cos(np.radians(2 * hpm))
         + 0.32 * np.cos(np.radians(3 * hpm + 6)) - 0.20 * np.cos(np.radians(4 * hpm - 63)))
    dtheta = 30 * np.exp(-(((hpm - 275) / 25) ** 2))
    Rc = 2 * np.sqrt(Cpm ** 7 / (Cpm ** 7 + 25.0 ** 7))
    Sl = 1 + 0.015 * (Lpm - 50) ** 2 / np.sqrt(20 + (Lpm - 50) ** 2)
    Sc = 1 + 0.045 * Cpm
    Sh = 1 + 0.015 * Cpm * T
    Rt = -np.sin(np.radians(2 * dtheta)) * Rc
    return np.sqrt((dLp / Sl) ** 2 + (dCp / Sc) ** 2 + (dHp / Sh) ** 2
                   + Rt * (dCp / Sc) * (dHp / Sh))


def blur(x, sigma=1.5, radius=5):
    k = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    k /= k.sum()
    p = np.pad(x, radius)
    h, w = x.shape
    rows = sum(k[i] * p[:, i:i + w] for i in range(2 * radius + 1))
    return sum(k[i] * rows[i:i + h, :] for i in range(2 * radius + 1))


def ssim(x, y, mask):
    # Wang et al.'s SSIM on 0..255 luma with an 11-tap Gaussian window (sigma 1.5), its local
    # means and variances taken over the window's masked pixels only, so that the transparent
    # background (equal in both) does not lift the figure near the outline.
    m = mask.astype(float)
    def mean(v):
        return blur(v * m) / np.maximum(blur(m), 1e-9)
    mx, my = mean(x), mean(y)
    vx = mean(x * x) - mx * mx
    vy = mean(y * y) - my * my
    cxy = mean(x * y) - mx * my
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    s = ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
    return float(s[mask].mean())


def compare(scene_file, env_file, ours_file, cycles_file, diff_file):
    shot = json.load(open(scene_file))
    env = read_hdr(env_file)
    level = front_level(env)
    exposure = 2.0 ** shot["exposure_stops"] / level
    ours = np.asarray(Image.open(ours_file).convert("RGBA"), float) / 255
    cyc = np.load(cycles_file).astype(float)
    alpha = cyc[..., 3]
    # Film transparency leaves the colour premultiplied.
    lin = cyc[..., :3] / np.maximum(alpha, 1e-9)[..., None]
    ref = np.round(to_srgb(neutral(lin * exposure)) * 255) / 255
    mask = (ours[..., 3] >= 254.5 / 255) & (alpha >= 0.998)
    de = ciede2000(lab(ours[..., :3]), lab(ref))
    luma = np.array([0.299, 0.587, 0.114]) * 255
    s = ssim(ours[..., :3] @ luma, ref @ luma, mask)
    lo, lr = lab(ours[..., :3])[mask], lab(ref)[mask]
    result = {
        "pixels": int(mask.sum()),
        "mean_de2000": float(de[mask].mean()),
        "p95_de2000": float(np.percentile(de[mask], 95)),
        "ssim": s,
        # Where ours stands against the reference: lightness, red-green, yellow-blue.
        "mean_dL": float((lo[:, 0] - lr[:, 0]).mean()),
        "mean_da": float((lo[:, 1] - lr[:, 1]).mean()),
        "mean_db": float((lo[:, 2] - lr[:, 2]).mean()),
        "ours_exposure_vs_exact_stops": float(np.log2(level / shot["our_front_level"])),
    }
    # Ours | Cycles | dE2000 x 10 (white = 25.5 or more), for a look at where they part.
    heat = np.where(mask, np.clip(de * 10, 0, 255), 0).astype(np.uint8)
    side = np.concatenate([
        (ours[..., :3] * 255).astype(np.uint8),
        (np.where((alpha > 0)[..., None], ref, 0) * 255).astype(np.uint8),
        np.repeat(heat[..., None], 3, -1)], axis=1)
    Image.fromarray(side).save(diff_file)
    print(json.dumps(result))


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "marked":
        marked(sys.argv[2])
    elif what == "sun":
        sun(sys.argv[2])
    elif what == "compare":
        compare(*sys.argv[2:7])
    else:
        raise SystemExit(f"unknown: {what}")
