#pragma once

#include <QByteArray>
#include <QString>

#include <xlsxwriter.h>

namespace cotacao::sheet {

// A libxlsxwriter workbook that streams: each row goes to the worksheet's temporary file as the
// next one starts and its texts are written inline, with no shared-string table. Rows must then
// be written strictly in order, each row's cells from left to right. The temporary files go to
// `scratchFolder`. Null when the file cannot be created.
lxw_workbook *openStreamingWorkbook(const QByteArray &fileName, const QByteArray &scratchFolder);

// The folder under which the export's temporary files are made: one in memory where the system
// has it (/dev/shm), as the worksheet passes through two temporary files before it is zipped;
// otherwise the system's temporary folder.
QString scratchFolderRoot();

} // namespace cotacao::sheet
