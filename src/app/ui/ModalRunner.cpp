/*
 * Keeps the installed runner as a plain pointer it does not own; while that is null, modals()
 * answers with the built-in one.
 */
#include "ModalRunner.h"

#include <QDialog>

namespace cotacao::app {

namespace {
ModalRunner g_ownLoop;
ModalRunner *g_runner = nullptr;
} // namespace

int ModalRunner::run(QDialog &dialog)
{
    return dialog.exec();
}

ModalRunner &modals()
{
    return g_runner ? *g_runner : g_ownLoop;
}

void setModalRunner(ModalRunner *runner)
{
    g_runner = runner;
}

} // namespace cotacao::app
