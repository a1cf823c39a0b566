#pragma once

// What the spreadsheet benchmarks share: the items they write and read, the CSV the Python
// helper reads them from, the helper itself, their rounds and their figure lines.
#include "BenchSupport.h"
#include "sheet/PriceSheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace cotacao::bench {

inline constexpr int kSheetItems = 10000;

inline QList<sheet::PriceRow> sheetItems()
{
    QList<sheet::PriceRow> out;
    for (int i = 0; i < kSheetItems; ++i) {
        out.append({QStringLiteral("COD%1").arg(i, 6, 10, QLatin1Char('0')),
                    QStringLiteral("PRODUTO NÚMERO %1 DESCRIÇÃO").arg(i), QStringLiteral("FABRICANTE %1").arg(i % 97),
                    i % 50 + 1, (i % 1000) * 1.25 + 0.01, QStringLiteral("CNA%1").arg(i % 7),
                    i % 3 ? QStringLiteral("observação € %1").arg(i) : QString()});
    }
    return out;
}

inline QString csvField(const QString &s)
{
    return s.contains(u',') || s.contains(u'"') ? u'"' + QString(s).replace(u'"', QStringLiteral("\"\"")) + u'"' : s;
}

// The items in the form the Python helper reads.
inline void writeItemsCsv(const QString &path, const QList<sheet::PriceRow> &rows)
{
    QString text = QStringLiteral("CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n");
    for (const sheet::PriceRow &r : rows) {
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

inline QString sheetBenchDir()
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
inline double pythonMilliseconds(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{sheetBenchDir() + QStringLiteral("/sheet_python_bench.py")} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "python helper failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

template<typename F>
double medianMilliseconds(int rounds, F work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(std::move(times));
}

// One figure line in milliseconds; no anchor when `anchor` is null.
inline void printMillisecondsFigure(const char *name, double value, const char *anchor, double anchorValue,
                                    const char *target, bool higherIsBetter = false)
{
    const QByteArray anchorJson = anchor ? QByteArray("\"") + anchor + "\"" : QByteArray("null");
    const QByteArray anchorValueJson = anchor ? QByteArray::number(anchorValue, 'g', 6) : QByteArray("null");
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"anchor\": %s, \"anchor_value\": %s, "
                "\"anchor_unit\": \"ms\", \"target\": %s, \"higher_is_better\": %s}\n",
                name, value, anchorJson.constData(), anchorValueJson.constData(), target,
                higherIsBetter ? "true" : "false");
}

} // namespace cotacao::bench
