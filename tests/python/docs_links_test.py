#!/usr/bin/python3
"""Every link of the README and of docs/*.md leads somewhere: a file or
folder of the project, and for "#anchor" a heading of that page, as GitHub
makes its anchors. So a page that moves or a heading that is renamed
cannot leave a reader at a dead link."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parents[2]
pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def anchors(page):
    found, in_code = set(), False
    for line in page.read_text().splitlines():
        if line.startswith("```"):
            in_code = not in_code
        m = None if in_code else re.match(r"^#{1,6} (.*)$", line)
        if m:
            slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
            found.add(slug)
    return found


failed = 0
for page in pages:
    text = re.sub(r"```.*?```", "", page.read_text(), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        dest = (page.parent / path).resolve() if path else page
        where = f"{page.relative_to(root)}: ({target})"
        if not dest.exists():
            print(f"FAILED: {where} leads to no file")
            failed = 1
        elif anchor and (dest.suffix != ".md" or anchor not in anchors(dest)):
            print(f"FAILED: {where} names no heading of {dest.relative_to(root)}")
            failed = 1
if not failed:
    print(f"ok: every link of the README and the {len(pages) - 1} pages leads somewhere")
sys.exit(failed)
