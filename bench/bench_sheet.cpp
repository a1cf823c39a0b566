// Price spreadsheet speed: the export of 10,000 items beside python3-xlwt writing the same
// sheet, and the read of a 10,000-item workbook the way the import reads it.
#include "sheet/PriceSheet.h"
#include "sheet/WorkbookReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace cotacao::sheet;

namespace {

constexpr int Items = 10000;
constexpr int Rounds = 9;

QList<PriceRow> items()
{
    QList<PriceRow> out;
    for (int i = 0; i < Items; ++i) {
        out.append({QStringLiteral("COD%1").arg(i, 6, 10, QLatin1Char('0')),
                    QStringLiteral("PRODUTO NÚMERO %1 DESCRIÇÃO").arg(i), QStringLiteral("FABRICANTE %1").arg(i % 97),
                    i % 50 + 1, (i % 1000) * 1.25 + 0.01, QStringLiteral("CNA%1").arg(i % 7),
                    i % 3 ? QStringLiteral("observação € %1").arg(i) : QString()});
    }
    return out;
}

QString csvField(const QString &s)
{
    return s.contains(u',') || s.contains(u'"') ? u'"' + QString(s).replace(u'"', QStringLiteral("\"\"")) + u'"' : s;
}

void writeItemsCsv(const QString &path, const QList<PriceRow> &rows)
{
    QString text = QStringLiteral("CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n");
    for (const PriceRow &r : rows) {
        text += QStringList{csvField(r.codProFabr),
                            csvField(r.descDescPro),
                            csvField(r.desFabr),
                            r.qtd ? QString::number(*r.qtd) : QString(),
                            r.preco ? QString::number(*r.preco, 'g', 17) : QString(),
                            csvField(r.cna),
                            csvField(r.observacao)}
                    .join(u',')
              + u'\n';
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
}

QString benchDir()
{
    for (const QString &dir :
         {qEnvironmentVariable("COTACAO_SOURCE_DIR") + QStringLiteral("/bench"),
          QDir::currentPath() + QStringLiteral("/bench"), QFileInfo(QStringLiteral(__FILE__)).absolutePath()}) {
        if (QFileInfo::exists(dir + QStringLiteral("/sheet_python_bench.py")))
            return dir;
    }
    return QString();
}

// Median milliseconds reported by the Python helper, or a negative value when it failed.
double pythonMilliseconds(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{benchDir() + QStringLiteral("/sheet_python_bench.py")} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "python helper failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

template<typename F>
double medianMilliseconds(F work)
{
    std::vector<double> times;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void figure(const char *name, double value, const char *anchor, double anchorValue, const char *target, bool higherIsBetter)
{
    const QByteArray anchorJson = anchor ? QByteArray("\"") + anchor + "\"" : QByteArray("null");
    const QByteArray anchorValueJson = anchor ? QByteArray::number(anchorValue, 'g', 6) : QByteArray("null");
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"anchor\": %s, \"anchor_value\": %s, "
                "\"anchor_unit\": \"ms\", \"target\": %s, \"higher_is_better\": %s}\n",
                name, value, anchorJson.constData(), anchorValueJson.constData(), target,
                higherIsBetter ? "true" : "false");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<PriceRow> rows = items();
    const QString ours = dir.filePath(QStringLiteral("nossa.xls"));
    const QString csv = dir.filePath(QStringLiteral("itens.csv"));
    writeItemsCsv(csv, rows);

    // The export as the program does it: build the rows, write the workbook, save the file.
    const double exportMs = medianMilliseconds([&] { writePriceSheetFile(ours, rows); });
    const double xlwtMs = pythonMilliseconds(
        {QStringLiteral("export"), csv, dir.filePath(QStringLiteral("xlwt.xls")), QString::number(3)});
    std::printf("export of %d items: ours %.2f ms, python3-xlwt %.2f ms (timed inside Python)\n", Items, exportMs, xlwtMs);
    figure("Price sheet export of 10,000 items, ours vs python3-xlwt (ratio ours/xlwt, at most 0.1)", exportMs,
           "python3-xlwt writing the same sheet, timed inside Python (no start-up)", xlwtMs, "0.1", false);

    // The import's reads: open the file, then per row the code, the price and the remark's text.
    double checksum = 0;
    const double readMs = medianMilliseconds([&] {
        const Workbook book = readWorkbookFile(ours);
        const Sheet &sheet = book.firstSheet();
        for (int r = 2; r <= Items + 1; ++r)
            checksum += sheet.value(r, ColumnCodigo).text.size() + sheet.value(r, ColumnPreco).number
                      + sheet.displayText(r, ColumnObservacao).size();
    });
    const double xlrdMs = pythonMilliseconds({QStringLiteral("read"), ours, QString::number(3)});
    std::printf("read of %d items: ours %.2f ms, python3-xlrd %.2f ms (checksum %.2f)\n", Items, readMs, xlrdMs, checksum);
    figure("Price sheet read of 10,000 items as the import reads them", readMs,
           "python3-xlrd reading the same cells, timed inside Python", xlrdMs, "null", false);
    return exportMs > 0 && xlwtMs > 0 && xlrdMs > 0 ? 0 : 1;
}
