#include "link/LineTermios.h"

namespace {

tcflag_t sizeFlag(unsigned bits) {
    switch (bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

}  // namespace

std::optional<termios2> MakeLineTermios(const termios2& previous, const LineSettings& line) {
    const speed_t baud = line.baudRate == 0 ? 1200 : line.baudRate;
    const unsigned bits = line.byteSize == 0 ? 8 : line.byteSize;
    if (bits < 5 || bits > 8 || line.parity > static_cast<uint8_t>(Parity::Space)) {
        return std::nullopt;
    }
    const auto stop = static_cast<StopBits>(line.stopBits);
    // termios cannot ask for 1.5 stop bits; and a UART sends 1.5, not 2, for
    // 5 data bits with CSTOPB, so that request would not be honoured either.
    if (stop == StopBits::OneAndHalf || (stop != StopBits::One && stop != StopBits::Two) ||
        (stop == StopBits::Two && bits == 5)) {
        return std::nullopt;
    }

    termios2 t = previous;

    // Input: every byte reaches us as it came off the line.
    t.c_iflag &= ~(INLCR | IGNCR | ICRNL);  // CR and NL would be dropped or exchanged
    t.c_iflag &= ~ISTRIP;                   // bit 7 would be cleared
    t.c_iflag &= ~IUCLC;                    // capitals would be lowered
    t.c_iflag &= ~BRKINT;                   // a break would flush the queues
    t.c_iflag &= ~(INPCK | PARMRK);         // a parity error would turn a byte into 0 or an escape;
                                            // the frame's CRC judges the bytes instead
    // XON/XOFF would alter the byte stream: 0x11 and 0x13 are ordinary bytes
    // of binary frames (0x11 is a function code), IXON would swallow them and
    // stall our output, IXOFF would insert them into the line. So software
    // flow control is off whatever the driver had.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);

    // Output: bytes leave unchanged (no NL to CR NL or other mapping).
    t.c_oflag &= ~OPOST;

    // Local: no line editing, echo or signals.
    t.c_lflag &= ~ICANON;                           // bytes come as they arrive, not by lines
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);  // nothing received goes back onto the line
    t.c_lflag &= ~ISIG;                             // control characters stay data
    t.c_lflag &= ~IEXTEN;                           // no extended input processing
    t.c_cc[VMIN] = 1;   // poll() reports the port readable from the first byte on
    t.c_cc[VTIME] = 0;  // no inter-byte timer in the driver; read() keeps its own

    // Control: the line parameters.
    t.c_cflag &= ~(CBAUD | CIBAUD);
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);  // rates set as numbers: 14400 has no B constant
    t.c_ospeed = baud;
    t.c_ispeed = baud;

    t.c_cflag &= ~CSIZE;
    t.c_cflag |= sizeFlag(bits);

    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (static_cast<Parity>(line.parity)) {
        case Parity::None:
            break;
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        case Parity::Mark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;  // stick parity, PARODD makes it 1
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;  // stick parity 0
            break;
    }

    if (stop == StopBits::Two) {
        t.c_cflag |= CSTOPB;
    } else {
        t.c_cflag &= ~CSTOPB;
    }

    t.c_cflag |= CREAD;   // the receiver is on
    t.c_cflag |= CLOCAL;  // RS-485 adapters have no carrier: DCD must not block or hang up the port
    t.c_cflag &= ~CRTSCTS;  // no output flow control by CTS (there is no DSR flow control here)
    // HUPCL, and with it the DTR and RTS lines, stay as the driver had them.
    return t;
}
