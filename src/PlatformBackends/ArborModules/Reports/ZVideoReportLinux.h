// ZVideoReportLinux: the video area of the inventory report. An array with
// one dictionary per display adapter (DRM card) in card order: "uid" (digest
// of the card's node path), model, video memory size (left out when 0),
// driver version, the monitors connected to it (serial, largest resolution
// and name from the EDID, the resolution else from the preferred mode) and
// the GPU readings of the vendors' libraries (ZVideoReportLinux_Sensors).
// Null when no adapter is found or the class cannot be listed.
//
// An adapter whose device was taken already in the run is reported once;
// one without bus type and without monitors is left out. Adapters are
// matched to GPU readings by PCI bus location {bus, device address}; the
// first adapter at a location wins it.
//
// One run at a time per object (the run's maps are members).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"
#include "Platform/GPU/ZDisplayAdaptersLinux.h"

class ZMutableArray;
class ZMutableDictionary;
class ZString;

class ZVideoReportLinux : public ZObject, public ZVideoReport {
    Z_DECLARE_CLASS();

public:
    // Where the vendors' GPU libraries are looked for; each only by its
    // absolute path.
    struct Libraries {
        std::string nvapi;
        std::string adl;     // tried first
        std::string adlAlt;  // tried when the first cannot be loaded
    };
    static Libraries systemLibraries();

    static ZRef<ZObject> create();
    // A report of the tree below <root>/sys, naming PCI devices from the
    // list at pciIDsPath, with the GPU libraries given.
    static ZRef<ZVideoReportLinux> createWithRoot(const std::string& root, const std::string& pciIDsPath,
                                                  const Libraries& libraries);
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The monitor's name: the EDID's when there is one and the driver text
    // is missing or the monitor uses the generic driver (infPath
    // "monitor.inf" with infSection "pnpmonitor.install" or
    // "nonpnpmonitor.install", case ignored, or either of them missing or
    // not a text); otherwise the driver text (which may be null).
    static ZRef<ZString> displayName(ZString* edidName, MObject* driverText, MObject* infPath, MObject* infSection);

    // After a run: the adapter records by bus location (a ZValue of a
    // ZIntPoint {bus, device address}).
    ZMutableDictionary* adaptersByLocation() const { return m_adaptersByLocation.get(); }

protected:
    ZVideoReportLinux(std::string root, std::string pciIDsPath, Libraries libraries);
    ~ZVideoReportLinux() override;

private:
    void addAdapters(const std::vector<ZDisplayAdapterLinux>& adapters, ZMutableArray& list);
    ZRef<ZMutableDictionary> monitorRecord(const ZDisplayMonitorLinux& monitor);
    // The GPU reading passes (ZVideoReportLinux_Sensors.cpp).
    void addNvidiaSensors();
    void addAmdSensors();

    ZDisplayAdaptersLinux m_adapters;
    Libraries m_libraries;
    ZRef<ZMutableArray> m_processedDriverKeys;      // device paths taken in this run
    ZRef<ZMutableDictionary> m_adaptersByLocation;  // bus location -> adapter record
};
