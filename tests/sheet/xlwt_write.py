"""Writes an .xls file with xlwt from a JSON list of cells: an independent writer.

Each cell is [row, column, kind, value, number_format]; rows and columns are 1-based; kind is
text, number, bool, formula or blank."""
import json
import sys

import xlwt

cells = json.load(open(sys.argv[1], encoding="utf-8"))
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Dados")
styles = {}
for row, column, kind, value, fmt in cells:
    style = styles.setdefault(fmt, xlwt.easyxf(num_format_str=fmt) if fmt else xlwt.Style.default_style)
    if kind == "formula":
        sheet.write(row - 1, column - 1, xlwt.Formula(value), style)
    elif kind == "blank":
        sheet.write(row - 1, column - 1, None, style)
    elif kind == "bool":
        sheet.write(row - 1, column - 1, bool(value), style)
    else:
        sheet.write(row - 1, column - 1, value, style)
book.save(sys.argv[2])
