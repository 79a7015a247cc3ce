/*
 * Hands itself to Dialogs(), carrying settings in and the user's choice out.
 */
#include "app/SaveDialog.h"

#include "app/Dialogs.h"

namespace brisvane {

bool TSaveDialog::Execute() { return Dialogs().RunSaveDialog(owner_, *this); }

}  // namespace brisvane
