#pragma once

#include <QWidget>

// The level bar: pressure as a share of the device's span, green when low,
// yellow at half, red when full. (Being filled in.)
class CLevel : public QWidget {
    Q_OBJECT
public:
    explicit CLevel(QWidget* parent = nullptr);

    int barTop = 279;  // row of the bar's top: 280 empty, 0 full
};
