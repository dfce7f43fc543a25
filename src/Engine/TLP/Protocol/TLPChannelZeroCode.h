// TLPChannelZeroCode: the message codes of channel zero, the connection's
// control channel (hello, authentication, encryption, sessions, channel
// opens), the record type in front of each channel-zero record. "in" is
// viewer to server, "out" server to viewer; the bodies are described in
// TLPChannelZeroRecords.h. Also the intents a viewer states (message 11).
#pragma once

#include <cstdint>

inline constexpr uint32_t kTLPChannelZeroClientHello = 0;                    // in
inline constexpr uint32_t kTLPChannelZeroServerHello = 1;                    // out
inline constexpr uint32_t kTLPChannelZeroStartRelay = 2;                     // in
inline constexpr uint32_t kTLPChannelZeroRelayReply = 3;                     // out
inline constexpr uint32_t kTLPChannelZeroStartEncryption = 6;                // in
inline constexpr uint32_t kTLPChannelZeroEncryptionStatus = 7;               // out
inline constexpr uint32_t kTLPChannelZeroVirtualDispatcher = 8;              // in
inline constexpr uint32_t kTLPChannelZeroVirtualDispatcherReply = 9;         // out
inline constexpr uint32_t kTLPChannelZeroMultichannel = 10;                  // in
inline constexpr uint32_t kTLPChannelZeroIntent = 11;                        // in
inline constexpr uint32_t kTLPChannelZeroAuthMethods = 12;                   // out
inline constexpr uint32_t kTLPChannelZeroAuthRequest = 13;                   // in
inline constexpr uint32_t kTLPChannelZeroDHChallenge = 14;                   // out
inline constexpr uint32_t kTLPChannelZeroDHResponse = 15;                    // in
inline constexpr uint32_t kTLPChannelZeroAuthResult = 16;                    // out
inline constexpr uint32_t kTLPChannelZeroDHResponse2 = 17;                   // in
inline constexpr uint32_t kTLPChannelZeroStartEncryptionMultichannel = 18;   // in
inline constexpr uint32_t kTLPChannelZeroEncryptionStatusMultichannel = 19;  // out
inline constexpr uint32_t kTLPChannelZeroClientInfo = 40;                    // in
inline constexpr uint32_t kTLPChannelZeroServerInfo = 41;                    // out
inline constexpr uint32_t kTLPChannelZeroSessionListRequest = 42;            // in
inline constexpr uint32_t kTLPChannelZeroSessionList = 43;                   // out
inline constexpr uint32_t kTLPChannelZeroSelectSession = 44;                 // in
inline constexpr uint32_t kTLPChannelZeroSelectSessionResult = 45;           // out
inline constexpr uint32_t kTLPChannelZeroOpenChannel = 50;                   // in
inline constexpr uint32_t kTLPChannelZeroChannelStatus = 51;                 // out
inline constexpr uint32_t kTLPChannelZeroCloseChannel = 52;                  // in
inline constexpr uint32_t kTLPChannelZeroBye = 53;                           // in
inline constexpr uint32_t kTLPChannelZeroNetworkInfo = 60;                   // out
inline constexpr uint32_t kTLPChannelZeroPong = 61;                          // in and out
inline constexpr uint32_t kTLPChannelZeroPing = 62;                          // in and out
inline constexpr uint32_t kTLPChannelZeroError = 101;                        // out

// The intents of message 11.
inline constexpr int32_t kTLPIntentNone = 100;  // none stated yet
inline constexpr int32_t kTLPIntentRemoteControl = 101;
inline constexpr int32_t kTLPIntentFileTransfer = 102;
