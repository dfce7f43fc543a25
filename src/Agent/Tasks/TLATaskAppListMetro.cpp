#include "Agent/Tasks/TLATaskAppListMetro.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "Agent/Tasks/TLWRTHelper.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/XML/ZXMLParser.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"

Z_DEFINE_CLASS_NAME(TLATaskAppListMetro);
Z_REGISTER_IMPLEMENTATION(TLATaskAppListMetro, TLATask, &TLATaskAppListMetro::create, 1);

namespace {

constexpr const char* kTag = "TLATaskAppListMetro";
constexpr const char* kResourceAddressPrefix = "ms-resource:/";

using Lock = std::lock_guard<std::recursive_mutex>;

ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }

ZRef<ZString> textOf(const std::string& bytes) {
    return ZString::stringWithBytes(bytes.data(), bytes.size(), kZStringEncodingUTF8);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#RRGGBB" (characters 1-6 after any first one) into R, G, B; false when a
// digit pair is missing or not hexadecimal.
bool readColour(const std::string& text, uint8_t rgb[3]) {
    // Three pairs after the leading character: seven characters at least.
    if (text.size() < 7)
        return false;
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(text[1 + 2 * i]);
        const int low = hexDigit(text[2 + 2 * i]);
        if (high < 0 || low < 0)
            return false;
        rgb[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// A whole decimal number that fits in 32 bits, or false.
bool readDecimal(const std::string& text, int32_t& value) {
    if (text.empty() || text.size() > 9)
        return false;
    int32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = number;
    return true;
}

// The logo path as a path under the install folder ('\' becomes '/'), or
// empty when it would leave the folder: absolute, or with a ".." component.
std::string packagePath(const std::string& folder, const std::string& logo) {
    std::string relative = logo;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.empty() || relative[0] == '/')
        return {};
    size_t at = 0;
    while (at <= relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(at, end - at, "..") == 0)
            return {};
        at = end + 1;
    }
    return folder + "/" + relative;
}

bool isReadable(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

uint8_t toByte(double value) {
    const double rounded = ZRound(value);
    return static_cast<uint8_t>(std::clamp(rounded, 0.0, 255.0));
}

}  // namespace

ZRef<ZObject> TLATaskAppListMetro::create() { return ZRef<ZObject>(new TLATaskAppListMetro); }

TLATaskAppListMetro::TLATaskAppListMetro() {
    ZLog(kTag, nullptr, kZLogDebug, "ctor {%p}.", static_cast<void*>(this));
    ZRef<TLWRTHelper> helper = TLWRTHelper::sharedInstance();
    const int32_t result = helper ? helper->roInitialize(kTLWRTInitMultithreaded) : kTLWRTNotLoaded;
    if (result < 0)
        ZLog(kTag, nullptr, kZLogDebug, "failed to initialize wrt with error 0x%x.", static_cast<uint32_t>(result));
    else
        m_isRuntimeReady = true;
}

TLATaskAppListMetro::~TLATaskAppListMetro() {
    ZLog(kTag, nullptr, kZLogDebug, "dtor {%p}.", static_cast<void*>(this));
    cancelWorker();
    if (m_isRuntimeReady) {
        if (ZRef<TLWRTHelper> helper = TLWRTHelper::sharedInstance())
            helper->roUninitialize();
    }
}

void* TLATaskAppListMetro::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskAppListMetro, TLATask, MXMLParserDelegate>(this, name);
}

ZRef<ZString> TLATaskAppListMetro::tag() { return K("appsMetroRequest"); }

void TLATaskAppListMetro::startWithParams(ZDictionary* params, double timeout) {
    ZRef<ZString> sessionID = params ? params->stringForKey(K("systemSessionID").get()) : nullptr;
    {
        Lock lock(m_lock);
        ZLog(kTag, nullptr, kZLogDebug, "{%p} execute.", static_cast<void*>(this));
        if (m_isRunning) {
            ZLog(kTag, nullptr, kZLogDebug, "{%p} started already.", static_cast<void*>(this));
            return;
        }
        m_isRunning = true;
    }
    // The manager is asked without the task's lock: it refreshes its list.
    ZRef<ZSystemSession> session;
    if (sessionID) {
        if (ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager())
            session = manager->sessionWithID(sessionID.get());
    }
    {
        Lock lock(m_lock);
        m_session = std::move(session);
    }
    ZResult started = startWorker(params, timeout, "TLATaskAppListThread",
                                  ZSelector::createWithMethod(this, &TLATaskAppListMetro::run));
    if (started.failed()) {
        // Logged there; without a thread a later start may try again.
        Lock lock(m_lock);
        m_isRunning = false;
    }
}

void TLATaskAppListMetro::cancel() { cancelWorker(); }

void TLATaskAppListMetro::send(ZArray* applications, int32_t status, bool finished) {
    const uint64_t count = applications ? applications->count() : 0;
    ZLog(kTag, nullptr, kZLogDebug, "sending results: apps %d, status %d, did finish %d.", static_cast<int>(count), status,
         finished ? 1 : 0);
    ZRef<ZMutableDictionary> result = resultWithStatus(status);
    ZRef<ZArray> entries = applications ? ZRef<ZArray>(applications) : ZRef<ZArray>(ZArray::array().get());
    // Setting fails only when memory is short; the result then lacks the key.
    (void)result->setObjectForKey(entries.get(), K("applications").get());
    (void)result->setObjectForKey(ZNumber::numberWithUnsignedLongLong(nextSequence()).get(), K("seq").get());
    notifyProgress(result.get(), finished);
}

void TLATaskAppListMetro::run() {
    bool isRuntimeReady = false;
    ZRef<ZSystemSession> session;
    {
        Lock lock(m_lock);
        isRuntimeReady = m_isRuntimeReady;
        session = m_session;
    }
    // The packages come from the runtime's package manager. Without the
    // runtime (this platform has none) or a session there is nothing to
    // list: one failure result.
    const int32_t status = -1;
    if (isRuntimeReady && !session)
        ZLog(kTag, nullptr, kZLogDebug, "invalid system session.");
    else if (isRuntimeReady)
        ZLog(kTag, nullptr, kZLogDebug, "failed to activate package manager instance with error 0x%x.",
             static_cast<uint32_t>(kTLWRTNotLoaded));
    if (!ZThread::isCurrentThreadCancelled() && !isCancelled())
        send(nullptr, status, /*finished=*/true);
    // Only now may the task start again: not while its result is delivered.
    Lock lock(m_lock);
    m_isRunning = false;
}

ZRef<ZString> TLATaskAppListMetro::resourceKey(const ZString* name) {
    const std::string text = ZStringToUTF8(name);
    if (text.rfind(kResourceAddressPrefix, 0) == 0)
        return textOf(text);
    const size_t colon = text.rfind(':');
    std::string last = colon == std::string::npos ? text : text.substr(colon + 1);
    const size_t separator = last.find_last_of("/\\");
    if (separator != std::string::npos)
        last.erase(0, separator + 1);
    if (last.empty())
        return nullptr;
    return textOf(last);
}

ZRef<ZString> TLATaskAppListMetro::resourceRequest(const ZString* package, const ZString* indexFile,
                                                   const char* folder, const ZString* key) {
    const std::string keyText = ZStringToUTF8(key);
    std::string address = keyText;
    if (keyText.rfind(kResourceAddressPrefix, 0) != 0)
        address = "ms-resource://" + ZStringToUTF8(package) + folder + keyText;
    return textOf("@{" + ZStringToUTF8(indexFile) + "? " + address + "}");
}

std::string TLATaskAppListMetro::findLogo(const std::string& installFolder, const TLStoreManifest& manifest) {
    std::vector<int32_t> scales;
    if (manifest.scale != 100)
        scales.push_back(manifest.scale);
    scales.push_back(100);
    for (const ZRef<ZString>& candidate : {manifest.squareLogo, manifest.logo}) {
        if (!candidate)
            continue;
        const std::string path = packagePath(installFolder, ZStringToUTF8(candidate.get()));
        if (path.empty())
            continue;
        // The base is the path without the extension of its last component.
        std::string base = path;
        const size_t slash = base.rfind('/');
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            base.erase(dot);
        std::vector<std::string> tries = {base + ".png"};
        for (int32_t scale : scales)
            tries.push_back(base + ".scale-" + std::to_string(scale) + ".png");
        for (const std::string& file : tries) {
            if (isReadable(file))
                return file;
            ZLog(kTag, nullptr, kZLogDebug, "icon not found.");
        }
    }
    return {};
}

ZRef<ZData> TLATaskAppListMetro::renderLogo(const std::string& path, const uint8_t tileColour[4]) {
    ZRef<ZString> pathText = textOf(path);
    ZRef<ZData> file = pathText ? ZData::dataWithContentsOfFile(pathText.get()) : nullptr;
    if (!file)
        return nullptr;
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (!bitmap || ZImageDecoder::decodeData(file.get(), bitmap.get()).failed() || !bitmap->data()) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to decode png.");
        return file;
    }
    const double ac = tileColour[3] / 255.0;
    const ZIntSize size = bitmap->size();
    for (int64_t y = 0; y < size.height; ++y) {
        uint8_t* row = bitmap->data() + y * bitmap->bytesPerRow();
        for (int64_t x = 0; x < size.width; ++x) {
            uint8_t* pixel = row + 4 * x;
            const double ap = pixel[3] / 255.0;
            const double d = ac * (1.0 - ap);
            const double a = d + ap;
            if (a <= 0.000001) {
                pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
                continue;
            }
            // The decoder's colours are premultiplied: each already holds
            // its share "colour x ap" of the result.
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = toByte((tileColour[channel] / 255.0 * d + pixel[channel] / 255.0) / a * 255.0);
            pixel[3] = toByte(a * 255.0);
        }
    }
    ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(kZImageTypePNG);
    if (ZImageEncoderPNG* png = ZConformsTo<ZImageEncoderPNG>(encoder))
        png->setHasAlpha(true);
    ZRef<ZMutableData> output = ZMutableData::data();
    if (!encoder || encoder->encode(bitmap.get(), output.get()).failed())
        return file;
    return ZRef<ZData>(output.get());
}

ZResult TLATaskAppListMetro::readManifest(const std::string& path) {
    ZRef<ZString> pathText = textOf(path);
    ZRef<ZData> data = pathText ? ZData::dataWithContentsOfFile(pathText.get()) : nullptr;
    return parse(data.get());
}

ZResult TLATaskAppListMetro::readManifestText(const std::string& text) {
    ZRef<ZData> data = ZData::dataWithBytes(text.data(), text.size());
    return parse(data.get());
}

ZResult TLATaskAppListMetro::parse(ZData* data) {
    {
        Lock lock(m_lock);
        m_manifest = TLStoreManifest();
        m_elementKind = 0;
    }
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(data);
    if (!parser)
        return kZErrFail;
    return parser->parseWithDelegate(this);
}

TLStoreManifest TLATaskAppListMetro::manifest() {
    Lock lock(m_lock);
    return m_manifest;
}

void TLATaskAppListMetro::didStartElement(ZString* name, ZMutableDictionary* attributes) {
    Lock lock(m_lock);
    m_elementKind = 0;
    const std::string element = ZStringToUTF8(name);
    if (element == "DisplayName") {
        m_elementKind = 1;
    } else if (element == "PublisherDisplayName") {
        m_elementKind = 2;
    } else if (element == "Logo") {
        m_elementKind = 3;
    } else if (element == "uap:VisualElements") {
        ZRef<ZString> colour = attributes ? attributes->stringForKey(K("BackgroundColor").get()) : nullptr;
        uint8_t rgb[3] = {};
        if (colour && ZStringToUTF8(colour.get()) != "Transparent" && readColour(ZStringToUTF8(colour.get()), rgb)) {
            m_manifest.tileColour[0] = rgb[0];
            m_manifest.tileColour[1] = rgb[1];
            m_manifest.tileColour[2] = rgb[2];
            m_manifest.tileColour[3] = 0xFF;
        }
        m_manifest.squareLogo = attributes ? attributes->stringForKey(K("Square150x150Logo").get()) : nullptr;
    } else if (element == "Resource") {
        ZRef<ZString> scaleText = attributes ? attributes->stringForKey(K("uap:Scale").get()) : nullptr;
        int32_t scale = 0;
        if (scaleText && m_manifest.scale == 0 && readDecimal(ZStringToUTF8(scaleText.get()), scale))
            m_manifest.scale = scale;
    }
}

void TLATaskAppListMetro::didEndElement(ZString*) {}

void TLATaskAppListMetro::foundCharacters(ZString* text) {
    Lock lock(m_lock);
    switch (m_elementKind) {
    case 1:
        m_manifest.displayName.reset(text);
        break;
    case 2:
        m_manifest.publisherName.reset(text);
        break;
    case 3:
        m_manifest.logo.reset(text);
        break;
    default:
        break;
    }
    m_elementKind = 0;
}

void TLATaskAppListMetro::parseError(ZString*) {}
