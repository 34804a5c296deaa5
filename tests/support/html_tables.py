"""Cells and cell texts of the tables of a page as html5lib parses it.

A table's cells are its own td and th elements, not those of tables nested
inside them; a cell's own text leaves out the text of nested tables.
"""


def own_text(element):
    parts = [element.text or ""]
    for child in element:
        if child.tag != "table":
            parts.append(own_text(child))
        parts.append(child.tail or "")
    return "".join(parts)


def cells(table):
    found = []

    def walk(element):
        for child in element:
            if child.tag in ("td", "th"):
                found.append(child)
            elif child.tag != "table":
                walk(child)

    walk(table)
    return found
