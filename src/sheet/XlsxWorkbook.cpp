#include "XlsxWorkbook.h"

#include <QDir>
#include <QFileInfo>

namespace cotacao::sheet {

lxw_workbook *openStreamingWorkbook(const QByteArray &fileName, const QByteArray &scratchFolder)
{
    // libxlsxwriter copies the folder's name; the options need not outlive the call.
    QByteArray folder = scratchFolder;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = folder.isEmpty() ? nullptr : folder.data();
    return workbook_new_opt(fileName.constData(), &options);
}

QString scratchFolderRoot()
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    return memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
}

} // namespace cotacao::sheet
