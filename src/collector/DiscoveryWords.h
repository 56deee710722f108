#pragma once

#include "mqtt/HomeAssistantDiscovery.h"

// What Home Assistant shows of the collector's devices: the words of the
// window, so a plant reads one language.
inline const DiscoveryWords kDiscoveryWords{
    .pressure = "Давление",
    .temperature = "Температура",
    .product = "Датчик Ворн",
    .address = "адрес",
    .manufacturer = "Ворн",
};
