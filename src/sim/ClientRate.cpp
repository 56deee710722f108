/*
 * Reads the rate through termios2, whose c_ospeed holds it as a plain number.
 */
#include "sim/ClientRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

uint32_t ClientBaudRate(int masterFd) {
    termios2 settings{};
    if (masterFd < 0 || ::ioctl(masterFd, TCGETS2, &settings) != 0) {
        return 0;
    }
    return settings.c_ospeed;
}
