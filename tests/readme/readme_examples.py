#!/usr/bin/env python3
"""The README's examples run as written: every shell block (but those that install, build the
whole tree or need the board) runs from the root of a scratch copy of the repository in which
`./dev run`'s headless walk has left build/run/card.img, and where the README shows what a
block prints (a ```text block after it), the block's output ends with exactly those lines.

Usage: readme_examples.py REPO_ROOT BUILD_HOST_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Blocks that install packages, build images for the board or talk to a probe: `./dev test`
# and the board's own tests cover them.
SKIPPED = re.compile(r"\./dev |\./dev$|--preset lpc4357|openocd|VELMARK_PROBE", re.M)


def blocks(readme):
    """(shell text, shown output or None) for each ```sh block, in order."""
    found = []
    lines = readme.split("\n")
    k = 0
    while k < len(lines):
        if lines[k].strip() != "```sh":
            k += 1
            continue
        end = lines.index("```", k + 1)
        code = "\n".join(lines[k + 1:end])
        k = end + 1
        shown = None
        j = k
        while j < len(lines) and (lines[j].strip() == "" or lines[j].startswith("<!--")):
            j += 1
        if j < len(lines) and lines[j].strip() == "```text":
            stop = lines.index("```", j + 1)
            shown = "\n".join(lines[j + 1:stop]) + "\n"
            k = stop + 1
        found.append((code, shown))
    return found


def main():
    root, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = 0
    with tempfile.TemporaryDirectory(prefix="velmark-readme-") as scratch:
        shutil.copy(os.path.join(root, "README.md"), scratch)
        shutil.copytree(os.path.join(root, "docs"), os.path.join(scratch, "docs"))
        os.makedirs(os.path.join(scratch, "tools", "velmark"))
        shutil.copy(os.path.join(root, "tools", "velmark", "welch_walk.keys"),
                    os.path.join(scratch, "tools", "velmark"))
        os.makedirs(os.path.join(scratch, "build", "run"))
        os.symlink(build, os.path.join(scratch, "build", "host"))
        velmark = os.path.join(build, "tools", "velmark")
        # What `./dev run` leaves without a display: the headless Welch walk in build/run.
        walk = subprocess.run([velmark, "sim", "--headless", "--keys",
                               "@../../tools/velmark/welch_walk.keys"],
                              cwd=os.path.join(scratch, "build", "run"),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if walk.returncode != 0:
            print("the headless walk failed:", walk.stderr)
            return 1
        with open(os.path.join(root, "README.md")) as f:
            found = blocks(f.read())
        ran = 0
        for code, shown in found:
            if SKIPPED.search(code):
                continue
            ran += 1
            r = subprocess.run(["bash", "-e", "-c", code], cwd=scratch, capture_output=True,
                               text=True, stdin=subprocess.DEVNULL)
            first = code.strip().split("\n")[0]
            if r.returncode != 0:
                failures += 1
                print(f"FAILED (exit {r.returncode}): {first}\n{r.stderr}")
            elif shown is not None and not ("\n" + r.stdout).endswith("\n" + shown):
                failures += 1
                print(f"FAILED: {first}\nthe README shows:\n{shown}it printed:\n{r.stdout}")
        print(f"{ran - failures} passed, {failures} failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
