#pragma once

// What the spreadsheet benchmarks share: the items they write and read, the CSV the Python
// helper reads them from, the helper itself, their timed rounds and their figure lines.
#include "BenchSupport.h"
#include "sheet/PriceSheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <utility>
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

// The rounds of one measurement in milliseconds: their median and their spread; negative
// when the measurement failed.
struct Timing
{
    double median = -1;
    double min = -1;
    double max = -1;

    bool ok() const { return median > 0; }
};

inline Timing timingOf(const std::vector<double> &times)
{
    if (times.empty())
        return {};
    return {median(times), *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end())};
}

// "12.34 ms (11.90 to 13.10)": the median and the spread, for the human lines.
inline QByteArray describe(const Timing &t)
{
    return QByteArray::number(t.median, 'f', 2) + " ms (" + QByteArray::number(t.min, 'f', 2) + " to "
         + QByteArray::number(t.max, 'f', 2) + ")";
}

// The Python helper's rounds in milliseconds, timed inside Python; empty when it failed.
inline std::vector<double> pythonTimes(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{sheetBenchDir() + QStringLiteral("/sheet_python_bench.py")} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "python helper failed: %s\n", p.readAllStandardError().constData());
        return {};
    }
    std::vector<double> times;
    for (const QByteArray &number : p.readAllStandardOutput().simplified().split(' ')) {
        bool ok = false;
        times.push_back(number.toDouble(&ok));
        if (!ok)
            return {};
    }
    return times;
}

inline Timing pythonTiming(const QStringList &args)
{
    return timingOf(pythonTimes(args));
}

template<typename F>
double elapsedMilliseconds(F work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

template<typename F>
Timing timeRounds(int rounds, F work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i)
        times.push_back(elapsedMilliseconds(work));
    return timingOf(times);
}

// Two pieces of work in alternating rounds, so that whatever else the machine is doing weighs
// on both alike and their ratio holds still. Each timed round follows an untimed one of the
// same work: a round run right after the other work was measured up to a tenth slower, for
// the heap that work left behind.
template<typename F, typename G>
std::pair<std::vector<double>, std::vector<double>> alternatingTimes(int rounds, F first, G second)
{
    std::vector<double> firstTimes;
    std::vector<double> secondTimes;
    for (int i = 0; i < rounds; ++i) {
        first();
        firstTimes.push_back(elapsedMilliseconds(first));
        second();
        secondTimes.push_back(elapsedMilliseconds(second));
    }
    return {firstTimes, secondTimes};
}

// One figure line in milliseconds, the medians with their spreads; no anchor when `anchor` is null.
inline void printMillisecondsFigure(const char *name, const Timing &value, const char *anchor, const Timing &anchorValue,
                                    const char *target, bool higherIsBetter = false)
{
    const auto spread = [](const Timing &t) {
        return "[" + QByteArray::number(t.min, 'g', 6) + ", " + QByteArray::number(t.max, 'g', 6) + "]";
    };
    const QByteArray anchorJson = anchor ? QByteArray("\"") + anchor + "\"" : QByteArray("null");
    const QByteArray anchorValueJson = anchor ? QByteArray::number(anchorValue.median, 'g', 6) : QByteArray("null");
    const QByteArray anchorSpreadJson = anchor ? spread(anchorValue) : QByteArray("null");
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"spread\": %s, \"anchor\": %s, "
                "\"anchor_value\": %s, \"anchor_spread\": %s, \"anchor_unit\": \"ms\", \"target\": %s, "
                "\"higher_is_better\": %s}\n",
                name, value.median, spread(value).constData(), anchorJson.constData(), anchorValueJson.constData(),
                anchorSpreadJson.constData(), target, higherIsBetter ? "true" : "false");
}

} // namespace cotacao::bench
