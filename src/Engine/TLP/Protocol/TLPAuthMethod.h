// TLPAuthMethod: the authentication methods of the protocol, one byte each on
// the wire: the server offers a list of them in its authMethods record and the
// viewer names one in its authRequest. 1 and 7 are no methods; a
// second-generation viewer may not ask for one above kTLPAuthMethodHighest.
#pragma once

#include <cstdint>

// No authentication: the connection is trusted.
inline constexpr int32_t kTLPAuthMethodNone = 0;
// The logged-in user is asked to let the viewer watch the screen (the
// connection then only observes).
inline constexpr int32_t kTLPAuthMethodAskToObserve = 2;
// The logged-in user is asked to let the viewer share (control) the screen.
inline constexpr int32_t kTLPAuthMethodAskToShare = 3;
// A user name and password over the legacy key exchange.
inline constexpr int32_t kTLPAuthMethodPassword = 4;
// The computer's access code (user name and password fields).
inline constexpr int32_t kTLPAuthMethodAccessCode = 5;
// A system login: a user name and password of this computer.
inline constexpr int32_t kTLPAuthMethodSystemLogin = 6;
// The logged-in user is asked to allow a file transfer.
inline constexpr int32_t kTLPAuthMethodAskForFileTransfer = 8;
// The session token an earlier successful authentication gave the viewer.
inline constexpr int32_t kTLPAuthMethodSessionToken = 9;
inline constexpr int32_t kTLPAuthMethodHighest = kTLPAuthMethodSessionToken;

// Whether the method asks the logged-in user for consent.
inline constexpr bool TLPAuthMethodAsksUser(int32_t method) {
    return method == kTLPAuthMethodAskToObserve || method == kTLPAuthMethodAskToShare ||
           method == kTLPAuthMethodAskForFileTransfer;
}
