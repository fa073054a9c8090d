#!/usr/bin/env python3
"""Runs the Instant engine beside ncnn on the same network and tiles, in one run, and states ratios.

    bench/instant_peer.py [--velmora BIN] [--before BIN] [--sizes 1000x1000,2000x1500] [--runs N]
                          [--load]
    bench/instant_peer.py --memory [--sizes 4000x3000,8000x6000]

Speed: for each photo size, the engine's own elapsed_ms and the whole `--upscale-cli` process
(reading and writing PNG included), against ncnn running realesr-animevideov3-x4 from
.deps/instant-network on the same 128-pixel tiles (starts 0, 112, ..., flush last tile) with its
best setting on this machine (tile workers of one thread, or one tile at a time on all threads).
With --load, the engine is timed again while two busy processes take two cores.

Memory: the peak resident memory of `--upscale-cli` on large photos.

ncnn (PyPI) is installed into the project's virtualenv when missing: it is a peer for this
benchmark only, never a dependency of the application.
"""
import argparse
import json
import multiprocessing as mp
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NETWORK = os.path.join(ROOT, ".deps", "instant-network", "realesr-animevideov3-x4")
TILE, STRIDE, SCALE = 128, 112, 4


def ensure_peer():
    try:
        import ncnn  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        print("instant_peer: installing ncnn into", sys.prefix, "for this benchmark", flush=True)
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q",
                               "--disable-pip-version-check", "ncnn"])


def synthetic_photo(w, h):
    """Smooth shapes plus grain, as bench_instant's own photo: nothing about it is special."""
    import numpy as np
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    rng = np.random.default_rng(1)
    planes = []
    for c in range(3):
        v = 128 + 90 * np.sin(x * 0.013 * (c + 1) + y * 0.021) * np.cos(y * 0.008 - c)
        v += rng.normal(0, 6, size=(h, w)).astype(np.float32)
        planes.append(np.clip(v, 0, 255).astype(np.uint8))
    return np.stack(planes, axis=-1)


def write_png(path, rgb):
    h, w, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[r].tobytes() for r in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def origins(length):
    if TILE >= length:
        return [0]
    out = list(range(0, length - TILE, STRIDE))
    out = [o for o in out if o + TILE < length]
    return out + [length - TILE]


def run_cli(velmora, photo, out):
    """The whole process: wall seconds, the engine's elapsed_ms and the peak resident bytes."""
    start = time.perf_counter()
    proc = subprocess.Popen([velmora, "--upscale-cli", photo, out],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout = proc.stdout.read()
    stderr = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"instant_peer: {velmora} failed ({proc.returncode}): {stderr.decode()}")
    line = json.loads(stdout.decode().strip().splitlines()[-1])
    return wall, line["elapsed_ms"] / 1e3, usage.ru_maxrss * 1024


# ncnn workers: each process loads the network once and runs whole tiles on one thread.
_net = None


def _load(threads):
    import ncnn
    global _net
    _net = ncnn.Net()
    _net.opt.num_threads = threads
    _net.opt.use_winograd_convolution = True
    _net.opt.use_sgemm_convolution = True
    _net.opt.use_packing_layout = True
    _net.opt.use_fp16_storage = False  # float32 as ours
    _net.opt.use_fp16_arithmetic = False
    _net.opt.use_fp16_packed = False
    _net.load_param(NETWORK + ".param")
    _net.load_model(NETWORK + ".bin")


def _tile(args):
    import ncnn
    import numpy as np
    tile, = args
    ex = _net.create_extractor()
    ex.input("data", ncnn.Mat(np.ascontiguousarray(tile)))
    _, out = ex.extract("output")
    return np.array(out).shape


def tiles_of(rgb):
    import numpy as np
    h, w, _ = rgb.shape
    padded = np.pad(rgb, ((0, max(0, TILE - h)), (0, max(0, TILE - w)), (0, 0)), mode="edge")
    planar = padded.transpose(2, 0, 1).astype(np.float32) / 255.0
    return [(planar[:, y:y + TILE, x:x + TILE],) for y in origins(h) for x in origins(w)]


def ncnn_seconds(pool, tiles, runs):
    pool.map(_tile, tiles[:pool._processes])  # warm-up: first-run allocations
    best = 1e30
    for _ in range(runs):
        start = time.perf_counter()
        pool.map(_tile, tiles, chunksize=1)
        best = min(best, time.perf_counter() - start)
    return best


def busy():
    while True:
        pass


def speed(args):
    import numpy as np  # noqa: F401
    cores = os.cpu_count()
    sizes = [tuple(map(int, s.split("x"))) for s in args.sizes.split(",")]
    with tempfile.TemporaryDirectory() as work:
        photos = {}
        for w, h in sizes:
            photos[(w, h)] = (os.path.join(work, f"{w}x{h}.png"), synthetic_photo(w, h))
            write_png(photos[(w, h)][0], photos[(w, h)][1])
        out = os.path.join(work, "out.png")

        # The peer's candidate settings; the best of them on each photo counts.
        settings = [(f"{cores} workers x 1 thread", cores, 1), (f"1 worker x {cores} threads", 1, cores)]
        pools = [(name, mp.Pool(workers, _load, (threads,))) for name, workers, threads in settings]
        print(f"machine: {cores} cores, load average {os.getloadavg()[0]:.1f} at start")
        for (w, h), (photo, rgb) in photos.items():
            tiles = tiles_of(rgb)
            run_cli(args.velmora, photo, out)  # warm the page cache and the binary
            walls, engines = [], []
            for _ in range(args.runs):
                wall, engine, _ = run_cli(args.velmora, photo, out)
                walls.append(wall)
                engines.append(engine)
            peer = {name: ncnn_seconds(pool, tiles, args.runs) for name, pool in pools}
            before = None
            if args.before:
                run_cli(args.before, photo, out)
                before = [run_cli(args.before, photo, out) for _ in range(args.runs)]
            best_name = min(peer, key=peer.get)
            engine, wall = min(engines), min(walls)
            print(f"\n{w} x {h} ({w * h / 1e6:.1f} MP), {len(tiles)} tiles of {TILE}")
            for name, s in peer.items():
                print(f"  ncnn, {name:24s} {s:7.2f} s")
            print(f"  engine elapsed_ms             {engine:7.2f} s   {engine / peer[best_name]:.2f}x ncnn's best")
            print(f"  --upscale-cli whole process   {wall:7.2f} s   {wall / engine:.2f}x its elapsed_ms")
            if before:
                b_engine, b_wall = min(r[1] for r in before), min(r[0] for r in before)
                print(f"  before ({args.before}):")
                print(f"    engine elapsed_ms           {b_engine:7.2f} s   {b_engine / peer[best_name]:.2f}x ncnn's best")
                print(f"    --upscale-cli whole process {b_wall:7.2f} s   {b_wall / b_engine:.2f}x its elapsed_ms")
            if args.load:
                hogs = [mp.Process(target=busy, daemon=True) for _ in range(2)]
                for p in hogs:
                    p.start()
                time.sleep(0.5)
                loaded = min(run_cli(args.velmora, photo, out)[1] for _ in range(args.runs))
                for p in hogs:
                    p.terminate()
                print(f"  engine under 2 busy cores     {loaded:7.2f} s   {loaded / engine:.2f}x"
                      f" (cores taken: {2 / cores:.0%}, so at most {cores / (cores - 2):.2f}x)")
        for _, pool in pools:
            pool.terminate()
        print(f"\nload average {os.getloadavg()[0]:.1f} at end")


def memory(args):
    sizes = [tuple(map(int, s.split("x"))) for s in args.sizes.split(",")]
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}, "
          f"{os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') / 2**30:.1f} GiB")
    with tempfile.TemporaryDirectory(dir=args.workdir) as work:
        for w, h in sizes:
            photo = os.path.join(work, f"{w}x{h}.png")
            write_png(photo, synthetic_photo(w, h))
            wall, engine, peak = run_cli(args.velmora, photo, os.path.join(work, "out.png"))
            print(f"{w} x {h} ({w * h / 1e6:.0f} MP): peak resident {peak / 2**30:.2f} GiB, "
                  f"result {16 * w * h * 4 / 2**30:.2f} GiB, engine {engine:.1f} s, "
                  f"process {wall:.1f} s", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velmora", default=os.path.join(ROOT, "build", "bin", "velmora"))
    parser.add_argument("--before", help="another velmora binary, timed in the same run")
    parser.add_argument("--sizes")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--load", action="store_true")
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()
    ensure_peer()
    if args.memory:
        args.sizes = args.sizes or "4000x3000"
        memory(args)
    else:
        args.sizes = args.sizes or "1000x1000,2000x1500"
        speed(args)


if __name__ == "__main__":
    main()
