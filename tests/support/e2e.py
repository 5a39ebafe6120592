"""Helpers shared by the end-to-end scripts: paths as a program under test
names them (natively, or under Wine), and the demo server as a process."""
import subprocess


def native(path, wine):
    """A path as the program under test names it."""
    if wine:
        return "Z:" + path.replace("/", "\\")
    return path


def same_path(a, b, wine):
    if wine:
        return a.lower().rstrip("\\") == b.lower().rstrip("\\")
    return a == b


class DemoServer:
    """The demo server on a free loopback port; url is its manifest's URL."""

    def __init__(self, program, *args):
        self.proc = subprocess.Popen([program, "--print-url"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("http://"):
            raise RuntimeError("the demo server did not start: %r" % self.url)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
