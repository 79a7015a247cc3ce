#!/usr/bin/env python3
"""Lays out the survey's site: Debian's documentation as installed, and the
pages built here around third-party libraries and texts.

    make_site.py NODE_MODULES SITE

SITE gets doc/ (/usr/share/doc), qt5/ (Qt's manuals), usr/share/javascript
(for pages that load Debian's scripts from their absolute paths), npm/ (the
survey's npm libraries) and:
  own/      the pages of pages/, the texts they set filled in
  react/    the React app, built by Vite
  book/     Sphinx's reST primer, built with the Jupyter Book theme
  material/ Black's manual, built by MkDocs in the Material theme
  notebook.html  a notebook of nbsphinx's manual, exported by nbconvert
"""
import html
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
DOC = Path("/usr/share/doc")
PYTHON = "/usr/bin/python3"  # Debian's, where Sphinx, MkDocs and nbconvert are installed


def link(site, name, target):
    path = site / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.symlink_to(target)


def gpl_paragraphs(count):
    """The GPL's preamble and first terms, as paragraphs and headings."""
    text = Path("/usr/share/common-licenses/GPL-3").read_text()
    blocks = [" ".join(b.split()) for b in re.split(r"\n\s*\n", text) if b.strip()]
    out = []
    for block in blocks[3:3 + count]:
        tag = "h2" if len(block) < 60 and not block.endswith(".") else "p"
        out.append(f"<{tag}>{html.escape(block)}</{tag}>")
    return "\n".join(out)


def arabic_paragraphs(count):
    """Paragraphs of the Debian Administrator's Handbook in Arabic."""
    page = DOC / "debian-handbook/html/ar-MA/sect.debian-internals.html"
    text = page.read_text(encoding="utf-8")
    out = []
    for para in re.findall(r'<div class="para">(.*?)</div>', text, re.S):
        plain = " ".join(html.unescape(re.sub(r"<[^>]+>", "", para)).split())
        if sum("\u0600" <= c <= "\u06ff" for c in plain) > len(plain) / 3:
            out.append(f"<p>{html.escape(plain)}</p>")
    return "\n".join(out[:count])


def own_pages(modules, site):
    own = site / "own"
    shutil.copytree(HERE / "pages", own)
    fills = {"webfonts.html": gpl_paragraphs(40), "arabic.html": arabic_paragraphs(14)}
    for name, text in fills.items():
        page = own / name
        page.write_text(page.read_text(encoding="utf-8").replace("<!--TEXT-->", text), encoding="utf-8")
    # docsify renders the read-me of Bootstrap, fetched by the page as it starts.
    shutil.copy(modules / "bootstrap/README.md", own / "docsify/README.md")


def run(command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def built_pages(modules, site, work):
    run(["node", str(modules / "vite/bin/vite.js"), "build", str(HERE / "react"),
         "--outDir", str(site / "react"), "--emptyOutDir"])

    book = work / "book"
    book.mkdir()
    shutil.copy(HERE / "book/conf.py", book)
    shutil.copy(DOC / "sphinx-doc/html/_sources/usage/restructuredtext/basics.rst.txt", book / "index.rst")
    run([PYTHON, "-m", "sphinx", "-q", "-b", "html", str(book), str(site / "book")])

    material = work / "material"
    (material / "docs").mkdir(parents=True)
    shutil.copy(HERE / "material/mkdocs.yml", material)
    black = DOC / "python-black-doc/html/_sources"
    for source, name in [("the_black_code_style/current_style", "index"),
                         ("getting_started", "getting_started"), ("faq", "faq")]:
        shutil.copy(black / f"{source}.md.txt", material / "docs" / f"{name}.md")
    run([PYTHON, "-m", "mkdocs", "build", "-q", "-d", str(site / "material")], cwd=material)

    # Debian's nbconvert points at its scripts as file:// URLs, which a served
    # page may not load; a site serving them names them by their path.
    run([PYTHON, "-m", "nbconvert", "--to", "html",
         str(DOC / "python-nbsphinx/html/_sources/code-cells.ipynb"),
         "--output-dir", str(site), "--output", "notebook",
         "--HTMLExporter.mathjax_url=/usr/share/javascript/mathjax/MathJax.js?config=TeX-AMS_CHTML-full,Safe",
         "--HTMLExporter.require_js_url=/usr/share/javascript/requirejs/require.min.js"])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    modules, site = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    site.mkdir(parents=True, exist_ok=True)
    link(site, "doc", DOC)
    link(site, "qt5", "/usr/share/qt5/doc")
    link(site, "usr/share/javascript", "/usr/share/javascript")
    link(site, "npm", modules)
    own_pages(modules, site)
    with tempfile.TemporaryDirectory() as work:
        built_pages(modules, site, Path(work))


if __name__ == "__main__":
    main()
