// Feeds arbitrary bytes to the import's reader by content (CSV, and whatever the bytes look
// like): it may refuse them, never crash or hang.
#include "sheet/DecimalText.h"
#include "sheet/SpreadsheetReader.h"

#include "data/Error.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const auto book = cotacao::sheet::readSpreadsheet(
            QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        for (const auto &sheet : book.sheets()) {
            for (const auto &cell : sheet.cells()) {
                if (sheet.textDecimalStyle())
                    (void)cotacao::sheet::readDecimalText(cell.value.text, *sheet.textDecimalStyle());
            }
        }
    } catch (const cotacao::Error &) {
    }
    return 0;
}
