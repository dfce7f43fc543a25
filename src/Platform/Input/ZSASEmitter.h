// ZSASEmitter: the secure attention sequence (Ctrl+Alt+Del). It reads and
// switches on the machine policy that lets software generate the sequence,
// and generates it through the system's SAS library when one exists.
//
// Linux has no such sequence and no such library: sendSAS counts the
// request, logs that the library is missing and answers -1. The policy value
// lives in the registry stand-in like on any other machine.
//
// Log tag "SASEmitter". No state but a request counter: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

namespace ZSASEmitter {

// The policy value, as a registry path.
inline constexpr const char* kSoftwareSASGenerationPath =
    "HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Policies/System/SoftwareSASGeneration";

// Whether the policy lets services generate the sequence: a number 2 or 3
// yes, any other number no; a missing or non-numeric value yes.
bool isServiceSASAllowed();
// Writes 2 to the policy value and answers the write's result.
ZResult enableServiceSAS();
// Generates the sequence: 0 when the system library did, -1 when there is
// no library or no entry point (always so on Linux). Every call is counted.
ZResult sendSAS();
// How many times sendSAS has been called in this process.
uint64_t sentSASCount();

}  // namespace ZSASEmitter
