#pragma once

#include "app/ui/ModalRunner.h"

#include <QDialog>
#include <QList>

#include <functional>

namespace cotacao::testsupport {

// A modal runner for tests: the program's modal windows are driven in place of their modal
// loops. Each window is shown modally and, once active, given to the first drive queued for its
// type; a window still open after its drive is cancelled. A window no drive was queued for
// fails the running test and is cancelled at once. Install it with ScopedModalRunner.
class ModalDriver final : public app::ModalRunner
{
public:
    // Drives the next modal window of type W.
    template<typename W>
    void onNext(std::function<void(W &window)> drive)
    {
        m_drives.append({[](const QDialog &dialog) { return qobject_cast<const W *>(&dialog) != nullptr; },
                         [drive = std::move(drive)](QDialog &dialog) { drive(*qobject_cast<W *>(&dialog)); }});
    }

    int run(QDialog &dialog) override;

    int pendingDrives() const { return int(m_drives.size()); }
    // Forgets the drives no window took (they may hold references to a test's locals).
    void dropPending() { m_drives.clear(); }

private:
    struct Drive
    {
        std::function<bool(const QDialog &dialog)> matches;
        std::function<void(QDialog &dialog)> drive;
    };
    bool driveWithFirstMatching(QDialog &dialog);

    QList<Drive> m_drives;
};

// Puts a modal runner in force for its lifetime (the windows' own loops afterwards).
class ScopedModalRunner final
{
public:
    explicit ScopedModalRunner(app::ModalRunner &runner) { app::setModalRunner(&runner); }
    ~ScopedModalRunner() { app::setModalRunner(nullptr); }
    ScopedModalRunner(const ScopedModalRunner &) = delete;
    ScopedModalRunner &operator=(const ScopedModalRunner &) = delete;
};

} // namespace cotacao::testsupport
