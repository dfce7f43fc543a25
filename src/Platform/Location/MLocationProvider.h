// The position source below ZLocationManagerLinux: a provider of latitude and
// longitude reports with the platform's answers, and the events it sends.
// The system has no such service; tests supply one.
//
// Answers are the platform's status numbers (0 success, others below).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

inline constexpr int32_t kZLocationStatusOK = 0;
inline constexpr int32_t kZLocationStatusCancelled = static_cast<int32_t>(0x800704C7);          // the user said no
inline constexpr int32_t kZLocationStatusAccessDenied = static_cast<int32_t>(0x80070005);       // policy
inline constexpr int32_t kZLocationStatusAlreadyRegistered = static_cast<int32_t>(0x800704DA);
inline constexpr int32_t kZLocationStatusNotSupported = static_cast<int32_t>(0x80070032);
inline constexpr int32_t kZLocationStatusClassNotRegistered = static_cast<int32_t>(0x80040154);  // no service

// The report type of latitude and longitude reports; others are ignored.
inline constexpr int32_t kZLocationReportLatLong = 1;

// Report states sent with statusChanged.
enum : int32_t {
    kZLocationReportNotSupported = 0,
    kZLocationReportError = 1,
    kZLocationReportAccessDenied = 2,
    kZLocationReportInitializing = 3,
    kZLocationReportRunning = 4,
};

// One report as its getters answer: each field's status and value.
struct ZLocationReport {
    struct Field {
        int32_t status = kZLocationStatusOK;
        double value = 0;
    };
    int32_t latLongStatus = kZLocationStatusOK;  // whether the report is a latitude-longitude one
    Field latitude, longitude, altitude, errorRadius, altitudeError;
};

class MLocationEvents : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual void statusChanged(int32_t reportType, int32_t status) = 0;
    virtual void locationChanged(int32_t reportType, const ZLocationReport& report) = 0;

protected:
    ~MLocationEvents() override = default;
};

class MLocationProvider : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual int32_t requestPermissions() = 0;
    // The provider keeps the sink (retained) until unregisterForReport.
    virtual int32_t registerForReport(MLocationEvents* sink) = 0;
    virtual int32_t unregisterForReport() = 0;

protected:
    ~MLocationProvider() override = default;
};
