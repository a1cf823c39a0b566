#include "ModalDriver.h"

#include <QTest>

namespace cotacao::testsupport {

int ModalDriver::run(QDialog &dialog)
{
    dialog.setResult(0);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    // The offscreen platform activates a new window a little later than it shows it. One that
    // stays inactive is driven all the same: the drive's checks then say what is missing.
    dialog.activateWindow();
    static_cast<void>(QTest::qWaitFor([&dialog] { return dialog.isActiveWindow(); }));
    if (!driveWithFirstMatching(dialog)) {
        const QString why = QStringLiteral("no drive for the modal window \"%1\" (%2)")
                                .arg(dialog.objectName(), QString::fromLatin1(dialog.metaObject()->className()));
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
    }
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

bool ModalDriver::driveWithFirstMatching(QDialog &dialog)
{
    for (qsizetype i = 0; i < m_drives.size(); ++i) {
        if (!m_drives.at(i).matches(dialog))
            continue;
        // Taken off the queue first: a window the drive opens gets the next drive.
        const Drive taken = m_drives.takeAt(i);
        taken.drive(dialog);
        return true;
    }
    return false;
}

} // namespace cotacao::testsupport
