#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace cotacao::app {

// Hands a file to the desktop's default application for its type. The result says whether the
// desktop took it; callers that only try (the manual) ignore it.
using FileOpener = std::function<bool(const QString &path)>;

// The desktop's opener (QDesktopServices).
FileOpener desktopFileOpener();

// The URL of a local path of any length, with every character kept ("#", "%", blanks, accents).
QUrl localFileUrl(const QString &path);

} // namespace cotacao::app
