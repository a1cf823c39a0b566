"""Prints the first sheet of an .xls file as xlrd sees it, as JSON: an independent reader."""
import json
import sys

import xlrd

TYPES = {xlrd.XL_CELL_EMPTY: "empty", xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number",
         xlrd.XL_CELL_DATE: "number", xlrd.XL_CELL_BOOLEAN: "bool", xlrd.XL_CELL_ERROR: "error",
         xlrd.XL_CELL_BLANK: "empty"}

formatting = sys.argv[2:] != ["plain"]
book = xlrd.open_workbook(sys.argv[1], formatting_info=formatting)
sheet = book.sheet_by_index(0)
cells = []
for r in range(sheet.nrows):
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        kind = TYPES[cell.ctype]
        if kind == "empty":
            continue
        fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str if formatting else ""
        cells.append([r + 1, c + 1, kind, cell.value, fmt])
json.dump({"sheets": book.sheet_names(), "cells": cells}, sys.stdout, ensure_ascii=False)
