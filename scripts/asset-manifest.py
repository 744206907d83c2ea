#!/usr/bin/python3
"""Writes resources/data/assets-manifest.json, the inventory of the asset host.

The asset host serves files at GROUP/FOLDER/REST (for example
common/models/w600k_mbf.onnx). Given the host's folder, this records every
file with its size and SHA-256; without one (--names-only) it writes the
known inventory with size 0 and an all-zero digest: such an entry is
unpinned, and the application takes its file only from a file:// folder or
its own asset tree (never from a network host), recording the file's size
and SHA-256 at that first install and refusing it once it differs.

    scripts/asset-manifest.py --from /srv/assets [--out FILE]
    scripts/asset-manifest.py --names-only [--out FILE]
"""
import argparse
import datetime
import hashlib
import json
import os
import sys

PLATFORM = "linux-x86_64"

# What the asset host offers for Linux: the shared group "common" and the
# group of this platform. The tool programs are not hosted for Linux: ffmpeg,
# ffprobe and yt-dlp come from the system, llama-server is installed beside
# the application.
GROUPS = {
    "common": {"appliesTo": [PLATFORM]},
    PLATFORM: {"appliesTo": [PLATFORM]},
}

MODELS = [
    "Qwen3.5-9B-UD-Q4_K_XL.gguf",
    "ggml-large-v3-turbo-q5_0.bin",
    "face_detection_yunet_2023mar_dynamic.onnx",
    "w600k_mbf.onnx",
    "lr_asd.onnx",
    "lr_asd_talkset.onnx",
    "campplus_sv_zh_en_16k.onnx",
    "voice_gender_ecapa_16k.onnx",
]

SIX_WEIGHTS = ["Black", "Bold", "ExtraBold", "Medium", "Regular", "SemiBold"]
FONTS = (["Anton.ttf"]
         + [f"Archivo-{w}.ttf" for w in SIX_WEIGHTS]
         + ["Bangers.ttf", "BebasNeue.ttf"]
         + [f"Geist-{w}.ttf" for w in SIX_WEIGHTS]
         + [f"Inter-{w}.ttf" for w in SIX_WEIGHTS]
         + [f"Montserrat-{w}.ttf" for w in SIX_WEIGHTS]
         + [f"Oswald-{w}.ttf" for w in ["Bold", "Medium", "Regular", "SemiBold"]]
         + [f"Poppins-{w}.ttf" for w in SIX_WEIGHTS]
         + [f"Rubik-{w}.ttf" for w in SIX_WEIGHTS])

IMAGES = ["autumn-02", "business-02", "busy-city-04", "city-skyline-01", "countryside-01",
          "desert-04", "forest-01", "history-04", "lake-river-02", "mountains-01", "nature-05",
          "night-sky-05", "sea-ocean-01", "sunset-sky-02", "waterfall-01"]
SONGS = ["lofi-walking-away", "chill-pretty-little-lies", "electronic-comfort-game-2",
         "electronic-comfort-game-3", "rock-classic", "hype-abducted", "hype-carnival-of-souls"]
SFX = ["censor-beep", "glitch-chop", "glitch-static", "glitch-warp", "pop", "slap"]
FOOTAGE = ["coding-01", "coding-05", "couples-fighting-01", "couples-fighting-07", "dancing-01",
           "dancing-08", "drone-shots-01", "drone-shots-28", "happy-people-03", "happy-people-13",
           "happy-people-18", "landscapes-aerial-02", "landscapes-aerial-09", "meditation-01",
           "meditation-02", "nature-aerials-10", "nature-aerials-37", "nature-aerials-40",
           "nature-aerials-42", "office-work-02", "office-work-04", "office-work-06", "praying-02",
           "praying-03", "praying-06", "praying-10", "sad-person-02", "sad-person-03",
           "sad-person-04", "sunset-04", "sunset-17"]


def known_paths():
    paths = ["README.md"]
    paths += [f"common/models/{m}" for m in MODELS]
    paths += [f"common/fonts/{f}" for f in FONTS]
    paths += [f"common/images/{n}.jpg" for n in IMAGES]
    paths += [f"common/songs/{n}.mp3" for n in SONGS]
    paths += [f"common/sfx/{n}.wav" for n in SFX]
    paths += [f"common/footage/{n}.mp4" for n in FOOTAGE]
    return paths


def entry(path, root):
    if root is None:
        return {"path": path, "size": 0, "sha256": "0" * 64}
    full = os.path.join(root, *path.split("/"))
    digest = hashlib.sha256()
    with open(full, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return {"path": path, "size": os.path.getsize(full), "sha256": digest.hexdigest()}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--from", dest="root", help="the asset host's folder")
    src.add_argument("--names-only", action="store_true")
    ap.add_argument("--out", default=os.path.join(here, "..", "resources", "data",
                                                  "assets-manifest.json"))
    args = ap.parse_args()

    if args.root:
        paths = ["README.md"] if os.path.isfile(os.path.join(args.root, "README.md")) else []
        for group in GROUPS:
            base = os.path.join(args.root, group)
            found = []
            for dirpath, _, files in os.walk(base):
                for name in files:
                    rel = os.path.relpath(os.path.join(dirpath, name), args.root)
                    found.append(rel.replace(os.sep, "/"))
            paths += sorted(found)
        generated = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    else:
        paths = known_paths()
        generated = "1970-01-01T00:00:00Z"

    manifest = {
        "schemaVersion": 1,
        "generated": generated,
        "description": ("A client downloads the groups whose appliesTo includes its platform key; "
                        "the list is the complete inventory of the asset host."),
        "versions": {},
        "platformTriples": {PLATFORM: "x86_64-unknown-linux-gnu"},
        "groups": GROUPS,
        "files": [entry(p, args.root) for p in paths],
    }
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print(f"{args.out}: {len(manifest['files'])} files", file=sys.stderr)


if __name__ == "__main__":
    main()
