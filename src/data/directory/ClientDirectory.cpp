/*
 * Loads and saves the client directory as a data packet, with passwords sealed on disk and in
 * clear in memory. Loading passes the bytes to readDataPacket, finds the four columns by name and
 * opens the passwords through the protector; saving seals them, builds a packet and writes it with
 * QSaveFile. The file's path comes from a process-wide override or, without one, from the
 * program's folder. Failures are thrown as Error, but a password that does not open leaves a blank
 * and puts the entry's name in the result.
 */
#include "ClientDirectory.h"

#include "DataPacket.h"

#include "data/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace cotacao::data::directory {

namespace {

const QString kNome = QStringLiteral("Nome");
const QString kCnpj = QStringLiteral("CNPJ");
const QString kEndereco = QStringLiteral("Endereco");
const QString kSenha = QStringLiteral("Senha");

// A function-local static exists from the first call on, whatever the order in which other statics
// are initialised. An empty path means no override.
QString &pathOverride()
{
    static QString path;
    return path;
}

// The index found here also addresses the values of a row, because rows are aligned with fields.
// With two columns of the same name the first wins. Throwing on a missing column spares the
// callers a check for an invalid index.
int columnOf(const DataPacket &packet, const QString &name)
{
    for (int i = 0; i < packet.fields.size(); ++i) {
        if (packet.fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw Error(QStringLiteral("O arquivo não declara a coluna %1.").arg(name));
}

QString saveFailure(const QSaveFile &file)
{
    switch (file.error()) {
    case QFileDevice::OpenError:
    case QFileDevice::PermissionsError:
        return QStringLiteral("a pasta não permite gravar");
    case QFileDevice::WriteError:
    case QFileDevice::ResourceError:
        return QStringLiteral("a gravação falhou (disco cheio?)");
    case QFileDevice::RenameError:
        return QStringLiteral("o arquivo antigo não pôde ser substituído");
    default:
        return QStringLiteral("erro de gravação");
    }
}

} // namespace

QString unreadableSenhaMessage(const QStringList &names)
{
    QStringList shown;
    for (const QString &name : names)
        shown.append(name.isEmpty() ? QStringLiteral("(sem nome)") : name);
    return QStringLiteral("A senha gravada dos clientes a seguir não pôde ser aberta com a chave "
                          "deste usuário e ficou em branco: %1. Informe-a de novo em \"Alterar "
                          "cliente\".")
        .arg(shown.join(QStringLiteral(", ")));
}

// The columns are looked up before the rows, so a packet lacking one of them is refused even when
// it has no rows. The reader gives a row one value per field, which keeps row.at() within range
// below.
LoadedDirectory readDirectory(const QByteArray &bytes, SenhaProtector &protector)
{
    LoadedDirectory loaded;
    if (bytes.isEmpty())
        return loaded; // a file of zero bytes is an empty directory
    const DataPacket packet = readDataPacket(bytes);
    const int nome = columnOf(packet, kNome);
    const int cnpj = columnOf(packet, kCnpj);
    const int endereco = columnOf(packet, kEndereco);
    const int senha = columnOf(packet, kSenha);
    // Older files keep the passwords in clear, declared with the clear width.
    const bool clearSenhas = packet.fields.at(senha).width == kSenhaWidth;
    for (const QStringList &row : packet.rows) {
        // Longer values are cut to the widths the dataset declares: a name of 60 characters keeps
        // its first 50.
        ClientEntry entry{
            row.at(nome).left(kNomeWidth), row.at(cnpj).left(kCnpjWidth), row.at(endereco).left(kEnderecoWidth), {}};
        const QString stored = row.at(senha);
        // A value without the prefix is taken as clear text even in a column of the protected
        // width. In a column of the clear width nothing is opened, even if the text happens to
        // begin with the prefix.
        if (clearSenhas || !SenhaProtector::isProtected(stored)) {
            entry.senha = stored.left(kSenhaWidth);
        } else if (const auto clear = protector.open(stored)) {
            entry.senha = clear->left(kSenhaWidth);
        } else {
            // The entry is still loaded, with a blank password; the name goes into the list that
            // unreadableSenhaMessage shows.
            loaded.unreadableSenhas.append(entry.nome);
        }
        loaded.entries.append(entry);
    }
    return loaded;
}

QString DirectoryFile::defaultPath()
{
    return defaultPathFor(QCoreApplication::applicationDirPath());
}

// Writability is asked anew at each call, so the answer follows the folder's current permissions.
// The result keeps forward slashes; messages convert it to native separators.
QString DirectoryFile::defaultPathFor(const QString &programFolder)
{
    const QString name = QStringLiteral("/CotacaoClientes.xml");
    if (QFileInfo(programFolder).isWritable())
        return programFolder + name;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + name;
}

void DirectoryFile::setPathOverride(const QString &path)
{
    pathOverride() = path;
}

// The constructor uses this as its default argument, so an override set later does not move a
// DirectoryFile that already exists.
QString DirectoryFile::path()
{
    return pathOverride().isEmpty() ? defaultPath() : pathOverride();
}

DirectoryFile::DirectoryFile(QString filePath, SenhaProtector protector)
    : m_filePath(std::move(filePath))
    , m_protector(std::move(protector))
{
}

bool DirectoryFile::exists() const
{
    return QFile::exists(m_filePath);
}

LoadedDirectory DirectoryFile::load()
{
    QFile file(m_filePath);
    // Testing for existence first keeps a missing file, which is an empty directory, apart from
    // one that is there but cannot be opened, which is an error.
    if (!file.exists())
        return {};
    const QString where = QDir::toNativeSeparators(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("O arquivo de clientes \"%1\" não pode ser aberto.").arg(where));
    const QByteArray bytes = file.readAll();
    // The reason from readDirectory does not name the file, so it is wrapped here. Both arguments
    // go into one arg() call, so a "%2" inside the path is not taken for a place marker.
    try {
        return readDirectory(bytes, m_protector);
    } catch (const Error &e) {
        throw Error(QStringLiteral("O arquivo de clientes \"%1\" não pode ser lido. %2").arg(where, e.message()));
    }
}

// The passwords are sealed and the packet is complete before the file is touched, so a failure to
// get the key leaves the old file as it was.
void DirectoryFile::save(const QList<ClientEntry> &entries)
{
    DataPacket packet;
    // The password column must be declared with the protected width: with the clear width
    // readDirectory would take the sealed text for the password itself.
    packet.fields = {
        {kNome, kNomeWidth}, {kCnpj, kCnpjWidth}, {kEndereco, kEnderecoWidth}, {kSenha, SenhaProtector::protectedWidth()}};
    for (const ClientEntry &entry : entries) {
        // An empty password is stored as no value instead of being sealed, so a directory without
        // passwords needs no key file.
        const QString senha = entry.senha.isEmpty() ? QString() : m_protector.protect(entry.senha);
        packet.rows.append({entry.nome, entry.cnpj, entry.endereco, senha});
    }
    const QByteArray bytes = writeDataPacket(packet);

    // The user's data folder may not be there yet on an installed program's first save.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    // Unbuffered, so that a short write (disk full, size limit) shows in the count: a buffered
    // QSaveFile would commit the cut file as if it were whole.
    bool saved = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size();
    // commit() puts the new file in the old one's place, so it may run just when the full count
    // was written; otherwise the new content is dropped.
    if (saved)
        saved = file.commit();
    else
        file.cancelWriting();
    if (!saved)
        throw Error(QStringLiteral("O arquivo de clientes \"%1\" não pôde ser gravado: %2.")
                        .arg(QDir::toNativeSeparators(m_filePath), saveFailure(file)));
}

} // namespace cotacao::data::directory
