// ZDrivesDB: looks disk models up in the drive database (ZDrivesDBTable).
// A drive entry matches when its model pattern is found anywhere in the
// model text (so a model with a suffix, as some systems report it, still
// finds its entry) and its firmware pattern, when it has one, anywhere in
// the firmware text; the first such entry wins. The patterns are the
// database's own, compiled once for the process; the model and firmware
// texts are only ever searched.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZDrive;
class ZString;

class ZDrivesDB : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The settings for the model and firmware (null texts count as empty):
    // the defaults and the first matching drive entry (kind 1), or the
    // defaults alone (kind 0). Never null but short of memory.
    static ZRef<ZDrive> driveForModel(const ZString* model, const ZString* firmware);

    void* conformsTo(ZClassName name) override;

protected:
    ZDrivesDB() = default;
    ~ZDrivesDB() override = default;
};
