#include "Platform/Input/ZSASEmitter.h"

#include <atomic>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

namespace {

const char kTag[] = "SASEmitter";

std::atomic<uint64_t> s_sentSASCount{0};

// The system's entry point: takes whether the caller is a service-hosted
// application (FALSE here).
using SendSASFunction = void (*)(int asUser);

ZRef<ZString> policyPath() { return ZString::stringWithUTF8String(ZSASEmitter::kSoftwareSASGenerationPath); }

}  // namespace

bool ZSASEmitter::isServiceSASAllowed() {
    ZRef<ZObject> value = ZFileManagerRegistry::manager()->valueAtPath(policyPath().get());
    ZNumber* number = ZConformsTo<ZNumber>(value);
    if (!number || !ZNumber::isIntegerType(number->numberType())) {
        ZLog(kTag, nullptr, kZLogInfo, "SAS policy either disabled or not configured.");
        return true;
    }
    uint32_t policy = number->unsignedIntValue();
    ZLog(kTag, nullptr, kZLogDebug, "SAS policy value is [%u].", policy);
    return policy == 2 || policy == 3;
}

ZResult ZSASEmitter::enableServiceSAS() {
    ZLog(kTag, nullptr, kZLogInfo, "enabling SAS.");
    ZRef<ZNumber> two = ZNumber::numberWithUnsignedInt(2);
    ZResult result = ZFileManagerRegistry::manager()->setValueAtPath(two.get(), policyPath().get());
    if (result.failed())
        ZLog(kTag, nullptr, kZLogWarn, "failed to enable SAS with code [%d].", result.code());
    return result;
}

ZResult ZSASEmitter::sendSAS() {
    s_sentSASCount.fetch_add(1, std::memory_order_relaxed);
    // The library is loaded for this call only; the object lets go of it on
    // return.
    ZRef<ZDLL> library = ZDLL::dll();
    if (!library || library->load(ZString::constant("sas.dll").get()).failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to load sas.dll.");
        return kZErrFail;
    }
    auto sendSASFunction = reinterpret_cast<SendSASFunction>(library->symbol(ZString::constant("SendSAS").get()));
    if (!sendSASFunction) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to find SendSAS function.");
        return kZErrFail;
    }
    sendSASFunction(/*asUser=*/0);
    return kZOK;
}

uint64_t ZSASEmitter::sentSASCount() { return s_sentSASCount.load(std::memory_order_relaxed); }
