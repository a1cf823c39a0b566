#pragma once

#include <QString>

namespace cotacao::app {

// A file dialog's settings: its default extension (".xls") and its filter in Qt's form.
struct FileDialogSettings
{
    QString defaultExt;
    QString filter;
};

// Turns a filter written as description|patterns pairs ("Arquivos do Excel|*.xls") into Qt's
// form ("Arquivos do Excel (*.xls)"); several pairs become several filters separated by ";;".
QString qtFileFilter(const QString &pairs);

} // namespace cotacao::app
