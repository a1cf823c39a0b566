#pragma once

class QDialog;

namespace cotacao::app {

// Every modal window of the program (the search window, the registration and offer dialogs, the
// message boxes and file dialogs) is shown through the runner in force, so that tests can drive
// the window in place of its modal loop. This one runs the window's own loop.
class ModalRunner
{
public:
    virtual ~ModalRunner() = default;

    // Shows the window modally and returns its result when it has closed.
    virtual int run(QDialog &dialog);
};

// The runner in force: the one installed, or one that runs the window's own loop.
ModalRunner &modals();
// Installs a runner (null: the window's own loop again); the caller keeps it alive.
void setModalRunner(ModalRunner *runner);

} // namespace cotacao::app
