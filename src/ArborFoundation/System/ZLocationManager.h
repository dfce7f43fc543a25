// ZLocationManager: the agent's source of the computer's position. Users add
// their selectors to the two public callback lists, then start the manager;
// they remove their entries by target before they go away.
//
// locationCallbacks: called with the manager and a ZArray of ZLocation.
// failureCallbacks: called with the manager and a result code (kZLocation…).
// Both are called on the thread the position source reports on.
//
// The manager has no lock: start and stop run on the caller's thread and
// the caller serialises them.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

// Result codes of start and of the failure callbacks.
enum : int32_t {
    kZLocationReportFailed = -13000,       // the report failed, or the providers give no data
    kZLocationPermissionRefused = -13001,  // the user refused the permission request
    kZLocationNoProvider = -13002,         // no provider of latitude and longitude is installed
};

// Permission states.
enum : int32_t {
    kZLocationPermissionNone = 0,     // none, or the request failed
    kZLocationPermissionPolicy = 1,   // denied by policy
    kZLocationPermissionRefusedByUser = 2,
    kZLocationPermissionGranted = 3,
};

class ZLocationManager : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // A new manager of the registered implementation, or null.
    static ZRef<ZLocationManager> create();

    void* conformsTo(ZClassName name) override;

    virtual bool isAvailable() = 0;
    virtual int32_t permissionState() = 0;
    // kZOK, kZErrFail or kZLocationPermissionRefused.
    virtual ZResult start() = 0;
    virtual void stop() = 0;

    ZCallbackList locationCallbacks;
    ZCallbackList failureCallbacks;

protected:
    ZLocationManager() = default;
    ~ZLocationManager() override = default;
};
