"""Times python3-xlwt writing the price sheet and python3-xlrd reading one, for bench_sheet.

  sheet_python_bench.py export ITEMS.csv OUT.xls ROUNDS   -> median milliseconds of the export
  sheet_python_bench.py read FILE.xls ROUNDS               -> median milliseconds of the read

Only the work itself is timed (inside Python): interpreter start-up, imports and reading the
items CSV are left out.
"""
import csv
import statistics
import sys
import time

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
    return statistics.median(times)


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
    return statistics.median(times)


if __name__ == "__main__":
    if sys.argv[1] == "export":
        print(export(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    else:
        print(read(sys.argv[2], int(sys.argv[3])))
