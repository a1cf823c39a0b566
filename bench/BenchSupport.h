#pragma once

// What the benchmark programs share: the median of their rounds and their spread, the server
// they start found in the build's bin folder, and the figure lines bench/run reads.
#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace cotacao::bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// How far a figure's rounds ranged, beside its anchor's, on a line of its own (not a figure).
inline void printSpread(const char *name, std::vector<double> values, std::vector<double> anchorValues)
{
    std::sort(values.begin(), values.end());
    std::sort(anchorValues.begin(), anchorValues.end());
    if (values.empty() || anchorValues.empty())
        return;
    std::printf("SPREAD %s: %.4g .. %.4g ms over %zu rounds (anchor %.4g .. %.4g ms)\n", name, values.front(),
                values.back(), values.size(), anchorValues.front(), anchorValues.back());
    std::fflush(stdout);
}

// A positive number from the environment, for shortening a run while developing; else fallback.
inline int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Run from build/bench, a benchmark takes cotacao-server from build/bin unless told otherwise.
inline void useBuildBinDir(const QCoreApplication &app)
{
    if (qEnvironmentVariableIsEmpty("COTACAO_BIN_DIR"))
        qputenv("COTACAO_BIN_DIR", QDir(app.applicationDirPath() + QStringLiteral("/../bin")).absolutePath().toUtf8());
}

// One "FIGURE {json}" line; without an anchor there is no ratio and so no target.
inline void printFigure(const QString &name, double value, const char *unit, const char *anchor = nullptr,
                        double anchorValue = 0, std::optional<double> target = {}, bool higherIsBetter = false)
{
    const QByteArray anchorText = anchor ? QByteArray("\"") + anchor + "\"" : QByteArray("null");
    const QByteArray anchorNumber = anchor ? QByteArray::number(anchorValue, 'g', 6) : QByteArray("null");
    const QByteArray targetText = anchor && target ? QByteArray::number(*target) : QByteArray("null");
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"anchor\": %s, \"anchor_value\": %s, "
                "\"anchor_unit\": \"%s\", \"target\": %s, \"higher_is_better\": %s}\n",
                name.toUtf8().constData(), value, unit, anchorText.constData(), anchorNumber.constData(), unit,
                targetText.constData(), higherIsBetter ? "true" : "false");
    std::fflush(stdout);
}

} // namespace cotacao::bench
