#include "PlatformBackends/ArborMedia/Displays/TLDisplayConfigX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(TLDisplayConfigX11);

namespace {

constexpr const char* kLogTag = "TLDisplayManagerX11";

// The bits per pixel of the root window's depth, 0 when unknown.
uint32_t bitsPerPixelOfRoot(Display* display) {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    uint32_t bits = 0;
    for (int i = 0; formats && i < count; ++i) {
        if (formats[i].depth == DefaultDepth(display, DefaultScreen(display)))
            bits = static_cast<uint32_t>(formats[i].bits_per_pixel);
    }
    if (formats)
        XFree(formats);
    return bits;
}

const XRRModeInfo* findMode(const XRRScreenResources* resources, RRMode id) {
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    }
    return nullptr;
}

double refreshOf(const XRRModeInfo& mode) {
    if (mode.hTotal == 0 || mode.vTotal == 0)
        return 0;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * static_cast<double>(mode.vTotal));
}

// The modes of the output and the id of its CRTC's mode.
void modesOfOutput(Display* display, XRRScreenResources* resources, RROutput output, uint32_t bitsPerPixel,
                   TLMonitorDescription& monitor) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (!info)
        return;
    if (info->crtc) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
            if (crtc->mode)
                monitor.currentModeId = static_cast<uint32_t>(crtc->mode);
            XRRFreeCrtcInfo(crtc);
        }
    }
    for (int i = 0; i < info->nmode; ++i) {
        const XRRModeInfo* mode = findMode(resources, info->modes[i]);
        if (!mode)
            continue;
        const ZIntSize size = ZMakeIntSize(mode->width, mode->height);
        monitor.modes.push_back(TLDisplayMode::modeWithId(static_cast<uint32_t>(mode->id), size, size,
                                                          refreshOf(*mode), bitsPerPixel, 1.0,
                                                          (mode->modeFlags & RR_Interlace) != 0));
    }
    XRRFreeOutputInfo(info);
}

}  // namespace

void* TLDisplayConfigX11::conformsTo(ZClassName name) {
    return ZConformsToChain<TLDisplayConfigX11, TLDisplayConfig>(this, name);
}

ZResult TLDisplayConfigX11::monitorsOfDisplay(_XDisplay* display, std::vector<TLMonitorDescription>& monitors) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 5))
        return kZErrNotFound;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources)
        return kZErrFail;
    const uint32_t bitsPerPixel = bitsPerPixelOfRoot(display);
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, root, /*get_active=*/True, &count);
    for (int i = 0; list && i < count; ++i) {
        TLMonitorDescription monitor;
        // Atoms are 29-bit XIDs: the id fits in 32 bits and is never 0.
        monitor.displayId = static_cast<uint32_t>(list[i].name);
        monitor.rect = ZMakeIntRect(list[i].x, list[i].y, list[i].width, list[i].height);
        if (list[i].noutput > 0)
            modesOfOutput(display, resources, list[i].outputs[0], bitsPerPixel, monitor);
        monitors.push_back(std::move(monitor));
    }
    if (list)
        XRRFreeMonitors(list);
    XRRFreeScreenResources(resources);
    return kZOK;
}

ZResult TLDisplayConfigX11::enumerateMonitors(const char* displayName, ZRef<TLDisplayConfig>& out) {
    Display* display = ZX11OpenDisplay(displayName);
    if (!display) {
        ZLog(kLogTag, nullptr, kZLogDebug, "failed to open display [%s].", displayName ? displayName : "");
        return kZErrNotFound;
    }
    std::vector<TLMonitorDescription> monitors;
    ZResult result;
    {
        ZX11ErrorWatch watch(display);
        result = monitorsOfDisplay(display, monitors);
        XSync(display, False);
        if (result.ok() && watch.hadError())
            result = kZErrFail;
        XCloseDisplay(display);
    }
    if (result.failed())
        return result;
    ZRef<TLDisplayConfigX11> config(new TLDisplayConfigX11());
    config->fillWithMonitors(monitors);
    ZRef<ZString> text = config->description();
    ZLog(kLogTag, config.get(), kZLogDebug, "%s", text->UTF8String());
    out = ZRef<TLDisplayConfig>(config.get());
    return kZOK;
}
