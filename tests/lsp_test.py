#!/usr/bin/env python3
"""synth lsp driven as an editor drives it: a song with faults opened,
its diagnostics at their places, completion, hover, definitions and
references, quick fixes, malformed messages, and a clean shutdown.

usage: lsp_test.py SYNTH DOCS_LANGUAGE_MD
"""
import json
import queue
import re
import subprocess
import sys
import threading

from checks import check, exit_code

SONG = """\
# Ünïcödé comment 🎵
pattern verse  C-3 --- --- ===  E-3 --- G-3 ---  C-4 --- --- ---  --- --- === ===
pattern bass   C-2 --- --- ---  --- --- --- ---  === === === ===  === === === ===

instrument lead
  env: Envelope attack=0
  Oscillator flags=pulse
  Store word=env.gain-modulation amount=10
  StackOp operation=multiply
  Pan
  Output

track 0 melody
  order verse*32 bass*32
  Envelope 🎵 gain=300
  Oscilator flags=pulse
  StackOp operation=multiply
  Filter frequency=48 resonance=90
  Pan
  Output

track 1 plays lead
  order bass*64

global
  Accumulate selector=main
  Output
"""
URI = "file:///tmp/broken.song"

def utf16(text):
    return len(text.encode("utf-16-le")) // 2


def place(text, line_text, word, nth=0):
    """The line and the UTF-16 range of the nth `word` in the line that
    starts with `line_text`."""
    lines = text.split("\n")
    for n, line in enumerate(lines):
        if line.startswith(line_text):
            at = -1
            for _ in range(nth + 1):
                at = line.index(word, at + 1)
            return n, utf16(line[:at]), utf16(line[: at + len(word)])
    raise AssertionError(f"no line starts with {line_text!r}")


class Client:
    def __init__(self, synth):
        self.process = subprocess.Popen(
            [synth, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        self.messages = queue.Queue()
        self.notifications = []
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        out = self.process.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    self.messages.put(None)
                    return
                line = line.strip()
                if not line:
                    break
                name, _, value = line.decode().partition(":")
                if name.lower() == "content-length":
                    length = int(value)
            if length is None:
                self.messages.put({"bad header": True})
                continue
            self.messages.put(json.loads(out.read(length)))

    def raw(self, body):
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def send(self, message):
        self.raw(json.dumps(message).encode())

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def next(self):
        message = self.messages.get(timeout=60)
        if message is None:
            raise AssertionError("the server closed its output")
        return message

    def reply(self, message_id):
        while True:
            message = self.next()
            if "method" in message and "id" not in message:
                self.notifications.append(message)
                continue
            if message.get("id") != message_id:
                raise AssertionError(f"a reply to another request: {message}")
            return message

    def request(self, method, params):
        message_id = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": message_id, "method": method, "params": params})
        return self.reply(message_id)

    def diagnostics(self):
        while True:
            message = self.next()
            if message.get("method") == "textDocument/publishDiagnostics":
                return message["params"]["diagnostics"]


def position(line, character):
    return {"textDocument": {"uri": URI}, "position": {"line": line, "character": character}}


def labels(reply):
    return {item["label"]: item for item in reply["result"]["items"]}


def reference_row(docs, section, name):
    """The cells of `name`'s row in the first table of a section of the
    reference."""
    body = docs.split(f"### {section}\n", 1)[1].split("\n### ", 1)[0]
    for line in body.split("\n"):
        if line.startswith(f"| `{name}`"):
            return [c.strip() for c in line.strip("|").split("|")]
    raise AssertionError(f"the reference has no row {name} under {section}")


def main():
    synth, docs_path = sys.argv[1], sys.argv[2]
    docs = open(docs_path, encoding="utf-8").read()
    client = Client(synth)

    early = client.request("textDocument/hover", position(0, 0))
    check(early.get("error", {}).get("code") == -32002, f"a request before initialize: {early}")
    init = client.request("initialize", {"processId": None, "rootUri": None, "capabilities": {}})
    caps = init["result"]["capabilities"]
    for capability in ("hoverProvider", "definitionProvider", "referencesProvider",
                       "documentSymbolProvider", "codeActionProvider", "completionProvider"):
        check(capability in caps, f"the server offers {capability}")
    client.notify("initialized", {})

    # Diagnostics at their places, in UTF-16 columns: the emoji before the
    # value takes two units but one character.
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": URI, "languageId": "song", "version": 1, "text": SONG}})
    diagnostics = client.diagnostics()
    found = {(d["range"]["start"]["line"], d["range"]["start"]["character"],
              d["range"]["end"]["character"], d["severity"]) for d in diagnostics}
    expected = [
        (place(SONG, "  Oscilator", "Oscilator"), "the unknown unit"),
        (place(SONG, "  Envelope 🎵", "300"), "the value out of range after the emoji"),
        (place(SONG, "  Envelope 🎵", "🎵"), "the emoji that starts no word"),
    ]
    for (line, start, end), what in expected:
        check((line, start, end, 1) in found, f"{what}: an error at {line}:{start}-{end}; got {found}")
    check(len(found) == len(diagnostics), "no two diagnostics at one place")

    # The quick fix, applied, takes its error away.
    typo = next(d for d in diagnostics if "Oscilator" in d["message"])
    actions = client.request("textDocument/codeAction", {
        "textDocument": {"uri": URI}, "range": typo["range"],
        "context": {"diagnostics": [typo]}})["result"]
    check(len(actions) == 1, f"one quick fix for the typo: {actions}")
    edit = actions[0]["edit"]["changes"][URI][0]
    check(edit["newText"] == "Oscillator" and edit["range"] == typo["range"],
          f"the fix puts Oscillator in the typo's place: {edit}")
    lines = SONG.split("\n")
    line = lines[edit["range"]["start"]["line"]]
    lines[edit["range"]["start"]["line"]] = (line[: edit["range"]["start"]["character"]] +
                                             edit["newText"] + line[edit["range"]["end"]["character"]:])
    fixed = "\n".join(lines)
    client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2},
                                             "contentChanges": [{"text": fixed}]})
    after = client.diagnostics()
    check(not any("Oscilator" in d["message"] for d in after) and len(after) == len(diagnostics) - 1,
          f"the fix leaves the other errors alone: {after}")
    no_fix = client.request("textDocument/codeAction", {
        "textDocument": {"uri": URI}, "range": after[0]["range"],
        "context": {"diagnostics": after}})["result"]
    check(no_fix == [], f"no quick fix where nothing is suggested: {no_fix}")

    # Completion: what fits where the cursor is.
    text = fixed.replace("  Pan\n  Output\n\ntrack 1",
                         "  Fil\n  Filter res\n  Filter type=\n  Pan\n  Output\n\ntrack 1", 1)
    text = text.replace("track 1 plays lead", "track 1 plays le", 1)
    text = text.replace("comment 🎵\n", "comment 🎵\nclock bpm=120 r\nclock tick=3000 s\n", 1)
    text = text.replace("  Store word=env.gain-modulation amount=10",
                        "  Store word=env.gain-modulation amount=10\n  Store word=\n  Store word=env.", 1)
    client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 3},
                                             "contentChanges": [{"text": text}]})
    client.diagnostics()
    cases = [
        ("  Fil", "Fil", {"Filter", "Oscillator", "Envelope"}, {"resonance", "verse"}),
        ("  Filter res", "res", {"resonance", "frequency", "type"}, {"gain", "Filter"}),
        ("  Filter type=", "type=", {"low", "high", "band", "peak"}, {"pulse", "resonance"}),
        ("  order verse", "verse", {"verse", "bass"}, {"Filter", "lead"}),
        ("track 1 plays le", "le", {"lead"}, {"verse"}),
        ("clock bpm=120 r", "r", {"rows", "slots"}, {"bpm", "tick", "Filter"}),
        ("clock tick=3000 s", "s", {"slots"}, {"bpm", "rows", "tick"}),
        ("  Store word=\n", "word=", {"env", "main-left", "add"}, {"Filter"}),
        ("  Store word=env.\n", "word=env.", {"gain-modulation", "level"}, {"phase", "env"}),
    ]
    for line_text, word, wanted, unwanted in cases:
        line, start, end = place(text, line_text.rstrip("\n"), word)
        if line_text.endswith("\n"):  # the line that is just the prefix
            line = text.split("\n").index(line_text.rstrip("\n"))
            end = utf16(line_text.rstrip("\n"))
        got = labels(client.request("textDocument/completion", position(line, end)))
        check(wanted <= set(got), f"completing {line_text!r} offers {wanted}: {sorted(got)}")
        check(not (unwanted & set(got)), f"completing {line_text!r} leaves out {unwanted}")
    line, _, end = place(text, "  Filter res", "res")
    item = labels(client.request("textDocument/completion", position(line, end)))["resonance"]
    check(item.get("insertText") == "resonance=", f"a parameter comes with its '=': {item}")

    # Hover: the reference's own text for a parameter and a unit, a note's
    # frequency, and a word after the emoji found by its UTF-16 column.
    def hover(line_text, word, nth=0):
        line, start, _ = place(text, line_text, word, nth)
        reply = client.request("textDocument/hover", position(line, start + 1))
        return (reply["result"] or {}).get("contents", {}).get("value", "")

    meaning = reference_row(docs, "Filter", "resonance")[-1]
    check(meaning and meaning in hover("  Filter frequency=48", "resonance"),
          "hovering a parameter shows its meaning from the reference")
    check(reference_row(docs, "Envelope", "gain")[-1] in hover("  Envelope 🎵", "gain"),
          "hovering a parameter after the emoji finds the Envelope's gain")
    oscillator = " ".join(docs.split("### Oscillator\n\n", 1)[1].split(".", 1)[0].split())
    check(oscillator in hover("  Oscillator", "Oscillator"), "hovering a unit shows its section")
    bpm = hover("clock bpm=120", "bpm")
    check("beats a minute" in bpm and "`bpm`" in bpm, f"hovering a clock setting shows its row: {bpm!r}")
    check("130.81 Hz" in hover("pattern verse", "C-3"), "hovering C-3 gives 130.81 Hz")
    check(hover("pattern verse", "===") == "", "a release is no note")
    played = hover("  order verse", "bass")
    check("pattern `bass`" in played and SONG.split("\n")[2].strip() in played,
          f"hovering a pattern in an order shows its definition: {played!r}")

    # Definitions and references of a pattern, an instrument and a label.
    def location(line_text, word, nth=0):
        line, start, end = place(text, line_text, word, nth)
        return {"start": {"line": line, "character": start}, "end": {"line": line, "character": end}}

    jumps = [
        (("  order verse", "bass"), ("pattern bass", "bass")),
        (("track 1 plays le", "le"), None),  # no instrument of that name any more
        (("  Store word=env", "env"), ("  env:", "env")),
        (("  order bass*64", "bass"), ("pattern bass", "bass")),
    ]
    for (line_text, word), target in jumps:
        line, start, _ = place(text, line_text, word)
        reply = client.request("textDocument/definition", position(line, start + 1))["result"]
        if target is None:
            check(reply is None, f"{word!r} in {line_text!r} goes nowhere: {reply}")
        else:
            check(reply == {"uri": URI, "range": location(*target)},
                  f"{word!r} in {line_text!r} goes to {target}: {reply}")
    line, start, _ = place(text, "pattern verse", "verse")
    refs = client.request("textDocument/references", {
        **position(line, start), "context": {"includeDeclaration": True}})["result"]
    check([r["range"] for r in refs] == [location("pattern verse", "verse"),
                                         location("  order verse", "verse")],
          f"verse is defined once and played once: {refs}")

    symbols = client.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})["result"]
    names = [s["name"] for s in symbols]
    check(names == ["verse", "bass", "lead", "track 0 melody", "track 1", "global"],
          f"the outline in text order: {names}")

    # Malformed messages: each gets its error, and the server goes on.
    bad = [
        (b"{not json", -32700),
        (b'[1, 2]', -32600),
        (b'{"jsonrpc": "2.0", "id": 41}', -32600),
        (b'{"jsonrpc": "2.0", "id": 42, "method": "no/such/method"}', -32601),
        (b'{"jsonrpc": "2.0", "id": 43, "method": "textDocument/hover", "params": {}}', -32602),
        (b'{"jsonrpc": "2.0", "id": 44, "method": "textDocument/hover", "params": '
         b'{"textDocument": {"uri": "file:///not/open.song"}, "position": {"line": 0, "character": 0}}}',
         -32602),
        (b'{"jsonrpc": "2.0", "id": 45, "method": "textDocument/completion", "params": '
         b'{"textDocument": {"uri": "' + URI.encode() + b'"}, "position": {"line": "x"}}}', -32602),
    ]
    for body, code in bad:
        client.raw(body)
        reply = client.next()
        check(reply.get("error", {}).get("code") == code, f"{body!r} gets {code}: {reply}")
        echo = re.search(rb'"id": (\d+)', body)
        if echo:
            check(reply.get("id") == int(echo.group(1)), f"{body!r}: the reply names its id")
    client.notify("no/such/notification", {})
    still = client.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
    check("result" in still, "the server still answers after bad messages")

    check(client.request("shutdown", None).get("result", "missing") is None, "shutdown answers null")
    client.notify("exit", None)
    check(client.process.wait(timeout=60) == 0, "exit after shutdown ends with 0")

    # Leaving without a shutdown is a failure the exit code says.
    rude = Client(synth)
    rude.request("initialize", {"capabilities": {}})
    rude.notify("exit", None)
    check(rude.process.wait(timeout=60) == 1, "exit without shutdown ends with 1")

    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
