// Wiring of the histories into the document builder, the load machinery
// and the conversion table.
#pragma once

void history_install_hooks();
