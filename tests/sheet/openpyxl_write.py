"""Writes an .xlsx file with openpyxl from a JSON list of cells: an independent writer.

Each cell is [row, column, kind, value, number_format]; rows and columns are 1-based; kind is
text, number or bool."""
import json
import sys

import openpyxl

cells = json.load(open(sys.argv[1], encoding="utf-8"))
book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Dados"
for row, column, kind, value, fmt in cells:
    cell = sheet.cell(row=row, column=column)
    cell.value = bool(value) if kind == "bool" else value
    if fmt:
        cell.number_format = fmt
book.save(sys.argv[2])
