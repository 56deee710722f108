#pragma once

#include <cstdint>

#include "link/LineOutcome.h"

struct PollReport;

// How the poll of one sample went. Each journal record keeps it in one byte,
// so the numbers are on disk: never renumber one, only add.
enum class SampleOutcome : uint8_t {
    NotKept = 0,  // records written before outcomes were kept, and the gaps the journal marks
    Answered = 1,
    NoAnswer = 2,
    DamagedReply = 3,  // a reply came with a bad CRC
    Exception = 4,     // the device answered with a Modbus exception
    ForeignReply = 5,  // an intact frame of another device or function came instead
    PortLost = 6,
    BackedOff = 7,  // unanswered again; the device is now asked less often
};

// The byte a record keeps. An exception reply's code (1..63; Modbus
// defines up to 11) rides in it as 0x80 | code, which a reader that does not
// know it reads as NotKept; other codes are kept as a plain Exception.
uint8_t sampleOutcomeByte(SampleOutcome outcome, uint8_t exceptionCode = 0);
// A byte read back from a record; one this program does not know (a newer
// writer's) reads as NotKept.
SampleOutcome sampleOutcomeFromByte(uint8_t byte);
// The exception code a byte carries; 0 for none.
uint8_t exceptionCodeFromByte(uint8_t byte);

// The one place where what happened on the line becomes what is kept.
SampleOutcome sampleOutcomeOf(LineOutcome outcome);
// What the line owner's report says of the poll.
SampleOutcome sampleOutcomeOf(const PollReport& report);
