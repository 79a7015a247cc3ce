#!/usr/bin/env python3
"""Makes the two script-built pages of bench/real: a reveal.js deck and
Swagger UI showing a local description.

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


if __name__ == "__main__":
    main()
