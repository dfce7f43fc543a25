#include "Agent/Tasks/TLATaskScreenshot.h"

#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Displays/ZScreenshotCapture.h"
#include "ArborMedia/Imaging/MImageEncoderQuality.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"

Z_DEFINE_CLASS_NAME(TLATaskScreenshot);
Z_REGISTER_IMPLEMENTATION(TLATaskScreenshot, TLATask, &TLATaskScreenshot::create, 1);

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }

}  // namespace

ZRef<ZObject> TLATaskScreenshot::create() { return ZRef<ZObject>(new TLATaskScreenshot); }

TLATaskScreenshot::TLATaskScreenshot() = default;
TLATaskScreenshot::~TLATaskScreenshot() = default;

void* TLATaskScreenshot::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskScreenshot, TLATask>(this, name);
}

ZRef<ZString> TLATaskScreenshot::tag() { return K("screenshot"); }

bool TLATaskScreenshot::wantsSessionAgent(ZDictionary*) { return true; }

void TLATaskScreenshot::useEncoder(ZRef<ZImageEncoder> encoder) {
    Lock lock(m_lock);
    m_encoder = std::move(encoder);
}

void TLATaskScreenshot::startWithParams(ZDictionary* params, double timeout) {
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskScreenshot", ZSelector::createWithMethod(this, &TLATaskScreenshot::run));
}

void TLATaskScreenshot::cancel() { cancelWorker(); }

ZRef<ZMutableArray> TLATaskScreenshot::displayLayout() {
    ZRef<TLDisplayManager> manager = TLDisplayManager::create();
    ZRef<TLDisplayConfig> config = manager ? manager->currentConfig() : nullptr;
    return layoutOfConfig(config.get());
}

ZRef<ZMutableArray> TLATaskScreenshot::layoutOfConfig(const TLDisplayConfig* config) {
    ZRef<ZMutableArray> layout = ZMutableArray::array();
    if (!config)
        return layout;
    for (const ZRef<TLDisplayInfo>& display : config->displayList()) {
        ZRef<TLDisplayMode> mode = display->currentMode();
        ZIntSize size{};
        if (mode)
            size = mode->physicalSize();
        else
            ZLog("TLATaskScreenshot", nullptr, kZLogInfo, "display %u has no current mode; listed as 0 x 0.",
                 display->displayId());
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        // Setting fails only when memory is short; the entry then lacks the key.
        (void)entry->setObjectForKey(ZNumber::numberWithLongLong(size.width).get(), K("x").get());
        (void)entry->setObjectForKey(ZNumber::numberWithLongLong(size.height).get(), K("y").get());
        (void)entry->setObjectForKey(ZNumber::numberWithUnsignedInt(display->displayId()).get(), K("id").get());
        (void)layout->addObject(entry.get());
    }
    return layout;
}

void TLATaskScreenshot::report(ZMutableDictionary* result, bool finished) {
    (void)result->setObjectForKey(displayLayout().get(), K("displayConfig").get());  // only when memory is short
    notifyProgress(result, finished);
}

void TLATaskScreenshot::run() {
    ZRef<ZDictionary> parameters = params();
    ZRef<ZImageEncoder> encoder;
    {
        Lock lock(m_lock);
        encoder = m_encoder;
    }
    ZRef<ZString> format = parameters ? parameters->stringForKey(K("format").get()) : nullptr;
    const bool isJPEG = format && format->isEqual(K("jpg").get());
    double quality = kDefaultQuality;
    if (ZRef<ZNumber> value = isJPEG && parameters ? parameters->numberForKey(K("quality").get()) : nullptr)
        quality = value->doubleValue();
    uint32_t displayId = 0;
    ZRef<ZArray> displayIds = parameters ? parameters->arrayForKey(K("displayIDs").get()) : nullptr;
    if (displayIds && displayIds->count() > 0) {
        if (ZNumber* first = ZConformsTo<ZNumber>(displayIds->objectAtIndexUnretained(0)))
            displayId = first->unsignedIntValue();
    }
    if (!encoder)
        encoder = ZImageEncoder::encoderForType(isJPEG ? kZImageTypeJPEG : kZImageTypePNG);
    if (isJPEG) {
        if (MImageEncoderQuality* control = ZConformsTo<MImageEncoderQuality>(encoder))
            control->setQuality(static_cast<float>(quality));
        ZLog(className(), this, kZLogInfo, "capturing screenshot in JPEG format with %f quality", quality);
    } else {
        ZLog(className(), this, kZLogInfo, "capturing screenshot in PNG format");
    }

    ZRef<ZScreenshotCapture> capture = ZScreenshotCapture::create();
    ZRef<ZMutableData> image;
    if (displayId != 0) {
        ZLog(className(), this, kZLogInfo, "capturing screenshot for display id %u", displayId);
        if (capture && encoder)
            image = capture->captureDisplay(encoder.get(), displayId);
    } else {
        ZLog(className(), this, kZLogInfo, "capturing screenshot for default display id");
        if (capture && encoder)
            image = capture->captureMainDisplay(encoder.get());
    }
    if (ZThread::isCurrentThreadCancelled() || isCancelled()) {
        ZLog(className(), this, kZLogDebug, "task cancelled");
        return;
    }
    if (!image) {
        ZLog(className(), this, kZLogInfo, "capturing failed");
        report(resultWithStatus(-1).get(), /*finished=*/true);
        return;
    }
    const uint64_t length = image->length();
    const auto* bytes = static_cast<const uint8_t*>(image->bytes());
    uint64_t offset = 0;
    bool isLast = false;
    while (!isLast && !ZThread::isCurrentThreadCancelled() && !isCancelled()) {
        // offset <= length always: it only grows by whole chunks that fit.
        const uint64_t remaining = length - offset;
        uint64_t size = remaining;
        if (remaining >= kChunkBytes)
            size = kChunkBytes;
        else
            isLast = true;
        ZRef<ZData> chunk = ZData::dataWithBytes(bytes + offset, size);
        offset += size;
        ZRef<ZMutableDictionary> result = resultWithStatus(0);
        // Setting fails only when memory is short; the result then lacks the key.
        (void)result->setObjectForKey(chunk.get(), K("screenshotData").get());
        (void)result->setObjectForKey(ZNumber::numberWithUnsignedLongLong(nextSequence()).get(), K("seq").get());
        report(result.get(), isLast);
    }
    if (!isLast)
        ZLog(className(), this, kZLogDebug, "task cancelled");
}
