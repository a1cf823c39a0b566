#pragma once

// What the benchmark programs share: the median of their rounds and their spread, and the server
// they start found in the build's bin folder.
#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>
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

// Run from build/bench, a benchmark takes cotacao-server from build/bin unless told otherwise.
inline void useBuildBinDir(const QCoreApplication &app)
{
    if (qEnvironmentVariableIsEmpty("COTACAO_BIN_DIR"))
        qputenv("COTACAO_BIN_DIR", QDir(app.applicationDirPath() + QStringLiteral("/../bin")).absolutePath().toUtf8());
}

} // namespace cotacao::bench
