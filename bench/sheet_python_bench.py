"""Times python3-xlwt writing the price sheet and python3-xlrd reading one, for bench_sheet.

  sheet_python_bench.py export ITEMS.csv OUT.xls ROUNDS      -> the export's milliseconds
  sheet_python_bench.py read FILE.xls ROUNDS                  -> the read's milliseconds
  sheet_python_bench.py xlsx-export ITEMS.csv OUT.xlsx ROUNDS -> openpyxl, write-only mode
  sheet_python_bench.py xlsx-read FILE.xlsx ROUNDS            -> openpyxl, read-only mode

Each prints the milliseconds of every round, in order.

Only the work itself is timed (inside Python): interpreter start-up, imports and reading the
items CSV are left out.
"""
import csv
import sys
import time

def summary(times):
    """Every round's time: the benchmark pools them with rounds from other runs of this helper."""
    return " ".join(str(t) for t in times)


CAPTIONS = ["Codigo", "Produto", "Fabricante", "Qtd", "Preco", "CNA", "Observação"]


def export(items_path, out_path, rounds):
    import xlwt
    with open(items_path, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        book = xlwt.Workbook(encoding="utf-8")
        sheet = book.add_sheet("Planilha1")
        price = xlwt.easyxf(num_format_str="0.00")
        for c, caption in enumerate(CAPTIONS):
            sheet.write(0, c, caption)
        for r, row in enumerate(rows, start=1):
            for c, key in enumerate(["CODPROFABR", "DESCDESCPRO", "DESFABR"]):
                if row[key]:
                    sheet.write(r, c, row[key])
            if row["QTD"]:
                sheet.write(r, 3, int(row["QTD"]))
            if row["PRECO"]:
                sheet.write(r, 4, float(row["PRECO"]), price)
            if row["CNA"]:
                sheet.write(r, 5, row["CNA"])
            if row["OBSERVACAO"]:
                sheet.write(r, 6, row["OBSERVACAO"])
        book.save(out_path)
        times.append((time.perf_counter() - start) * 1000)
    return summary(times)


def read(path, rounds):
    import xlrd
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        book = xlrd.open_workbook(path)
        sheet = book.sheet_by_index(0)
        for r in range(1, sheet.nrows):
            sheet.cell_value(r, 0), sheet.cell_value(r, 4), sheet.cell_value(r, 6)
        times.append((time.perf_counter() - start) * 1000)
    return summary(times)


def xlsx_export(items_path, out_path, rounds):
    import openpyxl
    from openpyxl.cell import WriteOnlyCell
    with open(items_path, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        book = openpyxl.Workbook(write_only=True)
        sheet = book.create_sheet("Planilha1")
        sheet.append(CAPTIONS)
        for row in rows:
            price = None
            if row["PRECO"]:
                price = WriteOnlyCell(sheet, value=float(row["PRECO"]))
                price.number_format = "0.00"
            sheet.append([row["CODPROFABR"] or None, row["DESCDESCPRO"] or None, row["DESFABR"] or None,
                          int(row["QTD"]) if row["QTD"] else None, price, row["CNA"] or None,
                          row["OBSERVACAO"] or None])
        book.save(out_path)
        times.append((time.perf_counter() - start) * 1000)
    return summary(times)


def xlsx_read(path, rounds):
    import openpyxl
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        book = openpyxl.load_workbook(path, read_only=True)
        sheet = book.worksheets[0]
        for row in sheet.iter_rows(min_row=2, values_only=True):
            row[0], row[4], row[6]
        book.close()
        times.append((time.perf_counter() - start) * 1000)
    return summary(times)


if __name__ == "__main__":
    if sys.argv[1] == "export":
        print(export(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    elif sys.argv[1] == "xlsx-export":
        print(xlsx_export(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    elif sys.argv[1] == "xlsx-read":
        print(xlsx_read(sys.argv[2], int(sys.argv[3])))
    else:
        print(read(sys.argv[2], int(sys.argv[3])))
