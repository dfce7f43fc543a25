// TLATaskScreenshot (tag "screenshot"): captures one display on the worker
// "TLATaskScreenshot" and reports the encoded image in chunks of at most
// 131072 bytes, each {"screenshotData", "seq", "displayConfig", "status": 0};
// the last chunk (possibly empty) is finished. Parameters: "format" ("jpg"
// exactly: JPEG, anything else PNG), "quality" (JPEG, 0..1, 0.7 when absent)
// and "displayIDs" (its first number selects the display; none, an empty
// array or a first element that is no number: the main display). A failed
// capture (an unknown display, a failed grab or encode) gives one finished
// {"status": -1, "displayConfig"}. "displayConfig" lists the current
// displays, each {"x": width, "y": height, "id"} of its current mode; a
// display whose current mode cannot be found is listed as 0 x 0. Cancel
// stops further chunks; nothing more is reported. Wants the session's agent.
#pragma once

#include "Shared/Tasks/TLATask.h"

class TLDisplayConfig;
class ZArray;
class ZImageEncoder;
class ZMutableArray;

class TLATaskScreenshot : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // The most image bytes one result holds.
    static constexpr uint64_t kChunkBytes = 131072;
    static constexpr double kDefaultQuality = 0.7;

    // The current display layout, as the results carry it.
    static ZRef<ZMutableArray> displayLayout();
    // The layout of the configuration (null: none), in its display order.
    static ZRef<ZMutableArray> layoutOfConfig(const TLDisplayConfig* config);

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;
    bool wantsSessionAgent(ZDictionary* params) override;

    // Encodes with this encoder instead of the registered one for the
    // requested type (before the start).
    void useEncoder(ZRef<ZImageEncoder> encoder);

protected:
    TLATaskScreenshot();
    ~TLATaskScreenshot() override;

private:
    void run();
    void report(ZMutableDictionary* result, bool finished);

    ZRef<ZImageEncoder> m_encoder;  // guarded by m_lock
};
