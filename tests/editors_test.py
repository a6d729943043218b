#!/usr/bin/env python3
"""The editor files in editors/: the TextMate grammar is valid JSON, it and
the Vim syntax name exactly the statement keywords the language reads
(lang/parser.h) and the unit types of the unit table (synth/units.h), and
the grammar gives sample words the scopes they should have.

usage: editors_test.py SOURCE_DIR
"""
import json
import re
import sys

from checks import check, exit_code


def alternatives(pattern):
    group = re.search(r"\\b\(([^()]*)\)\\b", pattern)
    return set(group.group(1).split("|")) if group else set()


def tokenize(grammar, line):
    """(text, scope) pairs as a TextMate tokenizer gives them: at each step
    the rule whose match starts first, the earlier rule on a tie."""
    rules = []

    def collect(entry):
        if "include" in entry:
            collect(grammar["repository"][entry["include"][1:]])
        elif "patterns" in entry:
            for p in entry["patterns"]:
                collect(p)
        else:
            # A rule that scopes its first group alone names it in captures.
            name = entry.get("name") or entry["captures"]["1"]["name"]
            rules.append((re.compile(entry["match"]), name, 1 if "captures" in entry else 0))

    for entry in grammar["patterns"]:
        collect(entry)
    out, at = [], 0
    while at < len(line):
        best = None
        for regex, name, group in rules:
            m = regex.search(line, at)
            if m and m.end() > m.start() and (best is None or m.start() < best[0].start()):
                best = (m, name, group)
        if best is None:
            break
        out.append((best[0].group(best[2]), best[1]))
        at = best[0].end()
    return out


def main():
    source = sys.argv[1]
    parser = open(f"{source}/lang/parser.h", encoding="utf-8").read()
    listed = re.search(r"kKeywords\[\]\s*=\s*\{([^}]*)\}", parser).group(1)
    keywords = set(re.findall(r'"([^"]+)"', listed))
    units_h = open(f"{source}/synth/units.h", encoding="utf-8").read()
    table = units_h.split("UnitTypeTable[kOpcodeCount] = {", 1)[1].split("\n};", 1)[0]
    units = set(re.findall(r'\.name = "(\w+)"', table)) - {"End"}
    check(len(keywords) > 3 and len(units) > 3, "the language's words were found")

    with open(f"{source}/editors/textmate/song.tmLanguage.json", encoding="utf-8") as f:
        grammar = json.load(f)
    check(grammar.get("scopeName") == "source.song", "the grammar's scope is source.song")
    repo = grammar["repository"]
    statements = alternatives(repo["statement"]["patterns"][0]["match"])
    check({w.lower() for w in statements} == keywords,
          f"grammar statements {sorted(statements)} are the language's {sorted(keywords)}")
    grammar_units = alternatives(repo["unit"]["match"])
    check(grammar_units == units, f"grammar units {sorted(grammar_units)} are the table's {sorted(units)}")

    vim = open(f"{source}/editors/vim/syntax/song.vim", encoding="utf-8").read()

    def vim_keywords(group):
        words = set()
        for line in re.findall(rf"^syntax keyword {group} (.*)$", vim, re.M):
            words |= set(line.split())
        return words

    check(vim_keywords("songStatement") == keywords, "the Vim syntax's statements are the language's")
    check(vim_keywords("songUnit") == units, "the Vim syntax's units are the table's")

    # Words and the scope they get; None: the word gets no scope of its own.
    cases = [
        ("pattern a C#3 --- === =200", {"pattern": "keyword.control.statement.song",
                                         "C#3": "constant.other.note.song",
                                         "---": "punctuation.definition.hold.song",
                                         "===": "keyword.operator.release.song",
                                         "=200": "keyword.operator.release.song"}),
        ("  Bb4 c4 BB3 # a comment C-3", {"Bb4": "constant.other.note.song",
                                          "c4": "constant.other.note.song",
                                          "BB3": None,
                                          "# a comment C-3": "comment.line.number-sign.song"}),
        ("  osc: OSCILLATOR flags=pulse gain=0x80", {"osc": "entity.name.label.song",
                                                     "OSCILLATOR": "support.class.unit.song",
                                                     "flags": "variable.parameter.song",
                                                     "0x80": "constant.numeric.song"}),
        ("track 1-3 bass plays lead", {"plays": "keyword.other.plays.song",
                                       "bass": None}),
        ("  ORDER verse*4 (a b)+7*2", {"ORDER": "keyword.control.statement.song",
                                       "verse": None}),
    ]
    for line, wanted in cases:
        tokens = dict(tokenize(grammar, line))
        for word, scope in wanted.items():
            check(tokens.get(word) == scope, f"{word!r} in {line!r} is {scope}: {tokens}")

    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
