#pragma once

#include "ModalDriver.h"

#include "data/directory/ClientDirectory.h"

namespace cotacao::testsupport {

// Queues, for the next registration dialog, the entry's four fields typed over what they hold
// and a click on Confirm.
void fillAndConfirm(ModalDriver &modals, const data::directory::ClientEntry &entry);

} // namespace cotacao::testsupport
