"""Makes the Wine prefixes of a build tree's tests: BUILD_DIR/wineprefix, where the unit tests
run, and one copy of it for each prefix of the resource file (tests/wine-prefixes.json), where
the end-to-end tests run side by side, each in a prefix of its own (their settings are the
prefix's registry). A copy is made once, from a prefix that Wine has finished making.

Usage: wine_prefixes.py BUILD_DIR RESOURCE_FILE WINE_COMMAND...
"""
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def main():
    build_dir, resource_file, wine = sys.argv[1], sys.argv[2], sys.argv[3:]
    base = os.path.join(build_dir, "wineprefix")
    subprocess.run(wine + ["wineboot", "--init"], check=True, timeout=600)
    # The copy is taken once the prefix's server and its processes have ended.
    subprocess.run([os.path.join(os.path.dirname(wine[-1]), "wineserver"), "-w"],
                   env=dict(os.environ, WINEPREFIX=base), check=True, timeout=600)
    with open(resource_file) as f:
        ids = [r["id"] for group in json.load(f)["local"] for r in group["wineprefix"]]
    with ThreadPoolExecutor() as pool:
        made = [pool.submit(copy, base, os.path.join(build_dir, "wineprefix-" + i)) for i in ids]
        for future in made:
            future.result()

def copy(base, prefix):
    if os.path.isdir(prefix):
        return
    partial = prefix + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    shutil.copytree(base, partial, symlinks=True)
    os.rename(partial, prefix)
    print("made", prefix)


if __name__ == "__main__":
    main()
