#!/usr/bin/env python3
"""The stack each reader needs for the deepest input it accepts, found by bisecting the stack limit.

For every input below, the smallest `ulimit -s` (KiB) at which the command still ends as it does with a large
stack, at the deepest nesting the reader accepts and at half of it, beside the same command on a shallow input
(the peer: what start-up, the prelude and the command take whatever the input). The difference between the two
depths gives the bytes each level costs. The main thread is what the limit bounds; threads started without a
size get the same size.

    bench/stack/needs.py build/release/dravelin build/test/dravelin   # one table per binary
    bench/stack/needs.py -k parentheses -k lsp build/release/dravelin  # only the inputs whose names hold a word
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile


def rep(text, n):
    return text * n


def indent(n):
    return "  " * n


def assigned(task, value):
    return "task %s:\n  x = %s\n  return x\n" % (task, value)


def blocks(task, header, n):
    return "task %s:\n" % task + "".join(indent(i + 1) + header(i) + "\n" for i in range(n)) + indent(n + 1) + "y = 1\n"


# Every way a program nests: (name, the deepest the parser accepts, a unit that deep). The same list as
# tests/cli/deep_input_test.cpp.
NESTINGS = [
    ("input_shapes", 100, lambda n: "in shaped: " + rep("{a: ", n) + "text" + rep("}", n) + "\n"),
    ("parentheses", 98, lambda n: assigned("parentheses", rep("(", n) + "1" + rep(")", n))),
    ("nots", 98, lambda n: assigned("nots", rep("not ", n) + "true")),
    ("lists", 98, lambda n: assigned("lists", rep("[", n) + "1" + rep("]", n))),
    ("records", 98, lambda n: assigned("records", rep("{a: ", n) + "1" + rep("}", n))),
    ("calls", 98, lambda n: assigned("calls", rep("f(", n) + "1" + rep(")", n))),
    ("interpolations", 98, lambda n: assigned("interpolations", rep('"{', n) + "1" + rep('}"', n))),
    ("comprehensions", 97, lambda n: assigned("comprehensions", rep("[x for x in ", n) + "[1]" + rep("]", n))),
    ("operators", 98, lambda n: assigned("operators", "1" + rep(" + 1", n))),
    ("judgment_subjects", 98, lambda n: "task subject(x):\n  r = x" + rep(".b", n) + ' feels "is it"\n  return r\n'),
    ("ifs", 98, lambda n: blocks("ifs", lambda i: "if true:", n)),
    ("gate_arms", 98, lambda n: "task gates:\n  r = 0.5\n  gate risk r, confidence r:\n"
     + "".join(indent(i + 1) + "proceed -> gate risk r, confidence r:\n" for i in range(1, n))
     + indent(n + 1) + "proceed -> return 1\n"),
    ("machine_actions", 98, lambda n: 'machine actions():\n  initial a\n  state a:\n    on go "go" -> b:\n'
     + "".join(indent(i + 3) + "if true:\n" for i in range(n)) + indent(n + 3) + "x = 1\n  state b done\n"),
    ("defaults", 100, lambda n: "def defaulted(a = " + rep("[", n) + rep("]", n) + "):\n  return a\n"),
]


def program(units):
    return "program deep\n\n" + "".join(u + "\n" for u in units) + "def f(a):\n  return a\n"


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def lsp_session(text):
    uri = "untitled:deep"
    doc = {"uri": uri}
    at = {"line": 4, "character": 6}
    messages = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"processId": None, "rootUri": None, "capabilities": {}}},
        {"jsonrpc": "2.0", "method": "initialized", "params": {}},
        {"jsonrpc": "2.0", "method": "textDocument/didOpen",
         "params": {"textDocument": {"uri": uri, "languageId": "dravelin", "version": 1, "text": text}}},
        {"jsonrpc": "2.0", "id": 2, "method": "textDocument/hover", "params": {"textDocument": doc, "position": at}},
        {"jsonrpc": "2.0", "id": 3, "method": "textDocument/semanticTokens/full", "params": {"textDocument": doc}},
        {"jsonrpc": "2.0", "id": 4, "method": "textDocument/foldingRange", "params": {"textDocument": doc}},
        {"jsonrpc": "2.0", "id": 5, "method": "textDocument/documentSymbol", "params": {"textDocument": doc}},
        {"jsonrpc": "2.0", "id": 6, "method": "textDocument/completion", "params": {"textDocument": doc, "position": at}},
        {"jsonrpc": "2.0", "id": 7, "method": "shutdown"},
        {"jsonrpc": "2.0", "method": "exit"},
    ]
    return b"".join(frame(m) for m in messages)


def serve_session(text):
    return (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "program.load", "params": {"source": text}}) + "\n").encode()


def json_depth(line):
    depth = deepest = 0
    in_string = escaped = False
    for c in line:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif c in "]}":
            depth -= 1
    return deepest


LINE_LIMIT = 432  # a recording line may nest 431 levels
ECHO = "program echo\nin t: list\nout x\n\ntask main:\n  x = t\n"


def recording_with_value(binary, work, levels):
    """A recording of ECHO whose input (and so its outputs) nests `levels` deep."""
    base = os.path.join(work, "echo.jsonl")
    if not os.path.exists(base):
        source = os.path.join(work, "echo.zem")
        with open(source, "w") as f:
            f.write(ECHO)
        subprocess.run([binary, "run", source, "--input", '{"t": [1]}', "--record", base], capture_output=True, check=True)
    deep = rep("[", levels) + "1" + rep("]", levels)
    with open(base) as f:
        text = f.read().replace('"t":[1]', '"t":' + deep).replace('"x":[1]', '"x":' + deep)
    path = os.path.join(work, "echo_%d.jsonl" % levels)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(binary, args, stdin, stack_kib):
    script = 'ulimit -s %d; exec "$@"' % stack_kib
    done = subprocess.run(["bash", "-c", script, "bash", binary] + args, input=stdin, capture_output=True, timeout=600)
    return done.returncode, done.stdout


def need(binary, args, stdin=b"", compare=None):
    """The smallest stack limit, in KiB, at which the command ends as it does on 64 MiB."""
    compare = compare or (lambda got: got)
    reference = compare(run(binary, args, stdin, 65536))
    low, high = 16, 65536
    while high - low > 4:
        middle = (low + high) // 2
        if compare(run(binary, args, stdin, middle)) == reference:
            high = middle
        else:
            low = middle
    return high


def lsp_answers(got):
    return got[0], sorted(re.findall(rb'"id":(\d+),"(result|error)', got[1]))


def inputs(binary, work):
    """(name, command for a depth fraction): each command is (args, stdin, compare)."""
    cases = []

    def source_file(units, tag):
        path = os.path.join(work, tag + ".zem")
        with open(path, "w") as f:
            f.write(program(units))
        return path

    for name, deepest, unit in NESTINGS:
        def compile_at(fraction, name=name, deepest=deepest, unit=unit):
            levels = max(1, int(deepest * fraction))
            return ["compile", source_file([unit(levels)], "%s_%d" % (name, levels))], b"", None
        cases.append(("compile " + name, compile_at))

    def all_at(fraction, command):
        units = [unit(max(1, int(deepest * fraction))) for _, deepest, unit in NESTINGS]
        text = program(units)
        if command == "serve":
            return ["serve"], serve_session(text), None
        if command == "lsp":
            return ["lsp"], lsp_session(text), lsp_answers
        return [command, source_file(units, "all_%s" % fraction)], b"", None

    for command in ("compile", "serve", "lsp"):
        cases.append(("%s every nesting" % command, lambda f, c=command: all_at(f, c)))

    # The pause line holds the outputs three levels down: at the deepest, it nests 431 levels.
    def replay_at(fraction):
        levels = max(1, int((LINE_LIMIT - 1 - 3) * fraction))
        return ["replay", recording_with_value(binary, work, levels)], b"", None
    cases.append(("replay value at the line limit", replay_at))
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("-k", action="append", default=[], help="only the inputs whose names hold this word")
    options = parser.parse_args()
    for binary in options.binaries:
        with tempfile.TemporaryDirectory() as work:
            print("## %s" % binary)
            print("| input | shallow KiB | half depth KiB | deepest KiB | bytes per level |")
            print("|---|---:|---:|---:|---:|")
            for name, command in inputs(binary, work):
                if options.k and not any(word in name for word in options.k):
                    continue
                needs = []
                for fraction in (0.0, 0.5, 1.0):
                    args, stdin, compare = command(fraction)
                    needs.append(need(binary, args, stdin, compare))
                # The deepest nesting of the first case sets the levels: per level is over half of them.
                levels = 49 if "replay" not in name else (LINE_LIMIT - 4) // 2
                per_level = (needs[2] - needs[1]) * 1024 // levels
                print("| %s | %d | %d | %d | %d |" % (name, needs[0], needs[1], needs[2], per_level))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
