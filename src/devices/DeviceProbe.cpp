/*
 * Repeats a probe only while its reply is damaged; the first goes out even if `maxProbes` is 0.
 */
#include "devices/DeviceProbe.h"

ProbeResult probeRepeated(SerialPort& port, uint8_t address, int maxProbes, int* probes) {
    ProbeResult result;
    int sent = 0;
    do {
        result = ProbeDevice(port, address);
        ++sent;
    } while (result.outcome == ProbeResult::Outcome::Damaged && sent < maxProbes);
    if (probes) {
        *probes = sent;
    }
    return result;
}
