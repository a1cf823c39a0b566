#pragma once

#include <QString>

namespace cotacao::faults {

// A file system mounted for one test and unmounted by the destructor. Mounting needs root (or
// CAP_SYS_ADMIN); when it fails, isMounted() is false and error() says why, for QSKIP.
class Mount final
{
public:
    // A tmpfs of the given size on the existing, empty folder `where`.
    static Mount tmpfs(const QString &where, qint64 bytes);
    // `folder` mounted on itself read-only: nobody, root included, writes into it until unmounted.
    static Mount readOnlyBind(const QString &folder);

    Mount(Mount &&other) noexcept;
    Mount &operator=(Mount &&) = delete;
    ~Mount();

    bool isMounted() const { return m_mounted; }
    const QString &error() const { return m_error; }
    const QString &path() const { return m_path; }
    void unmount();

private:
    explicit Mount(QString path);

    QString m_path;
    QString m_error;
    bool m_mounted = false;
};

// Fills the file system holding `folder` with a file until it has no room left; removing the
// returned file gives the room back. Returns an empty string when the file could not be made.
QString fillFileSystem(const QString &folder);

} // namespace cotacao::faults
