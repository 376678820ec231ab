#!/usr/bin/env python3
"""Plays an exported clip in headless Chromium and reports what its video element saw.

Serves the clip and a page over loopback HTTP; the page plays the clip muted, counts
the frames it decodes, draws one into a canvas and sends back the element's duration
and size, the frames and the picture's mean level. The answer is awaited (bounded);
Chromium is ended afterwards. Prints the answer as "key=value ..." lines and exits 0
when it came, 1 when it did not (or the browser reported an error).

Usage: browser_plays_clip.py CHROMIUM CLIP
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

PAGE = """<!doctype html><html><body>
<video id="v" src="clip%s" muted preload="auto" playsinline></video>
<script>
const v = document.getElementById('v');
let frames = 0, sent = false;
function send(text) {
  if (sent) return;
  sent = true;
  fetch('/result?' + encodeURIComponent(text));
}
v.addEventListener('error', () => send('error=' + (v.error ? v.error.code : 'unknown')));
v.addEventListener('loadedmetadata', () => {
  v.requestVideoFrameCallback(function count(now, meta) {
    frames++;
    if (frames < 20) { v.requestVideoFrameCallback(count); return; }
    const c = document.createElement('canvas');
    c.width = v.videoWidth; c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
    send('duration=' + v.duration + ' width=' + v.videoWidth + ' height=' + v.videoHeight +
         ' frames=' + frames + ' mean=' + (sum / (d.length / 4) / 3).toFixed(1) +
         ' audio_bytes=' + (v.webkitAudioDecodedByteCount || 0));
  });
  v.playbackRate = 4;
  v.play().catch(e => send('error=play ' + e));
});
</script></body></html>
"""

ANSWER_SECONDS = 60


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    chromium, clip = sys.argv[1], sys.argv[2]
    ext = os.path.splitext(clip)[1]
    root = tempfile.mkdtemp(prefix="mp4export-browser-")
    answer = {}
    came = threading.Event()
    try:
        shutil.copyfile(clip, os.path.join(root, "clip" + ext))
        with open(os.path.join(root, "page.html"), "w") as f:
            f.write(PAGE % ext)

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=root, **kwargs)

            def do_GET(self):
                if self.path.startswith("/result?"):
                    answer["text"] = urllib.parse.unquote(self.path.split("?", 1)[1])
                    came.set()
                    self.send_response(204)
                    self.end_headers()
                    return
                super().do_GET()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/page.html" % server.server_address[1]
        profile = os.path.join(root, "profile")
        os.mkdir(profile)
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # the sandbox refuses to run as root
        browser = subprocess.Popen(args + [url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            came.wait(ANSWER_SECONDS)
        finally:
            browser.terminate()
            try:
                browser.wait(10)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
            server.shutdown()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if "text" not in answer:
        print("no answer from the browser within %d s" % ANSWER_SECONDS)
        return 1
    print(answer["text"].replace(" ", "\n"))
    return 1 if answer["text"].startswith("error=") else 0


if __name__ == "__main__":
    sys.exit(main())
