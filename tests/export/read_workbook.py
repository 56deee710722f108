"""Prints a workbook's sheets and cells, one line per row, for the tests.

SHEET <name>
<cell>\t<cell>...   with cells as  D:<yyyy-mm-dd hh:mm:ss>|<number format>,
                    N:<repr of the number>, S:<text> or - for an empty cell.
"""
import sys

import openpyxl


def cell_text(cell):
    v = cell.value
    if v is None:
        return "-"
    if hasattr(v, "strftime"):
        return "D:" + v.strftime("%Y-%m-%d %H:%M:%S") + "|" + cell.number_format
    if isinstance(v, bool):
        return "B:" + str(v)
    if isinstance(v, (int, float)):
        return "N:" + repr(float(v))
    return "S:" + str(v)


def main():
    book = openpyxl.load_workbook(sys.argv[1], read_only=True)
    out = sys.stdout
    for sheet in book.worksheets:
        out.write("SHEET " + sheet.title + "\n")
        for row in sheet.iter_rows():
            out.write("\t".join(cell_text(c) for c in row) + "\n")


if __name__ == "__main__":
    main()
