#pragma once

// What the benchmark programs share: the median of their rounds, and the server they start
// found in the build's bin folder.
#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <vector>

namespace cotacao::bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Run from build/bench, a benchmark takes cotacao-server from build/bin unless told otherwise.
inline void useBuildBinDir(const QCoreApplication &app)
{
    if (qEnvironmentVariableIsEmpty("COTACAO_BIN_DIR"))
        qputenv("COTACAO_BIN_DIR", QDir(app.applicationDirPath() + QStringLiteral("/../bin")).absolutePath().toUtf8());
}

} // namespace cotacao::bench
