#include "app/CTolmexView.h"

// Later work moves each of these into its subsystem's folder.

void CTolmexView::OnDataSave() {}
