// Feeds arbitrary bytes to the .xls reader: it may refuse them, never crash or hang.
#include "sheet/WorkbookReader.h"

#include "data/Error.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const auto book = cotacao::sheet::readWorkbook(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        for (const auto &sheet : book.sheets()) {
            for (const auto &cell : sheet.cells())
                (void)cell.displayText.size();
        }
    } catch (const cotacao::Error &) {
    }
    return 0;
}
