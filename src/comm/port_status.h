#pragma once

// The values that the serial layer leaves in PortStatus. Conditions met by an
// operation on an open port are recorded as a base code plus kOpenPortCode;
// OpenPort's own failures and the not-enough-input result are recorded as
// they stand.

#include <cstdint>

namespace port_status {

inline constexpr std::uint16_t kOk = 0;

// Recorded without the addition.
inline constexpr std::uint16_t kNoMemory = 8;       // OpenPort: record or buffer not obtained
inline constexpr std::uint16_t kNoPortSlot = 2900;  // OpenPort: registry or interrupt entries full
inline constexpr std::uint16_t kNotEnoughInput = 2922;  // GetChar, PeekChar: FFh returned
inline constexpr std::uint16_t kNoDriver = 8905;        // a default operation of the driver table
inline constexpr std::uint16_t kNoUart = 8906;          // OpenPort: nothing answers at the base

// Base codes; on an open port they are recorded with kOpenPortCode added.
inline constexpr std::uint16_t kOverrun = 2901;
inline constexpr std::uint16_t kParityError = 2902;
inline constexpr std::uint16_t kFramingError = 2903;
inline constexpr std::uint16_t kBufferFull = 2921;  // output ring full, or input bytes dropped
inline constexpr std::uint16_t kTimeout = 2923;
inline constexpr std::uint16_t kBadSize = 8901;  // also OpenPort's bad buffer size, as it stands
inline constexpr std::uint16_t kBadRate = 8903;
inline constexpr std::uint16_t kBadArgument = 8904;  // also OpenPort's and SetPortResources'
                                                     // bad port number or IRQ, as it stands

inline constexpr std::uint16_t kOpenPortCode = 10000;

// The codes as callers see them.
inline constexpr std::uint16_t kOverrunSeen = kOpenPortCode + kOverrun;            // 12901
inline constexpr std::uint16_t kParityErrorSeen = kOpenPortCode + kParityError;    // 12902
inline constexpr std::uint16_t kFramingErrorSeen = kOpenPortCode + kFramingError;  // 12903
inline constexpr std::uint16_t kBufferFullSeen = kOpenPortCode + kBufferFull;      // 12921
inline constexpr std::uint16_t kTimeoutSeen = kOpenPortCode + kTimeout;            // 12923
inline constexpr std::uint16_t kBadLevels = kOpenPortCode + kBadSize;              // 18901
inline constexpr std::uint16_t kBadRateSeen = kOpenPortCode + kBadRate;            // 18903
inline constexpr std::uint16_t kBadArgumentSeen = kOpenPortCode + kBadArgument;    // 18904

}  // namespace port_status
