/*
 * Queues a drive that fills in and confirms the registration dialog. Nothing is typed until the
 * dialog runs, so the call must come before the action that opens it.
 */
#include "RegistrationDriving.h"

#include "ClientsFixture.h"

#include "app/db/DBEdit.h"
#include "app/untCadastraCliente.h"

#include <QPushButton>
#include <QTest>

#include <utility>

namespace cotacao::testsupport {

void fillAndConfirm(ModalDriver &modals, const data::directory::ClientEntry &entry)
{
    // The entry is captured by value, as the drive runs after this function has returned.
    modals.onNext<TfrmCadastraCliente>([entry](TfrmCadastraCliente &dialog) {
        const std::pair<app::DBEdit *, QString> fields[] = {{dialog.edtNome, entry.nome},
                                                            {dialog.edtCnpj, entry.cnpj},
                                                            {dialog.edtEndereco, entry.endereco},
                                                            {dialog.edtSenha, entry.senha}};
        for (const auto &[edit, text] : fields) {
            edit->setFocus();
            // With all selected, the first character replaces the old text. An empty entry field
            // types nothing, so the old text stays.
            edit->selectAll();
            typeText(edit, text);
        }
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
    });
}

} // namespace cotacao::testsupport
