"""Run every client of docs/http.md's tables for ten seconds, and print the first one updated.

Run in tests/support/private-host with KESTREL_BUILD set and nginx unpacked there; scripts/clients does.
Fails when a client shows no picture, or stores bytes that no picture of the camera has.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
from harness import SOURCE, Board  # noqa: E402
from test_reverse_proxy import PASSWORD, USER, Proxy  # noqa: E402

SECONDS = 10
TRAILER = b"\r\n--boundarydonotcross\r\n"
DEBIAN = dict(os.environ, PATH="/usr/bin:/bin")  # other installations have not the packages' modules

# What is done to a documented command so that its pictures can be counted without a screen.
COUNTED = {
    **dict.fromkeys(("curl", "wget", "Python", "Node", "OpenCV", "ffmpeg"), lambda c: c),
    "mpv": lambda c: c.replace("mpv ", "mpv --no-config --really-quiet --vo=image --vo-image-outdir=. "),
    # VLC refuses to run as root.
    "VLC": lambda c: "chmod 777 .; setpriv --reuid 65534 --clear-groups env HOME=$PWD c" +
                     c.replace("vlc ", "vlc -q --no-audio --vout dummy --video-filter scene "
                               "--scene-format jpg --scene-ratio 1 --scene-path . ", 1),
    "GStreamer": lambda c: c.replace("jpegdec ! videoconvert ! autovideosink",
                                     "multifilesink location=%05d.jpg"),
}
# These decode what they get: their pictures are no longer the camera's bytes.
DECODED = ("mpv", "VLC", "OpenCV")


def read(path):
    with open(path, "rb") as file:
        return file.read()


def document():
    with open(f"{SOURCE}/docs/http.md", encoding="utf-8") as file:
        return file.read().replace("HOST", "127.0.0.1")


def program(language, mark):
    """The document's program of a language that holds a text, running on until it is ended."""
    for text in re.findall(rf"```{language}\n(.*?)```", document(), re.S):
        if mark in text:
            return text
    raise AssertionError(f"no program of {language} with {mark}")


def write_programs(folder):
    """The programs, each storing its pictures or telling their number."""
    python = program("python", "urlopen").replace("range(25)", "range(10**6)")
    opencv = program("python", "cv2").replace(
        "found, picture = live.retrieve()",
        "found, picture = live.retrieve(); assert found; print(picture.shape, flush=True)")
    node = program("js", "fetch").replace(
        "console.log(", 'fs.writeFileSync(`${String(number).padStart(5, "0")}.jpg`, picture); console.log(')
    record = program("sh", "mpjpeg").replace("--max-time 10 ", f"--max-time {SECONDS - 1} ")
    for name, text in (("read.py", python), ("record.sh", record), ("opencv.py", opencv),
                       ("read.mjs", 'import fs from "node:fs";\n' + node)):
        with open(f"{folder}/{name}", "w", encoding="utf-8") as file:
            file.write(text)


def rows():
    table = document().split("### Players and libraries")[1].split("```")[0]
    return re.findall(r"^\| ([A-Za-z]+) \| `([^`]+)` \| ([^|]*) \|[^|]*\|[^|]*\|$", table, re.M)


def rows_behind_nginx():
    """OpenCV has no command of its own there: its program, with the other URL."""
    table = document().split("| Client | Behind nginx |")[1].split("```")[0]
    opencv = dict((name, command) for name, command, _ in rows())["OpenCV"].split()[-2:]
    return re.findall(r"^\| ([A-Za-z]+) \| `([^`]+)` \|$", table, re.M) + [("OpenCV", " ".join(opencv))]


def pictures(name, folder, output):
    """What a client has stored: a list of pictures, or of texts where it stores none."""
    if name in ("curl", "wget"):
        parts = read(f"{folder}/stream.bin").split(TRAILER)[:-1]
        return [part.split(b"\r\n\r\n", 1)[1] for part in parts]
    if name == "OpenCV":
        return output.split("\n")[:-1]
    if name == "ffmpeg":
        subprocess.run("ffmpeg -loglevel quiet -i video.mkv -c copy -f image2 stored-%05d.jpg", shell=True,
                       cwd=folder, check=True)
    names = sorted(entry for entry in os.listdir(folder) if entry.endswith(".jpg"))
    # The last file may have been cut by the end of the ten seconds.
    whole = [read(f"{folder}/{entry}") for entry in names]
    return [picture for picture in whole if picture.endswith(b"\xff\xd9")]


def appears(folder, output):
    """Whether the first picture is there, in whatever form."""
    if os.path.getsize(output):
        return True
    for entry in os.listdir(folder):
        if entry.endswith((".jpg", ".bin", ".mkv")) and os.path.getsize(f"{folder}/{entry}"):
            return True
    return False


def run(board, name, command, proxy=None):
    folder = tempfile.mkdtemp(prefix="kestrel-client.")
    os.chmod(folder, 0o755)
    write_programs(folder)
    if proxy:
        os.mkdir(f"{folder}/certificates")
        shutil.copy(f"{proxy.folder}/kestrel-server.pem", f"{folder}/certificates")
        with open(f"{folder}/opencv.py", encoding="utf-8") as file:
            program_text = file.read()
        with open(f"{folder}/opencv.py", "w", encoding="utf-8") as file:
            file.write(program_text.replace("http://127.0.0.1:8329", secret_url()))
    output = f"{folder}/output"
    command = COUNTED[name](command)
    start = time.monotonic()
    with open(output, "wb") as file:
        client = subprocess.Popen(["timeout", "-s", "INT", "-k", "5", str(SECONDS), "sh", "-c", command],
                                  cwd=folder, env=DEBIAN, stdin=subprocess.DEVNULL, stdout=file,
                                  stderr=subprocess.DEVNULL)
        while not appears(folder, output) and client.poll() is None:
            time.sleep(0.01)  # the resolution of the figure
        first = time.monotonic() - start
        client.wait()
    kept = board.camera.frames()
    with open(output, encoding="utf-8", errors="replace") as file:
        got = pictures(name, folder, file.read())
    foreign = 0 if name in DECODED else sum(picture not in kept for picture in got)
    shutil.rmtree(folder)
    return first, len(got), foreign


def secret_url():
    return f"https://{USER}:{urllib.parse.quote(PASSWORD)}@{Proxy.NAME}"


def run_behind_nginx(board):
    """The number of clients that show no picture."""
    bad = 0
    proxy = Proxy()
    for name, command in rows_behind_nginx():
        command = command.replace("https://USER:PASSWORD@127.0.0.1", secret_url()) \
            .replace("127.0.0.1", Proxy.NAME).replace("USER", USER).replace("=PASSWORD", f"='{PASSWORD}'") \
            .replace("CERTIFICATES", "certificates")
        first, count, foreign = run(board, name, command, proxy)
        print(f"behind nginx: {name}: first picture after {first:.2f} s, {count} in {SECONDS} s, {foreign} foreign",
              flush=True)
        bad += not count or bool(foreign)
    proxy.close()
    return bad


def main():
    bad = 0
    print("| Client | Command | Debian's package | First picture | In 10 s |\n|---|---|---|---|---|")
    with Board() as board:
        for name, command, package in rows():
            first, count, foreign = run(board, name, command)
            verdict = "decoded" if name in DECODED else "each as the camera made it"
            if not count or foreign:
                bad += 1
                verdict = f"{foreign} FOREIGN" if foreign else "NONE"
            print(f"| {name} | `{command.replace('127.0.0.1', 'HOST')}` | {package} | {first:.2f} s "
                  f"| {count}, {verdict} |", flush=True)
        bad += run_behind_nginx(board)
    found = len(rows())
    behind = len(rows_behind_nginx())
    print(f"{found + behind - bad} passed, {bad} failed")
    return 1 if bad or found != len(COUNTED) or behind != 4 else 0


if __name__ == "__main__":
    sys.exit(main())
