#!/usr/bin/env python3
"""Makes the script-built pages of bench/real: a reveal.js deck, Swagger UI
showing a local description, and a page of formulas typeset by Debian's
KaTeX (served from the site's usr/share/javascript).

    make_site.py NODE_MODULES SITE
"""
import json
import shutil
import sys
from pathlib import Path

DECK = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Deck</title>
<link rel="stylesheet" href="dist/reset.css"><link rel="stylesheet" href="dist/reveal.css">
<link rel="stylesheet" href="dist/theme/black.css"></head>
<body><div class="reveal"><div class="slides">
<section><h1>Brisvane</h1><p>A deck of three slides</p></section>
<section><h2>Second</h2><ul><li>One</li><li>Two</li></ul></section>
<section><h2>Third</h2><p>The last slide</p></section>
</div></div>
<script src="dist/reveal.js"></script><script>Reveal.initialize({hash: true});</script>
</body></html>
"""

INITIALIZER = """window.onload = function () {
  window.ui = SwaggerUIBundle({url: 'openapi.json', dom_id: '#swagger-ui', deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl], layout: 'StandaloneLayout'});
};
"""


FORMULAS = r"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Formulas</title>
<link rel="stylesheet" href="/usr/share/javascript/katex/katex.min.css">
<script src="/usr/share/javascript/katex/katex.min.js"></script>
<script src="/usr/share/javascript/katex/contrib/auto-render.js"></script>
<style>body{max-width:800px;margin:2em auto;font-size:20px}</style></head>
<body><h1>Formulas</h1>
<p>Euler: $$e^{i\pi} + 1 = 0$$</p>
<p>A sum: $$\sum_{k=1}^{n} k = \frac{n(n+1)}{2}$$</p>
<p>An integral: $$\int_{-\infty}^{\infty} e^{-x^2}\,dx = \sqrt{\pi}$$</p>
<p>A matrix: $$\begin{pmatrix} a & b \\ c & d \end{pmatrix}^{-1} =
 \frac{1}{ad-bc}\begin{pmatrix} d & -b \\ -c & a \end{pmatrix}$$</p>
<p>Inline: the roots of $ax^2+bx+c=0$ are $x=\frac{-b\pm\sqrt{b^2-4ac}}{2a}$.</p>
<script>renderMathInElement(document.body, {delimiters: [
  {left: '$$', right: '$$', display: true}, {left: '$', right: '$', display: false}]});</script>
</body></html>
"""


def description():
    paths = {}
    for name in ["pet", "store", "user", "order", "inventory"]:
        one = {"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}
        paths[f"/{name}"] = {
            "get": {"tags": [name], "summary": f"List every {name}",
                    "responses": {"200": {"description": "OK"}}},
            "post": {"tags": [name], "summary": f"Add a {name}",
                     "responses": {"201": {"description": "Created"}}}}
        paths[f"/{name}/{{id}}"] = {
            "get": {"tags": [name], "summary": f"Find a {name} by id", "parameters": [one],
                    "responses": {"200": {"description": "OK"}, "404": {"description": "Not found"}}},
            "delete": {"tags": [name], "summary": f"Remove a {name}", "parameters": [one],
                       "responses": {"204": {"description": "Gone"}}}}
    return {"openapi": "3.0.3", "paths": paths,
            "info": {"title": "Local Pet Store", "version": "1.0.0",
                     "description": "A description served on 127.0.0.1 for the comparison."}}


def main():
    modules, site = Path(sys.argv[1]), Path(sys.argv[2])
    deck = site / "reveal"
    shutil.copytree(modules / "reveal.js" / "dist", deck / "dist")
    (deck / "index.html").write_text(DECK)
    swagger = site / "swagger"
    shutil.copytree(modules / "swagger-ui-dist", swagger)
    (swagger / "swagger-initializer.js").write_text(INITIALIZER)
    (swagger / "openapi.json").write_text(json.dumps(description(), indent=1))
    (site / "formulas.html").write_text(FORMULAS)


if __name__ == "__main__":
    main()
