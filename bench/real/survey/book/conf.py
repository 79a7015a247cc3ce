# A Sphinx project around the reST primer of Sphinx's own manual (Debian's
# sphinx-doc ships its source), built with the Jupyter Book theme.
from docutils import nodes
from docutils.parsers.rst import roles

project = 'reStructuredText Primer'
html_theme = 'sphinx_book_theme'
html_title = project
extensions = ['sphinx.ext.extlinks']
# The roles Sphinx's manual defines in its own configuration.
docutils = 'https://docutils.sourceforge.io/docs/ref/rst/'
extlinks = {
    'duref': (docutils + 'restructuredtext.html#%s', '%s'),
    'durole': (docutils + 'roles.html#%s', '%s'),
    'dudir': (docutils + 'directives.html#%s', '%s'),
}


def setup(app):
    app.add_object_type('confval', 'confval')
    roles.register_generic_role('dir', nodes.literal)
