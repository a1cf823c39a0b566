// The directory loader on arbitrary bytes: it either reads entries or throws cotacao::Error.
#include "data/Error.h"
#include "data/directory/ClientDirectory.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using namespace cotacao::data::directory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // No key exists there, so protected passwords are tried and left blank.
    static SenhaProtector protector(QStringLiteral("/nonexistent/cotacao-fuzz/chave"));
    try {
        const LoadedDirectory loaded = readDirectory(bytes, protector);
        for (const ClientEntry &entry : loaded.entries) {
            if (entry.nome.size() > kNomeWidth || entry.senha.size() > kSenhaWidth)
                std::abort();
        }
    } catch (const cotacao::Error &) {
    }
    return 0;
}
