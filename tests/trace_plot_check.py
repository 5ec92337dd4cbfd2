#!/usr/bin/env python3
"""kpz-trace plot, read back by an XML parser of its own.

Runs a fast-mode download at 115200 bps (where the modem holds the line with
XOFF about 1,960 times), draws the whole trace and a window of the loader, and
checks each picture: well-formed XML with an <svg> root, self-contained (no
scripts, no external references, no embedded fonts), and carrying the marks a
reader looks for: the stages named, both verdicts, the rate changes of the
speed probe, one shaded span per hold of the summary, the time axis.

Usage: trace_plot_check.py KPZ KPZ_TRACE SCRATCH_DIRECTORY
"""

import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"
FORBIDDEN_ELEMENTS = {"script", "foreignObject", "image", "use", "style", "a"}


def run(arguments, **options):
    result = subprocess.run(arguments, capture_output=True, text=True, **options)
    if result.returncode != 0:
        sys.exit(f"{' '.join(arguments)}: exit {result.returncode}\n{result.stderr}")
    return result.stdout


def texts(root, css_class):
    return [element.text for element in root.iter(SVG + "text")
            if css_class in (element.get("class") or "").split()]


def elements(root, tag, css_class):
    return [element for element in root.iter(SVG + tag)
            if css_class in (element.get("class") or "").split()]


def check_self_contained(name, root):
    problems = []
    for element in root.iter():
        tag = element.tag.replace(SVG, "")
        if tag in FORBIDDEN_ELEMENTS:
            problems.append(f"a <{tag}> element")
        for attribute, value in element.attrib.items():
            if attribute.endswith("href") or attribute.startswith("on"):
                problems.append(f"attribute {attribute} on <{tag}>")
            if "url(" in value or "@font-face" in value or "@import" in value:
                problems.append(f"an external reference in {attribute} of <{tag}>")
    if problems:
        sys.exit(f"{name} is not self-contained: {', '.join(sorted(set(problems)))}")


def expect(condition, message):
    if not condition:
        sys.exit(message)


def main():
    kpz, kpz_trace, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    trace = os.path.join(scratch, "line.trace")
    run([kpz, "--fast", f"--trace={trace}", "/q", "/b=115200"], cwd=scratch,
        stdin=subprocess.DEVNULL)
    summary = json.loads(run([kpz_trace, "summary", "--json", trace]))

    whole_path = os.path.join(scratch, "whole.svg")
    window_path = os.path.join(scratch, "window.svg")
    run([kpz_trace, "plot", trace, "-o", whole_path])
    run([kpz_trace, "plot", trace, "-o", window_path, "--from=2.35", "--to=2.45"])

    for path in (whole_path, window_path):
        try:
            root = ElementTree.parse(path).getroot()
        except ElementTree.ParseError as error:
            sys.exit(f"{path} is not well-formed XML: {error}")
        expect(root.tag == SVG + "svg", f"{path}: the root is {root.tag}, not an svg element")
        check_self_contained(path, root)
        expect(any(e.text == "seconds since power-on" for e in root.iter(SVG + "text")),
               f"{path}: no time axis title")

    whole = ElementTree.parse(whole_path).getroot()
    stage_labels = set(texts(whole, "stage-label"))
    for stage in ("erase", "loader", "reset", "modem code"):
        expect(stage in stage_labels, f"whole.svg: no stage labelled {stage!r}: {stage_labels}")
    verdicts = texts(whole, "verdict-label")
    expect(verdicts == ["loader verdict 20 (success)", "modem code verdict 20 (success)"],
           f"whole.svg: verdict labels {verdicts}")
    expect(len(elements(whole, "line", "verdict")) == 2, "whole.svg: not two verdict marks")
    rates = texts(whole, "rate-label")
    expect(any("19,200" in rate and "9,600" in rate and "115,200" in rate for rate in rates),
           f"whole.svg: the probe's rate changes are not labelled: {rates}")
    expect(len(elements(whole, "path", "rate-change")) == 6,
           "whole.svg: not six rate change marks (three per handshake)")
    holds = summary["holds"]["count"]
    expect(holds > 1000, f"the summary counts only {holds} holds")
    shaded = len(elements(whole, "rect", "hold"))
    expect(shaded == holds, f"whole.svg shades {shaded} holds, the summary counts {holds}")
    stages = len(elements(whole, "rect", "stage"))
    expect(stages == len(summary["stages"]),
           f"whole.svg draws {stages} stages, the summary has {len(summary['stages'])}")

    window = ElementTree.parse(window_path).getroot()
    shaded = len(elements(window, "rect", "hold"))
    xoffs = texts(window, "byte-label").count("XOFF")
    expect(shaded >= 3 and shaded == xoffs,
           f"window.svg: {shaded} shaded holds for {xoffs} XOFFs in the window")
    lengths = texts(window, "hold-label")
    expect(lengths and all(length.endswith(" ms") for length in lengths),
           f"window.svg: the holds' lengths are not shown: {lengths}")
    expect(texts(window, "stage-label") == ["loader"],
           f"window.svg: stage labels {texts(window, 'stage-label')}")
    print(f"both pictures well-formed; {holds} holds shaded in the whole trace, "
          f"{xoffs} in the window")


if __name__ == "__main__":
    main()
