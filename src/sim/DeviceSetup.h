#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/LineFaults.h"

// How a simulated transmitter answers.
enum class Behaviour {
    Normal,     // temperature and pressure drift smoothly
    Fixed,      // the given temperature and pressure, always
    Silent,     // hears everything, answers nothing
    BadCrc,     // every reply carries a damaged CRC
    EchoBad,    // a coil write is answered by a well-formed frame that is not its echo
    Delay,      // answers after `delayMs`
    Exception,  // every request is answered by a Modbus exception (code 4)
};

// When a new address written to register 0x00FF takes effect.
enum class Readdress { Immediate, Restart };

// One --device SETUP: a comma list of key=value.
struct DeviceSetup {
    uint8_t address = 0;  // 1..247, required
    uint16_t model = 1008;
    uint16_t serial = 1;
    uint16_t lower = 0;     // kPa
    uint16_t upper = 1600;  // kPa
    std::string id;         // text of function 17; "Vorn-<model>" when not given
    Behaviour behaviour = Behaviour::Normal;
    float temperature = 25.0f;  // behaviour=fixed
    float pressure = 101.325f;  // behaviour=fixed
    unsigned delayMs = 0;       // wait before every reply, with any behaviour
    Readdress readdress = Readdress::Restart;
    std::optional<size_t> truncate;  // cut every reply to its first N bytes
    Fault fault = Fault::None;       // put on every reply
    // The device's own rate: at any other rate of the line it hears only
    // noise and stays silent. None: the line's rate (--baud).
    std::optional<uint32_t> baud;
};

// Parses "addr=1,model=1008,serial=4321,lower=0,upper=1600,id=Vorn-1008,
// behaviour=normal". Keys: addr, model, serial, lower, upper, id, behaviour
// (normal|fixed|silent|badcrc|echo-bad|delay|exception), temperature and
// pressure (only with fixed), delay (milliseconds; required by
// behaviour=delay), readdress (immediate|restart), truncate (bytes), fault
// (noise|other-address|other-function|split|half|silent), baud (bit/s).
// Throws UsageError naming the offending key or value.
DeviceSetup parseDeviceSetup(std::string_view text);

const char* behaviourName(Behaviour behaviour);
