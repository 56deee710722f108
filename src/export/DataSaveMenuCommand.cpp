/*
 * Hands the port state, device selection and chart history to DataSaveCommand().
 */
#include "app/CTolmexView.h"
#include "export/ExportPipeline.h"
#include "monitor/Graphic.h"

// "Данные" > "Сохранить".
void CTolmexView::OnDataSave() {
    DataSaveCommand(port && port->isOpen(), deviceContext != nullptr, chart->history());
}
