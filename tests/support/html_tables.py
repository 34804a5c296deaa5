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


def rows(table):
    """The table's own rows: its tr elements, not those of nested tables."""
    found = []

    def walk(element):
        for child in element:
            if child.tag == "tr":
                found.append(child)
            elif child.tag not in ("table", "td", "th"):
                walk(child)

    walk(table)
    return found


def span(cell, name):
    try:
        return max(1, int(cell.get(name, "1")))
    except ValueError:
        return 1


def placed_cells(table):
    """Each of the table's own cells with the column it starts in, placed as
    a browser places them: past the columns that cells of earlier rows span
    into."""
    taken = set()
    placed = []
    for r, row in enumerate(rows(table)):
        column = 0
        for cell in row:
            if cell.tag not in ("td", "th"):
                continue
            while (r, column) in taken:
                column += 1
            across, down = span(cell, "colspan"), span(cell, "rowspan")
            taken.update((r + dr, column + dc) for dr in range(down) for dc in range(across))
            placed.append((cell, column))
            column += across
    return placed
