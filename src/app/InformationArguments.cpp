/*
 * Scans the arguments from left to right and lets the first one it knows decide: the matching text
 * goes to standard output and 0 comes back as the exit code.
 */
#include "InformationArguments.h"

#include "data/Version.h"

#include <cstdio>
#include <cstring>

namespace cotacao::app {

namespace {

const char kHelp[] = "Uso: cotacao [--version | --help]\n"
                     "Programa de cotações do fornecedor: abre a janela principal; os servidores das empresas\n"
                     "clientes ficam no diretório de clientes (CotacaoClientes.xml).\n"
                     "  --version  mostra a versão e termina\n"
                     "  --help     mostra esta ajuda e termina\n";

} // namespace

std::optional<int> answerInformationArguments(int argc, char **argv)
{
    // Starts at 1, as argv[0] is the program's own name. Given `--help --version`, only the help
    // is printed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", kProgramName, kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace cotacao::app
