"""Prints what openpyxl reads from an .xlsx file, as JSON: an independent reader.

{"sheet": title, "protected": bool, "cells": [[row, column, type, value, number_format, locked]],
 "validations": [[range, type, operator, formula1]]}"""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
cells = []
for row in sheet.iter_rows():
    for cell in row:
        if cell.value is None and cell.protection.locked:
            continue
        kind = {str: "text", bool: "bool", int: "number", float: "number"}.get(type(cell.value), "empty")
        cells.append([cell.row, cell.column, kind, cell.value, cell.number_format, bool(cell.protection.locked)])
validations = [[str(v.sqref), v.type, v.operator, v.formula1] for v in sheet.data_validations.dataValidation]
json.dump({"sheet": sheet.title, "protected": bool(sheet.protection.sheet), "cells": cells,
           "validations": validations}, sys.stdout, ensure_ascii=False)
