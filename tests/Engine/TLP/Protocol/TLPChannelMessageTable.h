// The message classes of the four channels by channel, name and code, for
// the tests, the fuzz target and the benchmarks that pick a class by code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageClientCaps.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageData.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageDataRequest.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessagePromises.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageServerCaps.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageStatus.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageClientCaps.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageError.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageKeyboard.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageMouse.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageServerCaps.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageSetDisplay.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageShortcut.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletPoint.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletProximity.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageUnicode.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageWheel.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientFormats.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientHello.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageError.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSample.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSampleAck.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageServerFormats.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageTrainingAck.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorLocation.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorVisibility.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageDisplayInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameAck.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameData.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameMarker.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageMediaType.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageNewCursorImage.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageServerInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageSetDisplayMode.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageStartVideo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageUseCachedCursor.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageWindowList.h"

namespace TLPChannelMessages {

struct Entry {
    const char* channel;  // "video", "input", "sound", "clipboard"
    const char* name;     // the class name after TLP<Channel>Message
    uint8_t code;
    ZRef<ZObject> (*make)();  // a fresh message to decode into
};

inline const Entry kEntries[] = {
    {"video", "ClientHello", TLPVideoMessageClientHello::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageClientHello::init().get()); }},
    {"video", "ServerInfo", TLPVideoMessageServerInfo::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageServerInfo::init().get()); }},
    {"video", "ClientInfo", TLPVideoMessageClientInfo::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageClientInfo::init().get()); }},
    {"video", "DisplayInfo", TLPVideoMessageDisplayInfo::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageDisplayInfo::init().get()); }},
    {"video", "StartVideo", TLPVideoMessageStartVideo::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageStartVideo::init().get()); }},
    {"video", "MediaType", TLPVideoMessageMediaType::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageMediaType::init().get()); }},
    {"video", "FrameData", TLPVideoMessageFrameData::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageFrameData::init().get()); }},
    {"video", "FrameAck", TLPVideoMessageFrameAck::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageFrameAck::init().get()); }},
    {"video", "WindowList", TLPVideoMessageWindowList::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageWindowList::init().get()); }},
    {"video", "FrameMarker", TLPVideoMessageFrameMarker::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageFrameMarker::init().get()); }},
    {"video", "CursorLocation", TLPVideoMessageCursorLocation::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageCursorLocation::init().get()); }},
    {"video", "NewCursorImage", TLPVideoMessageNewCursorImage::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageNewCursorImage::init().get()); }},
    {"video", "UseCachedCursor", TLPVideoMessageUseCachedCursor::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageUseCachedCursor::init().get()); }},
    {"video", "CursorVisibility", TLPVideoMessageCursorVisibility::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageCursorVisibility::init().get()); }},
    {"video", "SetDisplayMode", TLPVideoMessageSetDisplayMode::kCode,
     [] { return ZRef<ZObject>(TLPVideoMessageSetDisplayMode::init().get()); }},
    {"input", "ClientCaps", TLPInputMessageClientCaps::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageClientCaps::init().get()); }},
    {"input", "ServerCaps", TLPInputMessageServerCaps::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageServerCaps::init().get()); }},
    {"input", "Mouse", TLPInputMessageMouse::kCode, [] { return ZRef<ZObject>(TLPInputMessageMouse::init().get()); }},
    {"input", "Keyboard", TLPInputMessageKeyboard::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageKeyboard::init().get()); }},
    {"input", "Unicode", TLPInputMessageUnicode::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageUnicode::init().get()); }},
    {"input", "Wheel", TLPInputMessageWheel::kCode, [] { return ZRef<ZObject>(TLPInputMessageWheel::init().get()); }},
    {"input", "SetDisplay", TLPInputMessageSetDisplay::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageSetDisplay::init().get()); }},
    {"input", "Error", TLPInputMessageError::kCode, [] { return ZRef<ZObject>(TLPInputMessageError::init().get()); }},
    {"input", "Shortcut", TLPInputMessageShortcut::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageShortcut::init().get()); }},
    {"input", "TabletPoint", TLPInputMessageTabletPoint::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageTabletPoint::init().get()); }},
    {"input", "TabletProximity", TLPInputMessageTabletProximity::kCode,
     [] { return ZRef<ZObject>(TLPInputMessageTabletProximity::init().get()); }},
    {"sound", "ClientHello", TLPSoundMessageClientHello::kCode,
     [] { return ZRef<ZObject>(TLPSoundMessageClientHello::init().get()); }},
    {"sound", "ServerFormats", TLPSoundMessageServerFormats::kCode,
     [] { return ZRef<ZObject>(TLPSoundMessageServerFormats::init().get()); }},
    {"sound", "ClientFormats", TLPSoundMessageClientFormats::kCode,
     [] { return ZRef<ZObject>(TLPSoundMessageClientFormats::init().get()); }},
    {"sound", "Sample", TLPSoundMessageSample::kCode,
     [] { return ZRef<ZObject>(TLPSoundMessageSample::init().get()); }},
    {"sound", "SampleAck", TLPSoundMessageSampleAck::kCode,
     [] { return ZRef<ZObject>(TLPSoundMessageSampleAck::init().get()); }},
    {"sound", "TrainingAck", TLPSoundMessageTrainingAck::kCode,
     [] { return ZRef<ZObject>(TLPSoundMessageTrainingAck::init().get()); }},
    {"sound", "Error", TLPSoundMessageError::kCode, [] { return ZRef<ZObject>(TLPSoundMessageError::init().get()); }},
    {"clipboard", "ClientCaps", TLPClipboardMessageClientCaps::kCode,
     [] { return ZRef<ZObject>(TLPClipboardMessageClientCaps::init().get()); }},
    {"clipboard", "ServerCaps", TLPClipboardMessageServerCaps::kCode,
     [] { return ZRef<ZObject>(TLPClipboardMessageServerCaps::init().get()); }},
    {"clipboard", "Promises", TLPClipboardMessagePromises::kCode,
     [] { return ZRef<ZObject>(TLPClipboardMessagePromises::init().get()); }},
    {"clipboard", "DataRequest", TLPClipboardMessageDataRequest::kCode,
     [] { return ZRef<ZObject>(TLPClipboardMessageDataRequest::init().get()); }},
    {"clipboard", "Data", TLPClipboardMessageData::kCode,
     [] { return ZRef<ZObject>(TLPClipboardMessageData::init().get()); }},
    {"clipboard", "Status", TLPClipboardMessageStatus::kCode,
     [] { return ZRef<ZObject>(TLPClipboardMessageStatus::init().get()); }},
};

inline const char* const kChannels[] = {"video", "input", "sound", "clipboard"};

// The entry of the channel and code, or null.
inline const Entry* entryForCode(const std::string& channel, uint8_t code) {
    for (const Entry& entry : kEntries)
        if (channel == entry.channel && entry.code == code)
            return &entry;
    return nullptr;
}

// The entry of the channel and class name, or null.
inline const Entry* entryForName(const std::string& channel, const std::string& name) {
    for (const Entry& entry : kEntries)
        if (channel == entry.channel && name == entry.name)
            return &entry;
    return nullptr;
}

}  // namespace TLPChannelMessages
