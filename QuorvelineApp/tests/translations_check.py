#!/usr/bin/python3
"""Every text the application shows has a finished English translation.

Scans the application's sources for the texts handed to the translation
mechanism -- traduzir("..."), the local helpers that wrap it (t, tr, traduzida, padrao),
TEXTO_NA_TELA("...") of the Qt-free code,
QT_TRANSLATE_NOOP("context", "...") and QCoreApplication::translate("context",
"...") -- and checks translations/quorveline_en.ts for each: present in its
context, not marked unfinished or obsolete, not empty, and with the same
%1..%9 placeholders as the Portuguese text.

usage: translations_check.py QUORVELINE_APP_DIR
"""

import pathlib
import re
import sys
import xml.etree.ElementTree as ET

LITERAL = r'"(?:[^"\\]|\\.)*"'
LITERALS = rf"((?:\s*{LITERAL})+)"
# The helpers whose first argument is a text in the default context (TEXTO_NA_TELA
# marks the texts the Qt-free code hands to the windows).
HELPERS = {"traduzir": "Quorveline", "t": "Quorveline", "tr": "Quorveline",
           "traduzida": "TransferRow", "padrao": "Quorveline",
           "TEXTO_NA_TELA": "Quorveline"}
HELPER_CALL = re.compile(r"\b(" + "|".join(HELPERS) + r")\(" + LITERALS + r"\s*[,)]")
CONTEXT_CALL = re.compile(r'\b(?:QT_TRANSLATE_NOOP|translate)\(\s*"(\w+)"\s*,' + LITERALS)
PLACEHOLDER = re.compile(r"%(\d)")


def unquote(literals):
    """The text of adjacent C++ string literals, escapes resolved."""
    text = ""
    for lit in re.findall(LITERAL, literals):
        body = lit[1:-1]
        text += re.sub(r'\\(["\\nt])',
                       lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), body)
    return text


def texts_in(source):
    for m in HELPER_CALL.finditer(source):
        yield HELPERS[m.group(1)], unquote(m.group(2))
    for m in CONTEXT_CALL.finditer(source):
        yield m.group(1), unquote(m.group(2))


def shown_texts(app_dir):
    found = {}
    for path in sorted(app_dir.rglob("*")):
        if path.suffix not in (".cpp", ".h") or "tests" in path.relative_to(app_dir).parts:
            continue
        source = path.read_text(encoding="utf-8")
        for key in texts_in(source):
            found.setdefault(key, str(path.relative_to(app_dir)))
    return found


def translations(ts_path):
    table = {}
    for context in ET.parse(ts_path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            sources = message.findall("source")
            if len(sources) != 1 or len(message.findall("translation")) != 1:
                # lrelease keeps one pair of a malformed message and drops the rest.
                raise SystemExit(f"[{name}] a message holds {len(sources)} sources: "
                                 + ", ".join(repr(s.text) for s in sources))
            table[(name, sources[0].text)] = message.find("translation")
    return table


def problems(found, table):
    for (context, text), where in sorted(found.items()):
        translation = table.get((context, text))
        label = f"{where}: [{context}] {text!r}"
        if translation is None:
            yield f"{label}: no English entry"
        elif translation.get("type") in ("unfinished", "obsolete", "vanished"):
            yield f"{label}: entry marked {translation.get('type')}"
        elif not (translation.text or "").strip():
            yield f"{label}: empty translation"
        elif sorted(set(PLACEHOLDER.findall(text))) != sorted(
                set(PLACEHOLDER.findall(translation.text))):
            yield f"{label}: placeholders differ in {translation.text!r}"


def main():
    app_dir = pathlib.Path(sys.argv[1])
    found = shown_texts(app_dir)
    if len(found) < 100:
        print(f"only {len(found)} texts found: the scanner no longer sees the sources")
        return 1
    faults = list(problems(found, translations(app_dir / "translations" / "quorveline_en.ts")))
    for fault in faults:
        print(fault)
    print(f"{len(found)} shown texts, {len(faults)} without a finished English translation")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
